// Display matrices read as quarter turns and mirrorings, pictures turned by them, and
// the bands that fit a picture's shape into a frame size.
#include <gtest/gtest.h>

#include "engine/orientation.h"
#include "engine/run_state.h"
#include "support/media_environment.h"

namespace velmora::test {
namespace {

// 1.0 in the 16.16 fixed point used by display matrix entries 0, 1, 3 and 4.
constexpr int32_t kOne = 1 << 16;

// Only the four rotation entries vary; the translation is zero and entry 8 is fixed.
struct MatrixCase {
  const char* name;
  int32_t a, b, c, d;  // matrix[0], [1], [3], [4]
  Orientation expected;
};

TEST(Orientation, MatricesRoundToQuarterTurnsAndMirrorings) {
  const MatrixCase cases[] = {
      {"upright", kOne, 0, 0, kOne, {1, 0, 0, 1}},
      {"clockwise", 0, kOne, -kOne, 0, {0, 1, -1, 0}},
      {"anticlockwise", 0, -kOne, kOne, 0, {0, -1, 1, 0}},
      {"half", -kOne, 0, 0, -kOne, {-1, 0, 0, -1}},
      {"mirrored", -kOne, 0, 0, kOne, {-1, 0, 0, 1}},
      {"scaled twice", 2 * kOne, 0, 0, 2 * kOne, {1, 0, 0, 1}},
      {"nearly clockwise", 1000, kOne, -kOne, 1000, {0, 1, -1, 0}},
      // A turn of 45 degrees is no quarter turn: shown as stored.
      {"diagonal", 46341, 46341, -46341, 46341, {1, 0, 0, 1}},
      {"empty", 0, 0, 0, 0, {1, 0, 0, 1}},
  };
  for (const MatrixCase& k : cases) {
    SCOPED_TRACE(k.name);
    // 1 << 30 is 1.0 in the 2.30 format of the matrix's last entry.
    const int32_t matrix[9] = {k.a, k.b, 0, k.c, k.d, 0, 0, 0, 1 << 30};
    // Each entry comes out as -1, 0 or 1. Scale is dropped, so twice the size is still upright,
    // and 1000 against 65536 rounds to 0, giving a clean clockwise turn. A matrix with no
    // quarter-turn reading, such as the 45 degree or all-zero ones, comes out upright.
    const Orientation o = OrientationFromMatrix(matrix);
    EXPECT_EQ(o.a, k.expected.a);
    EXPECT_EQ(o.b, k.expected.b);
    EXPECT_EQ(o.c, k.expected.c);
    EXPECT_EQ(o.d, k.expected.d);
  }
}

// A 4:2:0 picture whose luma is 10 * x + y and whose chroma is 100 + 10 * x + y.
FramePtr Numbered(int width, int height) {
  // The buffer comes from av_frame_get_buffer with default alignment, so rows may be padded, and
  // every write goes through linesize.
  FramePtr f(lav::av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  EXPECT_GE(lav::av_frame_get_buffer(f.get(), 0), 0);
  for (int p = 0; p < 3; ++p) {
    // Planes 1 and 2 are half width and half height in 4:2:0. For 6x4 the largest value is 121,
    // which fits in a byte.
    const int w = p ? width / 2 : width, h = p ? height / 2 : height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>((p ? 100 : 0) + 10 * x + y);
  }
  return f;
}

struct TurnCase {
  const char* name;
  Orientation turn;
  // Where the stored corners are shown: top-left, top-right, bottom-left of the result.
  int topLeft, topRight, bottomLeft;
};

TEST(Orientation, PicturesTurnWithTheirChroma) {
  // Even sides keep the half-size chroma planes whole: 3x2 chroma for a 6x4 picture.
  const int w = 6, h = 4;
  // Stored corner values: (0,0) = 0, (5,0) = 50, (0,3) = 3, (5,3) = 53.
  const TurnCase cases[] = {
      {"clockwise", {0, 1, -1, 0}, 3, 0, 53},        // the stored left edge is the top
      {"anticlockwise", {0, -1, 1, 0}, 50, 53, 0},  // the stored right edge is the top
      {"half", {-1, 0, 0, -1}, 53, 3, 50},
      {"mirrored", {-1, 0, 0, 1}, 50, 0, 53},
      {"transposed", {0, 1, 1, 0}, 0, 3, 50},
  };
  FramePtr src = Numbered(w, h);
  for (const TurnCase& k : cases) {
    SCOPED_TRACE(k.name);
    int tw = 0, th = 0;
    // TurnedSize gives the size of the turned picture, and dst is allocated to that size before
    // OrientPicture fills it.
    TurnedSize(k.turn, w, h, tw, th);
    FramePtr dst(lav::av_frame_alloc());
    dst->format = src->format;
    dst->width = tw;
    dst->height = th;
    ASSERT_GE(lav::av_frame_get_buffer(dst.get(), 0), 0);
    // OrientPicture fills dst from src and returns false when it cannot turn the format.
    ASSERT_TRUE(OrientPicture(dst.get(), src.get(), k.turn));
    auto luma = [&](int x, int y) { return dst->data[0][y * dst->linesize[0] + x]; };
    EXPECT_EQ(luma(0, 0), k.topLeft);
    EXPECT_EQ(luma(tw - 1, 0), k.topRight);
    EXPECT_EQ(luma(0, th - 1), k.bottomLeft);
    // Chroma follows the same turn: its stored corners are 100, 120 (right), 101 (bottom).
    auto chromaOf = [](int lumaCorner) { return 100 + (lumaCorner / 10 ? 20 : 0) + (lumaCorner % 10 ? 1 : 0); };
    // The chroma corners are read at half the turned size in each direction, matching the 4:2:0
    // layout of dst.
    const int cw = tw / 2, ch = th / 2;
    for (int p = 1; p < 3; ++p) {
      auto chroma = [&](int x, int y) { return dst->data[p][y * dst->linesize[p] + x]; };
      EXPECT_EQ(chroma(0, 0), chromaOf(k.topLeft));
      EXPECT_EQ(chroma(cw - 1, 0), chromaOf(k.topRight));
      EXPECT_EQ(chroma(0, ch - 1), chromaOf(k.bottomLeft));
    }
  }
}

// Packed YUYV has no separate planes, so it is refused for any turn.
TEST(Orientation, FormatsWithoutSeparatePixelsAreRefused) {
  FramePtr src(lav::av_frame_alloc()), dst(lav::av_frame_alloc());
  for (AVFrame* f : {src.get(), dst.get()}) {
    f->format = AV_PIX_FMT_YUYV422;
    f->width = f->height = 4;
    ASSERT_GE(lav::av_frame_get_buffer(f, 0), 0);
  }
  EXPECT_FALSE(OrientPicture(dst.get(), src.get(), {0, 1, -1, 0}));
  src->format = dst->format = AV_PIX_FMT_YUV422P;  // chroma halved across only
  // With chroma halved only across, a quarter turn would need it halved down instead, which the
  // format cannot hold. A half turn keeps the halving where it was, so it is allowed.
  EXPECT_FALSE(OrientPicture(dst.get(), src.get(), {0, 1, -1, 0}));
  EXPECT_TRUE(OrientPicture(dst.get(), src.get(), {-1, 0, 0, -1}));
}

struct FitCase {
  const char* name;
  FitMode mode;
  int width, height;
  // Sample aspect of the stored pixels; 0/1 counts as square.
  AVRational aspect;
  int frameWidth, frameHeight;
  FitBands expected;
};

// Pad keeps the whole picture and adds bars, Crop removes edges, and Stretch adds neither. For
// "wide cropped", 320x180 shown at 176:144 keeps 180 * 176 / 144 = 220 columns, so 100 go, 50 on
// each side.
TEST(Fit, BandsKeepTheShownShape) {
  const FitCase cases[] = {
      {"wide into qcif", FitMode::Pad, 320, 180, {1, 1}, 176, 144, {22, 22, 0, 0}},
      {"wide into cif", FitMode::Pad, 320, 180, {1, 1}, 352, 288, {46, 46, 0, 0}},
      {"pal 16:9 into qcif", FitMode::Pad, 352, 288, {64, 45}, 176, 144, {22, 22, 0, 0}},
      {"pal 16:9 into cif", FitMode::Pad, 352, 288, {64, 45}, 352, 288, {42, 42, 0, 0}},
      {"portrait into qcif", FitMode::Pad, 180, 320, {1, 1}, 176, 144, {0, 0, 48, 48}},
      {"same shape", FitMode::Pad, 352, 288, {1, 1}, 176, 144, {}},
      {"no aspect is square", FitMode::Pad, 320, 180, {0, 1}, 176, 144, {22, 22, 0, 0}},
      {"stretch", FitMode::Stretch, 320, 180, {1, 1}, 176, 144, {}},
      {"wide cropped", FitMode::Crop, 320, 180, {1, 1}, 176, 144, {0, 0, 0, 0, 0, 0, 50, 50}},
      {"portrait cropped", FitMode::Crop, 180, 320, {1, 1}, 176, 144, {0, 0, 0, 0, 86, 86, 0, 0}},
      {"pal 16:9 cropped", FitMode::Crop, 352, 288, {64, 45}, 176, 144, {0, 0, 0, 0, 0, 0, 52, 52}},
      {"unknown size", FitMode::Pad, 0, 0, {1, 1}, 176, 144, {}},
      // A picture far wider than the frame still keeps two rows.
      {"sliver", FitMode::Pad, 4000, 2, {1, 1}, 176, 144, {70, 70, 0, 0}},
  };
  for (const FitCase& k : cases) {
    SCOPED_TRACE(k.name);
    const FitBands f = ComputeFit(k.mode, k.width, k.height, k.aspect, k.frameWidth, k.frameHeight);
    EXPECT_EQ(f.PadTop, k.expected.PadTop);
    EXPECT_EQ(f.PadBottom, k.expected.PadBottom);
    EXPECT_EQ(f.PadLeft, k.expected.PadLeft);
    EXPECT_EQ(f.PadRight, k.expected.PadRight);
    EXPECT_EQ(f.CropTop, k.expected.CropTop);
    EXPECT_EQ(f.CropBottom, k.expected.CropBottom);
    EXPECT_EQ(f.CropLeft, k.expected.CropLeft);
    EXPECT_EQ(f.CropRight, k.expected.CropRight);
    // Whatever the shape or mode, every top and left band comes out even.
    for (int band : {f.PadTop, f.PadLeft, f.CropTop, f.CropLeft}) EXPECT_EQ(band % 2, 0);
  }
}

// A box holds the picture either way round, keeps its shape with square pixels, never
// enlarges it and gives even sides.
TEST(Fit, InsideABoxKeepsTheShapeAndNeverEnlarges) {
  const struct {
    const char* name;
    int width, height;
    AVRational aspect;
    int boxWidth, boxHeight;
    int expectedWidth, expectedHeight;
  } cases[] = {
      {"16:9 into 720p", 1920, 1080, {1, 1}, 1280, 720, 1280, 720},
      {"portrait into 720p", 1080, 1920, {1, 1}, 1280, 720, 720, 1280},
      {"portrait box given tall", 1080, 1920, {1, 1}, 720, 1280, 720, 1280},
      {"4:3 into 720p", 1440, 1080, {1, 1}, 1280, 720, 960, 720},
      {"small is never enlarged", 320, 180, {1, 1}, 1280, 720, 320, 180},
      {"odd source made even, not larger", 321, 181, {1, 1}, 1280, 720, 320, 180},
      {"16:9 into 480p", 1920, 1080, {1, 1}, 854, 480, 854, 480},
      {"16:9 into 240p", 1920, 1080, {1, 1}, 426, 240, 426, 240},
      {"anamorphic shown wide", 352, 288, {64, 45}, 1280, 720, 500, 288},
      {"anamorphic into its own stored size", 352, 288, {64, 45}, 352, 288, 352, 202},
      {"very wide into 360p", 4000, 500, {1, 1}, 640, 360, 640, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int width = 0, height = 0;
    // The shown width is the stored width times the aspect: 352 * 64 / 45 is about 500, so 352x288
    // fits a 1280x720 box as 500x288, and a 352x288 box as 352x202. A portrait picture uses the
    // box turned, so 1080x1920 fits 1280x720 as 720x1280.
    FitInside(c.width, c.height, c.aspect, c.boxWidth, c.boxHeight, width, height);
    EXPECT_EQ(width, c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
    EXPECT_EQ(width % 2, 0);
    EXPECT_EQ(height % 2, 0);
  }
}

}  // namespace
}  // namespace velmora::test
