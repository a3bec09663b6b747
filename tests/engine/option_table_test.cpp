// The named option table: defaults, plain field options, ignored and refused names,
// times, stream and metadata maps, ErrorText.
#include <climits>

#include "engine/custom_ffmpeg.h"
#include "engine/engine_test_util.h"
#include "support/leak_check.h"

namespace velmora::test {
namespace {

// --- lifecycle -------------------------------------------------------------------

TEST_F(EngineTest, ResetGivesDefaultsAndHolders) {
  // These are the values a reset leaves. -1 marks a field nothing has set: TotalOutputDuration
  // stays -1 while no duration is applied, and presets that choose no pixel format leave
  // FramePixFmt at -1. INT32_MAX frame counts and an INT64_MAX recording time stay in place until
  // vframes or t lower them.
  const EngineSettings& s = e.Settings;
  EXPECT_EQ(s.AudioChannels, 2);
  EXPECT_EQ(s.AudioSampleRate, 44100);
  for (int32_t m : s.MaxFrames) EXPECT_EQ(m, INT32_MAX);
  EXPECT_EQ(s.RecordingTime, INT64_MAX);
  EXPECT_EQ(s.TotalOutputDuration, -1);
  EXPECT_EQ(s.FramePixFmt, -1);
  EXPECT_EQ(s.AudioSampleFmt, -1);
  // The default pad colour is the YUV triple {16, 128, 128}, which is not what padcolor 0 converts
  // to ({0, 128, 128}), so this value is set directly and not produced by the RGB conversion.
  EXPECT_EQ(s.PadColor, (std::array<int32_t, 3>{16, 128, 128}));
  // A {0, 0} rate counts as unset: target presets refuse to run with it and raise "frame_rate is
  // invalid.".
  EXPECT_EQ(s.FrameRate, (Rational{0, 0}));
  EXPECT_EQ(s.TopFieldFirst, -1);
  EXPECT_EQ(s.LoopOutput, -1);
  EXPECT_EQ(s.VideoSyncMethod, -1);
  EXPECT_EQ(s.IntraDcPrecision, 8);
  EXPECT_EQ(s.AudioVolume, 256);
  EXPECT_EQ(s.Verbose, 1);
  EXPECT_EQ(s.ThreadCount, 0);
  EXPECT_FLOAT_EQ(s.MuxPreload, 0.5f);
  EXPECT_FLOAT_EQ(s.MuxMaxDelay, 0.7f);
  EXPECT_FLOAT_EQ(s.AudioQScale, -99999.0f);
  EXPECT_FLOAT_EQ(s.DtsDeltaThreshold, 10.0f);
  EXPECT_EQ(s.BitBufferSize, 262144);
  EXPECT_EQ(s.SwsFlags, 4);
  // The holder slots follow this media type order, and each holder's codec_type must match its
  // slot, so slot indices such as kVideo and kAudio depend on this order.
  const AVMediaType types[5] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(s.CodecOptions[i], nullptr) << i;
    EXPECT_EQ(s.CodecOptions[i]->codec_type, types[i]) << i;
  }
  EXPECT_NE(s.FormatOptions, nullptr);
  EXPECT_NE(s.ScalerOptions, nullptr);
  // 500000 microseconds, half a second.
  EXPECT_EQ(e.ProgressIntervalUs, 500000);
}

TEST_F(EngineTest, ResetAfterAnInterruptedTaskRestoresEveryDefault) {
  // Every kind of state is touched before the reset: both map tables, codec holder values through
  // g, a container option, a duration limit, the channel count, stream copy, a pending bitstream
  // filter and a quantiser matrix.
  e.SetOption("map", "0.1");
  e.SetOption("map_meta_data", "0:0");
  e.SetOption("g", "250");
  e.SetOption("movflags", "faststart");
  e.SetOption("t", "10");
  e.SetOption("ac", "6");
  e.SetOption("vcodec", "copy");
  e.SetOption("vbsf", "null");
  // "1" followed by 63 ",16" makes exactly 64 numbers, the count ParseMatrix needs, so IntraMatrix
  // is really set before the reset clears it.
  std::string matrix = "1";
  for (int i = 1; i < 64; ++i) matrix += ",16";
  e.SetOption("intra_matrix", matrix.c_str());
  // Both run flags are set directly to stand for a task stopped midway, and the reset must clear
  // them.
  e.Running = true;
  e.ExceptionRaised = true;

  e.ResetSettings();
  const EngineSettings& s = e.Settings;
  EXPECT_TRUE(s.StreamMaps.empty());
  EXPECT_TRUE(s.MetaDataMaps.empty());
  EXPECT_TRUE(s.OptNames.empty());
  EXPECT_TRUE(s.PrivateFormatOptions.empty());
  EXPECT_EQ(s.RecordingTime, INT64_MAX);
  EXPECT_EQ(s.TotalOutputDuration, -1);
  EXPECT_EQ(s.AudioChannels, 2);
  EXPECT_EQ(s.VideoStreamCopy, 0);
  EXPECT_TRUE(s.PendingVideoBsf.empty());
  EXPECT_FALSE(s.IntraMatrix.has_value());
  EXPECT_FALSE(e.Running);
  EXPECT_FALSE(e.ExceptionRaised);
  // The new holders carry library defaults again, not the old task's "g".
  EXPECT_EQ(CodecInt(kVideo, "g"), 12);
}

// A second ReleaseAll on holders that are already gone must not fail. Afterwards every codec,
// format and scaler holder is null, and the name list and pending audio filter are empty.
TEST_F(EngineTest, ReleaseAllTwiceIsSafeAndLeavesNoHolders) {
  e.SetOption("g", "250");
  e.SetOption("absf", "null");
  e.ReleaseAll();
  e.ReleaseAll();
  for (const auto& holder : e.Settings.CodecOptions) EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(e.Settings.FormatOptions, nullptr);
  EXPECT_EQ(e.Settings.ScalerOptions, nullptr);
  EXPECT_TRUE(e.Settings.OptNames.empty());
  EXPECT_TRUE(e.Settings.PendingAudioBsf.empty());
  // Without holders a generic option is simply not applied.
  EXPECT_FALSE(e.SetGenericOption("g", "250"));
  // ResetSettings builds new holders, so the same generic option is applied again.
  e.ResetSettings();
  EXPECT_TRUE(e.SetGenericOption("g", "250"));
}

// A default-constructed engine has no holders until ResetSettings. The generic path returns false,
// SetOption does not raise for b, and no name is recorded.
TEST(EngineLifecycle, GenericOptionBeforeResetIsNotApplied) {
  TCustomFFmpeg fresh;
  EXPECT_FALSE(fresh.SetGenericOption("g", "250"));
  EXPECT_NO_THROW(fresh.SetOption("b", "64000"));
  EXPECT_TRUE(fresh.Settings.OptNames.empty());
}

TEST(EngineLifecycle, ResetWithoutLibrariesChangesNothing) {
  {
    TCustomFFmpeg engine;
    {
      // What the engine holds now can no longer be freed once the libraries are gone.
      test::LostOnPurpose lost;
      engine.ResetSettings();
      engine.SetOption("ac", "6");
    }
    // The holder's address is kept to show that the reset done without libraries neither frees nor
    // replaces it.
    const AVCodecContext* holder = engine.Settings.CodecOptions[kVideo].get();
    medialib::UnloadMediaLibraries();
    // With the libraries unloaded, ResetSettings and ReleaseAll change nothing: channels stay 6
    // instead of the default 2, and the same video holder stays.
    engine.ResetSettings();
    engine.ReleaseAll();
    EXPECT_EQ(engine.Settings.AudioChannels, 6);
    EXPECT_EQ(engine.Settings.CodecOptions[kVideo].get(), holder);
  }  // destroyed with the libraries gone: must not call into them
  // The libraries are loaded again so the tests that follow find them; a failed load prints the
  // error text.
  ASSERT_TRUE(medialib::LoadMediaLibraries("", 1)) << medialib::MediaLibrariesError();
}

// --- options that store one field ----------------------------------------------------

struct FieldCase {
  // One integer option: its name, a valid text, a reader for the field it writes, and the value
  // expected there.
  const char* name;
  const char* good;
  std::function<int64_t(const EngineSettings&)> field;
  int64_t expected;
};

// "+3" shows that a leading plus is accepted. fs stores 5000000000, which is beyond int32, so its
// field is 64-bit. padcolor 0 is checked only through its first, Y, slot.
const FieldCase kIntegerOptions[] = {
    {"loop_output", "3", [](const EngineSettings& s) { return s.LoopOutput; }, 3},
    {"vsync", "2", [](const EngineSettings& s) { return s.VideoSyncMethod; }, 2},
    {"async", "-1", [](const EngineSettings& s) { return s.AudioSyncMethod; }, -1},
    {"vglobal", "+3", [](const EngineSettings& s) { return s.VideoGlobalHeader; }, 3},
    {"programid", "7", [](const EngineSettings& s) { return s.ProgramId; }, 7},
    {"vframes", "100", [](const EngineSettings& s) { return s.MaxFrames[kVideo]; }, 100},
    {"aframes", "200", [](const EngineSettings& s) { return s.MaxFrames[kAudio]; }, 200},
    {"dframes", "300", [](const EngineSettings& s) { return s.MaxFrames[kData]; }, 300},
    {"vdt", "48", [](const EngineSettings& s) { return s.VideoDiscard; }, 48},
    {"me_threshold", "5", [](const EngineSettings& s) { return s.MeThreshold; }, 5},
    {"top", "0", [](const EngineSettings& s) { return s.TopFieldFirst; }, 0},
    {"dc", "10", [](const EngineSettings& s) { return s.IntraDcPrecision; }, 10},
    {"vol", "512", [](const EngineSettings& s) { return s.AudioVolume; }, 512},
    {"vc", "4", [](const EngineSettings& s) { return s.VideoChannel; }, 4},
    {"pass", "2", [](const EngineSettings& s) { return s.DoPass; }, 2},
    {"ar", "22050", [](const EngineSettings& s) { return s.AudioSampleRate; }, 22050},
    {"ac", "6", [](const EngineSettings& s) { return s.AudioChannels; }, 6},
    {"padcolor", "0", [](const EngineSettings& s) { return s.PadColor[0]; }, 0},
    {"fs", "5000000000", [](const EngineSettings& s) { return s.LimitFileSize; }, 5000000000},
};

TEST_F(EngineTest, IntegerOptionsStoreStrictDecimalsAndRefuseTheRest) {
  // The bad texts are tried while the field still holds its default, so a refusal that wrote the
  // field anyway would show up as a change.
  for (const FieldCase& c : kIntegerOptions) {
    SCOPED_TRACE(c.name);
    const int64_t before = c.field(e.Settings);
    // Hex "0x10" and "1.5" are refused, unlike the map options, which read C-style numbers. Empty
    // text, trailing letters and a doubled sign are refused too, each with the same message.
    for (const char* bad : {"abc", "", "12x", "1.5", "0x10", "--1"}) {
      EXPECT_EQ(Raised(c.name, bad), std::string("'") + bad + "' is not a valid integer value");
      EXPECT_EQ(c.field(e.Settings), before) << bad;
    }
    e.SetOption(c.name, c.good);
    EXPECT_EQ(c.field(e.Settings), c.expected);
  }
}

// vframes refuses INT32_MAX + 1. fs is 64-bit and is refused only at INT64_MAX + 1.
TEST_F(EngineTest, Int32OptionsRefuseValuesOutsideInt32) {
  EXPECT_EQ(Raised("vframes", "2147483648"), "'2147483648' is not a valid integer value");
  EXPECT_EQ(Raised("fs", "9223372036854775808"),
            "'9223372036854775808' is not a valid integer value");
}

// Member pointer to the float field that the option writes.
struct FloatCase {
  const char* name;
  float EngineSettings::*field;
};

TEST_F(EngineTest, FloatOptionsStoreStrictNumbersAndRefuseTheRest) {
  const FloatCase cases[] = {{"adrift_threshold", &EngineSettings::AudioDriftThreshold},
                             {"dts_delta_threshold", &EngineSettings::DtsDeltaThreshold},
                             {"aq", &EngineSettings::AudioQScale},
                             {"muxdelay", &EngineSettings::MuxMaxDelay},
                             {"muxpreload", &EngineSettings::MuxPreload}};
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const float before = e.Settings.*c.field;
    // "1,5" is refused, so a comma is never taken as the decimal mark. Any trailing text refuses
    // the whole value.
    for (const char* bad : {"abc", "", "0.5x", "1,5"}) {
      EXPECT_EQ(Raised(c.name, bad), std::string("'") + bad + "' is not a valid floating point value");
      EXPECT_EQ(e.Settings.*c.field, before) << bad;
    }
    e.SetOption(c.name, "0.25");
    EXPECT_FLOAT_EQ(e.Settings.*c.field, 0.25f);
    // Negative values are stored as given; these float options have no range check.
    e.SetOption(c.name, "-3");
    EXPECT_FLOAT_EQ(e.Settings.*c.field, -3.0f);
  }
}

