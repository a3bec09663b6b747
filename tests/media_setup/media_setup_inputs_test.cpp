// Opening inputs: what an input writes back into the settings, the settings it uses
// up, start positions and time stamp offsets, decoder names, and refused inputs.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/media_setup/media_setup_fixture.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Every picture and sound value set here differs from the fixture's, so each expectation can pass
// only if the open replaced the earlier option with the input's own value; for the aspect, 320 /
// 240 gives 1.333, not the 1.778 of 16:9.
TEST_F(MediaSetup, InputOverwritesPictureAndSoundSettingsGivenBeforeIt) {
  Set("s", "640x480");
  Set("aspect", "16:9");
  Set("pix_fmt", "yuv422p");
  Set("r", "30");
  Set("ac", "1");
  Set("ar", "22050");
  Set("sample_fmt", "s16");
  OpenInput("mpeg4_mp3.avi");
  const EngineSettings& s = e.Settings;
  EXPECT_EQ(s.FrameWidth, 320);
  EXPECT_EQ(s.FrameHeight, 240);
  EXPECT_FLOAT_EQ(s.FrameAspectRatio, 4.0f / 3.0f);  // no sample aspect: width / height
  EXPECT_EQ(s.FramePixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(s.FrameRate, (Rational{25, 1}));
  EXPECT_EQ(s.AudioChannels, 2);
  EXPECT_EQ(s.AudioSampleRate, 44100);
  EXPECT_EQ(s.AudioSampleFmt, AV_SAMPLE_FMT_FLTP);  // what the mp3 decoder delivers
  EXPECT_EQ(s.InputFileCount, 1);
}

// TotalOutputDuration is kept in milliseconds, and each input open can raise it but never lower
// it. With two inputs, the result is the same in either order. A "t" of 60 s set first gives
// 60000, and the 2 s inputs leave it there.
TEST_F(MediaSetup, TotalOutputDurationOnlyGrows) {
  struct Case {
    const char* duration;  // "t" before the inputs, or none
    std::vector<const char*> inputs;
    // The bounds form a band rather than one value because the durations come from the fixture
    // files themselves.
    int low, high;  // expected milliseconds
  };
  const Case cases[] = {
      {nullptr, {"mpeg4_mp3.avi"}, 1990, 2100},
      {nullptr, {"mpeg4_mp3.avi", "video_only.avi"}, 2001, 2100},  // the longer one stays
      {nullptr, {"video_only.avi", "mpeg4_mp3.avi"}, 2001, 2100},
      {"60", {"mpeg4_mp3.avi"}, 60000, 60000},  // shorter inputs keep "t"
  };
  for (const Case& c : cases) {
    // Without a reset, the total from one case would carry into the next, and since it only grows,
    // later cases could never come out lower.
    e.ResetSettings();
    if (c.duration) Set("t", c.duration);
    for (const char* input : c.inputs) OpenInput(input);
    EXPECT_GE(e.Settings.TotalOutputDuration, c.low) << c.inputs.front();
    EXPECT_LE(e.Settings.TotalOutputDuration, c.high) << c.inputs.front();
  }
}

// The forced format, codec names, rate emulation and video channel apply to one input only and are
// cleared by OpenInputFile, whether it succeeds or not. The start position of 0.2 s is held as
// 200000 microseconds and is kept after a failure, because no seek happened.
TEST_F(MediaSetup, PerInputSettingsAreConsumedWhetherTheOpenSucceedsOrNot) {
  for (bool succeeds : {true, false}) {
    e.ResetSettings();
    Set("f", "avi");
    Set("vcodec", "mpeg4");
    Set("acodec", "mp3");
    Set("scodec", "subrip");
    Set("re");
    Set("vc", "3");
    Set("ss", "0.2");
    // "missing.avi" is never created in the scratch folder, so the open fails on a path that does
    // not exist.
    std::string name = succeeds ? Fixture("mpeg4_mp3.avi") : Path("missing.avi");
    EXPECT_EQ(e.OpenInputFile(name), succeeds) << e.LastError;
    const EngineSettings& s = e.Settings;
    // Both format fields are checked, so "f" must leave neither of them set after the open.
    EXPECT_EQ(s.InputFormat, nullptr);
    EXPECT_EQ(s.OutputFormat, nullptr);
    EXPECT_EQ(s.VideoCodecName, "");
    EXPECT_EQ(s.AudioCodecName, "");
    EXPECT_EQ(s.SubtitleCodecName, "");
    EXPECT_EQ(s.RateEmu, 0);
    EXPECT_EQ(s.VideoChannel, 0);
    // The start position is used up only by a seek.
    EXPECT_EQ(s.StartTime, succeeds ? 0 : 200000);
    // On success, "re" has moved into the first input's entry; a failed open leaves no entry to
    // look at.
    if (succeeds) {
      EXPECT_TRUE(s.InputFiles[0].RateEmu);
    }
  }
}

// The input offset, in microseconds, is itsoffset minus ss minus the file's own start time. For
// example, ss 0.5 with itsoffset 2 gives 2000000 − 500000 − start_time. After every open,
// StartTime is back at 0 because the seek used it up.
TEST_F(MediaSetup, StartPositionAndOffsetsGiveTheInputTimestampOffset) {
  struct Case {
    const char* fixture;
    const char* ss;
    const char* itsoffset;
    bool copyts;
    int64_t offsetWithoutOwnStart;  // the file's own start time is subtracted as well
  };
  const Case cases[] = {
      {"mpeg4_mp3.avi", "0.5", nullptr, false, -500000},
      {"mpeg2_mp2.mpg", nullptr, nullptr, false, 0},
      {"mpeg2_mp2.mpg", "0.5", nullptr, false, -500000},
      {"mpeg2_mp2.mpg", "0.5", "2", false, 2000000 - 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " ss " + (c.ss ? c.ss : "-"));
    e.ResetSettings();
    if (c.ss) Set("ss", c.ss);
    if (c.itsoffset) Set("itsoffset", c.itsoffset);
    OpenInput(c.fixture);
    const AVFormatContext* ic = e.Settings.InputFiles[0].Context;
    ASSERT_NE(ic, nullptr);
    // A container with no start time reports NoPts. Counting that as 0 makes the avi case come to
    // −500000 on its own.
    int64_t ownStart = ic->start_time == NoPts ? 0 : ic->start_time;
    EXPECT_EQ(e.Settings.InputFileTsOffset[0], c.offsetWithoutOwnStart - ownStart);
    EXPECT_EQ(e.Settings.StartTime, 0);
  }
  // The MPEG-PS fixture must start late, or the cases above prove nothing.
  EXPECT_GT(e.Settings.InputFiles[0].Context->start_time, 0);

  // With copyts, neither ss nor the file's start time is subtracted, so only the 2 s itsoffset
  // remains.
  e.ResetSettings();
  Set("ss", "0.5");
  Set("itsoffset", "2");
  Set("copyts");
  OpenInput("mpeg2_mp2.mpg");
  EXPECT_EQ(e.Settings.InputFileTsOffset[0], 2000000);
}

// The first packet read after the open must lie past 0.4 s, which shows the open seeks the input
// rather than only storing the position.
TEST_F(MediaSetup, StartPositionSeeksTheInput) {
  Set("ss", "1.5");
  OpenInput("mpeg4_mp3.avi");
  AVFormatContext* ic = e.Settings.InputFiles[0].Context;
  AVPacket* pkt = lav::av_packet_alloc();
  ASSERT_GE(lav::av_read_frame(ic, pkt), 0);
  AVRational tb = ic->streams[pkt->stream_index]->time_base;
  // The dts is used, or the pts when the dts is missing, scaled by the stream's time base. A dts
  // of 30 in a 1/25 time base, for example, gives 1.2 s.
  double seconds = static_cast<double>(pkt->dts == NoPts ? pkt->pts : pkt->dts) * tb.num / tb.den;
  lav::av_packet_free(&pkt);
  // Key frames every 0.48 s: a backward seek to 1.5 s lands well past the start.
  EXPECT_GT(seconds, 0.4);
}

// The callback collects every log line across both opens. The avi fixture must produce no "Seems
// stream" line at all. For the mpg fixture, the codec rate of 50 and the container rate of 25 give
// exactly the quoted line, with two decimals and then the fraction.
TEST_F(MediaSetup, DifferingCodecRateIsLoggedOnlyForStreamsWhereItDiffers) {
  std::vector<std::string> lines;
  e.LogCallback = [&](TCustomFFmpeg&, int, const std::string& text) { lines.push_back(text); };
  OpenInput("mpeg4_mp3.avi");
  for (const auto& line : lines) EXPECT_EQ(line.find("Seems stream"), std::string::npos) << line;
  OpenInput("mpeg2_mp2.mpg");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Seems stream 0 codec frame rate differs from container frame rate: "
                      "50.00 (50/1) -> 25.00 (25/1)"),
            lines.end());
}

