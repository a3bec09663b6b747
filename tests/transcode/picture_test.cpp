// Output geometry judged from decoded pictures: crop, pad, scale, filter graphs and
// input sizes that are not multiples of 16.
#include <cstdlib>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

// Pure red (padcolor 255) in the engine's YUV: Y 76, U 85, V 255.
constexpr double kRedY = 76, kRedU = 85, kRedV = 255;
constexpr double kTolerance = 8;  // lossy coding at a high bit rate

struct PadCase {
  const char* name;
  const char* size;    // "s": the picture between the bands
  const char* output;  // what the file holds
};

class PadTest : public TranscodeTest, public ::testing::WithParamInterface<PadCase> {};

TEST_P(PadTest, BandsHaveThePadColourAndThePictureFillsTheRest) {
  const std::string output = Path("padded.avi");
  // 320x240 input, 16 rows cut at top and bottom, 16-pixel red bands on all sides.
  Convert(Fixture("mpeg4_mp3.avi"),
          {{"croptop", "16"}, {"cropbottom", "16"}, {"padtop", "16"}, {"padbottom", "16"}, {"padleft", "16"},
           {"padright", "16"}, {"padcolor", "255"}, {"s", GetParam().size}, {"vcodec", "mpeg4"}, {"b", "4000000"},
           {"an", ""}},
          output);
  std::vector<Picture> pictures = DecodePictures(output, 5);
  ASSERT_FALSE(pictures.empty());
  const Picture& p = pictures.back();
  const int w = p.width, h = p.height;
  EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), GetParam().output);
  struct Band {
    const char* where;
    int x0, y0, x1, y1;  // luma coordinates, inside the band with a margin for ringing
  };
  for (const Band& b : {Band{"top", 0, 0, w, 12}, Band{"bottom", 0, h - 12, w, h}, Band{"left", 0, 0, 12, h},
                        Band{"right", w - 12, 0, w, h}}) {
    SCOPED_TRACE(b.where);
    EXPECT_NEAR(p.Mean('y', b.x0, b.y0, b.x1, b.y1), kRedY, kTolerance);
    EXPECT_NEAR(p.Mean('u', b.x0 / 2, b.y0 / 2, b.x1 / 2, b.y1 / 2), kRedU, kTolerance);
    EXPECT_NEAR(p.Mean('v', b.x0 / 2, b.y0 / 2, b.x1 / 2, b.y1 / 2), kRedV, kTolerance);
  }
  // The source's chroma ramps between 96 and 160: nothing red inside the bands.
  EXPECT_LT(p.Mean('v', 12, 12, w / 2 - 12, h / 2 - 12), 170);
  EXPECT_GT(p.Mean('v', 12, 12, w / 2 - 12, h / 2 - 12), 90);
}

INSTANTIATE_TEST_SUITE_P(Geometry, PadTest,
                         ::testing::Values(PadCase{"Scaled", "176x144", "208x176"}, PadCase{"Unscaled", "320x208", "352x240"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mean absolute luma difference between b and a mirrored (or not) a of the same size.
double LumaDistance(const Picture& a, const Picture& b, bool mirrored) {
  double sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      int ax = mirrored ? a.width - 1 - x : x;
      sum += std::abs(a.y[static_cast<size_t>(y) * a.width + ax] - b.y[static_cast<size_t>(y) * b.width + x]);
    }
  return sum / (a.width * a.height);
}

struct FilterCase {
  const char* name;
  const char* filters;
  const char* size;  // "s" option, nullptr for none
  int width, height;
};

class FilterTest : public TranscodeTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, GraphDecidesTheOutputPicture) {
  const FilterCase& c = GetParam();
  const std::string input = Fixture("mpeg4_mp3.avi"), output = Path("filtered.avi");
  Options options = {{"vfilters", c.filters}, {"vcodec", "mpeg4"}, {"b", "4000000"}, {"an", ""}};
  if (c.size) options.emplace_back("s", c.size);
  MediaInfo info = Convert(input, options, output);
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->width, c.width);
  EXPECT_EQ(v->height, c.height);
  EXPECT_EQ(v->packets, ReadMediaInfo(input).First(AVMEDIA_TYPE_VIDEO)->packets);
  if (c.width == 320) {
    std::vector<Picture> in = DecodePictures(input, 1), out = DecodePictures(output, 1);
    ASSERT_FALSE(in.empty() || out.empty());
    EXPECT_LT(LumaDistance(in[0], out[0], true), 4.0) << "mirrored";
    EXPECT_GT(LumaDistance(in[0], out[0], false), 20.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, FilterTest,
                         ::testing::Values(FilterCase{"Mirror", "hflip", nullptr, 320, 240},
                                           FilterCase{"MirrorThenOutputSize", "hflip", "176x144", 176, 144},
                                           FilterCase{"Resize", "scale=160:120", nullptr, 160, 120},
                                           FilterCase{"ResizeWinsOverOutputSize", "scale=160:120", "176x144", 160, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

// 322x242: rows are not a multiple of 16 and chroma rows are odd in number (121).
TEST_F(FilterTest, OddInputSizeScalesLikeTheRegularOne) {
  const std::string odd = MakeFixture("mpeg4_mp3.avi", "--size 322x242");
  const std::string fromOdd = Path("from_odd.avi"), fromRegular = Path("from_regular.avi");
  Convert(odd, {{"s", "176x144"}, {"vcodec", "mpeg4"}, {"b", "4000000"}, {"an", ""}}, fromOdd);
  e.ResetSettings();
  Convert(Fixture("mpeg4_mp3.avi"), {{"s", "176x144"}, {"vcodec", "mpeg4"}, {"b", "4000000"}, {"an", ""}}, fromRegular);
  std::vector<Picture> a = DecodePictures(fromOdd, 1), b = DecodePictures(fromRegular, 1);
  ASSERT_FALSE(a.empty() || b.empty());
  ASSERT_EQ(a[0].width, 176);
  ASSERT_EQ(a[0].height, 144);
  // Same drawing at nearly the same scale: the pictures agree closely, chroma included.
  EXPECT_LT(LumaDistance(a[0], b[0], false), 8.0);
  EXPECT_NEAR(a[0].Mean('u', 0, 0, 88, 72), b[0].Mean('u', 0, 0, 88, 72), 3.0);
  EXPECT_NEAR(a[0].Mean('v', 0, 0, 88, 72), b[0].Mean('v', 0, 0, 88, 72), 3.0);
  EXPECT_NEAR(a[0].Mean('v', 0, 62, 88, 72), b[0].Mean('v', 0, 62, 88, 72), 3.0) << "last chroma rows";
}

}  // namespace
}  // namespace velmora::test
