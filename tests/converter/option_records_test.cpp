// How the task records reach an engine: field by field, extra option lines, hook time
// ranges and the record time stamp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/option_records.h"
#include "engine/custom_ffmpeg.h"
#include "medialib/functions.h"
#include "support/media_environment.h"
#include "support/raised.h"
#include "support/scratch_dir.h"

namespace velmora::test {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Reads one integer option from the codec options of the given slot. It returns -1 if the lookup
// fails, and the expectation names the option that failed.
int64_t CodecIntOf(const TCustomFFmpeg& e, int slot, const char* option) {
  int64_t v = -1;
  EXPECT_GE(lav::av_opt_get_int(e.Settings.CodecOptions[slot].get(), option, 0, &v), 0) << option;
  return v;
}

// Each test starts from reset engine settings and freshly initialised input and output records.
class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() {
    e.ResetSettings();
    InitInputOptions(in);
    InitOutputOptions(out);
  }
  int64_t CodecInt(int slot, const char* option) const { return CodecIntOf(e, slot, option); }
  // Also clears LogCallback, so a callback installed by an earlier case, capturing that case's
  // locals, does not fire in the next one.
  void Fresh() {
    e.ResetSettings();
    e.LogCallback = nullptr;
    InitInputOptions(in);
    InitOutputOptions(out);
  }

  TCustomFFmpeg e;
  TInputOptions in;
  TOutputOptions out;
};

TEST_F(RecordsTest, PhoneProfileRecordSetsItsFieldsAndNothingElse) {
  out.VideoCodec = "mpeg4";
  out.AudioCodec = "libfaac";
  out.FrameSizeText = "176x144";
  out.Channels = 1;
  out.VideoBitrate = 120000;
  out.AudioBitrate = 10200;
  out.FrameRateText = "15";
  out.SampleRate = 8000;
  out.CopyTimestamps = true;
  out.RecordTime = 0.0;
  // A record time of zero stamps the current clock, so the stamp must fall between the two
  // readings taken around the call.
  const int64_t before = std::time(nullptr);
  ApplyOutputOptions(e, out);
  const int64_t after = std::time(nullptr);

  const EngineSettings& s = e.Settings;
  EXPECT_EQ(s.VideoCodecName, "mpeg4");
  EXPECT_EQ(s.AudioCodecName, "libfaac");
  // The text "176x144" is split into width 176 and height 144.
  EXPECT_EQ(s.FrameWidth, 176);
  EXPECT_EQ(s.FrameHeight, 144);
  EXPECT_EQ(s.AudioChannels, 1);
  EXPECT_EQ(CodecInt(kVideo, "b"), 120000);
  EXPECT_EQ(CodecInt(kAudio, "b"), 10200);
  // A rate text of "15" becomes the rational 15/1.
  EXPECT_EQ(s.FrameRate, (Rational{15, 1}));
  EXPECT_EQ(s.AudioSampleRate, 8000);
  EXPECT_TRUE(s.CopyTs);
  EXPECT_GE(s.RecTimestamp, before);
  EXPECT_LE(s.RecTimestamp, after);

  // Left at their defaults.
  EXPECT_EQ(s.AudioVolume, 256);
  EXPECT_EQ(s.AudioSyncMethod, 0);
  EXPECT_EQ(s.VideoSyncMethod, -1);
  EXPECT_FLOAT_EQ(s.MuxPreload, 0.5f);
  EXPECT_FLOAT_EQ(s.MuxMaxDelay, 0.7f);
  EXPECT_EQ(s.OutputFormat, nullptr);
  EXPECT_EQ(s.AudioDisable + s.VideoDisable + s.SubtitleDisable, 0);
  EXPECT_EQ(s.RecordingTime, INT64_MAX);
  EXPECT_EQ(s.Year, 0);
  EXPECT_EQ(s.Title, "");
  // The default colour pads with black.
  EXPECT_EQ(s.PadColor, (std::array<int32_t, 3>{0, 128, 128}));
}

