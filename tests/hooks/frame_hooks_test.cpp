// Frame hook modules, the hook decisions and the custom bitmap hook, checked on the
// pictures of real conversions; and the deinterlacer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/deinterlace.h"
#include "transcode/transcode_test_util.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;

namespace {

const std::string kInvert = std::string(VELMORA_HOOK_DIR) + "/invert_luma.so";
const std::string kBox = std::string(VELMORA_HOOK_DIR) + "/draw_box.so";
const std::string kKeptWordsBox = std::string(VELMORA_HOOK_DIR) + "/kept_words_box.so";
const Options kSameSize = {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"an", "1"}};

class FrameHookTest : public TranscodeTest {
 protected:
  // Mean luma of every output picture; the input moves, so each frame differs.
  std::vector<double> Means(const std::string& path, int x0 = 0, int y0 = 0, int x1 = 320, int y1 = 240) {
    std::vector<double> means;
    for (const Picture& p : DecodePictures(path, 100)) means.push_back(p.Mean('y', x0, y0, x1, y1));
    return means;
  }
  // The same conversion without any hook, on an engine of its own.
  std::vector<double> Reference() {
    TCustomFFmpeg r;
    r.ResetSettings();
    EXPECT_TRUE(r.OpenInputFile(Fixture("mpeg4_mp3.avi")));
    for (const auto& [name, value] : kSameSize) r.SetOption(name, value);
    EXPECT_TRUE(r.OpenOutputFile(Path("ref.avi")));
    EXPECT_EQ(RaisedBy([&] { r.Transcode(); }), "<no exception>");
    r.CloseOpenEncoders();
    r.CloseOpenDecoders();
    r.ReleaseAll();
    return Means(Path("ref.avi"));
  }
  bool Inverted(double value, double reference) { return std::fabs(value - (255 - reference)) < 6; }
  bool Same(double value, double reference) { return std::fabs(value - reference) < 3; }
};

TEST_F(FrameHookTest, OptionSplitsWordsAndRefusesBadModules) {
  fs::create_directories(Path("dir with space"));
  fs::copy_file(kBox, Path("dir with space/box.so"));
  struct Case {
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {kInvert, true},
      {kBox + " 8 8 32 16 235", true},
      {kBox + "  8   8 32 16 235 ", true},                // runs of blanks are one separator
      {Path("dir with space/box.so") + "|8||8|32|16|235", true},  // "|" keeps the blanks, skips empty words
      {Path("dir with space/box.so") + " 8 8 32 16 235", false},  // split at blanks: a wrong path
      {kInvert + " extra", false},                        // arguments but no Configure
      {kBox + " 8 8 32", false},                          // Configure refuses
      {Path("missing.so"), false},
      {Fixture("mpeg4_mp3.avi"), false},                  // not a module
      {"/lib/x86_64-linux-gnu/libm.so.6", false},         // a library without Process
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    e.ResetSettings();
    std::string raised = RaisedBy([&] { e.SetOption("vhook", c.value.c_str()); });
    if (c.accepted) {
      EXPECT_EQ(raised, "<no exception>");
      EXPECT_EQ(e.FrameHookList.size(), 1u);
      EXPECT_TRUE(e.Settings.UsingVHook);
    } else {
      EXPECT_EQ(raised, "Failed to add video hook function: " + c.value);
      EXPECT_TRUE(e.FrameHookList.empty());
      EXPECT_FALSE(e.Settings.UsingVHook);
    }
  }
  // More than 63 words: only 63 reach the module, which then refuses them.
  std::string many = kBox;
  for (int i = 0; i < 70; ++i) many += " 1";
  e.ResetSettings();
  EXPECT_EQ(RaisedBy([&] { e.SetOption("vhook", many.c_str()); }), "Failed to add video hook function: " + many);
}