// Zero and negative rates or channel counts are dropped without an exception, unlike text that is
// not a number, so the defaults 44100 and 2 remain.
TEST_F(EngineTest, SampleRateAndChannelsIgnoreValuesNotAboveZero) {
  for (const char* v : {"0", "-8000"}) {
    e.SetOption("ar", v);
    e.SetOption("ac", v);
  }
  EXPECT_EQ(e.Settings.AudioSampleRate, 44100);
  EXPECT_EQ(e.Settings.AudioChannels, 2);
}

// Each flag reads 0 after reset and 1 after its option. A null value is enough, so these handlers
// never read the value.
TEST_F(EngineTest, FlagOptionsSetTheirFlagWhateverTheValue) {
  struct Flag {
    const char* name;
    std::function<int(const EngineSettings&)> field;
  };
  const Flag flags[] = {
      {"dump", [](const EngineSettings& s) { return s.DoPktDump; }},
      {"hex", [](const EngineSettings& s) { return s.DoHexDump; }},
      {"re", [](const EngineSettings& s) { return s.RateEmu; }},
      {"loop_input", [](const EngineSettings& s) { return s.LoopInput; }},
      {"copyts", [](const EngineSettings& s) { return int(s.CopyTs); }},
      {"shortest", [](const EngineSettings& s) { return s.Shortest; }},
      {"xerror", [](const EngineSettings& s) { return int(s.ExitOnError); }},
      {"intra", [](const EngineSettings& s) { return s.IntraOnly; }},
      {"vn", [](const EngineSettings& s) { return s.VideoDisable; }},
      {"an", [](const EngineSettings& s) { return s.AudioDisable; }},
      {"sn", [](const EngineSettings& s) { return s.SubtitleDisable; }},
      {"sameq", [](const EngineSettings& s) { return s.SameQuality; }},
      {"deinterlace", [](const EngineSettings& s) { return s.DoDeinterlace; }},
      {"psnr", [](const EngineSettings& s) { return s.DoPsnr; }},
      {"qphist", [](const EngineSettings& s) { return s.QpHist; }},
      {"isync", [](const EngineSettings& s) { return s.InputSync; }},
  };
  for (const Flag& f : flags) {
    EXPECT_EQ(f.field(e.Settings), 0) << f.name;
    e.SetOption(f.name, nullptr);
    EXPECT_EQ(f.field(e.Settings), 1) << f.name;
  }
}

