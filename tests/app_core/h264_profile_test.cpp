// The H.264 profile: its lists, the settings it sends, the H.264 level and profile it
// chooses per picture, and whole conversions read back as a phone would see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/file_task.h"
#include "app/core/h264_settings.h"
#include "app/core/profiles.h"
#include "converter/av_converter.h"
#include "support/media_environment.h"
#include "support/media_info.h"
#include "tests/app_core/converter_fixture.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::core;

namespace {

// Index of the H.264 profile among the profiles; the loops below take every index under it as one
// of the older profiles.
constexpr int kH264 = 5;

// Uses at(), so a DefaultIndex outside Items throws and fails the test instead of reading past the
// list.
std::string DefaultItem(const ChoiceList& list) { return list.Items.at(list.DefaultIndex); }

// ---- lists and the records they give ----

TEST(H264Profile, OlderProfilesKeepTheirListsAndTheNewOneHasItsOwn) {
  // Older profiles must get back the very same shared list objects, so addresses are compared, not
  // contents; their audio lists depend only on whether the profile carries AMR audio.
  for (int profile = 0; profile < kH264; ++profile) {
    SCOPED_TRACE(profile);
    const bool amr = ProfileAt(profile).AmrAudio;
    EXPECT_EQ(&VideoSizes(profile), &VideoSizes());
    EXPECT_EQ(&VideoBitrates(profile), &VideoBitrates());
    EXPECT_EQ(&FrameRates(profile), &FrameRates());
    EXPECT_EQ(&AudioChannelsFor(profile), &AudioChannels(amr));
    EXPECT_EQ(&AudioBitratesFor(profile), &AudioBitrates(amr));
    EXPECT_EQ(&AudioSampleRatesFor(profile), &AudioSampleRates(amr));
  }
  using Items = std::vector<std::string>;
  EXPECT_EQ(VideoSizes(kH264).Items, (Items{"Source", "1080p", "720p", "480p", "360p", "240p"}));
  EXPECT_EQ(DefaultItem(VideoSizes(kH264)), "720p");
  EXPECT_EQ(DefaultItem(VideoBitrates(kH264)), "Auto");
  EXPECT_EQ(FrameRates(kH264).Items, FrameRates().Items);
  EXPECT_EQ(DefaultItem(FrameRates(kH264)), "Auto");
  EXPECT_EQ(DefaultItem(AudioChannelsFor(kH264)), "2 (Stereo)");
  EXPECT_EQ(DefaultItem(AudioBitratesFor(kH264)), "128kbps");
  // Only 44100 and 48000 are offered besides Auto, the same two rates ExpectPhonePlayable accepts
  // in an output.
  EXPECT_EQ(AudioSampleRatesFor(kH264).Items, (Items{"Auto", "44100Hz", "48000Hz"}));
  // Every rate the list offers, other than Auto, must parse to a positive number, so no choice
  // turns into a missing bitrate.
  for (const std::string& item : VideoBitrates(kH264).Items) {
    if (item != "Auto") {
      EXPECT_GT(BitRateFromItem(item), 0) << item;
    }
  }
}

// Empty texts and index -1 leave a field unset for the profile to fill; -1 among the expected
// numbers means the record fixes no value and leaves it to the input, as with channels, where the
// input's count is kept up to two.
TEST(H264Profile, RecordOfEachChoice) {
  struct Case {
    const char* name;
    const char* size;
    const char* bitrate;
    int channelsIndex;
    const char* sampleRate;
    const char* sizeText;
    FitMode fit;
    int32_t videoBits, channels, hz;
  };
  const Case cases[] = {
      {"defaults", "", "", -1, "", "1280x720", FitMode::Inside, -1, -1, -1},
      {"source size", "Source", "Auto", 1, "Auto", "", FitMode::Inside, -1, -1, -1},
      {"1080p box", "1080p", "Auto", 1, "Auto", "1920x1080", FitMode::Inside, -1, -1, -1},
      {"240p box", "240p", "Auto", 1, "Auto", "426x240", FitMode::Inside, -1, -1, -1},
      // An exact size keeps the fit the user chose (bars by default).
      {"exact size, asked rate, mono", "640x480", "1000kbps", 0, "44100Hz", "640x480", FitMode::Pad, 1000000, 1, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskSettings s;
    s.Profile = kH264;
    s.VideoSize = c.size, s.VideoBitrate = c.bitrate, s.FrameRate = "";
    s.ChannelsIndex = c.channelsIndex, s.SampleRate = c.sampleRate, s.AudioBitrate = "";
    // The H.264 profile asks for the "aac" encoder whatever audio encoder name is passed in here.
    const TOutputOptions out = BuildOutputOptions(s, "libfaac");
    EXPECT_EQ(out.VideoCodec, "libx264");
    EXPECT_EQ(out.AudioCodec, "aac");
    EXPECT_EQ(out.FileExt, ".mp4");
    EXPECT_EQ(out.FrameSizeText, c.sizeText);
    EXPECT_EQ(out.Fit, c.fit);
    EXPECT_EQ(out.VideoBitrate, c.videoBits);
    EXPECT_EQ(out.FrameRateText, "");
    EXPECT_EQ(out.MaxAutoFrameRate, 60);
    EXPECT_EQ(out.Channels, c.channels) << "stereo at most: the input's own count up to two";
    EXPECT_EQ(out.SampleRate, c.hz);
    EXPECT_EQ(out.AudioBitrate, 128000);
    EXPECT_TRUE(out.ResolvedOptions);
  }
  // Older profiles cap an automatic frame rate at 30 instead of 60 and do not mark their options
  // as resolved per picture.
  for (int profile = 0; profile < kH264; ++profile) {
    TaskSettings s;
    s.Profile = profile;
    const TOutputOptions out = BuildOutputOptions(s, "aac");
    EXPECT_EQ(out.MaxAutoFrameRate, 30) << profile;
    EXPECT_FALSE(out.ResolvedOptions) << profile;
  }
}

// ---- the H.264 settings of a picture ----

TEST(H264Profile, ProfileLevelAndKeyframesFollowThePicture) {
  struct Case {
    const char* name;
    int width, height;
    double fps;
    int32_t averageBps;
    const char* profile;
    int level, keyframeInterval;
  };
  // The keyframe interval is five seconds of frames, rounded down: 30 fps gives 150, 60 gives 300,
  // 30000/1001 gives 149.85 and so 149, and an unknown rate of 0 is taken as 25, giving 125. The
  // long side decides the profile, so portrait and landscape pictures of one size match; 1080p and
  // above use high, smaller pictures main. Doubling the frame rate at 720p moves the level from 31
  // to 32.
  const Case cases[] = {
      {"720p30", 1280, 720, 30, -1, "main", 31, 150},
      {"720p60", 1280, 720, 60, -1, "main", 32, 300},
      {"portrait 720p30", 720, 1280, 30, -1, "main", 31, 150},
      {"1080p30", 1920, 1080, 30, -1, "high", 40, 150},
      {"1080p60", 1920, 1080, 60, -1, "high", 42, 300},
      {"portrait 1080p25", 1080, 1920, 25, -1, "high", 40, 125},
      {"480p30", 854, 480, 30, -1, "main", 31, 150},
      {"360p30", 640, 360, 30, -1, "main", 30, 150},
      {"240p30", 426, 240, 30, -1, "main", 21, 150},
      {"NTSC 29.97 at 720p", 1280, 720, 30000.0 / 1001, -1, "main", 31, 149},
      {"15 a second", 1280, 720, 15, -1, "main", 31, 75},
      {"unknown rate counts as 25", 1280, 720, 0, -1, "main", 31, 125},
      // An asked average becomes the peak rate: the level must carry it.
      {"720p30 at 10 Mbit/s", 1280, 720, 30, 10000000, "main", 31, 150},
      {"720p30 at 16 Mbit/s", 1280, 720, 30, 16000000, "main", 32, 150},
      {"360p30 at 12 Mbit/s", 640, 360, 30, 12000000, "main", 31, 150},
      {"2160p30", 3840, 2160, 30, -1, "high", 51, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const H264Settings h = ChooseH264Settings(c.width, c.height, c.fps, c.averageBps);
    EXPECT_STREQ(h.Profile, c.profile);
    EXPECT_EQ(h.Level, c.level);
    EXPECT_EQ(h.KeyframeInterval, c.keyframeInterval);
    // An asked rate turns off the quality setting and the peak cap; a quality-based stream gets
    // CRF 23, a positive peak rate and a buffer at least as large as the peak.
    if (c.averageBps > 0) {
      EXPECT_EQ(h.Crf, -1) << "an asked rate is an average, not a quality";
      EXPECT_EQ(h.MaxRateBps, 0);
    } else {
      EXPECT_EQ(h.Crf, 23);
      EXPECT_GT(h.MaxRateBps, 0);
      EXPECT_GE(h.BufferBits, h.MaxRateBps);
    }
  }
  // The peak rate and buffer of a quality-based stream are its level's.
  const H264Settings h720 = ChooseH264Settings(1280, 720, 30, -1);
  EXPECT_EQ(h720.MaxRateBps, 14000000);
  EXPECT_EQ(h720.BufferBits, 14000000);
}

TEST(H264Profile, OptionsOfAResolvedOutput) {
  struct Case {
    const char* name;
    TResolvedOutput output;
    std::vector<std::string> present, absent;
  };
  // Stereo at 48 kHz and mono at 44.1 kHz need no audio options, while 6 channels at 32 kHz are
  // brought to 2 channels at 48000 Hz.
  const Case cases[] = {
      {"720p30 quality-based, stereo 48 kHz",
       {1280, 720, 30, -1, 2, 48000},
       {"pix_fmt=yuv420p", "movflags=+faststart", "profile=main", "level=31", "g=150", "crf=23", "maxrate=14000000",
        "bufsize=14000000"},
       {"ac=", "ar="}},
      {"1080p25 at an asked rate, 5.1 sound at 32 kHz",
       {1920, 1080, 25, 4000000, 6, 32000},
       {"profile=high", "level=40", "g=125", "ac=2", "ar=48000"},
       {"crf=", "maxrate=", "bufsize="}},
      {"mono at 44.1 kHz stays so", {640, 360, 30, -1, 1, 44100}, {"level=30"}, {"ac=", "ar="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Options are one "key=value" per line; the added leading newline lets each present option be
    // found as a whole line and each absent one as a line start, so the last option must also end
    // with a newline to be found.
    const std::string lines = "\n" + PhoneH264Options(c.output);
    for (const std::string& line : c.present) EXPECT_NE(lines.find("\n" + line + "\n"), std::string::npos) << line;
    for (const std::string& start : c.absent) EXPECT_EQ(lines.find("\n" + start), std::string::npos) << start;
  }
}

TEST(H264Profile, MissingEncoderIsSaidBeforeAnyTask) {
  // MissingEncoderProblem asks the predicate whether an encoder exists; these two answer no and
  // yes for every name.
  const auto none = [](const std::string&) { return false; };
  const auto all = [](const std::string&) { return true; };
  EXPECT_EQ(MissingEncoderProblem(kProfiles[kH264], none),
            "Profile \"mp4-h264-aac\" needs the video encoder \"libx264\", which the media libraries here do not have.");
  EXPECT_EQ(MissingEncoderProblem(kProfiles[kH264], all), "");
  // The H.263 profiles name no encoder: the container's default is always there.
  EXPECT_EQ(MissingEncoderProblem(kProfiles[1], none), "");
}

// ---- whole conversions ----

// What every output of the profile must be for a phone to play it. boxLong x boxShort:
// the size the picture must fit, either way round.
void ExpectPhonePlayable(const std::string& path, int boxLong, int boxShort) {
  const test::MediaInfo info = test::ReadMediaInfo(path);
  ASSERT_EQ(info.error, "");
  const test::StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  const test::StreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, "h264");
  // Only the main and high profiles count as playable; the level is checked per clip by the
  // callers.
  EXPECT_TRUE(v->profile == FF_PROFILE_H264_MAIN || v->profile == FF_PROFILE_H264_HIGH) << v->profile;
  EXPECT_EQ(v->pixelFormat, "yuv420p");
  EXPECT_EQ(v->bitsPerSample, 8);
  EXPECT_FALSE(v->displayMatrix);
  // Width and height must be even, since 4:2:0 chroma halves each dimension.
  EXPECT_EQ(v->width % 2, 0);
  EXPECT_EQ(v->height % 2, 0);
  // Comparing the long and short sides lets one box check portrait and landscape outputs alike.
  EXPECT_LE(std::max(v->width, v->height), boxLong);
  EXPECT_LE(std::min(v->width, v->height), boxShort);
  EXPECT_EQ(a->codec, "aac");
  EXPECT_EQ(a->profile, FF_PROFILE_AAC_LOW);
  EXPECT_LE(a->channels, 2);
  EXPECT_TRUE(a->sampleRate == 44100 || a->sampleRate == 48000) << a->sampleRate;

  const std::vector<std::string> boxes = test::TopLevelBoxes(path);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
  // Comparing iterators into the same list compares the boxes' positions in the file.
  EXPECT_LT(moov, mdat) << "the index comes before the media: a player can start while it downloads";

  // No gap between keyframes may exceed five seconds, with 1 ms slack, including the gap from the
  // last keyframe to the end of the stream.
  ASSERT_FALSE(v->keyTimes.empty());
  EXPECT_NEAR(v->keyTimes.front(), v->start, 1e-3) << "the stream starts on a keyframe";
  double previous = v->keyTimes.front();
  for (double t : v->keyTimes) {
    EXPECT_LE(t - previous, 5.0 + 1e-3);
    previous = t;
  }
  EXPECT_LE(v->end - previous, 5.0 + 1e-3);
}

class H264ConversionTest : public test::ConverterTest {
 protected:
  void SetUp() override {
    ConverterTest::SetUp();
    // The skip comes after the base SetUp, so the libraries are loaded before the encoder is
    // looked up.
    if (!TCustomAVConverter::HasEncoder("libx264")) GTEST_SKIP() << "the media libraries have no libx264";
    // The profile is set before the defaults are applied, since the defaults come from the chosen
    // profile.
    settings.Profile = kH264;
    ApplyProfileVideoDefaults(settings);
    ApplyProfileAudioDefaults(settings);
  }

  // Converts the file with the settings; the output's path, empty on failure.
  std::string Convert(const std::string& input) {
    FileTaskResult r = BuildFileTask(c, input, settings);
    EXPECT_GE(r.TaskIndex, 0) << r.Message;
    if (r.TaskIndex < 0) return "";
    const std::vector<std::pair<bool, bool>> ends = RunTasks();
    // Tasks are cleared after each run, so a later Convert in the same test starts from an empty
    // list.
    c.ClearTasks();
    // Only the last end report is checked, and it must say the task finished.
    EXPECT_TRUE(!ends.empty() && ends.back().first);
    return r.OutputPath;
  }

  // A clip made for this test by the fixture generator.
  std::string Generate(const std::string& name, const std::string& arguments) {
    // The output folder is quoted for the shell and the generator's printed output is discarded; a
    // nonzero exit status fails the test, but the path is returned anyway.
    const std::string command = std::string(VELMORA_MAKE_FIXTURES) + " '" + dir.folder() + "gen' " + name + " " +
                                arguments + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir.folder() + "gen/" + name;
  }
};

struct PhoneCase {
  const char* name;
  const char* fixture;  // a default fixture, or generated with `arguments`
  const char* arguments;
  const char* size;
  // The output size, profile, level and frame rate the converted clip must have.
  int width, height;
  int profile, level;
  double fps;
};

class H264PhoneTest : public H264ConversionTest, public ::testing::WithParamInterface<PhoneCase> {};

TEST_P(H264PhoneTest, PlaysOnPhones) {
  const PhoneCase& p = GetParam();
  settings.VideoSize = p.size;
  // A non-empty argument string means the clip is generated under that name; otherwise the named
  // fixture is used as it is.
  const std::string input = *p.arguments ? Generate(p.fixture, p.arguments) : test::Fixture(p.fixture);
  const std::string output = Convert(input);
  ASSERT_FALSE(output.empty());
  std::string box;
  // BoxOfItem gives the size item's box as "WxH" text, read back into two numbers that serve as
  // the long and short limits.
  ASSERT_TRUE(BoxOfItem(p.size, box));
  int boxWidth = 0, boxHeight = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%dx%d", &boxWidth, &boxHeight), 2);
  ExpectPhonePlayable(output, boxWidth, boxHeight);
  const test::MediaInfo info = test::ReadMediaInfo(output);
  const test::StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->width, p.width);
  EXPECT_EQ(v->height, p.height);
  EXPECT_EQ(v->profile, p.profile);
  EXPECT_EQ(v->level, p.level);
  // The expected rate is the input's own, since the profile's default frame rate is "Auto".
  EXPECT_NEAR(v->frameRate, p.fps, 0.01) << "\"Auto\" keeps the input's rate";
  const auto bytes = fs::file_size(output);
  // The size, level and byte count go into the test report as a property and are also printed.
  RecordProperty("output", std::to_string(v->width) + "x" + std::to_string(v->height) + " level " +
                               std::to_string(v->level) + ", " + std::to_string(bytes) + " bytes");
  std::printf("%s: %dx%d profile %d level %d, %d keyframes, %ju bytes\n", p.name, v->width, v->height, v->profile,
              v->level, static_cast<int>(v->keyTimes.size()), static_cast<uintmax_t>(bytes));
}

// A 1920x1080 clip of 11 seconds at 10 fps into 720p leaves 1280x720 at 10 fps, long enough for
// several keyframes; a 320x240 input stays that size at level 13.
INSTANTIATE_TEST_SUITE_P(
    Clips, H264PhoneTest,
    ::testing::Values(
        // Shown 1080x1920: upright and inside the box turned to it.
        PhoneCase{"Portrait720p", "portrait.mp4", "", "720p", 720, 1280, FF_PROFILE_H264_MAIN, 31, 25},
        PhoneCase{"Portrait1080p", "portrait.mp4", "", "1080p", 1080, 1920, FF_PROFILE_H264_HIGH, 40, 25},
        // 10-bit HEVC as phones record it: 8-bit 4:2:0 H.264.
        PhoneCase{"TenBit720p", "hevc10_aac.mov", "", "720p", 1280, 720, FF_PROFILE_H264_MAIN, 31, 25},
        // An ordinary 16:9 clip long enough for several keyframes.
        PhoneCase{"Wide1080pInto720p", "mpeg4_mp3.avi", "--size 1920x1080 --duration 11 --fps 10", "720p", 1280, 720,
                  FF_PROFILE_H264_MAIN, 31, 10},
        // Never enlarged: a small picture keeps its size.
        PhoneCase{"SmallStaysSmall", "mpeg4_mp3.avi", "", "720p", 320, 240, FF_PROFILE_H264_MAIN, 13, 25}),
    [](const auto& info) { return std::string(info.param.name); });

// The portrait clip's picture comes out upright: its bright block at the top left.
TEST_F(H264ConversionTest, PortraitComesOutUpright) {
  // The 360p box turned to the portrait picture gives 360x640.
  settings.VideoSize = "360p";
  const std::string output = Convert(test::Fixture("portrait.mp4"));
  ASSERT_FALSE(output.empty());
  const std::vector<test::Picture> pictures = test::DecodePictures(output, 1);
  ASSERT_EQ(pictures.size(), 1u);
  const test::Picture& p = pictures[0];
  ASSERT_EQ(p.width, 360);
  ASSERT_EQ(p.height, 640);
  // The bright block must be at the top left and the grey at the other corners, so a picture
  // turned or mirrored the wrong way fails.
  EXPECT_NEAR(p.Mean('y', 8, 8, 80, 150), 235, 20) << "top left";
  EXPECT_NEAR(p.Mean('y', 280, 8, 352, 150), 128, 20) << "top right";
  EXPECT_NEAR(p.Mean('y', 8, 490, 80, 632), 128, 20) << "bottom left";
}

}  // namespace
