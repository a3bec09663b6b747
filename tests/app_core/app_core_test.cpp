// Profiles, choice values, names and task building as the window and the command line
// use them; the task tests run the real converter on generated media.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/core/file_task.h"
#include "app/core/profiles.h"
#include "converter/av_converter.h"
#include "medialib/functions.h"
#include "support/media_environment.h"
#include "support/read_all.h"
#include "tests/app_core/converter_fixture.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::core;
using velmora::test::ReadAll;

namespace {

void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ---- profiles and lists ----

TEST(Profiles, TableAndFallbackIndex) {
  struct Case {
    const char* item;
    const char* ext;
    const char* video;
    bool aacAudio;
    bool amr;
  };
  const Case cases[] = {
      {"3GPP - Video codec: MPEG-4, Audio codec: AAC LC (*.3gp)", ".3gp", "mpeg4", true, false},
      {"3GPP - Video codec: H.263, Audio codec: AMR-NB (*.3gp)", ".3gp", "", false, true},
      {"3GPP2 - Video codec: MPEG-4, Audio codec: AAC LC (*.3g2)", ".3g2", "mpeg4", true, false},
      {"3GPP2 - Video codec: H.263, Audio codec: AMR-NB (*.3g2)", ".3g2", "", false, true},
      {"MPEG4 - Video codec: MPEG-4, Audio codec: AAC LC (*.mp4)", ".mp4", "mpeg4", true, false},
      {"MPEG4 - Video codec: H.264, Audio codec: AAC LC (*.mp4)", ".mp4", "libx264", false, false},
  };
  ASSERT_EQ(kProfiles.size(), std::size(cases));
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(i);
    const Profile& p = kProfiles[i];
    EXPECT_STREQ(p.ItemText, cases[i].item);
    EXPECT_EQ(p.AmrAudio, cases[i].amr);
    TaskSettings s;
    s.Profile = i;
    TOutputOptions out = BuildOutputOptions(s, "aac-encoder");
    EXPECT_EQ(out.FileExt, cases[i].ext);
    EXPECT_EQ(out.VideoCodec, cases[i].video);
    // The H.264 profile names the libraries' own AAC LC encoder outright.
    EXPECT_EQ(out.AudioCodec, cases[i].aacAudio ? "aac-encoder" : cases[i].amr ? "" : "aac");
    // The container comes from the extension, never from a format name; the component
    // fills in the output path.
    EXPECT_TRUE(out.FileName.empty());
  }
  // Appended profiles keep the meaning of stored indexes; any other number is profile 4.
  for (int index : {-1, 6, 99}) EXPECT_EQ(&ProfileAt(index), &kProfiles[4]) << index;
  EXPECT_EQ(&ProfileAt(5), &kProfiles[5]);
}

std::string DefaultItem(const ChoiceList& list) { return list.Items.at(list.DefaultIndex); }

