// Big pictures made small: the scaler averages the source area of every output pixel,
// and decoding at a reduced size gives the pictures full decoding gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

// Luma of the picture shrunk to w x h, each output pixel the mean of the source area it
// covers (partly covered source pixels count by their covered share).
std::vector<double> AreaAverage(const Picture& p, int w, int h) {
  std::vector<double> out(static_cast<size_t>(w) * h);
  const double sx = static_cast<double>(p.width) / w, sy = static_cast<double>(p.height) / h;
  for (int oy = 0; oy < h; ++oy)
    for (int ox = 0; ox < w; ++ox) {
      const double x0 = ox * sx, x1 = x0 + sx, y0 = oy * sy, y1 = y0 + sy;
      double sum = 0, area = 0;
      for (int y = static_cast<int>(y0); y < std::min(p.height, static_cast<int>(std::ceil(y1))); ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(x0); x < std::min(p.width, static_cast<int>(std::ceil(x1))); ++x) {
          const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
          sum += wx * wy * p.y[static_cast<size_t>(y) * p.width + x];
          area += wx * wy;
        }
      }
      out[static_cast<size_t>(oy) * w + ox] = sum / area;
    }
  return out;
}

double MeanAbsDiff(const Picture& p, const std::vector<double>& reference) {
  double sum = 0;
  for (size_t i = 0; i < reference.size(); ++i) sum += std::fabs(p.y[i] - reference[i]);
  return sum / static_cast<double>(reference.size());
}

double Psnr(const Picture& p, const std::vector<double>& reference) {
  double squares = 0;
  for (size_t i = 0; i < reference.size(); ++i) squares += (p.y[i] - reference[i]) * (p.y[i] - reference[i]);
  const double mse = std::max(squares / static_cast<double>(reference.size()), 1e-10);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

Options With(Options options, const Options& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

class ReducedSizeTest : public TranscodeTest {
 protected:
  // Converted to MPEG-4 at a fine fixed quantiser, so the encoder hides nothing.
  std::vector<Picture> ConvertPictures(const std::string& input, const Options& extra, const std::string& name,
                                       int frames) {
    e.ResetSettings();
    CaptureLog();
    const Options base{{"vcodec", "mpeg4"}, {"an", "1"}, {"s", "176x144"}, {"qscale", "2"}};
    // Crop bands are given before the size.
    Convert(input, With(extra, base), Path(name));
    return DecodePictures(Path(name), frames);
  }
  bool Logged(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const auto& line) { return line.second.find(text) != std::string::npos; });
  }
};

TEST_F(ReducedSizeTest, FineStripesDoNotTurnIntoMoire) {
  const std::string input = MakeFixture("stripes.mkv", "--size 1280x720 --duration 0.2");
  const std::vector<Picture> source = DecodePictures(input, 1);
  ASSERT_EQ(source.size(), 1u);
  const std::vector<double> reference = AreaAverage(source[0], 176, 144);

  const std::vector<Picture> ours = ConvertPictures(input, {}, "ours.mp4", 1);
  const std::vector<Picture> skipping = ConvertPictures(input, {{"sws_flags", "fast_bilinear"}}, "skipping.mp4", 1);
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(skipping.size(), 1u);
  // Averaged stripes are an even grey; a scaler that skips source pixels shows bands
  // of black and white the source does not have.
  EXPECT_LT(MeanAbsDiff(ours[0], reference), 3.0);
  EXPECT_GT(MeanAbsDiff(skipping[0], reference), 20.0);
}

struct Reduction {
  const char* name;
  const char* fixture;
  const char* size;
  Options options;
  const char* decodedSize;  // what the log names
};

// Motion JPEG (camera clips) codes every picture on its own, so nothing drifts; predicted
// pictures (MPEG-4 and the like) are decoded in full (PredictedPicturesAreDecodedInFull).
class ReductionTest : public ReducedSizeTest, public ::testing::WithParamInterface<Reduction> {};