TEST_F(EngineTest, TextOptionsStoreTheValue) {
  struct Text {
    const char* name;
    std::string EngineSettings::*field;
  };
  const Text texts[] = {{"title", &EngineSettings::Title},
                        {"author", &EngineSettings::Author},
                        {"copyright", &EngineSettings::Copyright},
                        {"comment", &EngineSettings::Comment},
                        {"genre", &EngineSettings::Genre},
                        {"album", &EngineSettings::Album},
                        {"passlogfile", &EngineSettings::PassLogFileName},
                        {"vstats_file", &EngineSettings::VStatsFileName},
                        {"rc_override", &EngineSettings::VideoRcOverride},
                        {"alang", &EngineSettings::AudioLanguage},
                        {"slang", &EngineSettings::SubtitleLanguage},
                        {"tvstd", &EngineSettings::VideoStandard},
                        {"vfilters", &EngineSettings::VFilters}};
  for (const Text& t : texts) {
    // The value is stored verbatim; commas and colons are not split or parsed.
    e.SetOption(t.name, "some value, with: punctuation");
    EXPECT_EQ(e.Settings.*t.field, "some value, with: punctuation") << t.name;
  }
  // A null value leaves vfilters as it was instead of clearing it.
  e.SetOption("vfilters", nullptr);
  EXPECT_EQ(e.Settings.VFilters, "some value, with: punctuation");
}