TEST(Profiles, ChoiceListsAndDefaults) {
  using Items = std::vector<std::string>;
  struct Case {
    const char* name;
    const ChoiceList& list;
    Items items;
    const char* selected;
  };
  const Case cases[] = {
      {"video size", VideoSizes(), {"128x96", "176x144", "352x288", "320x240", "160x120", "704x576"}, "176x144"},
      {"video bit rate", VideoBitrates(), {"40kbps", "80kbps", "120kbps", "256kbps", "512kbps"}, "120kbps"},
      {"frame rate",
       FrameRates(),
       {"Auto", "5fps", "8fps", "10fps", "12fps", "15fps", "20fps", "23.97fps", "25fps", "29.97fps", "30fps", "60fps"},
       "15fps"},
      {"AAC channels", AudioChannels(false), {"1 (Mono)", "2 (Stereo)"}, "2 (Stereo)"},
      {"AAC bit rate",
       AudioBitrates(false),
       {"32kbps", "40kbps", "48kbps", "56kbps", "64kbps", "80kbps", "96kbps", "112kbps", "128kbps", "160kbps",
        "192kbps", "224kbps", "256kbps", "320kbps"},
       "96kbps"},
      {"AAC sample rate", AudioSampleRates(false), {"8000Hz", "16000Hz", "22050Hz", "32000Hz", "44100Hz", "48000Hz"},
       "32000Hz"},
      {"AMR channels", AudioChannels(true), {"1 (Mono)"}, "1 (Mono)"},
      {"AMR bit rate",
       AudioBitrates(true),
       {"4.75kbps", "5.15kbps", "5.9kbps", "6.7kbps", "7.4kbps", "7.95kbps", "10.2kbps", "12.2kbps"},
       "10.2kbps"},
      {"AMR sample rate", AudioSampleRates(true), {"8000Hz"}, "8000Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.list.Items, c.items);
    EXPECT_EQ(DefaultItem(c.list), c.selected);
  }
}

TEST(Profiles, SwitchingResetsTheAudioChoices) {
  TaskSettings s;
  s.ChannelsIndex = 0;
  s.AudioBitrate = "320kbps";
  s.SampleRate = "48000Hz";
  s.VideoSize = "704x576";  // not an audio choice: a switch keeps it

  struct Step {
    int profile;
    int channelsIndex;
    const char* bitrate;
    const char* rate;
    int32_t channels, bitsPerSecond, hz;
  };
  const Step steps[] = {
      {1, 0, "10.2kbps", "8000Hz", 1, 10200, 8000},  {2, 1, "96kbps", "32000Hz", 2, 96000, 32000},
      {3, 0, "10.2kbps", "8000Hz", 1, 10200, 8000},  {4, 1, "96kbps", "32000Hz", 2, 96000, 32000},
      {7, 1, "96kbps", "32000Hz", 2, 96000, 32000},  // out of range: the AAC lists
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.profile);
    s.Profile = step.profile;
    ApplyProfileAudioDefaults(s);
    EXPECT_EQ(s.ChannelsIndex, step.channelsIndex);
    EXPECT_EQ(s.AudioBitrate, step.bitrate);
    EXPECT_EQ(s.SampleRate, step.rate);
    EXPECT_EQ(s.VideoSize, "704x576");
    TOutputOptions out = BuildOutputOptions(s, "aac");
    EXPECT_EQ(out.Channels, step.channels);
    EXPECT_EQ(out.AudioBitrate, step.bitsPerSecond);
    EXPECT_EQ(out.SampleRate, step.hz);
  }
}

// ---- value rules ----

