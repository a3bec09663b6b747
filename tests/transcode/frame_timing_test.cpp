// Which picture each output frame shows: frame-rate conversion keeps pictures on the
// sound's time, variable-rate pictures land on the frame nearest their time, and time
// stamps that jump far off neither delay pictures nor make the output grow.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

// Times of the pictures that start a run of whole-frame white ones.
std::vector<double> FlashOnsets(const std::vector<Picture>& pictures) {
  std::vector<double> onsets;
  bool white = false;
  for (const Picture& p : pictures) {
    bool now = p.Mean('y', 0, 0, p.width, p.height) > 128;
    if (now && !white) onsets.push_back(p.time);
    white = now;
  }
  return onsets;
}

// Times where the sound starts after at least 50 ms of silence.
std::vector<double> ToneOnsets(const DecodedAudio& audio) {
  std::vector<double> onsets;
  const auto quiet = static_cast<size_t>(audio.sampleRate / 20);
  size_t silent = quiet;
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    if (std::fabs(audio.samples[i]) > 0.1f) {
      if (silent >= quiet) onsets.push_back(audio.start + static_cast<double>(i) / audio.sampleRate);
      silent = 0;
    } else {
      ++silent;
    }
  }
  return onsets;
}

// The number the generator writes in the top row of the variable-rate clip.
int PictureNumber(const Picture& p) {
  int n = 0;
  for (int bit = 0; bit < 6; ++bit) n |= (p.Mean('y', 16 * bit + 4, 4, 16 * bit + 12, 12) > 128) << bit;
  return n;
}

class FrameTimingTest : public TranscodeTest {
 protected:
  // Sets StopRequested when a run takes longer than it may, so a run that never ends
  // fails the test instead of hanging it.
  std::string RunWithin(std::chrono::seconds limit, bool& overran) {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    overran = false;
    std::thread watchdog([&] {
      std::unique_lock lock(m);
      if (!done.wait_for(lock, limit, [&] { return finished; })) {
        overran = true;
        e.StopRequested = true;
      }
    });
    std::string raised = Run();
    {
      std::lock_guard lock(m);
      finished = true;
    }
    done.notify_one();
    watchdog.join();
    return raised;
  }
};

struct RateCase {
  const char* name;
  const char* inputFps;  // the generator's --fps
  const char* outputFps;
  double rate;  // output frames per second
};

class FlashSyncTest : public FrameTimingTest, public ::testing::WithParamInterface<RateCase> {};

// Flashes and tone bursts start together in the input; in the output the picture may
// be off the sound by at most half an output frame, and the frame count is the
// duration times the rate.
TEST_P(FlashSyncTest, PictureStaysWithTheSound) {
  const RateCase& c = GetParam();
  const std::string input =
      MakeFixture("flashes.mkv", std::string("--duration 3 --size 160x120 --fps ") + c.inputFps);
  const std::string output = Path("flashes_out.mkv");
  MediaInfo info = Convert(input, {{"vcodec", "mpeg4"}, {"r", c.outputFps}, {"acodec", "pcm_s16le"}}, output);
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_NEAR(v->start, 0.0, 0.001);
  EXPECT_NEAR(v->packets, std::round(3.0 * c.rate), 1.0);

  const std::vector<double> flashes = FlashOnsets(DecodePictures(output, 1000));
  const std::vector<double> tones = ToneOnsets(DecodeAudio(output));
  ASSERT_EQ(tones.size(), 3u);
  ASSERT_EQ(flashes.size(), tones.size());
  double worst = 0;
  for (size_t i = 0; i < tones.size(); ++i) {
    EXPECT_NEAR(flashes[i], tones[i], 0.5 / c.rate + 0.002) << "flash " << i;
    worst = std::max(worst, std::fabs(flashes[i] - tones[i]));
  }
  RecordProperty("measured", "worst offset " + std::to_string(worst * 1000) + " ms, " +
                                 std::to_string(v->packets) + " frames");
}

INSTANTIATE_TEST_SUITE_P(Rates, FlashSyncTest,
                         ::testing::Values(RateCase{"From25To15", "25", "15", 15},
                                           RateCase{"From29_97To15", "30000/1001", "15", 15},
                                           RateCase{"From30To15", "30", "15", 15},
                                           RateCase{"From60To15", "60", "15", 15},
                                           RateCase{"From25To25", "25", "25", 25},
                                           RateCase{"From15To25", "15", "25", 25}),
                         [](const auto& info) { return std::string(info.param.name); });

