// How a run ends: limits, the shortest input, a stop request, a cut input; two-pass
// statistics files; subtitle re-encoding.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
const Options kMp4 = {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"ar", "44100"}, {"ac", "2"}};

// Appends more after base, keeping duplicates: With(kMp4, {{"acodec", "mp2"}}) holds two acodec
// entries, the added one last.
Options With(Options base, const Options& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

class RunLimitTest : public TranscodeTest {};

TEST_F(RunLimitTest, DurationLimitCutsEveryStream) {
  // "t" 1 must cut both streams to about a second and set the total output duration to 1000 ms.
  MediaInfo info = Convert(Fixture("mpeg4_mp3.avi"), With(kMp4, {{"t", "1"}}), Path("t.mp4"));
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    ASSERT_NE(info.First(type), nullptr);
    EXPECT_NEAR(info.First(type)->Duration(), 1.0, 0.1) << (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio");
  }
  EXPECT_EQ(e.Settings.TotalOutputDuration, 1000);
}

TEST_F(RunLimitTest, VideoFrameLimitEndsTheRun) {
  MediaInfo info = Convert(Fixture("mpeg4_mp3.avi"), With(kMp4, {{"vframes", "10"}}), Path("vframes.mp4"));
  ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  EXPECT_EQ(info.First(AVMEDIA_TYPE_VIDEO)->packets, 10);
  ASSERT_NE(info.First(AVMEDIA_TYPE_AUDIO), nullptr);
  // Audio ending before 1 s shows the ten-frame video limit ended the whole run.
  EXPECT_LT(info.First(AVMEDIA_TYPE_AUDIO)->end, 1.0) << "the whole loop ends, not only the video";
}

TEST_F(RunLimitTest, FileSizeLimitEndsTheRunEarly) {
  const std::string output = Path("fs.avi");
  // The file ends above 40000 bytes, so the size limit stops the run only once it has been passed,
  // yet well short of the full input.
  MediaInfo info = Convert(Fixture("mpeg4_mp3.avi"), With(kMp4, {{"fs", "40000"}, {"acodec", "mp2"}}), output);
  ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  EXPECT_GT(fs::file_size(output), 40000u);
  EXPECT_LT(info.First(AVMEDIA_TYPE_VIDEO)->Duration(), 1.5);
}

TEST_F(RunLimitTest, ShortestEndsAtTheFirstInputEnd) {
  // Video of 2 s from one file, audio of 1 s from another.
  const std::string audio = MakeFixture("audio_only.mp3", "--duration 1");
  // The same two inputs are converted twice: video ends near 2 s without "shortest" and near the 1
  // s audio end with it.
  for (bool shortest : {false, true}) {
    SCOPED_TRACE(shortest ? "shortest" : "longest");
    e.ResetSettings();
    const std::string output = Path(shortest ? "shortest.mkv" : "longest.mkv");
    ASSERT_TRUE(e.OpenInputFile(Fixture("video_only.avi"))) << e.LastError;
    ASSERT_TRUE(e.OpenInputFile(audio)) << e.LastError;
    // "shortest" is set after both inputs are open and before the output is opened.
    if (shortest) e.SetOption("shortest", "");
    Apply({{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
    ASSERT_TRUE(e.OpenOutputFile(output)) << e.LastError;
    EXPECT_EQ(Run(), "<no exception>");
    Finish();
    MediaInfo info = ReadMediaInfo(output);
    ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_NEAR(info.First(AVMEDIA_TYPE_VIDEO)->end, shortest ? 1.0 : 2.0, 0.15);
  }
}

// A stop asked for from either receiver ends the run and discards what it wrote: a
// cut-short file is never taken for a result.
TEST_F(RunLimitTest, StopRequestDiscardsTheOutput) {
  for (bool fromProgress : {true, false}) {
    SCOPED_TRACE(fromProgress ? "from the progress receiver" : "from the log");
    e.ResetSettings();
    // Lines captured in the previous iteration are dropped.
    log.clear();
    const std::string output = Path(fromProgress ? "stop_progress.mp4" : "stop_log.mp4");
    Prepare(Fixture("mpeg4_mp3.avi"), kMp4, output);
    ASSERT_FALSE(HasFatalFailure());
    // A 1 µs interval reports at nearly every picture, so the stop lands close to frame 10.
    e.ProgressIntervalUs = 1;
    if (fromProgress) {
      e.ProgressCallback = [](TCustomFFmpeg& engine, int32_t frame, int32_t, int32_t, float, float, int64_t, int32_t) {
        if (frame >= 10) engine.StopRequested = true;
      };
    } else {
      e.LogCallback = [](TCustomFFmpeg& engine, int, const std::string& text) {
        // Offset 6 skips "frame=" and atoi reads the frame number from the status line.
        if (text.rfind("frame=", 0) == 0 && std::atoi(text.c_str() + 6) >= 10) engine.StopRequested = true;
      };
    }
    EXPECT_EQ(Run(), "<no exception>");
    EXPECT_FALSE(e.Finished);
    EXPECT_TRUE(e.OpenEncoders.empty());
    Finish();
    EXPECT_FALSE(std::filesystem::exists(output));
    // No file whose name starts with a dot may remain beside the output either.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(output).parent_path()))
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

TEST_F(RunLimitTest, CutInputConvertsUpToTheCut) {
  const std::string whole = Fixture("mpeg4_mp3.avi"), cut = Path("cut.avi");
  fs::copy_file(whole, cut);
  // The copy keeps only the first half of the bytes; the conversion must still produce between 0.5
  // s and 1.6 s of video.
  fs::resize_file(cut, fs::file_size(whole) / 2);
  MediaInfo info = Convert(cut, kMp4, Path("from_cut.mp4"));
  ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  EXPECT_GT(info.First(AVMEDIA_TYPE_VIDEO)->Duration(), 0.5);
  EXPECT_LT(info.First(AVMEDIA_TYPE_VIDEO)->Duration(), 1.6);
}

class TwoPassTest : public TranscodeTest {};

TEST_F(TwoPassTest, SecondPassReadsWhatTheFirstWrote) {
  const std::string prefix = Path("stats");
  Convert(Fixture("mpeg4_mp3.avi"), With(kMp4, {{"pass", "1"}, {"passlogfile", prefix.c_str()}, {"b", "200000"}}),
          Path("pass1.mp4"));
  // The first pass writes its statistics to prefix followed by "-0.log".
  ASSERT_TRUE(fs::exists(prefix + "-0.log"));
  EXPECT_GT(fs::file_size(prefix + "-0.log"), 0u);
  e.ResetSettings();
  MediaInfo info = Convert(Fixture("mpeg4_mp3.avi"),
                           With(kMp4, {{"pass", "2"}, {"passlogfile", prefix.c_str()}, {"b", "200000"}}), Path("pass2.mp4"));
  ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  // The second pass reads those statistics and writes all 50 pictures.
  EXPECT_EQ(info.First(AVMEDIA_TYPE_VIDEO)->packets, 50);
}

TEST_F(TwoPassTest, SecondPassWithoutStatisticsFailsNamingTheFile) {
  struct Case {
    const char* prefix;  // nullptr: the default name in the working folder
    std::string message;
  };
  const std::string missing = Path("none");
  const std::string cwd = fs::current_path();
  // Working in the test folder makes the default name ffmpeg2pass-0.log refer to a file that is
  // not there; the old folder is restored after the loop.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (const Case& c : {Case{nullptr, "creat open fail: ffmpeg2pass-0.log"},
                        Case{missing.c_str(), "creat open fail: " + missing + "-0.log"}}) {
    SCOPED_TRACE(c.message);
    e.ResetSettings();
    const std::string output = Path("pass2.mp4");
    Prepare(Fixture("mpeg4_mp3.avi"), With(kMp4, {{"pass", "2"}}), output);
    if (c.prefix) e.SetOption("passlogfile", c.prefix);
    // Run returns the failure text, which names the statistics file it could not open.
    EXPECT_EQ(Run(), c.message);
    Finish();
    EXPECT_FALSE(fs::exists(output));
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

struct SubtitleCase {
  const char* container;
  const char* codec;
};

class SubtitleTest : public TranscodeTest, public ::testing::WithParamInterface<SubtitleCase> {};

TEST_P(SubtitleTest, ReencodesEveryCueAtItsTime) {
  const std::string input = Fixture("subtitles.mkv");
  const StreamInfo* cues = nullptr;
  MediaInfo source = ReadMediaInfo(input);
  cues = source.First(AVMEDIA_TYPE_SUBTITLE);
  ASSERT_NE(cues, nullptr);
  MediaInfo info = Convert(input, With(kMp4, {{"scodec", GetParam().codec}}),
                           Path(std::string("subs.") + GetParam().container));
  const StreamInfo* s = info.First(AVMEDIA_TYPE_SUBTITLE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->codec, GetParam().codec);
  // MP4 text tracks are continuous: the muxer fills the gaps between cues with empty samples.
  if (std::string(GetParam().container) == "mp4")
    EXPECT_EQ(s->packets, 2 * cues->packets - 1);
  else
    EXPECT_EQ(s->packets, cues->packets);
  EXPECT_NEAR(s->start, cues->start, 0.05);
  EXPECT_NEAR(s->end, cues->end, 0.05);
  EXPECT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  EXPECT_NE(info.First(AVMEDIA_TYPE_AUDIO), nullptr);
}

// Test names join container and codec, such as mkv_subrip.
INSTANTIATE_TEST_SUITE_P(Codecs, SubtitleTest,
                         ::testing::Values(SubtitleCase{"mkv", "subrip"}, SubtitleCase{"mkv", "ass"},
                                           SubtitleCase{"mp4", "mov_text"}),
                         [](const auto& info) { return std::string(info.param.container) + "_" + info.param.codec; });

}  // namespace
}  // namespace velmora::test