TEST(Values, BitRatesOfEveryItem) {
  struct Case {
    const ChoiceList& list;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {VideoBitrates(), {40000, 80000, 120000, 256000, 512000}},
      {AudioBitrates(false),
       {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000}},
      {AudioBitrates(true), {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.list.Items.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(BitRateFromItem(c.list.Items[i]), c.values[i]) << c.list.Items[i];
  }
  const int32_t rates[] = {8000, 16000, 22050, 32000, 44100, 48000};
  for (size_t i = 0; i < std::size(rates); ++i)
    EXPECT_EQ(SampleRateFromItem(AudioSampleRates(false).Items[i]), rates[i]);
  for (const char* bad : {"", "kbps", "fast", "Hz"}) {
    EXPECT_EQ(BitRateFromItem(bad), -1) << bad;
    EXPECT_EQ(SampleRateFromItem(bad), -1) << bad;
  }
}

TEST(Values, DecimalPointWhateverTheLocale) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  // Make sure the locale really reads "," before trusting the test.
  const bool commaLocale = std::string(std::localeconv()->decimal_point) == ",";
  const int32_t amr = BitRateFromItem("10.2kbps"), odd = BitRateFromItem("7.95kbps");
  const std::string fps = BuildOutputOptions([] {
                            TaskSettings s;
                            s.FrameRate = "29.97fps";
                            return s;
                          }(),
                                             "aac")
                              .FrameRateText;
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(commaLocale);
  EXPECT_EQ(amr, 10200);
  EXPECT_EQ(odd, 7950);
  EXPECT_EQ(fps, "29.97");
}

TEST(Values, FrameRateChannelsAndTheFixedFields) {
  const std::pair<const char*, const char*> rates[] = {
      {"Auto", ""}, {"5fps", "5"}, {"23.97fps", "23.97"}, {"29.97fps", "29.97"}, {"60fps", "60"}};
  for (auto [item, text] : rates) {
    TaskSettings s;
    s.FrameRate = item;
    EXPECT_EQ(BuildOutputOptions(s, "aac").FrameRateText, text) << item;
  }
  struct ChannelCase {
    int profile, index;
    int32_t channels;
  };
  for (ChannelCase c : {ChannelCase{0, 0, 1}, {0, 1, 2}, {4, 0, 1}, {1, 0, 1}}) {
    TaskSettings s;
    s.Profile = c.profile;
    s.ChannelsIndex = c.index;
    EXPECT_EQ(BuildOutputOptions(s, "aac").Channels, c.channels) << c.profile << "/" << c.index;
  }

  TaskSettings s;
  s.VideoSize = "352x288";
  s.VideoBitrate = "512kbps";
  TOutputOptions out = BuildOutputOptions(s, "aac");
  EXPECT_EQ(out.FrameSizeText, "352x288");
  EXPECT_EQ(out.VideoBitrate, 512000);
  EXPECT_TRUE(out.CopyTimestamps);
  EXPECT_EQ(out.RecordTime, 0.0);  // a creation time is written
}

// A list left without selection (an index beyond the list in the settings file) sends
// its default item, never a value that could not be read.
TEST(Values, NoSelectionFallsBackToTheDefaultItem) {
  struct Case {
    int profile;
    int32_t channels, audioBits, hz;
  };
  for (Case c : {Case{0, 2, 96000, 32000}, Case{1, 1, 10200, 8000}}) {
    SCOPED_TRACE(c.profile);
    TaskSettings s;
    s.Profile = c.profile;
    s.VideoSize = s.VideoBitrate = s.FrameRate = s.AudioBitrate = s.SampleRate = "";
    s.ChannelsIndex = -1;
    TOutputOptions out = BuildOutputOptions(s, "aac");
    EXPECT_EQ(out.FrameSizeText, "176x144");
    EXPECT_EQ(out.VideoBitrate, 120000);
    EXPECT_EQ(out.FrameRateText, "15");
    EXPECT_EQ(out.Channels, c.channels);
    EXPECT_EQ(out.AudioBitrate, c.audioBits);
    EXPECT_EQ(out.SampleRate, c.hz);
  }
}

// ---- texts and names ----

TEST(Texts, Duration) {
  const int64_t second = 1000000, hour = 3600 * second;
  const std::pair<int64_t, const char*> cases[] = {
      {3723 * second + 900000, "01:02:03"},
      {36000 * second, "10:00:00"},
      {59 * second, "00:00:59"},
      {187 * second, "00:03:07"},
      {12 * hour + 59 * second, "12:00:59"},
      {105 * hour + 600 * second, "105:10:00"},  // hours keep all their digits
      {0, "00:00:00"},
      {999999, "00:00:00"},
      {-1, ""},         // the probe's "unknown"
      {INT64_MIN, ""},  // the libraries' missing time stamp
  };
  for (auto [us, text] : cases) EXPECT_EQ(DurationText(us), text) << us;
}

TEST(Texts, NameParts) {
  struct Case {
    const char* path;
    const char* base;
    const char* ext;
  };
  const Case cases[] = {
      {"/in/a.b.avi", "a.b", ".avi"},
      {"/in/movie", "movie", ""},
      {"/in.dir/movie", "movie", ""},  // a dot in a folder is no extension
      {"clip.MPG", "clip", ".MPG"},
      {"/in/.hidden", ".hidden", ""},  // a leading dot starts a hidden name
      {"/in/.hidden.avi", ".hidden", ".avi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(Extension(c.path), c.ext) << c.path;
  }
}

TEST(Texts, OutputNumbering) {
  test::TempDir dir;
  WriteAll(dir.path() / "clip.3gp", "x");
  WriteAll(dir.path() / "clip(1).3gp", "x");
  WriteAll(dir.path() / "clip(3).3gp", "x");
  const std::string input = "/in/clip.avi";
  EXPECT_EQ(OutputBaseName(dir.folder(), "clip", ".3gp", false, input), "clip(2)");
  EXPECT_EQ(OutputBaseName(dir.folder(), "clip", ".3gp", true, input), "clip");
  EXPECT_EQ(OutputBaseName(dir.folder(), "clip", ".mp4", false, input), "clip");
  EXPECT_EQ(OutputBaseName(dir.folder(), "other", ".3gp", false, input), "other");
  // The input itself and the outputs of other tasks are never overwritten.
  EXPECT_EQ(OutputBaseName(dir.folder(), "clip", ".3gp", true, dir.folder() + "clip.3gp"), "clip(2)");
  EXPECT_EQ(OutputBaseName(dir.folder(), "clip", ".3gp", true, input, {dir.folder() + "clip.3gp"}), "clip(2)");
}

// ---- BuildFileTask on real files ----

class FileTaskTest : public test::ConverterTest {
 protected:
  // A copy of a fixture under another name, in the test's folder.
  std::string Input(const std::string& name, const std::string& fixture = "mpeg4_mp3.avi") {
    fs::path path = dir.path() / "in" / name;
    fs::create_directories(path.parent_path());
    fs::copy_file(test::Fixture(fixture), path, fs::copy_options::overwrite_existing);
    return path.string();
  }
};

TEST_F(FileTaskTest, RowOfAnAcceptedFile) {
  struct Case {
    const char* name;
    const char* caption;
    const char* type;
  };
  for (const Case& k : {Case{"mpeg4_mp3.avi", "mpeg4_mp3", "AVI"}, Case{"a.b.avi", "a.b", "AVI"},
                        Case{"movie", "movie", ""}, Case{"lower.mpg", "lower", "MPG"}}) {
    SCOPED_TRACE(k.name);
    std::string input = Input(k.name);
    FileTaskResult r = BuildFileTask(c, input, settings);
    ASSERT_GE(r.TaskIndex, 0) << r.Message;
    EXPECT_TRUE(r.Message.empty());
    EXPECT_EQ(r.OutputPath, dir.folder() + k.caption + ".3gp");
    EXPECT_EQ(r.Row.Caption, k.caption);
    EXPECT_EQ(r.Row.Duration, "00:00:02");  // the fixtures last two seconds
    EXPECT_EQ(r.Row.Type, k.type);
    EXPECT_EQ(r.Row.OutputBase, k.caption);
    EXPECT_TRUE(r.Row.Status.empty());
    EXPECT_EQ(r.Row.Path, input);
    const TOutputOptions& sent = c.Task(r.TaskIndex)->OutputOptions;
    EXPECT_EQ(sent.VideoCodec, "mpeg4");
    EXPECT_EQ(sent.FileExt, ".3gp");
  }
}

// Profiles 0, 2 and 4 name an AAC encoder the libraries really have.
TEST_F(FileTaskTest, AacProfilesNameAnAvailableEncoder) {
  const std::string name = AacEncoderName();
  const AVCodec* codec = lav::avcodec_find_encoder_by_name(name.c_str());
  ASSERT_NE(codec, nullptr) << name;
  EXPECT_EQ(codec->id, AV_CODEC_ID_AAC);
  EXPECT_EQ(name, lav::avcodec_find_encoder_by_name("libfaac") ? "libfaac" : "aac");
  for (int profile : {0, 2, 4}) {
    settings.Profile = profile;
    FileTaskResult r = BuildFileTask(c, Input("p" + std::to_string(profile) + ".avi"), settings);
    ASSERT_GE(r.TaskIndex, 0) << r.Message;
    EXPECT_EQ(c.Task(r.TaskIndex)->OutputOptions.AudioCodec, name) << profile;
  }
}

TEST_F(FileTaskTest, NumberingAndOverwrite) {
  WriteAll(dir.path() / "clip.3gp", "old");
  WriteAll(dir.path() / "clip(1).3gp", "old");
  std::string input = Input("clip.avi");

  FileTaskResult numbered = BuildFileTask(c, input, settings);
  ASSERT_GE(numbered.TaskIndex, 0) << numbered.Message;
  EXPECT_EQ(numbered.OutputPath, dir.folder() + "clip(2).3gp");
  EXPECT_EQ(numbered.Row.OutputBase, "clip(2)");
  c.ClearTasks();

  settings.Overwrite = true;
  FileTaskResult replaced = BuildFileTask(c, input, settings);
  ASSERT_GE(replaced.TaskIndex, 0) << replaced.Message;
  EXPECT_EQ(replaced.OutputPath, dir.folder() + "clip.3gp");
  EXPECT_EQ(replaced.Row.OutputBase, "clip");
}

// Two files of one name in one batch get two outputs, also when overwriting: one
// output for both would lose the first conversion.
TEST_F(FileTaskTest, SameBaseNameTwiceInOneBatch) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    settings.Overwrite = overwrite;
    FileTaskResult first = BuildFileTask(c, Input("a/clip.avi"), settings);
    FileTaskResult second = BuildFileTask(c, Input("b/clip.avi"), settings);
    ASSERT_GE(first.TaskIndex, 0) << first.Message;
    ASSERT_GE(second.TaskIndex, 0) << second.Message;
    EXPECT_EQ(first.Row.OutputBase, "clip");
    EXPECT_EQ(second.Row.OutputBase, "clip(1)");
    c.ClearTasks();
  }
}