// Both box modules: draw_box parses its words in Configure, kept_words_box keeps argv
// and reads it for every picture, so its words must outlive the option that gave them.
TEST_F(FrameHookTest, SameModuleTwiceMakesTwoEntriesThatRunInOrder) {
  for (const std::string& module : {kBox, kKeptWordsBox}) {
    SCOPED_TRACE(module);
    std::string first = module + " 0 0 32 32 40", second = module + " 0 0 16 16 220";
    std::string out = Path(fs::path(module).stem().string() + ".avi");
    e.ResetSettings();
    Prepare(Fixture("mpeg4_mp3.avi"), kSameSize, out);
    e.SetOption("vhook", first.c_str());
    e.SetOption("vhook", second.c_str());
    ASSERT_EQ(e.FrameHookList.size(), 2u);
    EXPECT_NE(e.FrameHookList[0].Context, e.FrameHookList[1].Context);
    ASSERT_EQ(Run(), "<no exception>");
    Finish();
    for (const Picture& p : DecodePictures(out, 5)) {
      EXPECT_NEAR(p.Mean('y', 2, 2, 14, 14), 220, 6);   // the second box is drawn last
      EXPECT_NEAR(p.Mean('y', 18, 18, 30, 30), 40, 6);  // the first shows around it
    }
  }
}

TEST_F(FrameHookTest, ModulesRunOnlyInsideTheRangesAndStopAfterTheLast) {
  std::vector<double> ref = Reference();
  Prepare(Fixture("mpeg4_mp3.avi"), kSameSize, Path("ranges.avi"));
  e.SetOption("vhook", kInvert.c_str());
  e.SetHookRanges({{1200000, 1400000}, {400000, 800000}});  // unsorted on purpose
  ASSERT_EQ(Run(), "<no exception>");
  EXPECT_FALSE(e.Settings.UsingVHook);  // switched off past the last range
  Finish();
  std::vector<double> got = Means(Path("ranges.avi"));
  ASSERT_EQ(got.size(), ref.size());
  for (size_t i = 0; i < got.size(); ++i) {
    double t = i * 0.04;
    bool inside = (t >= 0.4 - 1e-9 && t <= 0.8 + 1e-9) || (t >= 1.2 - 1e-9 && t <= 1.4 + 1e-9);
    EXPECT_TRUE(inside ? Inverted(got[i], ref[i]) : Same(got[i], ref[i])) << "frame " << i << " at " << t;
  }
}

TEST_F(FrameHookTest, BeforeHookIgnoresOnePictureOrStopsForGood) {
  std::vector<double> ref = Reference();
  Prepare(Fixture("mpeg4_mp3.avi"), kSameSize, Path("before.avi"));
  e.SetOption("vhook", kInvert.c_str());
  int calls = 0;
  e.BeforeHookCallback = [&](TCustomFFmpeg&, int64_t, THookAction& action) {
    ++calls;
    action = calls == 20 ? haStop : calls % 2 ? haIgnore : haContinue;
  };
  ASSERT_EQ(Run(), "<no exception>");
  Finish();
  EXPECT_EQ(calls, 20);
  std::vector<double> got = Means(Path("before.avi"));
  ASSERT_EQ(got.size(), ref.size());
  for (size_t i = 0; i < got.size(); ++i) {
    bool hooked = i < 19 && i % 2 == 1;
    EXPECT_TRUE(hooked ? Inverted(got[i], ref[i]) : Same(got[i], ref[i])) << "frame " << i;
  }
}