// Only 1 and 2 pass; every refused value leaves DoPass at its reset value 0.
TEST_F(EngineTest, PassMustBeOneOrTwo) {
  for (const char* v : {"3", "0", "-1"}) EXPECT_EQ(Raised("pass", v), "pass number can be only 1 or 2");
  EXPECT_EQ(e.Settings.DoPass, 0);
  e.SetOption("pass", "1");
  EXPECT_EQ(e.Settings.DoPass, 1);
}

// Each level is written to three places: the settings, medialib::CurrentLogLevel and the library's
// own level. The mapping is -1 quiet, 0 error, 1 info, 2 debug, 3 trace.
TEST_F(EngineTest, VerboseSetsEngineAndLibraryLevel) {
  const struct {
    const char* value;
    int ours;
    int library;
  } cases[] = {{"-1", -1, AV_LOG_QUIET}, {"0", 0, AV_LOG_ERROR}, {"2", 2, AV_LOG_DEBUG},
               {"3", 3, AV_LOG_TRACE}, {"1", 1, AV_LOG_INFO}};
  // The last case sets 1, so the check after the refused "loud" shows that Verbose kept that
  // value.
  for (const auto& c : cases) {
    e.SetOption("v", c.value);
    EXPECT_EQ(e.Settings.Verbose, c.ours) << c.value;
    EXPECT_EQ(medialib::CurrentLogLevel, c.ours) << c.value;
    EXPECT_EQ(lav::av_log_get_level(), c.library) << c.value;
  }
  EXPECT_EQ(Raised("v", "loud"), "'loud' is not a valid integer value");
  EXPECT_EQ(e.Settings.Verbose, 1);
}