// Adding a file must not touch an existing output, even when it is to be replaced,
// and a conversion that fails leaves it as it was.
TEST_F(FileTaskTest, ExistingOutputSurvivesAddAndFailedConversion) {
  const fs::path existing = dir.path() / "clip.3gp";
  WriteAll(existing, "earlier output");
  settings.Overwrite = true;

  FileTaskResult r = BuildFileTask(c, Input("clip.avi"), settings);
  ASSERT_GE(r.TaskIndex, 0) << r.Message;
  ASSERT_EQ(r.OutputPath, existing.string());
  EXPECT_EQ(ReadAll(existing), "earlier output");

  // MPEG-4 cannot store this time base: the encoder refuses it when the run opens it.
  c.ClearTasks();
  settings.FrameRate = "100000fps";
  r = BuildFileTask(c, Input("clip.avi"), settings);
  if (r.TaskIndex >= 0) {
    auto ends = RunTasks();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].first) << "the conversion was expected to fail";
  } else {
    ADD_FAILURE() << "the run, not the Add, should refuse the rate: " << r.Message;
  }
  c.ClearTasks();
  EXPECT_EQ(ReadAll(existing), "earlier output");
  for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_NE(entry.path().filename().string()[0], '.');
}

// Files of the list are never outputs: not an input added before, not one the
// caller is about to add, and an output of the list is no input.
TEST_F(FileTaskTest, FilesOfTheListAreNeverOutputs) {
  settings.Overwrite = true;
  settings.OutputFolder = dir.folder() + "in/";
  const std::string avi = Input("a.avi"), earlier = Input("b.3gp"), later = Input("c.3gp");
  const std::string bAvi = Input("b.avi"), cAvi = Input("c.avi");
  ASSERT_GE(BuildFileTask(c, earlier, settings).TaskIndex, 0);
  FileTaskResult b = BuildFileTask(c, bAvi, settings);
  EXPECT_EQ(b.Row.OutputBase, "b(2)");  // b(1) is the output of b.3gp
  FileTaskResult cr = BuildFileTask(c, cAvi, settings, {PathKey(later)});
  EXPECT_EQ(cr.Row.OutputBase, "c(1)");
  FileTaskResult a = BuildFileTask(c, avi, settings);
  ASSERT_GE(a.TaskIndex, 0) << a.Message;
  FileTaskResult again = BuildFileTask(c, a.OutputPath, settings);
  EXPECT_EQ(again.TaskIndex, -1);
  EXPECT_NE(again.Message.find("it is the output of"), std::string::npos) << again.Message;
}