// A decoder name is rejected either when no codec has that name or when the codec is of another
// kind than the option, such as mp3 given for video. A refused open leaves the count at 0 and slot
// 0 empty.
TEST_F(MediaSetup, CodecNamesOfAnInputAreCheckedByKind) {
  struct Case {
    const char* option;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"vcodec", "x", "Unknown decoder 'x'"},
      {"vcodec", "mp3", "Invalid decoder type 'mp3'"},
      {"acodec", "mpeg4", "Invalid decoder type 'mpeg4'"},
      {"acodec", "nosuchcodec", "Unknown decoder 'nosuchcodec'"},
      {"scodec", "mp2", "Invalid decoder type 'mp2'"},
  };
  for (const Case& c : cases) {
    e.ResetSettings();
    Set(c.option, c.value);
    EXPECT_FALSE(e.OpenInputFile(Fixture("mpeg4_mp3.avi")));
    EXPECT_EQ(e.LastError, c.error);
    EXPECT_EQ(e.Settings.InputFileCount, 0);
    EXPECT_EQ(e.Settings.InputFiles[0].Context, nullptr);
    // A retry without the name works: the name was consumed.
    EXPECT_TRUE(e.OpenInputFile(Fixture("mpeg4_mp3.avi"))) << e.LastError;
  }
}

