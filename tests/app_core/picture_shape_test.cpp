// Turned and differently shaped inputs converted the way the window and the command
// line convert them (profiles, 176x144), judged from the decoded output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/core/file_task.h"
#include "app/core/profiles.h"
#include "converter/av_converter.h"
#include "support/media_environment.h"
#include "support/media_info.h"
#include "tests/app_core/converter_fixture.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::core;

namespace {

constexpr double kBlack = 16, kGrey = 128, kBright = 235;  // luma; bars may be darker than black

class ShapeTest : public test::ConverterTest {
 protected:
  // Converts the fixture with the settings; the first decoded picture of the output.
  test::Picture Convert(const std::string& fixture, test::StreamInfo* stream = nullptr) {
    FileTaskResult r = BuildFileTask(c, test::Fixture(fixture), settings);
    EXPECT_GE(r.TaskIndex, 0) << r.Message;
    if (r.TaskIndex < 0) return {};
    const std::vector<std::pair<bool, bool>> ends = RunTasks();
    const bool finished = !ends.empty() && ends.back().first;
    c.ClearTasks();
    EXPECT_TRUE(finished);
    test::MediaInfo info = test::ReadMediaInfo(r.OutputPath);
    EXPECT_EQ(info.error, "");
    if (const test::StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO); v && stream) *stream = *v;
    std::vector<test::Picture> pictures = test::DecodePictures(r.OutputPath, 3);
    fs::remove(r.OutputPath);
    return pictures.empty() ? test::Picture{} : pictures.back();
  }
};

// Rows (or columns) from the edge that are black all across.
int BlackRows(const test::Picture& p, bool fromTop) {
  const int n = fromTop ? p.height : p.width;
  int count = 0;
  for (int i = 0; i < n / 2; ++i) {
    double mean = fromTop ? p.Mean('y', 0, i, p.width, i + 1) : p.Mean('y', i, 0, i + 1, p.height);
    if (mean > 40) break;
    ++count;
  }
  return count;
}

struct TurnCase {
  const char* fixture;
  int profile;
};

class TurnTest : public ShapeTest, public ::testing::WithParamInterface<TurnCase> {};

// Shown 180x320 (portrait): with the default bars, 80x144 in the middle of 176x144.
TEST_P(TurnTest, ComesOutUprightWithoutADisplayTurn) {
  settings.Profile = GetParam().profile;
  test::StreamInfo v;
  const test::Picture p = Convert(GetParam().fixture, &v);
  ASSERT_EQ(p.width, 176);
  ASSERT_EQ(p.height, 144);
  EXPECT_FALSE(v.displayMatrix);
  EXPECT_NEAR(BlackRows(p, false), 48, 2) << "pillarbox";
  // The block covers the picture's top-left quarter (20x36 of 80x144), away from edges.
  const int x0 = 48, w = 80, h = 144;
  EXPECT_NEAR(p.Mean('y', x0 + 4, 4, x0 + 16, 30), kBright, 20) << "top left";
  EXPECT_NEAR(p.Mean('y', x0 + w - 16, 4, x0 + w - 4, 30), kGrey, 20) << "top right";
  EXPECT_NEAR(p.Mean('y', x0 + 4, h - 30, x0 + 16, h - 4), kGrey, 20) << "bottom left";
  EXPECT_NEAR(p.Mean('y', x0 + w - 16, h - 30, x0 + w - 4, h - 4), kGrey, 20) << "bottom right";
}

INSTANTIATE_TEST_SUITE_P(Profiles, TurnTest,
                         ::testing::Values(TurnCase{"rotated_90.mp4", 0}, TurnCase{"rotated_90.mp4", 1},
                                           TurnCase{"rotated_90.mp4", 2}, TurnCase{"rotated_90.mp4", 3},
                                           TurnCase{"rotated_90.mp4", 4}, TurnCase{"rotated_270.mp4", 0},
                                           TurnCase{"rotated_270.mp4", 1}, TurnCase{"rotated_270.mp4", 4}),
                         [](const auto& info) {
                           std::string name = info.param.fixture;
                           return name.substr(0, name.find('.')) + "_profile" + std::to_string(info.param.profile);
                         });

struct FitCase {
  const char* name;
  const char* fixture;
  FitMode fit;
  int barRows, barColumns;  // black rows at the top, columns at the left
  int blockRight;           // where the top-left block ends, in output columns
};

class FitTest : public ShapeTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, BarsAndShapeFollowTheChoice) {
  const FitCase& k = GetParam();
  settings.Fit = k.fit;
  test::StreamInfo v;
  const test::Picture p = Convert(k.fixture, &v);
  ASSERT_EQ(p.width, 176);
  ASSERT_EQ(p.height, 144);
  EXPECT_NEAR(BlackRows(p, true), k.barRows, 1) << "top";
  EXPECT_NEAR(BlackRows(p, false), k.barColumns, 1) << "left";
  if (k.barRows) {
    EXPECT_LE(p.Mean('y', 0, p.height - k.barRows + 2, p.width, p.height), kBlack + 6) << "bottom bar";
    EXPECT_NEAR(p.Mean('y', 88, k.barRows + 4, 176, 144 - k.barRows - 4), kGrey, 10) << "picture";
  }
  // The block's right edge: a quarter of the shown width of what is kept.
  const int row = k.barRows + 6;
  int edge = 0;
  while (edge < p.width && p.Mean('y', edge, row, edge + 1, row + 1) > (kBright + kGrey) / 2) ++edge;
  EXPECT_NEAR(edge, k.blockRight, 3);
  // Bars or crop: square pixels; stretch: the flag tells the shape.
  if (k.fit != FitMode::Stretch) {
    EXPECT_NEAR(v.sampleAspect, 1.0, 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FitTest,
    ::testing::Values(FitCase{"WidePad", "wide.mkv", FitMode::Pad, 22, 0, 44},
                      FitCase{"WideStretch", "wide.mkv", FitMode::Stretch, 0, 0, 44},
                      // 220 of 320 columns kept: the block (80) ends at 30 of 220.
                      FitCase{"WideCrop", "wide.mkv", FitMode::Crop, 0, 0, 24},
                      FitCase{"AnamorphicPad", "anamorphic.mkv", FitMode::Pad, 22, 0, 44},
                      FitCase{"AnamorphicStretch", "anamorphic.mkv", FitMode::Stretch, 0, 0, 44}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