// A name that looks like a protocol is still a plain file, in and out.
TEST_F(FileTaskTest, NamesThatLookLikeProtocolsArePlainFiles) {
  EXPECT_EQ(PlainFilePath("pipe:x.avi"), "./pipe:x.avi");
  EXPECT_EQ(PlainFilePath("a/pipe:x.avi"), "a/pipe:x.avi");
  EXPECT_EQ(PlainFilePath("/abs/pipe:x.avi"), "/abs/pipe:x.avi");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), "pipe:clip.avi");
  fs::create_directory("pipe:");
  settings.OutputFolder = "pipe:/";
  FileTaskResult r = BuildFileTask(c, "pipe:clip.avi", settings);
  EXPECT_EQ(r.OutputPath, "./pipe:/pipe:clip.3gp");
  auto ends = r.TaskIndex >= 0 ? RunTasks() : std::vector<std::pair<bool, bool>>{};
  fs::current_path(cwd);
  ASSERT_EQ(ends.size(), 1u) << r.Message;
  EXPECT_TRUE(ends[0].first);
  EXPECT_TRUE(fs::exists(dir.path() / "pipe:" / "pipe:clip.3gp"));
}

// An output name that is the input itself is passed over, overwrite or not.
TEST_F(FileTaskTest, InputIsNeverItsOwnOutput) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    std::string input = Input("clip.3gp");
    settings.OutputFolder = dir.folder() + "in/";
    settings.Overwrite = overwrite;
    const std::string before = ReadAll(input);
    FileTaskResult r = BuildFileTask(c, input, settings);
    ASSERT_GE(r.TaskIndex, 0) << r.Message;
    EXPECT_EQ(r.OutputPath, settings.OutputFolder + "clip(1).3gp");
    EXPECT_EQ(r.Row.OutputBase, "clip(1)");
    c.ClearTasks();
    EXPECT_EQ(ReadAll(input), before);
  }
}