TEST_F(FrameHookTest, CustomHookDrawsThrowsAndStops) {
  std::vector<double> ref = Reference();
  struct Case {
    const char* name;
    int throwAt, stopAt;
  };
  for (Case c : {Case{"draws", 0, 0}, Case{"throws", 3, 0}, Case{"stops", 0, 10}}) {
    SCOPED_TRACE(c.name);
    e.ResetSettings();
    CaptureLog();
    log.clear();
    std::string out = Path(std::string(c.name) + ".avi");
    Prepare(Fixture("mpeg4_mp3.avi"), kSameSize, out);
    int calls = 0;
    e.CustomHookCallback = [&](TCustomFFmpeg&, TBitmap24& bitmap, int32_t frame, int64_t, bool&, bool& stop) {
      ++calls;
      EXPECT_EQ(frame, calls);
      if (c.throwAt && calls == c.throwAt) throw std::runtime_error("boom");
      // A white square at the top right: far from the input's own counter block.
      for (int y = 16; y < 64; ++y)
        for (int x = 240; x < 288; ++x) std::fill_n(bitmap.Rows + y * bitmap.Stride + 3 * x, 3, uint8_t{255});
      if (c.stopAt && calls == c.stopAt) stop = true;
    };
    ASSERT_EQ(Run(), "<no exception>");
    Finish();
    std::vector<double> box = Means(out, 248, 24, 280, 56);
    std::vector<double> whole = Means(out);
    ASSERT_EQ(whole.size(), ref.size());
    for (size_t i = 0; i < box.size(); ++i) {
      int call = static_cast<int>(i) + 1;
      bool drawn = (!c.stopAt || call <= c.stopAt) && call != c.throwAt;
      if (drawn)
        EXPECT_GT(box[i], 230) << "frame " << i;
      else
        EXPECT_TRUE(Same(whole[i], ref[i])) << "frame " << i;
    }
    EXPECT_EQ(calls, c.stopAt ? c.stopAt : static_cast<int>(ref.size()));
    bool logged = false;
    for (const auto& [level, text] : log) logged |= level == 0 && text == "Error occurs OnCustomHook: boom";
    EXPECT_EQ(logged, c.throwAt != 0);
  }
}

TEST_F(FrameHookTest, HooksNeedDecodedPictures) {
  ASSERT_TRUE(e.OpenInputFile(Fixture("mpeg4_mp3.avi")));
  e.SetOption("vhook", kInvert.c_str());
  e.SetOption("vcodec", "copy");
  ASSERT_TRUE(e.OpenOutputFile(Path("copy.avi")));
  EXPECT_EQ(Run(), "-vcodec copy and -vhook are incompatible (frames are not decoded)");
  Finish();
  EXPECT_FALSE(fs::exists(Path("copy.avi")));
}

// Combing: how far each odd line is from the average of its neighbours.
double Combing(const AVFrame* f) {
  double sum = 0;
  for (int y = 1; y + 1 < f->height; y += 2)
    for (int x = 0; x < f->width; ++x) {
      const uint8_t* p = f->data[0] + x;
      sum += std::fabs(p[y * f->linesize[0]] - (p[(y - 1) * f->linesize[0]] + p[(y + 1) * f->linesize[0]]) / 2.0);
    }
  return sum;
}

TEST(Deinterlace, ReducesCombingOfAMovingEdge) {
  AVFrame* src = lav::av_frame_alloc();
  AVFrame* dst = lav::av_frame_alloc();
  for (AVFrame* f : {src, dst}) {
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 64;
    f->height = 48;
    ASSERT_GE(lav::av_frame_get_buffer(f, 0), 0);
  }
  // A vertical edge that moved 8 pixels between the two fields.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) src->data[0][y * src->linesize[0] + x] = x < (y % 2 ? 40 : 32) ? 16 : 235;
  memset(src->data[1], 128, static_cast<size_t>(src->linesize[1]) * 24);
  memset(src->data[2], 128, static_cast<size_t>(src->linesize[2]) * 24);
  ASSERT_TRUE(DeinterlacePicture(dst, src));
  EXPECT_LT(Combing(dst), Combing(src) / 3);
  // The even lines are kept as they were.
  EXPECT_EQ(memcmp(dst->data[0], src->data[0], 64), 0);
  lav::av_frame_free(&src);
  lav::av_frame_free(&dst);
}

TEST_F(FrameHookTest, DeinterlacedRunConverts) {
  MediaInfo info = Convert(Fixture("mpeg4_mp3.avi"), {{"vcodec", "mpeg4"}, {"deinterlace", "1"}}, Path("di.avi"));
  ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  EXPECT_EQ(info.First(AVMEDIA_TYPE_VIDEO)->packets, 50);
}

}  // namespace