// --- ignored and refused names ---------------------------------------------------------

TEST_F(EngineTest, IgnoredOptionsOnlyLogWithAReceiver) {
  // i and y are among the ignored names, so an input file named this way opens nothing and
  // InputFileCount stays 0.
  const char* ignored[] = {"L", "h", "version", "formats", "i", "y", "benchmark", "apre", "vpre", "spre"};
  for (const char* name : ignored) EXPECT_NO_THROW(e.SetOption(name, "x.avi"));
  EXPECT_TRUE(e.Settings.OptNames.empty());
  EXPECT_EQ(e.Settings.InputFileCount, 0);

  // Once a log receiver is attached, each ignored name writes one level-1 line that names it.
  CaptureLog();
  for (const char* name : ignored) {
    e.SetOption(name, "");
    EXPECT_TRUE(Logged(1, std::string("Do nothing: option - ") + name)) << name;
  }
  EXPECT_TRUE(e.Settings.OptNames.empty());
}

TEST_F(EngineTest, RefusedOptionsRaiseAndChangeNothing) {
  // threads refuses -1 with a message quoting the value and the name. The new* stream options need
  // an output file first, and with none they raise before any count or flag changes.
  EXPECT_EQ(Raised("threads", "-1"), "Invalid value \"-1\" for option \"threads\"");
  for (const char* name : {"newvideo", "newaudio", "newsubtitle"})
    EXPECT_EQ(Raised(name, nullptr), "At least one output file must be specified") << name;
  EXPECT_EQ(e.Settings.OutputFileCount, 0);
  EXPECT_EQ(e.Settings.ThreadCount, 0);
  EXPECT_FALSE(e.Settings.UsingVHook);
  // The video holder's threads value is still 1, so the refused option wrote nothing to it.
  EXPECT_EQ(CodecInt(kVideo, "threads"), 1);
}

// --- times ---------------------------------------------------------------------------

TEST_F(EngineTest, DurationOptionSetsRecordingTimeAndTotal) {
  // One value feeds both fields: microseconds in RecordingTime and milliseconds in
  // TotalOutputDuration. 0.0019 s is cut to 1 ms, and RecordingTime then holds 1000 us, not 1900,
  // so the microseconds are rebuilt from the whole milliseconds.
  const struct {
    const char* value;
    int64_t us;
    int32_t ms;
  } cases[] = {{"3600", 3600000000, 3600000}, {"1.5", 1500000, 1500},
               {"00:01:02.5", 62500000, 62500}, {"0.0019", 1000, 1}};
  for (const auto& c : cases) {
    e.SetOption("t", c.value);
    EXPECT_EQ(e.Settings.RecordingTime, c.us) << c.value;
    EXPECT_EQ(e.Settings.TotalOutputDuration, c.ms) << c.value;
  }
}

