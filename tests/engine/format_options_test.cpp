// Options naming formats, codecs, bitstream filters and the statistics file.
#include <unistd.h>

#include <cstring>
#include <regex>

#include "engine/engine_test_util.h"

namespace velmora::test {
namespace {

// --- formats -----------------------------------------------------------------------

TEST_F(EngineTest, ForceFormatLooksUpInputAndOutput) {
  // "f" sets the forced format for both input and output.
  e.SetOption("f", "matroska");
  ASSERT_NE(e.Settings.InputFormat, nullptr);
  ASSERT_NE(e.Settings.OutputFormat, nullptr);
  // An input format's name can be a comma-separated list, so only the input side is matched by
  // substring; the output name must be exact.
  EXPECT_NE(std::strstr(e.Settings.InputFormat->name, "matroska"), nullptr);
  EXPECT_STREQ(e.Settings.OutputFormat->name, "matroska");

  // A second "f" replaces both sides.
  e.SetOption("f", "mp3");
  EXPECT_STREQ(e.Settings.OutputFormat->name, "mp3");
  EXPECT_STREQ(e.Settings.InputFormat->name, "mp3");

  EXPECT_EQ(Raised("f", "nosuchformat"), "Unknown input or output format: nosuchformat");
  // A null value raises nothing and leaves the pgmyuv flag at 0.
  e.SetOption("f", nullptr);
  EXPECT_EQ(e.Settings.PgmYuvCompatibility, 0);
}

TEST_F(EngineTest, PgmYuvFormatBecomesImage2AndLogs) {
  CaptureLog();
  // "pgmyuv" is replaced by image2 on both sides, sets the compatibility flag and logs a warning
  // at level 1.
  e.SetOption("f", "pgmyuv");
  EXPECT_EQ(e.Settings.PgmYuvCompatibility, 1);
  ASSERT_NE(e.Settings.InputFormat, nullptr);
  ASSERT_NE(e.Settings.OutputFormat, nullptr);
  EXPECT_STREQ(e.Settings.InputFormat->name, "image2");
  EXPECT_STREQ(e.Settings.OutputFormat->name, "image2");
  EXPECT_TRUE(Logged(1, "pgmyuv format is deprecated, use image2"));
}

TEST_F(EngineTest, TypedFormatSettersChangeOnlyTheirSide) {
  // Each typed setter changes one side only, and its error message names that side.
  e.SetInputFormatName("wav");
  EXPECT_STREQ(e.Settings.InputFormat->name, "wav");
  EXPECT_EQ(e.Settings.OutputFormat, nullptr);
  e.SetOutputFormatName("mp4");
  EXPECT_STREQ(e.Settings.OutputFormat->name, "mp4");
  EXPECT_STREQ(e.Settings.InputFormat->name, "wav");
  EXPECT_EQ(RaisedBy([&] { e.SetInputFormatName("nosuch"); }), "Unknown input format: nosuch");
  EXPECT_EQ(RaisedBy([&] { e.SetOutputFormatName("nosuch"); }), "Unknown output format: nosuch");
  // The output setter alone also applies the pgmyuv mapping.
  e.SetOutputFormatName("pgmyuv");
  EXPECT_EQ(e.Settings.PgmYuvCompatibility, 1);
  EXPECT_STREQ(e.Settings.OutputFormat->name, "image2");
}

// The expected values are those ResetSettings leaves: volume 256, max delay 0.7, preload 0.5, and
// 0 for the rest. Each call here passes a value the setter refuses, so nothing changes.
TEST_F(EngineTest, TypedSettersIgnoreOutOfRangeValues) {
  e.SetAudioVolume(-1);
  e.SetMuxMaxDelay(0.0f);
  e.SetMuxPreload(-1.0f);
  e.SetYear(0);
  e.SetTrack(-3);
  e.SetStartTime(0);
  e.SetProgramId(-1);
  e.SetTitle("");
  e.SetAlbum("");
  EXPECT_EQ(e.Settings.AudioVolume, 256);
  EXPECT_FLOAT_EQ(e.Settings.MuxMaxDelay, 0.7f);
  EXPECT_FLOAT_EQ(e.Settings.MuxPreload, 0.5f);
  EXPECT_EQ(e.Settings.Year, 0);
  EXPECT_EQ(e.Settings.Track, 0);
  EXPECT_EQ(e.Settings.StartTime, 0);
  EXPECT_EQ(e.Settings.ProgramId, 0);

  e.SetTitle("t");
  e.SetAlbum("a");
  // Zero is accepted for volume and program id, while SetYear refused 0 above.
  e.SetAudioVolume(0);
  e.SetProgramId(0);
  e.SetYear(1999);
  e.SetStartTime(1);
  EXPECT_EQ(e.Settings.Title, "t");
  EXPECT_EQ(e.Settings.Album, "a");
  EXPECT_EQ(e.Settings.AudioVolume, 0);
  EXPECT_EQ(e.Settings.Year, 1999);
  EXPECT_EQ(e.Settings.StartTime, 1);
}

TEST_F(EngineTest, PixelAndSampleFormatsByName) {
  const struct {
    const char* option;
    const char* value;
    int expected;
    // A pointer to member selects which settings field the case checks.
    int32_t EngineSettings::*field;
  } cases[] = {{"pix_fmt", "yuv420p", AV_PIX_FMT_YUV420P, &EngineSettings::FramePixFmt},
               {"pix_fmt", "gray", AV_PIX_FMT_GRAY8, &EngineSettings::FramePixFmt},
               {"pix_fmt", "nosuchfmt", -1, &EngineSettings::FramePixFmt},
               {"sample_fmt", "s16", AV_SAMPLE_FMT_S16, &EngineSettings::AudioSampleFmt},
               {"sample_fmt", "fltp", AV_SAMPLE_FMT_FLTP, &EngineSettings::AudioSampleFmt},
               {"sample_fmt", "nosuchfmt", -1, &EngineSettings::AudioSampleFmt}};
  for (const auto& c : cases) {
    e.SetOption(c.option, c.value);
    // An unknown name stores -1, the libraries' "none" value for both pixel and sample formats.
    EXPECT_EQ(e.Settings.*c.field, c.expected) << c.option << " " << c.value;
  }
}

TEST_F(EngineTest, FormatListLogsEveryKnownFormatAndStoresNothing) {
  e.SetOption("pix_fmt", "yuv422p");
  e.SetOption("sample_fmt", "s32");
  e.SetOption("pix_fmt", "list");  // no receiver: nothing to do
  CaptureLog();
  // With a receiver, "list" logs the format table and leaves the formats stored earlier untouched.
  e.SetOption("pix_fmt", "list");
  e.SetOption("sample_fmt", "list");
  EXPECT_EQ(e.Settings.FramePixFmt, AV_PIX_FMT_YUV422P);
  EXPECT_EQ(e.Settings.AudioSampleFmt, AV_SAMPLE_FMT_S32);

  // rfind with position 0 is a prefix test: the line must start with the word followed by a space,
  // at level 1.
  auto hasLineStarting = [&](const std::string& word) {
    for (const auto& [level, text] : log)
      if (level == 1 && text.rfind(word + " ", 0) == 0) return true;
    return false;
  };
  // From the header line through formats well past the old 41 and 6.
  for (const char* word : {"name", "yuv420p", "gbrp", "p010le", "x2bgr10le", "dblp", "s64p"})
    EXPECT_TRUE(hasLineStarting(word)) << word;
  for (const auto& [level, text] : log) {
    ASSERT_FALSE(text.empty());
    // Every logged line must end in a visible character, with no trailing newline or space.
    EXPECT_GT(static_cast<unsigned char>(text.back()), ' ') << "untrimmed: " << text;
  }
}

// --- codec names and bitstream filters ---------------------------------------------------

TEST_F(EngineTest, CodecNameCopyKeepsStreamCopyFlag) {
  const struct {
    const char* option;
    std::string EngineSettings::*name;
    int32_t EngineSettings::*copy;
  } kinds[] = {{"vcodec", &EngineSettings::VideoCodecName, &EngineSettings::VideoStreamCopy},
               {"acodec", &EngineSettings::AudioCodecName, &EngineSettings::AudioStreamCopy},
               {"scodec", &EngineSettings::SubtitleCodecName, &EngineSettings::SubtitleStreamCopy}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.option);
    e.SetOption(k.option, "mpeg4");
    EXPECT_EQ(e.Settings.*k.name, "mpeg4");
    EXPECT_EQ(e.Settings.*k.copy, 0);
    // "copy" clears the codec name and sets the copy flag. A later real name is stored, but the
    // flag stays 1.
    e.SetOption(k.option, "copy");
    EXPECT_EQ(e.Settings.*k.name, "");
    EXPECT_EQ(e.Settings.*k.copy, 1);
    e.SetOption(k.option, "libx264");
    EXPECT_EQ(e.Settings.*k.name, "libx264");
    EXPECT_EQ(e.Settings.*k.copy, 1);
    // A null value leaves the name as it was.
    e.SetOption(k.option, nullptr);
    EXPECT_EQ(e.Settings.*k.name, "libx264");
  }
}

std::vector<std::string> FilterNames(const BsfChain& chain) {
  std::vector<std::string> names;
  // Filter names in chain order, which is the order the options were given.
  for (const auto& ctx : chain) names.push_back(ctx->filter->name);
  return names;
}

TEST_F(EngineTest, BitstreamFiltersAppendToTheKindsPendingChain) {
  e.SetOption("vbsf", "null");
  e.SetOption("vbsf", "h264_mp4toannexb");
  // Text after '=' is dropped; only the filter name goes into the chain.
  e.SetOption("absf", "aac_adtstoasc=ignored");
  e.SetOption("sbsf", "null");
  EXPECT_EQ(FilterNames(e.Settings.PendingVideoBsf),
            (std::vector<std::string>{"null", "h264_mp4toannexb"}));
  EXPECT_EQ(FilterNames(e.Settings.PendingAudioBsf), std::vector<std::string>{"aac_adtstoasc"});
  EXPECT_EQ(FilterNames(e.Settings.PendingSubtitleBsf), std::vector<std::string>{"null"});
}

TEST_F(EngineTest, UnknownBitstreamFilterRaisesAndAppendsNothing) {
  const struct {
    const char* value;
    const char* message;
  } cases[] = {{"nosuchbsf", "Unknown bitstream filter nosuchbsf"},
               {"nosuchbsf=1", "Unknown bitstream filter nosuchbsf=1"},
               {"=null", "Unknown bitstream filter =null"}};
  // The message quotes the whole value, '=' included. After all three failures the chain is still
  // empty.
  for (const auto& c : cases) EXPECT_EQ(Raised("vbsf", c.value), c.message);
  EXPECT_TRUE(e.Settings.PendingVideoBsf.empty());
}

TEST_F(EngineTest, VStatsNamesAFileBesideTheProgram) {
  e.SetOption("vstats_file", "old.log");
  // "vstats" replaces the name set by vstats_file, even though its value is null.
  e.SetOption("vstats", nullptr);
  char exe[4096];
  // readlink does not null-terminate, so the returned length n is used, and one byte of the buffer
  // is kept spare.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string dir(exe, static_cast<size_t>(n));
  // The directory is kept with its trailing slash.
  dir.erase(dir.rfind('/') + 1);
  const std::string& name = e.Settings.VStatsFileName;
  ASSERT_EQ(name.rfind(dir, 0), 0u) << name;
  // The remaining name must be vstats_HHMMSS.log, with hours 00 to 23 and minutes and seconds 00
  // to 59.
  EXPECT_TRUE(std::regex_match(name.substr(dir.size()), std::regex(R"(vstats_([01]\d|2[0-3])[0-5]\d[0-5]\d\.log)")))
      << name;
}

}  // namespace
}  // namespace velmora::test