TEST_P(ReductionTest, GivesThePicturesOfFullDecoding) {
  const Reduction& c = GetParam();
  const std::string input = MakeFixture(c.fixture, std::string("--duration 1 --fps 25 --size ") + c.size);
  // One output picture per source picture, so that each can be held against its source.
  const Options options = With(c.options, {{"r", "25"}});
  const std::vector<Picture> full = ConvertPictures(input, With(options, {{"lowres", "0"}}), "full.mp4", 25);
  EXPECT_FALSE(Logged("is decoded at"));
  const std::vector<Picture> reduced = ConvertPictures(input, options, "reduced.mp4", 25);
  EXPECT_TRUE(Logged(std::string("is decoded at ") + c.decodedSize)) << "not reduced as expected";

  // The reference: the full source picture inside the crop bands, area-averaged.
  auto band = [&](const char* name) {
    for (const auto& [option, value] : c.options)
      if (std::string(option) == name) return std::atoi(value);
    return 0;
  };
  std::vector<Picture> source = DecodePictures(input, 25);
  ASSERT_EQ(source.size(), 25u);
  ASSERT_EQ(full.size(), source.size());
  ASSERT_EQ(reduced.size(), source.size());
  double fullPsnr = 0, reducedPsnr = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(reduced[i].time, full[i].time);
    Picture inner = source[i];
    const int left = band("cropleft"), top = band("croptop");
    inner.width -= left + band("cropright");
    inner.height -= top + band("cropbottom");
    for (int y = 0; y < inner.height; ++y)
      std::copy_n(source[i].y.begin() + (y + top) * source[i].width + left, inner.width,
                  inner.y.begin() + y * inner.width);
    std::vector<double> reference = AreaAverage(inner, 176, 144);
    // JPEG pictures take the full range of values, the output the video range.
    for (double& v : reference) v = 16 + v * 219 / 255;
    fullPsnr += Psnr(full[i], reference) / static_cast<double>(source.size());
    reducedPsnr += Psnr(reduced[i], reference) / static_cast<double>(source.size());
  }
  EXPECT_GT(reducedPsnr, fullPsnr - 1.0) << "full " << fullPsnr << " dB, reduced " << reducedPsnr << " dB";
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, ReductionTest,
    ::testing::Values(Reduction{"MjpegHalf", "mjpeg.avi", "1280x720", {}, "1/2 of its size: 640x360"},
                      Reduction{"MjpegHalfInsideCropBands",
                                "mjpeg.avi",
                                "1280x720",
                                {{"cropleft", "162"}, {"cropright", "160"}, {"croptop", "8"}},
                                "1/2 of its size: 640x360"},
                      Reduction{"MjpegQuarter", "mjpeg.avi", "1440x1152", {}, "1/4 of its size: 360x288"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hooks measure the picture in their own numbers (a box at 8,8): they get the full-size
// picture unless the user asks for a reduction, and then the reduced one with its size.
TEST_F(ReducedSizeTest, HooksSeeTheFullPictureUnlessAReductionIsAsked) {
  const std::string input = MakeFixture("mjpeg.avi", "--duration 0.2 --size 1280x720");
  for (const auto& [lowres, expectedWidth, expectedHeight] : {std::tuple{"", 1280, 720}, std::tuple{"1", 640, 360}}) {
    SCOPED_TRACE(lowres);
    int width = 0, height = 0;
    e.ResetSettings();
    Options options{{"vcodec", "mpeg4"}, {"s", "176x144"}, {"qscale", "2"}};
    if (*lowres) options.emplace_back("lowres", lowres);
    Prepare(input, options, Path("hooked.mp4"));
    e.CustomHookCallback = [&](TCustomFFmpeg&, TBitmap24& bitmap, int32_t, int64_t, bool&, bool&) {
      width = bitmap.Width, height = bitmap.Height;
      for (int y = 0; y < bitmap.Height; ++y)
        std::fill_n(bitmap.Rows + y * bitmap.Stride + 3 * (bitmap.Width / 2), 3 * (bitmap.Width - bitmap.Width / 2),
                    uint8_t{255});
    };
    ASSERT_EQ(Run(), "<no exception>");
    Finish();
    EXPECT_EQ(width, expectedWidth);
    EXPECT_EQ(height, expectedHeight);
    const std::vector<Picture> out = DecodePictures(Path("hooked.mp4"), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GT(out[0].Mean('y', 92, 0, 176, 144), 230);  // the painted half, white
    EXPECT_LT(out[0].Mean('y', 0, 0, 84, 144), 200);    // the pattern
  }
}

// Reduced prediction drifts from the encoder's until the next key picture: such streams
// are reduced only when the user asks.
TEST_F(ReducedSizeTest, PredictedPicturesAreDecodedInFull) {
  const std::string input = MakeFixture("video_only.avi", "--duration 0.4 --size 1280x720");
  EXPECT_EQ(ConvertPictures(input, {}, "auto.mp4", 1).size(), 1u);
  EXPECT_FALSE(Logged("is decoded at"));
  EXPECT_EQ(ConvertPictures(input, {{"lowres", "1"}}, "asked.mp4", 1).size(), 1u);
  EXPECT_TRUE(Logged("is decoded at 1/2 of its size: 640x360"));
}

TEST(DecodeReductionTest, HalvesWhileThePictureCoversTwiceTheOutput) {
  struct Case {
    int most, width, height, outWidth, outHeight, expected;
  };
  for (const Case& c : {Case{3, 704, 576, 176, 144, 1}, Case{3, 703, 576, 176, 144, 0}, Case{3, 640, 480, 176, 144, 0},
                        Case{3, 1920, 1080, 176, 144, 1}, Case{3, 2816, 2304, 176, 144, 3}, Case{3, 2815, 2304, 176, 144, 2},
                        Case{0, 1920, 1080, 176, 144, 0}, Case{3, 1920, 1080, 1920, 1080, 0}, Case{3, 1920, 200, 176, 144, 0},
                        Case{3, 640, 480, 0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " -> " << c.outWidth << "x" << c.outHeight);
    EXPECT_EQ(DecodeReduction(c.most, c.width, c.height, c.outWidth, c.outHeight), c.expected);
  }
}

}  // namespace
}  // namespace velmora::test