// Extra options that act while an input is opened go to the input record (those that
// act on both ends to both); a profile field an extra option names is left to it.
TEST_F(FileTaskTest, ExtraOptionsReachTheRecordTheyActOn) {
  struct Case {
    const char* extra;
    int profile;
    const char* inputLines;
    const char* outputLines;
    std::function<void(const TOutputOptions&)> check;
  };
  const Case cases[] = {
      {"", 0, "", "",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.VideoCodec, "mpeg4");
         EXPECT_EQ(o.FrameSizeText, "176x144");
         EXPECT_EQ(o.VideoBitrate, 120000);
         EXPECT_EQ(o.ForceFormat, "");
         EXPECT_EQ(o.Fit, FitMode::Pad);
       }},
      {"itsoffset=2\nre\nlowres=1\nflags=+gray\ns=320x240", 0, "itsoffset=2\nre\nlowres=1\nflags=+gray\n",
       "flags=+gray\ns=320x240\n",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.FrameSizeText, "");
         EXPECT_EQ(o.VideoCodec, "mpeg4");
         EXPECT_EQ(o.FrameRateText, "15");
       }},
      {"vcodec=h263\nab=48000\naspect=16:9\ntimestamp=2000-01-01 00:00:00", 0, "",
       "vcodec=h263\nab=48000\naspect=16:9\ntimestamp=2000-01-01 00:00:00\n",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.VideoCodec, "");
         EXPECT_EQ(o.AudioBitrate, -1);
         EXPECT_EQ(o.VideoBitrate, 120000);
         EXPECT_EQ(o.RecordTime, -1.0);
         EXPECT_EQ(o.Fit, FitMode::Stretch);
       }},
      {"target=vcd", 4, "", "target=vcd\n",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.VideoCodec, "");
         EXPECT_EQ(o.AudioCodec, "");
         EXPECT_EQ(o.FrameSizeText, "");
         EXPECT_EQ(o.FrameRateText, "");
         EXPECT_EQ(o.VideoBitrate, -1);
         EXPECT_EQ(o.AudioBitrate, -1);
         EXPECT_EQ(o.Channels, -1);
         EXPECT_EQ(o.SampleRate, -1);
         EXPECT_EQ(o.ForceFormat, "mp4");  // the file stays what its name says
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.extra);
    settings.ExtraOptions = k.extra;
    settings.Profile = k.profile;
    FileTaskResult r = BuildFileTask(c, Input("clip.avi"), settings);
    ASSERT_GE(r.TaskIndex, 0) << r.Message;
    EXPECT_EQ(c.Task(r.TaskIndex)->InputOptions.ExtraOptions, k.inputLines);
    EXPECT_EQ(c.Task(r.TaskIndex)->OutputOptions.ExtraOptions, k.outputLines);
    k.check(c.Task(r.TaskIndex)->OutputOptions);
    c.ClearTasks();
  }
}

TEST_F(FileTaskTest, RefusedFilesLeaveNoTask) {
  const std::string text = (dir.path() / "notes.avi").string();
  WriteAll(text, "this is not a video, only some text that no demuxer claims\n");
  FileTaskResult r = BuildFileTask(c, text, settings);
  EXPECT_EQ(r.TaskIndex, -1);
  EXPECT_EQ(r.Message, "Conversion of file \"" + text + "\" is not supported: Unknown format.");
  EXPECT_EQ(c.TaskCount(), 0);

  // An output folder that does not exist yet is accepted (it is made when the run
  // starts) and not created by the check; a "folder" that is a file is refused.
  settings.OutputFolder = dir.folder() + "missing/";
  r = BuildFileTask(c, Input("clip.avi"), settings);
  EXPECT_GE(r.TaskIndex, 0) << r.Message;
  EXPECT_EQ(r.OutputPath, settings.OutputFolder + "clip.3gp");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  c.ClearTasks();

  settings.OutputFolder = text + "/";
  r = BuildFileTask(c, Input("clip.avi"), settings);
  EXPECT_EQ(r.TaskIndex, -1);
  EXPECT_EQ(r.Message.rfind("Cannot convert: ", 0), 0u) << r.Message;
  EXPECT_NE(r.Message.find("Not a directory"), std::string::npos) << r.Message;
  EXPECT_EQ(c.TaskCount(), 0);
}

}  // namespace