// 30, then 10 fps, then gaps up to 0.25 s: every output frame shows a picture that is
// on screen within half an output frame of the frame's time.
TEST_F(FrameTimingTest, VariableRatePicturesLandOnTheNearestFrame) {
  const std::string input = MakeFixture("vfr.mkv", "--duration 3 --size 160x120");
  const std::vector<Picture> source = DecodePictures(input, 1000);
  ASSERT_GT(source.size(), 40u);
  ASSERT_LT(source.size(), 64u) << "numbers must not repeat";
  const std::string output = Path("vfr_out.mkv");
  MediaInfo info = Convert(input, {{"vcodec", "mpeg4"}, {"r", "15"}, {"an", ""}}, output);
  ASSERT_NE(info.First(AVMEDIA_TYPE_VIDEO), nullptr);
  // Up to the last picture's time, and that picture once.
  EXPECT_NEAR(info.First(AVMEDIA_TYPE_VIDEO)->packets, std::round(source.back().time * 15) + 1, 1);

  const double half = 0.5 / 15 + 0.0015;  // the containers keep milliseconds
  double early = 0, late = 0;
  for (const Picture& p : DecodePictures(output, 1000)) {
    const auto n = static_cast<size_t>(PictureNumber(p));
    ASSERT_LT(n, source.size()) << "at " << p.time;
    ASSERT_EQ(PictureNumber(source[n]), static_cast<int>(n));
    const double from = source[n].time, to = n + 1 < source.size() ? source[n + 1].time : 3.0;
    EXPECT_LE(from, p.time + half) << "picture " << n << " shown too early at " << p.time;
    EXPECT_GE(to, p.time - half) << "picture " << n << " shown too late at " << p.time;
    early = std::max(early, from - p.time);
    late = std::max(late, p.time - to);
  }
  RecordProperty("measured", "earliest " + std::to_string(early * 1000) + " ms, latest " + std::to_string(late * 1000) +
                                 " ms beyond the picture");
}

struct JumpCase {
  const char* name;
  const char* fixture;
  bool copyts;
};

class TimeStampErrorTest : public FrameTimingTest, public ::testing::WithParamInterface<JumpCase> {};

// A packet stamped weeks ahead, or a video clock 1000 hours after the audio's: the run
// ends promptly, the output is no longer than the input, and the correction is logged.
TEST_P(TimeStampErrorTest, FarJumpIsCorrectedNotFilled) {
  const JumpCase& c = GetParam();
  const std::string input = MakeFixture(c.fixture, "--duration 2 --size 160x120");
  const std::string output = Path("jump_out.mkv");
  CaptureLog();
  if (c.copyts) e.SetOption("copyts", "");
  Prepare(input, {{"vcodec", "mpeg4"}, {"r", "15"}, {"acodec", "mp2"}}, output);
  ASSERT_FALSE(HasFatalFailure());
  bool overran = false;
  EXPECT_EQ(RunWithin(std::chrono::seconds(20), overran), "<no exception>");
  EXPECT_FALSE(overran) << "the run did not end by itself";
  Finish();
  EXPECT_LT(std::filesystem::file_size(output), 1000000u);
  MediaInfo info = ReadMediaInfo(output);
  EXPECT_EQ(info.error, "");
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    const StreamInfo* s = info.First(type);
    ASSERT_NE(s, nullptr);
    EXPECT_LE(s->end, 3.0) << (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio");
    EXPECT_GE(s->start, -0.1);
  }
  EXPECT_NEAR(info.First(AVMEDIA_TYPE_VIDEO)->Duration(), 2.0, 0.3);
  int mentions = 0;
  for (const auto& [level, text] : log) mentions += text.find("time stamp") != std::string::npos;
  EXPECT_EQ(mentions, 1) << "the correction is logged once";
}

INSTANTIATE_TEST_SUITE_P(Inputs, TimeStampErrorTest,
                         ::testing::Values(JumpCase{"PacketWeeksAhead", "ts_jump.flv", false},
                                           JumpCase{"PacketWeeksAheadKeptTimes", "ts_jump.flv", true},
                                           JumpCase{"ClocksHoursApart", "two_clocks.mkv", false},
                                           JumpCase{"ClocksHoursApartKeptTimes", "two_clocks.mkv", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