TEST_F(EngineTest, DurationsNotAboveOneMillisecondLeaveTheLimit) {
  // 0 and 0.0005 both come to 0 ms and -5 is negative, so none of them sets a limit. 1 ms, as from
  // 0.0019 above, is the smallest value applied.
  for (const char* v : {"0", "0.0005", "-5"}) e.SetOption("t", v);
  EXPECT_EQ(e.Settings.RecordingTime, INT64_MAX);
  EXPECT_EQ(e.Settings.TotalOutputDuration, -1);
  // Setting 0 ms directly also leaves the limit at INT64_MAX.
  e.SetRecordingTimeMs(0);
  EXPECT_EQ(e.Settings.RecordingTime, INT64_MAX);
}

TEST_F(EngineTest, StartOffsetAndTimestampOptions) {
  // 62.5 s gives 62500000 us; a negative input offset is kept negative.
  e.SetOption("ss", "00:01:02.5");
  EXPECT_EQ(e.Settings.StartTime, 62500000);
  e.SetOption("itsoffset", "-1.25");
  EXPECT_EQ(e.Settings.InputTsOffset, -1250000);
  // Midnight UTC on 2000-01-01 is 946684800 seconds after the epoch; RecTimestamp holds whole
  // seconds.
  e.SetOption("timestamp", "2000-01-01 00:00:00Z");
  EXPECT_EQ(e.Settings.RecTimestamp, 946684800);
  // Whole seconds, rounded to nearest with ties to even.
  e.SetOption("timestamp", "1970-01-01 00:00:02.5Z");
  EXPECT_EQ(e.Settings.RecTimestamp, 2);
  e.SetOption("timestamp", "1970-01-01 00:00:03.5Z");
  EXPECT_EQ(e.Settings.RecTimestamp, 4);
  e.SetOption("timestamp", "1970-01-01 00:00:03.6Z");
  EXPECT_EQ(e.Settings.RecTimestamp, 4);
}