// With the records as the Init functions leave them, nothing is stamped, no option names are kept,
// no hook ranges are set and the input format stays unforced.
TEST_F(RecordsTest, DefaultRecordLeavesTheStampAndOptionsAlone) {
  ApplyOutputOptions(e, out);
  EXPECT_EQ(e.Settings.RecTimestamp, 0);
  EXPECT_TRUE(e.Settings.OptNames.empty());
  EXPECT_TRUE(e.HookRanges.empty());
  ApplyInputOptions(e, in);
  EXPECT_EQ(e.Settings.InputFormat, nullptr);
  EXPECT_EQ(e.Settings.StartTime, 0);
  EXPECT_EQ(e.Settings.ProgramId, 0);
}

TEST_F(RecordsTest, OutputFieldsReachTheirSettings) {
  using Check = std::function<void(const TCustomFFmpeg&)>;
  const struct {
    const char* label;
    std::function<void(TOutputOptions&)> set;
    Check check;
  } cases[] = {
      {"format", [](auto& o) { o.ForceFormat = "mp4"; },
       [](auto& x) { EXPECT_STREQ(x.Settings.OutputFormat->name, "mp4"); }},
      {"packet size", [](auto& o) { o.PacketSize = 2048; },
       [](auto& x) { EXPECT_EQ(x.Settings.FormatOptions->packet_size, 2048u); }},
      {"mux rate", [](auto& o) { o.MuxRate = 1411200; },
       [](auto& x) {
         EXPECT_EQ(x.Settings.PrivateFormatOptions,
                   (std::vector<std::pair<std::string, std::string>>{{"muxrate", "1411200"}}));
       }},
      {"mux times", [](auto& o) { o.MuxDelay = 1.5f, o.MuxPreloadTime = 0.25f; },
       [](auto& x) {
         EXPECT_FLOAT_EQ(x.Settings.MuxMaxDelay, 1.5f);
         EXPECT_FLOAT_EQ(x.Settings.MuxPreload, 0.25f);
       }},
      {"switches", [](auto& o) { o.AudioOff = o.VideoOff = o.SubtitleOff = true; },
       [](auto& x) {
         EXPECT_EQ(x.Settings.AudioDisable, 1);
         EXPECT_EQ(x.Settings.VideoDisable, 1);
         EXPECT_EQ(x.Settings.SubtitleDisable, 1);
       }},
      {"silence", [](auto& o) { o.Volume = 0; }, [](auto& x) { EXPECT_EQ(x.Settings.AudioVolume, 0); }},
      {"audio rates", [](auto& o) { o.AudioBitrateTolerance = 4000; },
       [](auto& x) { EXPECT_EQ(CodecIntOf(x, kAudio, "bt"), 4000); }},
      {"languages and sync", [](auto& o) { o.AudioLang = "fre", o.SubtitleLang = "ger", o.AudioSync = 1, o.VideoSync = 0; },
       [](auto& x) {
         EXPECT_EQ(x.Settings.AudioLanguage, "fre");
         EXPECT_EQ(x.Settings.SubtitleLanguage, "ger");
         EXPECT_EQ(x.Settings.AudioSyncMethod, 1);
         EXPECT_EQ(x.Settings.VideoSyncMethod, 0);
       }},
      {"tags", [](auto& o) { o.AudioTag = "mp4a", o.VideoTag = "XVID"; },
       [](auto& x) {
         EXPECT_EQ(x.Settings.AudioCodecTag, 0x6134706d);
         EXPECT_EQ(x.Settings.VideoCodecTag, 0x44495658);
       }},
      {"aspect", [](auto& o) { o.AspectText = "16:9"; },
       [](auto& x) { EXPECT_FLOAT_EQ(x.Settings.FrameAspectRatio, 16.0f / 9.0f); }},
      {"bands", [](auto& o) { o.FrameSizeText = "320x240", o.CropTopBand = 8, o.CropRightBand = 0, o.PadLeftBand = 16, o.PadBottomBand = 4; },
       [](auto& x) {
         EXPECT_EQ(x.Settings.CropTop, 8);
         EXPECT_EQ(x.Settings.PadLeft, 16);
         EXPECT_EQ(x.Settings.PadBottom, 4);
         EXPECT_EQ(x.Settings.CropBottom + x.Settings.CropLeft + x.Settings.PadTop + x.Settings.PadRight, 0);
       }},
      // Red is the lowest byte.
      {"pad colour", [](auto& o) { o.PadColour = 0x0000FF; },
       [](auto& x) { EXPECT_EQ(x.Settings.PadColor, (std::array<int32_t, 3>{76, 85, 255})); }},
      {"video rates", [](auto& o) {
         o.GopSize = 250, o.VideoMaxRate = 500000, o.VideoMinRate = 100000;
         o.VideoBitrateTolerance = 8000, o.VideoBufSize = 327680;
       },
       [](auto& x) {
         EXPECT_EQ(CodecIntOf(x, kVideo, "g"), 250);
         EXPECT_EQ(CodecIntOf(x, kVideo, "maxrate"), 500000);
         EXPECT_EQ(CodecIntOf(x, kVideo, "minrate"), 100000);
         EXPECT_EQ(CodecIntOf(x, kVideo, "bt"), 8000);
         EXPECT_EQ(CodecIntOf(x, kVideo, "bufsize"), 327680);
       }},
      {"filters", [](auto& o) { o.VideoFilterText = "hflip"; },
       [](auto& x) { EXPECT_EQ(x.Settings.VFilters, "hflip"); }},
      {"duration", [](auto& o) { o.DurationMs = 1500; },
       [](auto& x) {
         // DurationMs of 1500 becomes 1500000 microseconds of recording time, while
         // TotalOutputDuration keeps the 1500 milliseconds.
         EXPECT_EQ(x.Settings.RecordingTime, 1500000);
         EXPECT_EQ(x.Settings.TotalOutputDuration, 1500);
       }},
      {"metadata", [](auto& o) {
         o.YearNo = 2009, o.TrackNo = 3, o.TitleText = "T", o.AuthorText = "A", o.CopyrightText = "C";
         o.CommentText = "K", o.AlbumText = "L", o.GenreText = "G";
       },
       [](auto& x) {
         const EngineSettings& s = x.Settings;
         EXPECT_EQ(std::make_pair(s.Year, s.Track), std::make_pair(2009, 3));
         // One comparison covers all six strings: "T"+"A"+"C"+"K"+"L"+"G" must give "TACKLG".
         EXPECT_EQ(s.Title + s.Author + s.Copyright + s.Comment + s.Album + s.Genre, "TACKLG");
       }},
      {"target", [](auto& o) { o.VideoCodec = "mpeg4", o.TargetType = 1, o.TargetNorm = 1; },
       [](auto& x) {
         // The preset comes after the typed fields and wins.
         EXPECT_EQ(x.Settings.VideoCodecName, "mpeg1video");
         // Target type 1 with norm 1 gives the vcd format at 352x288. Type 3 with norm 2 gives dvd
         // at 720x480. Type 4 selects no preset, so the typed codec stands and no format is
         // forced.
         EXPECT_STREQ(x.Settings.OutputFormat->name, "vcd");
         EXPECT_EQ(std::make_pair(x.Settings.FrameWidth, x.Settings.FrameHeight), std::make_pair(352, 288));
       }},
      {"target ntsc", [](auto& o) { o.TargetType = 3, o.TargetNorm = 2; },
       [](auto& x) {
         EXPECT_STREQ(x.Settings.OutputFormat->name, "dvd");
         EXPECT_EQ(std::make_pair(x.Settings.FrameWidth, x.Settings.FrameHeight), std::make_pair(720, 480));
       }},
      {"no such target", [](auto& o) { o.TargetType = 4, o.VideoCodec = "mpeg4"; },
       [](auto& x) {
         EXPECT_EQ(x.Settings.VideoCodecName, "mpeg4");
         EXPECT_EQ(x.Settings.OutputFormat, nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fresh();
    c.set(out);
    // RaisedBy gives an exception's message, or "<no exception>" when none is thrown, so a failing
    // case shows its message.
    ASSERT_EQ(RaisedBy([&] { ApplyOutputOptions(e, out); }), "<no exception>");
    c.check(e);
  }
}

// Each refused value must surface as an exception carrying the option layer's exact message, for
// output and input records alike.
TEST_F(RecordsTest, RefusedFieldsRaiseTheOptionLayersMessage) {
  const struct {
    std::function<void(TOutputOptions&)> set;
    const char* message;
  } cases[] = {
      {[](auto& o) { o.ForceFormat = "nosuchformat"; }, "Unknown output format: nosuchformat"},
      {[](auto& o) { o.VideoTag = "XVI"; }, "video tag parameter must be 4 chars"},
      {[](auto& o) { o.PadTopBand = 3; }, "Top pad size must be a multiple of 2"},
      {[](auto& o) { o.ExtraOptions = "pass=3"; }, "pass number can be only 1 or 2"},
  };
  for (const auto& c : cases) {
    Fresh();
    c.set(out);
    EXPECT_EQ(RaisedBy([&] { ApplyOutputOptions(e, out); }), c.message);
  }
  Fresh();
  in.ForceFormat = "nosuchformat";
  EXPECT_EQ(RaisedBy([&] { ApplyInputOptions(e, in); }), "Unknown input format: nosuchformat");
}

TEST_F(RecordsTest, TypedFieldsOverrideExtraOptionsThatAreSetButNotDefaults) {
  // Here -1 marks a typed field as not set. In the first case the typed 120000 beats b=64000, and
  // the volume keeps its default of 256. In the second both are unset, so the extra lines stand.
  // In the third the typed volume of 300 applies and the bit rate stays at the codec default.
  const struct {
    const char* extra;
    int32_t videoBitrate, volume;
    int64_t wantBitrate;
    int32_t wantVolume;
  } cases[] = {
      {"b=64000", 120000, -1, 120000, 256},
      {"b=64000\nvol=100", -1, -1, 64000, 100},
      {"vol=100", -1, 300, -1, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    Fresh();
    // Read before applying, so a wantBitrate of -1 can be checked against the codec's own default.
    const int64_t defaultBitrate = CodecInt(kVideo, "b");
    out.ExtraOptions = c.extra;
    out.VideoBitrate = c.videoBitrate;
    out.Volume = c.volume;
    ApplyOutputOptions(e, out);
    EXPECT_EQ(CodecInt(kVideo, "b"), c.wantBitrate < 0 ? defaultBitrate : c.wantBitrate);
    EXPECT_EQ(e.Settings.AudioVolume, c.wantVolume);
  }
}

// "Auto" divides a faster input's rate down to the record's cap, evenly, so every output
// picture is one of the input's; a rate the extra options give wins.
TEST_F(RecordsTest, AutoRateIsTheInputsUpToTheRecordsCap) {
  const ScratchDir scratch("records");
  const std::string folder = scratch.path().string();
  // Builds a one-second 64x64 video at the given rate. A rate with a slash, such as 60000/1001, is
  // named fpsntsc.avi because a slash cannot appear in a file name.
  auto input = [&](const char* fps) {
    const std::string name = std::string("fps") + (std::strchr(fps, '/') ? "ntsc" : fps) + ".avi";
    const std::string command = std::string(VELMORA_MAKE_FIXTURES) + " " + folder + " video_only.avi --duration 1 "
                                "--size 64x64 --fps " + fps + " >/dev/null && mv " + folder + "/video_only.avi " +
                                folder + "/" + name;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return folder + "/" + name;
  };
  // Worked cases: 120 capped at 30 divides by 4 to 30. 50 capped at 60 stays 50. 50 capped at 30
  // divides by 2 to 25. 60000/1001 is just under 60 and stays exact. An r=24 line overrides the
  // automatic rate.
  const struct {
    const char* fps;
    int32_t cap;
    const char* extra;
    Rational expected;
  } cases[] = {
      {"120", 30, "", {30, 1}},          {"120", 60, "", {60, 1}},   {"50", 60, "", {50, 1}},
      {"50", 30, "", {25, 1}},           {"60000/1001", 60, "", {60000, 1001}},
      {"120", 60, "r=24", {24, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fps) + " at most " + std::to_string(c.cap) + " " + c.extra);
    Fresh();
    ASSERT_TRUE(e.OpenInputFile(input(c.fps))) << e.LastError;
    out.MaxAutoFrameRate = c.cap;
    out.ExtraOptions = c.extra;
    ApplyOutputOptions(e, out);
    EXPECT_EQ(e.Settings.FrameRate, c.expected);
  }
  Fresh();
}

// ResolvedOptions sees the output as the input settled it (the picture fitted in its
// box, the rate, the asked bit rate, the sound) and its lines yield to the extra options.
TEST_F(RecordsTest, ResolvedOptionsSeeTheSettledOutputAndYieldToExtraOptions) {
  // With FitMode::Inside the 320x240 input already fits the 1280x720 box. The callback therefore
  // sees 320x240, the input's 25 fps and 44.1 kHz, and the record's bit rate and single channel.
  ASSERT_TRUE(e.OpenInputFile(Fixture("mpeg4_mp3.avi"))) << e.LastError;  // 320x240, 25 fps, stereo 44.1 kHz
  std::optional<TResolvedOutput> seen;
  out.FrameSizeText = "1280x720";
  out.Fit = FitMode::Inside;
  out.VideoBitrate = 500000;
  out.Channels = 1;
  out.ExtraOptions = "bufsize=999000";
  // The callback's returned lines are applied as options: g=77 takes effect, but its bufsize loses
  // to the bufsize=999000 the record's ExtraOptions already named.
  out.ResolvedOptions = [&](const TResolvedOutput& r) {
    seen = r;
    return std::string("g=77\nbufsize=1234000\n");
  };
  ApplyOutputOptions(e, out);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Width, 320);
  EXPECT_EQ(seen->Height, 240);
  EXPECT_DOUBLE_EQ(seen->FrameRate, 25.0);
  EXPECT_EQ(seen->VideoBitrate, 500000);
  EXPECT_EQ(seen->Channels, 1);
  EXPECT_EQ(seen->SampleRate, 44100);
  EXPECT_EQ(CodecInt(kVideo, "g"), 77);
  EXPECT_EQ(CodecInt(kVideo, "bufsize"), 999000) << "the user's own value stays";

  // An audio rate alone asks for no video rate.
  Fresh();
  ASSERT_TRUE(e.OpenInputFile(Fixture("mpeg4_mp3.avi"))) << e.LastError;
  out.AudioBitrate = 64000;
  out.ResolvedOptions = [&](const TResolvedOutput& r) {
    seen = r;
    return std::string();
  };
  ApplyOutputOptions(e, out);
  ASSERT_TRUE(seen);
  // A record asking only for an audio bit rate reports the video bit rate as -1, meaning none
  // asked.
  EXPECT_EQ(seen->VideoBitrate, -1);
}

// Fields a record always writes (they have no "not set" value) are only defaults for
// what the extra options name.
TEST_F(RecordsTest, ExtraOptionsWinOverFieldsThatAreAlwaysWritten) {
  // AudioLang, CopyTimestamps and the sync fields always carry a value. A bare "copyts" line turns
  // timestamp copying on even though the record says false.
  Fresh();
  out.ExtraOptions = "alang=fra\nslang=deu\nasync=1\nvsync=2\ncopyts\npadcolor=255";
  out.AudioLang = "eng";
  out.CopyTimestamps = false;
  ApplyOutputOptions(e, out);
  EXPECT_EQ(e.Settings.AudioLanguage, "fra");
  EXPECT_EQ(e.Settings.SubtitleLanguage, "deu");
  EXPECT_EQ(e.Settings.AudioSyncMethod, 1);
  EXPECT_EQ(e.Settings.VideoSyncMethod, 2);
  EXPECT_TRUE(e.Settings.CopyTs);
  // Without them the record's values stand.
  Fresh();
  out.AudioLang = "eng";
  ApplyOutputOptions(e, out);
  EXPECT_EQ(e.Settings.AudioLanguage, "eng");
  EXPECT_FALSE(e.Settings.CopyTs);
  // Without an async line the sync method is the record's own AudioSync value.
  EXPECT_EQ(e.Settings.AudioSyncMethod, out.AudioSync);
}

TEST_F(RecordsTest, ExtraOptionLinesAreSplitOnceAndNotTrimmed) {
  // Lines split on both \r and \n, and blank or whitespace-only lines are skipped. Values keep
  // their spaces: "title=a=b " stays "a=b " and "album= x" stays " x". A bare "an" disables audio,
  // and "comment=" sets an empty comment.
  ApplyExtraOptions(e, " \t\r\nb=64000\r\nan\rtitle=a=b \ncomment=\r\n\r\nalbum= x\n\t ");
  EXPECT_EQ(CodecInt(kVideo, "b"), 64000);
  EXPECT_EQ(e.Settings.AudioDisable, 1);     // a line without "=" has an empty value
  EXPECT_EQ(e.Settings.Title, "a=b ");       // only the first "=" splits
  EXPECT_EQ(e.Settings.Album, " x");
  EXPECT_EQ(e.Settings.Comment, "");
}

TEST_F(RecordsTest, InputFieldsComeAfterTheirExtraOptions) {
  // Typed fields apply after the extra lines, so a set typed field wins. An empty format and -1
  // numbers count as unset. "matroska" resolves to the format named "matroska,webm". ss=5 gives
  // 5000000 microseconds, but a typed 1500 ms gives 1500000. 3000000 ms is 3000000000
  // microseconds, beyond 32 bits.
  const struct {
    const char* extra;
    const char* format;
    int32_t startMs, program;
    const char* wantFormat;
    int64_t wantStart;
    int32_t wantProgram;
  } cases[] = {
      {"", "matroska", 1500, 5, "matroska,webm", 1500000, 5},
      {"ss=5", "", 1500, 0, nullptr, 1500000, 0},
      {"ss=5\nprogramid=9", "", 0, -1, nullptr, 5000000, 9},
      {"", "", -1, -1, nullptr, 0, 0},
      // Large offsets must not wrap in 32 bits.
      {"", "", 3000000, -1, nullptr, 3000000000LL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    Fresh();
    in.ExtraOptions = c.extra;
    in.ForceFormat = c.format;
    in.StartOffset = c.startMs;
    in.ProgramNo = c.program;
    ApplyInputOptions(e, in);
    if (c.wantFormat)
      EXPECT_STREQ(e.Settings.InputFormat ? e.Settings.InputFormat->name : "", c.wantFormat);
    else
      EXPECT_EQ(e.Settings.InputFormat, nullptr);
    EXPECT_EQ(e.Settings.StartTime, c.wantStart);
    EXPECT_EQ(e.Settings.ProgramId, c.wantProgram);
  }
}

TEST_F(RecordsTest, PgmYuvIsReadAsImage2WithANote) {
  std::vector<std::string> log;
  // Forcing pgmyuv on either the input or the output record selects image2, sets the compatibility
  // flag and logs exactly one level-1 note.
  for (bool input : {true, false}) {
    Fresh();
    log.clear();
    e.LogCallback = [&](TCustomFFmpeg&, int level, const std::string& text) {
      log.push_back(std::to_string(level) + ":" + text);
    };
    if (input) {
      in.ForceFormat = "pgmyuv";
      ApplyInputOptions(e, in);
      EXPECT_STREQ(e.Settings.InputFormat->name, "image2");
    } else {
      out.ForceFormat = "pgmyuv";
      ApplyOutputOptions(e, out);
      EXPECT_STREQ(e.Settings.OutputFormat->name, "image2");
    }
    EXPECT_EQ(e.Settings.PgmYuvCompatibility, 1);
    EXPECT_EQ(log, std::vector<std::string>{"1:pgmyuv format is deprecated, use image2"});
  }
}

TEST_F(RecordsTest, HookRangesFromTextKeepOnlyOrderedItems) {
  const struct {
    const char* text;
    Ranges ranges;
  } cases[] = {
      {"1000-2000, 500 - 800,x-100,300-200", {{1000000, 2000000}, {500000, 800000}, {-1000, 100000}}},
      {"", {}},
      {" \t ", {}},
      {"5", {}},                   // no end
      {"1-2-3", {}},               // "2-3" is no number
      {",,7-7,", {{7000, 7000}}},  // empty items drop out
      {"-5", {{-1000, 5000}}},     // the first "-" separates: no start
      {"+1-+2", {{1000, 2000}}},
      {"9223372036854775-9223372036854776", {}},  // too large for microseconds
  };
  for (const auto& c : cases) EXPECT_EQ(HookRangesFromText(c.text), c.ranges) << c.text;
}

TEST_F(RecordsTest, HookRangesReachTheEngineOnlyWithoutHookEvents) {
  out.HookRangesText = "1000-2000, 500 - 800,x-100,300-200";
  ApplyOutputOptions(e, out);
  // The engine receives the ranges sorted by start (-1000, 500000, 1000000), with its range index
  // reset to 0.
  EXPECT_EQ(e.HookRanges, (Ranges{{-1000, 100000}, {500000, 800000}, {1000000, 2000000}}));
  EXPECT_EQ(e.HookRangeIndex, 0);

  // With either hook event switch on, the record's range text is ignored and the ranges already
  // set stay.
  for (int flag = 0; flag < 2; ++flag) {
    Fresh();
    e.SetHookRanges({{1, 2}});
    out.HookRangesText = "5-6";
    (flag ? out.BeforeHookOn : out.CustomHookOn) = true;
    ApplyOutputOptions(e, out);
    EXPECT_EQ(e.HookRanges, (Ranges{{1, 2}}));
  }
}

// Sets TZ for one test and puts the previous zone back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The old value is copied into a string, since the pointer getenv returns may not survive the
    // setenv that follows.
    if (const char* old = getenv("TZ")) saved = old;
    setenv("TZ", zone, 1);
    // tzset makes the C time functions pick up the new TZ at once.
    tzset();
  }
  ~ScopedZone() {
    // A zone that was unset before is unset again, not set to an empty value.
    if (saved)
      setenv("TZ", saved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved;
};

TEST_F(RecordsTest, LocalTimeUsesTheStandardBiasOnly) {
  const struct {
    // A whole unit of local time is a day: 25569.5 lies 43200 seconds after 25569.0. 3/256 of a
    // day is 1012.5 seconds, and it rounds to 1012. EST5EDT adds its 5-hour standard offset, 18000
    // seconds. The CET cases subtract only 3600 even in summer.
    const char* zone;
    double local;
    int64_t unix;
  } cases[] = {
      {"UTC0", 25569.0, 0},
      {"UTC0", 25569.5, 43200},
      {"UTC0", 25569.0 + 3.0 / 256, 1012},  // 1012.5: halves go to the even neighbour
      {"UTC0", 25569.0 - 3.0 / 256, -1012},
      {"EST5EDT", 25569.0, 18000},
      // Summer in Central Europe: still one hour, daylight saving is not applied.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 45122.5, 1689418800},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 45000.0, 1678834800},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(LocalToUnixTime(c.local), c.unix) << c.zone << " " << c.local;
  }
}

TEST_F(RecordsTest, RecordTimeStampsOnlyWhenNotNegative) {
  ScopedZone zone("UTC0");
  const struct {
    double recordTime;
    int64_t stamp;
  } cases[] = {{-1.0, 0}, {-0.5, 0}, {45122.5, 1689422400}};
  for (const auto& c : cases) {
    Fresh();
    out.RecordTime = c.recordTime;
    ApplyOutputOptions(e, out);
    EXPECT_EQ(e.Settings.RecTimestamp, c.stamp) << c.recordTime;
  }
}

}  // namespace
}  // namespace velmora::test
