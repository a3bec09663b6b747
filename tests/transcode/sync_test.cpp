// Keeping audio and video on the input clock: silence for a late audio start, frame
// drop and duplication, re-stamping; and the volume applied to decoded samples.
#include <filesystem>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

class AudioSyncTest : public TranscodeTest {};

// AVI stores audio as a plain run of samples, so a late start survives only as
// inserted silence.
TEST_F(AudioSyncTest, LateAudioStartIsPaddedWithSilenceOnlyWhenSyncing) {
  for (const char* method : {"0", "1"}) {
    SCOPED_TRACE(std::string("async ") + method);
    e.ResetSettings();
    const std::string output = Path(std::string("async") + method + ".avi");
    MediaInfo info = Convert(Fixture("late_audio.avi"),
                             {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"ab", "128000"}, {"async", method}}, output);
    DecodedAudio audio = DecodeAudio(output);
    ASSERT_EQ(audio.sampleRate, 44100);
    EXPECT_GT(audio.Peak(0.6, 1.5), 0.1f) << "the tone itself";
    if (std::string(method) == "1") {
      EXPECT_LT(audio.Peak(0.0, 0.45), 0.01f) << "leading silence";
      ASSERT_TRUE(info.First(AVMEDIA_TYPE_AUDIO) && info.First(AVMEDIA_TYPE_VIDEO));
      EXPECT_NEAR(info.First(AVMEDIA_TYPE_AUDIO)->end, info.First(AVMEDIA_TYPE_VIDEO)->end, 0.1);
    } else {
      EXPECT_GT(audio.Peak(0.0, 0.45), 0.1f) << "without sync the tone starts at once";
    }
  }
}

TEST_F(AudioSyncTest, VolumeScalesAndClipsTheSamples) {
  // The tone peaks at about 0.316 of full scale: 512 doubles it, 1024 clips it.
  auto peakAt = [&](const char* volume) {
    e.ResetSettings();
    const std::string output = Path(std::string("vol") + volume + ".wav");
    Convert(Fixture("mpeg4_mp3.avi"), {{"vol", volume}}, output);
    return DecodeAudio(output).Peak(0.2, 1.8);
  };
  const float unchanged = peakAt("256");
  EXPECT_NEAR(unchanged, 0.316f, 0.03f);
  EXPECT_NEAR(peakAt("512") / unchanged, 2.0f, 0.01f);
  EXPECT_GE(peakAt("1024"), 32767 / 32768.0f);
}

struct VideoSyncCase {
  const char* name;
  const char* method;  // nullptr: automatic
  bool duplicates;     // the 0.54 s start is filled with copies of the first picture
};

class VideoSyncTest : public TranscodeTest, public ::testing::WithParamInterface<VideoSyncCase> {};

// mpeg2_mp2.mpg starts at 0.54 s and copyts keeps that start: duplicating methods fill
// the gap from 0, the others keep the input's clock.
TEST_P(VideoSyncTest, LateVideoStart) {
  const std::string input = Fixture("mpeg2_mp2.mpg");
  const MediaInfo source = ReadMediaInfo(input);
  ASSERT_NE(source.First(AVMEDIA_TYPE_VIDEO), nullptr);
  e.SetOption("copyts", "");  // read when the input is opened
  Options options = {{"vcodec", "mpeg4"}, {"an", ""}, {"r", "25"}};
  if (GetParam().method) options.emplace_back("vsync", GetParam().method);
  MediaInfo info = Convert(input, options, Path("vsync.mkv"));
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  const int inputFrames = source.First(AVMEDIA_TYPE_VIDEO)->packets;
  EXPECT_EQ(e.Settings.FramesDrop, 0);
  if (GetParam().duplicates) {
    EXPECT_NEAR(v->start, 0.0, 0.001);
    EXPECT_GT(e.Settings.FramesDup, 0);
    EXPECT_EQ(v->packets, inputFrames + e.Settings.FramesDup);
  } else {
    EXPECT_NEAR(v->start, source.First(AVMEDIA_TYPE_VIDEO)->start, 0.041);
    EXPECT_EQ(e.Settings.FramesDup, 0);
    EXPECT_EQ(v->packets, inputFrames);
  }
  RecordProperty("measured", "start " + std::to_string(v->start) + " s, " + std::to_string(v->packets) +
                                 " frames, dup " + std::to_string(e.Settings.FramesDup));
}

INSTANTIATE_TEST_SUITE_P(Methods, VideoSyncTest,
                         ::testing::Values(VideoSyncCase{"Automatic", nullptr, true},
                                           VideoSyncCase{"DuplicateAndDrop", "1", true},
                                           VideoSyncCase{"None", "0", false}, VideoSyncCase{"DropOnly", "2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoSyncTest, HalfRateDropsEveryOtherPicture) {
  const std::string input = Fixture("mpeg4_mp3.avi");
  const int inputFrames = ReadMediaInfo(input).First(AVMEDIA_TYPE_VIDEO)->packets;
  MediaInfo info = Convert(input, {{"vcodec", "mpeg4"}, {"an", ""}, {"r", "12.5"}}, Path("half.mp4"));
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_NEAR(v->frameRate, 12.5, 0.01);
  EXPECT_NEAR(v->packets, inputFrames / 2.0, 1.0);
  EXPECT_EQ(e.Settings.FramesDup, 0);
  EXPECT_EQ(v->packets + e.Settings.FramesDrop, inputFrames) << "each picture is written once or dropped";
  EXPECT_NEAR(v->Duration(), 2.0, 0.1);
}

}  // namespace
}  // namespace velmora::test