TEST_F(EngineTest, UnparsableTimesRaiseWithKindOptionAndValue) {
  const struct {
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {{"t", "abc", "Invalid duration specification for t: abc"},
               {"ss", "1:xx", "Invalid duration specification for ss: 1:xx"},
               {"itsoffset", "", "Invalid duration specification for itsoffset: "},
               {"timestamp", "yesterday", "Invalid date specification for timestamp: yesterday"}};
  // Each message names the option and repeats the value, even when it is empty. timestamp uses the
  // date wording instead of the duration wording.
  for (const auto& c : cases) EXPECT_EQ(Raised(c.name, c.value), c.message);
  EXPECT_EQ(e.Settings.RecordingTime, INT64_MAX);
  EXPECT_EQ(e.Settings.StartTime, 0);
  EXPECT_EQ(e.Settings.InputTsOffset, 0);
  EXPECT_EQ(e.Settings.RecTimestamp, 0);
  // The third ParseTime argument only supplies the name printed in the message.
  EXPECT_EQ(RaisedBy([&] { e.ParseTime("10:zz", true, "custom"); }),
            "Invalid duration specification for custom: 10:zz");
  // A unit suffix is read: 10ms gives 10000 us.
  EXPECT_EQ(e.ParseTime("10ms", true, "t"), 10000);
}

// --- maps ----------------------------------------------------------------------------

TEST_F(EngineTest, StreamMapReadsCStyleNumbersWithOptionalSync) {
  // File and stream are split by '.' or ':', and the sync pair follows ':' or ','. Numbers are
  // C-style: 0x10 is 16 and octal 010 is 8. Without a sync pair the sync copies the first pair.
  // "1" alone means stream 0, and "3.4:1" gives sync stream 0.
  const struct {
    const char* value;
    StreamMap expected;
  } cases[] = {{"0.1", {0, 1, 0, 1}},       {"0:1", {0, 1, 0, 1}},    {"0.1:1.0", {0, 1, 1, 0}},
               {"2:3,4:5", {2, 3, 4, 5}},   {"0x10.010", {16, 8, 16, 8}}, {"1", {1, 0, 1, 0}},
               {"3.4:1", {3, 4, 1, 0}}};
  std::vector<StreamMap> expected;
  for (const auto& c : cases) {
    e.SetOption("map", c.value);
    expected.push_back(c.expected);
  }
  // Entries are appended in the order the options arrive.
  EXPECT_EQ(e.Settings.StreamMaps, expected);
}

TEST_F(EngineTest, MetaDataMapReadsOutThenIn) {
  e.SetOption("map_meta_data", "1:0");
  // A comma also separates the two numbers, and C-style numbers are read: 0x2 is 2 and 07 is 7.
  e.SetOption("map_meta_data", "0x2,07");
  EXPECT_EQ(e.Settings.MetaDataMaps, (std::vector<MetaDataMap>{{1, 0}, {2, 7}}));
}

TEST_F(EngineTest, MapTablesRefuseEntriesPastTheirCapacity) {
  // The table fills to MaxStreamMaps. The next entry raises and is not stored, so the last entry
  // is still 0:0.
  for (int i = 0; i < MaxStreamMaps; ++i) e.SetOption("map", "0:0");
  EXPECT_THROW(e.SetOption("map", "9:9"), FFMpegException);
  EXPECT_EQ(e.Settings.StreamMaps.back(), (StreamMap{0, 0, 0, 0}));
  EXPECT_EQ(e.Settings.StreamMaps.size(), size_t(MaxStreamMaps));

  for (int i = 0; i < MaxMetaDataMaps; ++i) e.SetOption("map_meta_data", "0:0");
  EXPECT_THROW(e.SetOption("map_meta_data", "9:9"), FFMpegException);
  EXPECT_EQ(e.Settings.MetaDataMaps.size(), size_t(MaxMetaDataMaps));
}

TEST_F(EngineTest, TsScaleBelongsToTheNextInputFile) {
  // The scale goes to the row indexed by InputFileCount, which is the file not yet opened: row 0
  // here.
  e.SetOption("itsscale", "0:0.5");
  EXPECT_DOUBLE_EQ(e.Settings.InputTsScale[0][0], 0.5);
  e.Settings.InputFileCount = 1;  // as after the first input was opened
  e.SetOption("itsscale", "3:2.5");
  // 0x13 is stream 19, the last valid index. The scale may be negative and written with an
  // exponent.
  e.SetOption("itsscale", "0x13,-1e-1");
  EXPECT_DOUBLE_EQ(e.Settings.InputTsScale[1][3], 2.5);
  EXPECT_DOUBLE_EQ(e.Settings.InputTsScale[1][19], -0.1);
  // Row 0, stream 3 stays 0.0, so a scale for the next file leaves earlier rows alone.
  EXPECT_DOUBLE_EQ(e.Settings.InputTsScale[0][3], 0.0);
  // InputFileCount is put back to its reset value.
  e.Settings.InputFileCount = 0;
}

TEST_F(EngineTest, TsScaleRefusesStreamIndexOutsideTheTable) {
  // Valid stream indices run from 0 to 19; a negative index gets the same message.
  for (const char* v : {"20:1", "-1:1", "99:2"})
    EXPECT_EQ(Raised("itsscale", v), "stream index over MAX_STREAMS(20)") << v;
  e.Settings.InputFileCount = MaxFiles;  // every input slot taken: no next file
  EXPECT_THROW(e.SetOption("itsscale", "0:2"), FFMpegException);
  e.Settings.InputFileCount = 0;
}

// --- error texts --------------------------------------------------------------------------

TEST(ErrorTextTest, ChoosesTheTemplateByErrorMeaning) {
  // The template is copied as is, %s included, and a tail chosen by the error code is appended.
  // Codes without a tail of their own get the generic text with the system message in brackets (-1
  // is AVERROR(EPERM)); EOF and 0 get it without brackets.
  const struct {
    int code;
    const char* tail;
  } cases[] = {
      {AVERROR(ENOENT), ": no such file or directory"},
      {AVERROR(EIO), ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
      {AVERROR(ENOMEM), ": memory allocation error occurred"},
      {AVERROR(EINVAL), ": Error while parsing header"},
      {AVERROR(EDOM),
       ": Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
       "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
       "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
      {AVERROR_INVALIDDATA, ": Unknown format"},
      {-1, ": Error while opening file (Operation not permitted)"},
      {AVERROR(ENOSPC), ": Error while opening file (No space left on device)"},
      {AVERROR_EOF, ": Error while opening file"},
      {0, ": Error while opening file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorText("/tmp/in %s.avi", c.code), std::string("/tmp/in %s.avi") + c.tail) << c.code;
}

}  // namespace
}  // namespace velmora::test
