// The status report: log lines without a progress receiver, the receiver's figures
// with one, and the closing summary.
#include <filesystem>
#include <regex>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

// Shared output options: MPEG-4 video and AAC audio resampled to 44100 Hz stereo, used by every
// test below.
const Options kMp4 = {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"ar", "44100"}, {"ac", "2"}};

class ReportTest : public TranscodeTest {};

TEST_F(ReportTest, StatusLinesAndSummaryReachTheLog) {
  const std::string output = Path("report.mp4");
  Prepare(Fixture("mpeg4_mp3.avi"), kMp4, output);
  ASSERT_FALSE(HasFatalFailure());
  CaptureLog();
  // A 1000 µs interval with no progress receiver makes the run write several status lines to the
  // log even for this short fixture, so at least one running report comes before the last.
  e.ProgressIntervalUs = 1000;
  EXPECT_EQ(Run(), "<no exception>");
  Finish();

  // Group 1 captures the optional "L" that marks the final status line; the padded widths follow
  // the fixed-width fields of the report.
  const std::regex status(
      R"(frame= {0,4}\d+ fps= {0,2}\d+ q=-?\d+\.\d (L?)size= {0,7}\d+kB time=\d+\.\d\d bitrate= {0,5}-?\d+\.\dkbits/s)");
  const std::regex summary(R"(video:\d+kB audio:\d+kB global headers:\d+kB muxing overhead -?\d+\.\d\d%\r\n)");
  std::vector<std::string> lines;
  // Only lines starting with "frame=" or "video:" are kept, in log order, and each must be logged
  // at level 1.
  for (const auto& [level, text] : log)
    if (text.rfind("frame=", 0) == 0 || text.rfind("video:", 0) == 0) {
      EXPECT_EQ(level, 1) << text;
      lines.push_back(text);
    }
  ASSERT_GE(lines.size(), 3u) << "at least one running report, the last one and the summary";
  std::smatch m;
  // Every line but the summary must be a status line, and only the second-to-last carries "L":
  // with 4 lines, i = 0 and 1 expect "", i = 2 (i + 2 == 4) expects "L".
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], m, status)) << lines[i];
    EXPECT_EQ(m[1].str(), i + 2 == lines.size() ? "L" : "") << lines[i];
  }
  EXPECT_TRUE(std::regex_match(lines.back(), summary)) << lines.back();

  // The last line describes the finished file.
  const std::string& last = lines[lines.size() - 2];
  const MediaInfo info = ReadMediaInfo(output);
  ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  // Offset 6 skips "frame=", and atoi skips the padding spaces, so the final frame count is
  // compared with the written video packets.
  EXPECT_EQ(std::atoi(last.c_str() + 6), info.First(AVMEDIA_TYPE_VIDEO)->packets);
  std::smatch size;
  ASSERT_TRUE(std::regex_search(last, size, std::regex(R"(size= *(\d+)kB time=(\d+\.\d\d))")));
  // The reported kB is within half a kB of the real file size, as a rounded figure would be.
  EXPECT_NEAR(std::stod(size[1]), std::filesystem::file_size(output) / 1024.0, 0.5);
  EXPECT_NEAR(std::stod(size[2]), 2.0, 0.1);
}

// Fields follow the order of the progress receiver's arguments, so each call is stored as given.
struct Progress {
  int32_t frame, fps, durationMs;
  float quality, bitRate;
  int64_t size;
  int32_t totalMs;
};

class ProgressTest : public TranscodeTest {
 protected:
  // Call after Prepare and before Run: it sets a 1000 µs interval, records every receiver call
  // into calls, and starts log capture.
  void Attach() {
    e.ProgressIntervalUs = 1000;
    e.ProgressCallback = [this](TCustomFFmpeg&, int32_t frame, int32_t fps, int32_t ms, float q, float rate,
                                int64_t size, int32_t total) { calls.push_back({frame, fps, ms, q, rate, size, total}); };
    CaptureLog();
  }
  std::vector<Progress> calls;
};

TEST_F(ProgressTest, FiguresFollowTheRunAndNoStatusTextIsLogged) {
  const std::string output = Path("progress.mp4");
  Prepare(Fixture("mpeg4_mp3.avi"), kMp4, output);
  ASSERT_FALSE(HasFatalFailure());
  Attach();
  EXPECT_EQ(Run(), "<no exception>");
  Finish();
  ASSERT_GE(calls.size(), 2u);
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GE(calls[i].frame, calls[i - 1].frame);
    // Until every stream has a positive time the smallest one may still fall.
    if (calls[i - 1].durationMs >= 100) {
      EXPECT_GE(calls[i].durationMs, calls[i - 1].durationMs);
    }
    EXPECT_EQ(calls[i].totalMs, e.Settings.TotalOutputDuration);
  }
  EXPECT_NEAR(e.Settings.TotalOutputDuration, 2000, 100);
  const Progress& last = calls.back();
  const MediaInfo info = ReadMediaInfo(output);
  ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  EXPECT_EQ(last.frame, info.First(AVMEDIA_TYPE_VIDEO)->packets);
  EXPECT_NEAR(last.durationMs, 2000, 100);
  EXPECT_EQ(last.size, static_cast<int64_t>(std::filesystem::file_size(output)));
  EXPECT_GT(last.quality, 0.0f);
  // Bit rate in kbit/s is bytes × 8 / seconds / 1000: 250000 bytes over 2000 ms gives 1000, to
  // within 1%.
  EXPECT_NEAR(last.bitRate, last.size * 8.0 / (last.durationMs / 1000.0) / 1000.0, last.bitRate * 0.01);
  // With a receiver attached, no log line may start with "frame="; rfind at position 0 returns 0
  // only for that prefix.
  for (const auto& [level, text] : log) EXPECT_NE(text.rfind("frame=", 0), 0u) << text;
}

TEST_F(ProgressTest, DurationLimitBecomesTheTotal) {
  // The one-second limit must reach the receiver as a total of 1000 ms.
  Prepare(Fixture("mpeg4_mp3.avi"), {{"t", "1"}, {"vcodec", "mpeg4"}, {"acodec", "aac"}}, Path("limited.mp4"));
  ASSERT_FALSE(HasFatalFailure());
  Attach();
  EXPECT_EQ(Run(), "<no exception>");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().totalMs, 1000);
  EXPECT_NEAR(calls.back().durationMs, 1000, 100);
}

TEST_F(ProgressTest, AudioOnlyTaskHasNoVideoFigures) {
  Prepare(Fixture("audio_only.mp3"), {{"acodec", "aac"}}, Path("audio.m4a"));
  ASSERT_FALSE(HasFatalFailure());
  Attach();
  EXPECT_EQ(Run(), "<no exception>");
  ASSERT_FALSE(calls.empty());
  for (const Progress& p : calls) {
    // With no video stream, frame, fps and quality are all reported as -1.
    EXPECT_EQ(p.frame, -1);
    EXPECT_EQ(p.fps, -1);
    EXPECT_EQ(p.quality, -1.0f);
  }
  EXPECT_NEAR(calls.back().durationMs, 2000, 100);
}

}  // namespace
}  // namespace velmora::test