// FindCodec returns whether the lookup succeeded and writes the codec id, or NONE, into its last
// argument. A null name succeeds with NONE. The id starts as PROBE so that each case shows it was
// written, and the error text says "encoder" or "decoder" according to the encoding flag.
TEST_F(MediaSetup, FindCodecLooksUpEncodersOrDecodersOfOneKind) {
  struct Case {
    const char* name;
    AVMediaType type;
    bool encoding;
    bool found;
    AVCodecID id;
    const char* error;
  };
  const Case cases[] = {
      {nullptr, AVMEDIA_TYPE_VIDEO, true, true, AV_CODEC_ID_NONE, ""},
      {"mpeg4", AVMEDIA_TYPE_VIDEO, true, true, AV_CODEC_ID_MPEG4, ""},
      {"mp2", AVMEDIA_TYPE_AUDIO, false, true, AV_CODEC_ID_MP2, ""},
      {"mp2", AVMEDIA_TYPE_VIDEO, true, false, AV_CODEC_ID_NONE, "Invalid encoder type 'mp2'"},
      {"x", AVMEDIA_TYPE_VIDEO, true, false, AV_CODEC_ID_NONE, "Unknown encoder 'x'"},
  };
  for (const Case& c : cases) {
    // A successful lookup leaves LastError untouched, so it is cleared before each case for the
    // empty expectation to mean anything.
    e.LastError.clear();
    AVCodecID id = AV_CODEC_ID_PROBE;
    EXPECT_EQ(e.FindCodec(c.name, c.type, c.encoding, id), c.found) << (c.name ? c.name : "nil");
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(e.LastError, c.error);
  }
}

// Each kind of unreadable input gets its own message after its path. The cut file is the first
// 5000 bytes of a valid avi. The tags file is accepted by a demuxer but has no stream, and it is
// still reported as an unknown format.
TEST_F(MediaSetup, UnreadableInputsFailWithTheirReasonAndLeaveTheTableAlone) {
  std::string text = Path("notes.mpg"), empty = Path("empty.avi"), noise = Path("noise.bin");
  std::string meta = Path("tags.txt"), cut = Path("cut.avi"), folder = Path("folder.avi");
  WriteAll(text, "These are my holiday notes, not a film.\n");
  WriteAll(empty, "");
  // A fixed seed makes the noise file hold the same bytes on every run.
  std::mt19937 random(2);
  std::string bytes(8192, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xff);
  WriteAll(noise, bytes);
  WriteAll(meta, ";FFMETADATA1\ntitle=accepted by a demuxer, but no stream\n");
  WriteAll(cut, ReadAll(Fixture("mpeg4_mp3.avi")).substr(0, 5000));
  fs::create_directory(folder);

  struct Case {
    std::string name;
    std::string error;
  };
  std::vector<Case> cases = {
      {Path("missing.avi"), Path("missing.avi") + ": no such file or directory"},
      {empty, empty + ": the file is empty"},
      {noise, noise + ": Unknown format"},
      {text, text + ": Unknown format"},
      {meta, meta + ": Unknown format"},
      {cut, cut + ": Unknown format"},
      {folder, folder + ": it is a folder, not a file"},
      {"/dev/null", "/dev/null: it is a device, not a regular file"},
  };
  if (geteuid() != 0) {  // root reads files of any mode
    std::string locked = Path("locked.avi");
    fs::copy_file(Fixture("mpeg4_mp3.avi"), locked);
    // Mode 0 removes every permission bit, so the open fails with the system's permission text.
    chmod(locked.c_str(), 0);
    cases.push_back({locked, locked + ": Permission denied"});
  }
  // One valid input is opened first, so every failure below must keep the count at 1 and leave
  // slot 1 empty.
  OpenInput("video_only.avi");
  for (const Case& c : cases) {
    EXPECT_FALSE(e.OpenInputFile(c.name)) << c.name;
    EXPECT_EQ(e.LastError, c.error);
    EXPECT_EQ(e.Settings.InputFileCount, 1);
    EXPECT_EQ(e.Settings.InputFiles[1].Context, nullptr);
  }
}

}  // namespace
}  // namespace velmora::test
