// Opening inputs and creating outputs: what an input writes back into the settings,
// refused inputs, output streams per container, preset outputs, the temporary-file
// protocol of outputs and the refusals that protect inputs and existing files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/custom_ffmpeg.h"
#include "engine/output_paths.h"
#include "medialib/functions.h"
#include "support/media_environment.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Looks up the first entry whose key matches and returns its value, or the marker "<unset>", so a
// test can tell a missing key from one that holds an empty value.
std::string Meta(AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* entry = lav::av_dict_get(dict, key, nullptr, 0);
  return entry ? entry->value : "<unset>";
}

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string,
// because the unopened buffer supplies no characters.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream truncates the file, writes the bytes and is flushed and closed at the end
// of this statement, so a following read sees the whole content.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Wraps a string in single quotes so an empty description still shows up in a failure message.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Each test gets a fresh engine, its own scratch directory under /tmp and quiet library logging;
// the destructor undoes all three.
class MediaSetup : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX of the array in place, which is why the pattern is a
  // writable char array and not a string literal.
  MediaSetup() {
    e.ResetSettings();
    lav::av_log_set_level(AV_LOG_QUIET);  // format dumps are not what is tested
    char pattern[] = "/tmp/velmora-media-XXXXXX";
    dir = mkdtemp(pattern) ? pattern : "";
  }
  // The engine is released before the directory is removed, so its handles and any temporary
  // outputs are gone first; the error_code overload keeps the destructor from throwing when the
  // directory is missing.
  ~MediaSetup() override {
    e.ReleaseAll();
    lav::av_log_set_level(savedLevel);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // A null value is used for flag options such as "re", "an", "copyts" and "newvideo", and for "f"
  // to clear a forced format.
  void Set(const char* name, const char* value = nullptr) { e.SetOption(name, value); }
  // Runs the callable and returns the message of an FFMpegException, or "<no exception>" so
  // EXPECT_EQ shows plainly when nothing was thrown; exceptions of other types still propagate.
  std::string Raised(const std::function<void()>& f) {
    try {
      f();
    } catch (const FFMpegException& x) {
      return x.what();
    }
    return "<no exception>";
  }
  // Every file a test creates or names lives inside the scratch directory, which the destructor
  // removes.
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // A failing ASSERT in a void helper only returns from the helper, not from the test, so the
  // calling test goes on and its later checks report the follow-on failures.
  void OpenInput(const std::string& fixture) {
    ASSERT_TRUE(e.OpenInputFile(Fixture(fixture))) << e.LastError;
  }
  void OpenOutput(const std::string& name) {
    ASSERT_TRUE(e.OpenOutputFile(Path(name))) << e.LastError;
  }
  // Names are sorted so comparisons do not depend on directory order; directory_iterator also
  // lists dot files, which is how hidden temporary outputs would show up here.
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Unchecked index into the engine's output table; the tests only ask for slots they have just
  // filled.
  OutputFile& Out(int i = 0) { return e.Settings.OutputFiles[i]; }
  // Media types of an output's streams, in order: "v", "a", "s".
  std::string Kinds(int i = 0) {
    std::string kinds;
    // Every stream is classified through its Encoder context, which stream copies have as well.
    for (const auto& st : Out(i).Streams)
      kinds += st.Encoder->codec_type == AVMEDIA_TYPE_VIDEO   ? "v"
               : st.Encoder->codec_type == AVMEDIA_TYPE_AUDIO ? "a"
               : st.Encoder->codec_type == AVMEDIA_TYPE_SUBTITLE ? "s"
                                                                  : "?";
    return kinds;
  }
  // Returns the first stream of the given type in an output, or records a non-fatal failure and
  // returns null, so callers check the pointer before using it.
  const OutputStreamSetup* Stream(AVMediaType type, int file = 0) {
    for (const auto& st : Out(file).Streams)
      if (st.Encoder->codec_type == type) return &st;
    ADD_FAILURE() << "no stream of type " << type;
    return nullptr;
  }

  // Member initialisers run before the constructor body, so this captures the level in force
  // before the constructor silences logging, and the destructor restores it.
  int savedLevel = lav::av_log_get_level();
  TCustomFFmpeg e;
  std::string dir;
};

// --- inputs ---------------------------------------------------------------------

TEST_F(MediaSetup, InputOverwritesPictureAndSoundSettingsGivenBeforeIt) {
  // All these picture and sound options are given before the input; the checks below show the
  // input's own properties replacing every one of them.
  Set("s", "640x480");
  Set("aspect", "16:9");
  Set("pix_fmt", "yuv422p");
  Set("r", "30");
  Set("ac", "1");
  Set("ar", "22050");
  Set("sample_fmt", "s16");
  OpenInput("mpeg4_mp3.avi");
  const EngineSettings& s = e.Settings;
  // The fixture's picture is 320x240 at 25 frames per second, with stereo sound at 44100 Hz.
  EXPECT_EQ(s.FrameWidth, 320);
  EXPECT_EQ(s.FrameHeight, 240);
  EXPECT_FLOAT_EQ(s.FrameAspectRatio, 4.0f / 3.0f);  // no sample aspect: width / height
  EXPECT_EQ(s.FramePixFmt, AV_PIX_FMT_YUV420P);
  // The rate is compared as an exact fraction, 25/1, not as a float.
  EXPECT_EQ(s.FrameRate, (Rational{25, 1}));
  EXPECT_EQ(s.AudioChannels, 2);
  EXPECT_EQ(s.AudioSampleRate, 44100);
  EXPECT_EQ(s.AudioSampleFmt, AV_SAMPLE_FMT_FLTP);  // what the mp3 decoder delivers
  // A successful open counts the input.
  EXPECT_EQ(s.InputFileCount, 1);
}

TEST_F(MediaSetup, TotalOutputDurationOnlyGrows) {
  // Each case opens its inputs in order after an optional "t" and checks the resulting total in
  // milliseconds within a range, since container durations are not exact.
  struct Case {
    const char* duration;  // "t" before the inputs, or none
    std::vector<const char*> inputs;
    int low, high;  // expected milliseconds
  };
  // With two inputs the total must land above 2000 ms in either order, so it is the longer
  // duration that stays whichever file comes first; with "t" 60 the total is exactly 60000 ms
  // because the shorter input does not lower it.
  const Case cases[] = {
      {nullptr, {"mpeg4_mp3.avi"}, 1990, 2100},
      {nullptr, {"mpeg4_mp3.avi", "video_only.avi"}, 2001, 2100},  // the longer one stays
      {nullptr, {"video_only.avi", "mpeg4_mp3.avi"}, 2001, 2100},
      {"60", {"mpeg4_mp3.avi"}, 60000, 60000},  // shorter inputs keep "t"
  };
  for (const Case& c : cases) {
    e.ResetSettings();
    if (c.duration) Set("t", c.duration);
    for (const char* input : c.inputs) OpenInput(input);
    // The first input's name is printed to tell the cases apart in a failure.
    EXPECT_GE(e.Settings.TotalOutputDuration, c.low) << c.inputs.front();
    EXPECT_LE(e.Settings.TotalOutputDuration, c.high) << c.inputs.front();
  }
}

// The same per-input options are set before a successful and before a failing open; in both cases
// they must all be cleared afterwards.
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
    // The missing file is a name inside the empty scratch directory, so the open fails for lack of
    // a file.
    std::string name = succeeds ? Fixture("mpeg4_mp3.avi") : Path("missing.avi");
    EXPECT_EQ(e.OpenInputFile(name), succeeds) << e.LastError;
    const EngineSettings& s = e.Settings;
    // Format, codec names, "re" and "vc" are reset even when the open fails, so a stale value
    // never leaks into the next input or output.
    EXPECT_EQ(s.InputFormat, nullptr);
    EXPECT_EQ(s.OutputFormat, nullptr);
    EXPECT_EQ(s.VideoCodecName, "");
    EXPECT_EQ(s.AudioCodecName, "");
    EXPECT_EQ(s.SubtitleCodecName, "");
    EXPECT_EQ(s.RateEmu, 0);
    EXPECT_EQ(s.VideoChannel, 0);
    // The start position is used up only by a seek.
    EXPECT_EQ(s.StartTime, succeeds ? 0 : 200000);
    if (succeeds) {
      // The "re" flag moves from the settings onto the opened input's own entry.
      EXPECT_TRUE(s.InputFiles[0].RateEmu);
    }
  }
}

TEST_F(MediaSetup, StartPositionAndOffsetsGiveTheInputTimestampOffset) {
  struct Case {
    const char* fixture;
    const char* ss;
    const char* itsoffset;
    bool copyts;
    // The expected offset before the file's own start time is subtracted: itsoffset minus ss, both
    // in microseconds.
    int64_t offsetWithoutOwnStart;  // the file's own start time is subtracted as well
  };
  // Worked values: "ss" 0.5 gives -500000; "ss" 0.5 with "itsoffset" 2 gives 2000000 - 500000 =
  // 1500000; the test then subtracts the container's start time.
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
    // A container without a start time contributes nothing to the offset.
    int64_t ownStart = ic->start_time == NoPts ? 0 : ic->start_time;
    EXPECT_EQ(e.Settings.InputFileTsOffset[0], c.offsetWithoutOwnStart - ownStart);
    // The seek consumed the start position in every case.
    EXPECT_EQ(e.Settings.StartTime, 0);
  }
  // The MPEG-PS fixture must start late, or the cases above prove nothing.
  EXPECT_GT(e.Settings.InputFiles[0].Context->start_time, 0);

  // With "copyts" the offset is the "itsoffset" alone: neither "ss" nor the file's own start time
  // is subtracted, so 2 s gives 2000000.
  e.ResetSettings();
  Set("ss", "0.5");
  Set("itsoffset", "2");
  Set("copyts");
  OpenInput("mpeg2_mp2.mpg");
  EXPECT_EQ(e.Settings.InputFileTsOffset[0], 2000000);
}

TEST_F(MediaSetup, StartPositionSeeksTheInput) {
  // The start position is given in seconds before the input is opened.
  Set("ss", "1.5");
  OpenInput("mpeg4_mp3.avi");
  AVFormatContext* ic = e.Settings.InputFiles[0].Context;
  AVPacket* pkt = lav::av_packet_alloc();
  ASSERT_GE(lav::av_read_frame(ic, pkt), 0);
  AVRational tb = ic->streams[pkt->stream_index]->time_base;
  // The packet time comes from its dts, or its pts when dts is missing, converted to seconds with
  // the stream's time base.
  double seconds = static_cast<double>(pkt->dts == NoPts ? pkt->pts : pkt->dts) * tb.num / tb.den;
  lav::av_packet_free(&pkt);
  // Key frames every 0.48 s: a backward seek to 1.5 s lands well past the start.
  EXPECT_GT(seconds, 0.4);
}

TEST_F(MediaSetup, DifferingCodecRateIsLoggedOnlyForStreamsWhereItDiffers) {
  // The callback collects every logged line as text so the test can look for the rate warning.
  std::vector<std::string> lines;
  e.LogCallback = [&](TCustomFFmpeg&, int, const std::string& text) { lines.push_back(text); };
  OpenInput("mpeg4_mp3.avi");
  // The AVI fixture's codec and container rates agree, so none of its lines may carry the warning.
  for (const auto& line : lines) EXPECT_EQ(line.find("Seems stream"), std::string::npos) << line;
  OpenInput("mpeg2_mp2.mpg");
  // The MPEG-PS fixture's stream 0 differs, and the whole line must match exactly, including both
  // rates with two decimals and as fractions.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Seems stream 0 codec frame rate differs from container frame rate: "
                      "50.00 (50/1) -> 25.00 (25/1)"),
            lines.end());
}

TEST_F(MediaSetup, CodecNamesOfAnInputAreCheckedByKind) {
  // Each case gives one codec option before the input and the exact error the open must report.
  struct Case {
    const char* option;
    const char* value;
    const char* error;
  };
  // An unknown name and a name of the wrong media type give two different messages, and each
  // message quotes the name as given.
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
    // A refused input is not counted and its slot keeps no format context.
    EXPECT_EQ(e.Settings.InputFileCount, 0);
    EXPECT_EQ(e.Settings.InputFiles[0].Context, nullptr);
    // A retry without the name works: the name was consumed.
    EXPECT_TRUE(e.OpenInputFile(Fixture("mpeg4_mp3.avi"))) << e.LastError;
  }
}

TEST_F(MediaSetup, FindCodecLooksUpEncodersOrDecodersOfOneKind) {
  // Each case names a codec (or none), the wanted media type, whether an encoder is looked for,
  // and the expected result, id and error text.
  struct Case {
    const char* name;
    AVMediaType type;
    bool encoding;
    bool found;
    AVCodecID id;
    const char* error;
  };
  // A null name succeeds with AV_CODEC_ID_NONE and no error, so the default choice is left to the
  // caller.
  const Case cases[] = {
      {nullptr, AVMEDIA_TYPE_VIDEO, true, true, AV_CODEC_ID_NONE, ""},
      {"mpeg4", AVMEDIA_TYPE_VIDEO, true, true, AV_CODEC_ID_MPEG4, ""},
      {"mp2", AVMEDIA_TYPE_AUDIO, false, true, AV_CODEC_ID_MP2, ""},
      {"mp2", AVMEDIA_TYPE_VIDEO, true, false, AV_CODEC_ID_NONE, "Invalid encoder type 'mp2'"},
      {"x", AVMEDIA_TYPE_VIDEO, true, false, AV_CODEC_ID_NONE, "Unknown encoder 'x'"},
  };
  for (const Case& c : cases) {
    // LastError is cleared per case so an expected empty message proves the lookup itself wrote
    // nothing.
    e.LastError.clear();
    // The id starts as AV_CODEC_ID_PROBE so each case proves FindCodec overwrites it, with
    // AV_CODEC_ID_NONE on failure.
    AVCodecID id = AV_CODEC_ID_PROBE;
    EXPECT_EQ(e.FindCodec(c.name, c.type, c.encoding, id), c.found) << (c.name ? c.name : "nil");
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(e.LastError, c.error);
  }
}

TEST_F(MediaSetup, UnreadableInputsFailWithTheirReasonAndLeaveTheTableAlone) {
  // Builds one file for each way an input can be unreadable: plain text, an empty file, random
  // bytes, a metadata file, a truncated film and a folder.
  std::string text = Path("notes.mpg"), empty = Path("empty.avi"), noise = Path("noise.bin");
  std::string meta = Path("tags.txt"), cut = Path("cut.avi"), folder = Path("folder.avi");
  WriteAll(text, "These are my holiday notes, not a film.\n");
  WriteAll(empty, "");
  // A fixed seed makes the noise bytes the same on every run; each byte takes the low eight bits
  // of one draw.
  std::mt19937 random(2);
  std::string bytes(8192, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xff);
  WriteAll(noise, bytes);
  // This text is accepted by a demuxer but yields no stream, and must still be reported as an
  // unknown format.
  WriteAll(meta, ";FFMETADATA1\ntitle=accepted by a demuxer, but no stream\n");
  // The first 5000 bytes of a valid fixture make a cut film that cannot be read.
  WriteAll(cut, ReadAll(Fixture("mpeg4_mp3.avi")).substr(0, 5000));
  fs::create_directory(folder);

  struct Case {
    std::string name;
    std::string error;
  };
  // Each message starts with the name as given, followed by the reason; a missing file, an empty
  // file, a folder and a device each get their own wording.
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
    // Mode 0 removes all permission bits, so opening it fails for an ordinary user.
    chmod(locked.c_str(), 0);
    cases.push_back({locked, locked + ": Permission denied"});
  }
  // One valid input is opened first, so every refusal must keep the count at 1 and leave slot 1
  // without a context.
  OpenInput("video_only.avi");
  for (const Case& c : cases) {
    EXPECT_FALSE(e.OpenInputFile(c.name)) << c.name;
    EXPECT_EQ(e.LastError, c.error);
    EXPECT_EQ(e.Settings.InputFileCount, 1);
    EXPECT_EQ(e.Settings.InputFiles[1].Context, nullptr);
  }
}

// --- output streams ---------------------------------------------------------------

TEST_F(MediaSetup, ContainersGetTheirDefaultCodecsAndEncoderFormats) {
  struct Case {
    const char* name;
    AVCodecID video, audio;
    // The input's audio is fltp, so a format other than fltp in the table shows the encoder's own
    // format replacing it.
    AVSampleFormat sampleFormat;  // input gives fltp
    bool globalHeader;
  };
  // Only the 3GP, 3G2 and MP4 containers expect the global header flag on both encoders; AVI and
  // MPEG do not.
  const Case cases[] = {
      {"out.3gp", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB, AV_SAMPLE_FMT_S16, true},
      {"out.3g2", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB, AV_SAMPLE_FMT_S16, true},
      {"out.mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_SAMPLE_FMT_FLTP, true},
      {"out.avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, AV_SAMPLE_FMT_FLTP, false},
      {"out.mpg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, AV_SAMPLE_FMT_S16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.ResetSettings();
    OpenInput("mpeg4_mp3.avi");
    OpenOutput(c.name);
    // Inside a TEST body a failed ASSERT ends the whole test, so later cases would not run.
    ASSERT_EQ(Kinds(), "va");
    const AVCodecContext* v = Out().Streams[0].Encoder.get();
    const AVCodecContext* a = Out().Streams[1].Encoder.get();
    EXPECT_EQ(v->codec_id, c.video);
    ASSERT_NE(Out().Streams[0].Codec, nullptr);
    EXPECT_EQ(Out().Streams[0].Codec->id, c.video);
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 240);
    EXPECT_EQ(v->pix_fmt, AV_PIX_FMT_YUV420P);
    // The video time base is the inverse of the input's 25 frames per second, and the audio time
    // base is one sample at 44100 Hz.
    EXPECT_EQ(v->time_base.num, 1);
    EXPECT_EQ(v->time_base.den, 25);
    EXPECT_EQ(a->codec_id, c.audio);
    ASSERT_NE(Out().Streams[1].Codec, nullptr);
    EXPECT_EQ(a->sample_fmt, c.sampleFormat);
    EXPECT_EQ(a->sample_rate, 44100);
    EXPECT_EQ(a->time_base.num, 1);
    EXPECT_EQ(a->time_base.den, 44100);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_EQ((v->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, c.globalHeader);
    EXPECT_EQ((a->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, c.globalHeader);
    // Output stream indices follow the setup order, video first and audio second.
    EXPECT_EQ(Out().Streams[0].Stream->index, 0);
    EXPECT_EQ(Out().Streams[1].Stream->index, 1);
  }
}

TEST_F(MediaSetup, VideoTimeBaseFollowsTheRateOrTheEncodersNearestRate) {
  struct Case {
    // No input is opened in these cases, so the rate comes only from "r" or from the default.
    const char* rate;  // none: no input video and no "r"
    const char* name;
    AVRational timeBase;
  };
  // The time base is the inverse of the chosen rate: without "r" 25 fps; for H.263 the given 29
  // stays; for MPEG-1 the rate snaps to the encoder's nearest supported one, 29 to 30000/1001 and
  // 14 to 15.
  const Case cases[] = {
      {nullptr, "a.3gp", {1, 25}},
      {"29", "b.3gp", {1, 29}},             // H.263 lists no rates
      {"29", "c.mpg", {1001, 30000}},       // 29.97 is nearer than 30
      {"14", "d.mpg", {1, 15}},
      {"30000/1001", "e.mpg", {1001, 30000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.ResetSettings();
    if (c.rate) Set("r", c.rate);
    OpenOutput(c.name);
    const OutputStreamSetup* v = Stream(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Encoder->time_base.num, c.timeBase.num);
    EXPECT_EQ(v->Encoder->time_base.den, c.timeBase.den);
  }
}

TEST_F(MediaSetup, PadsEnlargeThePictureAndCorrectTheSampleAspect) {
  // Pad options are given after the input and before the output, so they apply to this output.
  OpenInput("mpeg4_mp3.avi");
  Set("padtop", "8");
  Set("padbottom", "8");
  Set("padleft", "16");
  Set("padright", "16");
  Set("pix_fmt", "yuv422p");  // not in mpeg4's list
  OpenOutput("out.avi");
  const OutputStreamSetup* v = Stream(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  // Padding adds 16 + 16 to the width and 8 + 8 to the height: 320 + 32 = 352, 240 + 16 = 256.
  EXPECT_EQ(v->Encoder->width, 352);
  EXPECT_EQ(v->Encoder->height, 256);
  // 4:3 shown on 352x256 needs pixels of 32/33.
  EXPECT_EQ(v->Encoder->sample_aspect_ratio.num, 32);
  EXPECT_EQ(v->Encoder->sample_aspect_ratio.den, 33);
  EXPECT_EQ(v->Stream->sample_aspect_ratio.num, 32);
  EXPECT_EQ(v->Stream->sample_aspect_ratio.den, 33);
  // The unsupported yuv422p is replaced by yuv420p.
  EXPECT_EQ(v->Encoder->pix_fmt, AV_PIX_FMT_YUV420P);
}

TEST_F(MediaSetup, TargetPresetsGiveTheirFormatCodecsAndPictures) {
  struct Case {
    const char* target;
    const char* format;
    AVCodecID video, audio;
    int width, height;
    AVPixelFormat pixFmt;
    AVRational timeBase;
    AVSampleFormat sampleFormat;
    int sampleRate;
    // A bit rate of -1 in the table means the case does not check it.
    int64_t bitRate;
  };
  // The table holds the expected format, codecs, picture size, pixel format, time base, sample
  // format, rate and video bit rate for each preset.
  const Case cases[] = {
      {"vcd", "vcd", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 352, 288, AV_PIX_FMT_YUV420P, {1, 25},
       AV_SAMPLE_FMT_S16, 44100, 1150000},
      {"svcd", "svcd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 480, 576, AV_PIX_FMT_YUV420P, {1, 25},
       AV_SAMPLE_FMT_S16, 44100, 2040000},
      {"dvd", "dvd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3, 720, 576, AV_PIX_FMT_YUV420P, {1, 25},
       AV_SAMPLE_FMT_FLTP, 48000, 6000000},
      {"dv", "dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, 720, 576, AV_PIX_FMT_YUV420P, {1, 25},
       AV_SAMPLE_FMT_S16, 48000, -1},
      {"ntsc-dv", "dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, 720, 480, AV_PIX_FMT_YUV411P,
       {1001, 30000}, AV_SAMPLE_FMT_S16, 48000, -1},
      {"dv50", "dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, 720, 576, AV_PIX_FMT_YUV422P, {1, 25},
       AV_SAMPLE_FMT_S16, 48000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    e.ResetSettings();
    OpenInput("mpeg4_mp3.avi");  // 25 frames per second: PAL where the norm is detected
    // The preset is set after the input, so the input's 25 fps can select the PAL variants.
    Set("target", c.target);
    // The .bin extension names no container, so the format must come from the preset.
    OpenOutput(std::string("out-") + c.target + ".bin");
    EXPECT_STREQ(Out().Context->oformat->name, c.format);
    ASSERT_EQ(Kinds(), "va");
    const AVCodecContext* v = Out().Streams[0].Encoder.get();
    const AVCodecContext* a = Out().Streams[1].Encoder.get();
    EXPECT_EQ(v->codec_id, c.video);
    EXPECT_EQ(v->width, c.width);
    EXPECT_EQ(v->height, c.height);
    EXPECT_EQ(v->pix_fmt, c.pixFmt);
    EXPECT_EQ(v->time_base.num, c.timeBase.num);
    EXPECT_EQ(v->time_base.den, c.timeBase.den);
    if (c.bitRate > 0) {
      EXPECT_EQ(v->bit_rate, c.bitRate);
    }
    EXPECT_EQ(a->codec_id, c.audio);
    EXPECT_EQ(a->sample_fmt, c.sampleFormat);
    EXPECT_EQ(a->sample_rate, c.sampleRate);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_EQ(e.Settings.OutputFormat, nullptr);  // consumed by this output
  }
}

TEST_F(MediaSetup, VcdMuxingParametersReachTheOutput) {
  OpenInput("mpeg4_mp3.avi");
  Set("target", "vcd");
  OpenOutput("out.mpg");
  // The VCD preset must set the muxer's packet size and maximum delay on the output context.
  EXPECT_EQ(Out().Context->packet_size, 2324u);
  EXPECT_EQ(Out().Context->max_delay, 700000);
  bool preload = false;
  // The preload value is kept as a text pair in MuxerOptions, so it is searched by name and value.
  for (const auto& [name, value] : Out().MuxerOptions) preload |= name == "preload" && value == "440000";
  EXPECT_TRUE(preload);
  // The preset also sets a GOP of 15 frames on the video encoder.
  EXPECT_EQ(Stream(AVMEDIA_TYPE_VIDEO)->Encoder->gop_size, 15);
}

TEST_F(MediaSetup, StreamCopyKeepsNoEncoderAndTakesTheInputAspect) {
  OpenInput("mpeg4_mp3.avi");
  Set("vcodec", "copy");
  Set("acodec", "copy");
  OpenOutput("out.avi");
  ASSERT_EQ(Kinds(), "va");
  // Copied streams keep an encoder context for their parameters but have no codec.
  for (const auto& st : Out().Streams) {
    EXPECT_TRUE(st.StreamCopy);
    EXPECT_EQ(st.Codec, nullptr);
  }
  // The copied video takes the input's square pixel aspect, 1:1.
  EXPECT_EQ(Out().Streams[0].Stream->sample_aspect_ratio.num, 1);
  EXPECT_EQ(Out().Streams[0].Stream->sample_aspect_ratio.den, 1);
  EXPECT_EQ(Out().Streams[1].Encoder->ch_layout.nb_channels, 2);
  // The copy flags are consumed by this output, so the second output below encodes with the
  // container default.
  EXPECT_EQ(e.Settings.VideoStreamCopy, 0);
  EXPECT_EQ(e.Settings.AudioStreamCopy, 0);
  // The next output encodes again.
  OpenOutput("second.avi");
  EXPECT_FALSE(Out(1).Streams[0].StreamCopy);
  EXPECT_EQ(Out(1).Streams[0].Encoder->codec_id, AV_CODEC_ID_MPEG4);
}

TEST_F(MediaSetup, SubtitleStreamsAndLanguages) {
  struct Case {
    // Each case gives the subtitle codec option (or none), whether it is a stream copy, and the
    // expected codec id.
    const char* codec;  // none: the container's default
    bool copy;
    AVCodecID id;
  };
  // Without "scodec" the Matroska default for subtitles is ASS; "copy" keeps no codec, so its id
  // is not checked.
  const Case cases[] = {
      {nullptr, false, AV_CODEC_ID_ASS},
      {"subrip", false, AV_CODEC_ID_SUBRIP},
      {"copy", true, AV_CODEC_ID_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec ? c.codec : "default");
    e.ResetSettings();
    OpenInput("subtitles.mkv");
    if (c.codec) Set("scodec", c.codec);
    // The audio language is given as a full name and expected as the code "eng"; the subtitle code
    // "fre" is kept as given.
    Set("alang", "english");
    Set("slang", "fre");
    OpenOutput("out.mkv");
    ASSERT_EQ(Kinds(), "vas");
    const OutputStreamSetup* sub = Stream(AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(sub->StreamCopy, c.copy);
    if (!c.copy) {
      EXPECT_EQ(sub->Encoder->codec_id, c.id);
      ASSERT_NE(sub->Codec, nullptr);
      EXPECT_EQ(sub->Codec->id, c.id);
    }
    EXPECT_EQ(Meta(sub->Stream->metadata, "language"), "fre");
    EXPECT_EQ(Meta(Stream(AVMEDIA_TYPE_AUDIO)->Stream->metadata, "language"), "eng");
    // No video language option was given, so the video stream carries no language entry at all.
    EXPECT_EQ(Meta(Stream(AVMEDIA_TYPE_VIDEO)->Stream->metadata, "language"), "<unset>");
    // Both language settings are consumed by the output.
    EXPECT_EQ(e.Settings.AudioLanguage, "");
    EXPECT_EQ(e.Settings.SubtitleLanguage, "");
  }
}

TEST_F(MediaSetup, DisabledKindsAndKindsNoInputHasGetNoStream) {
  struct Case {
    const char* input;
    const char* disable;
    const char* output;
    const char* kinds;
  };
  // Each case lists the input, an optional disabling flag, the output and the expected stream
  // kinds in order.
  const Case cases[] = {
      {"subtitles.mkv", nullptr, "out.mkv", "vas"},
      {"subtitles.mkv", "an", "out.mkv", "vs"},
      {"subtitles.mkv", "vn", "out.mkv", "as"},
      {"subtitles.mkv", "sn", "out.mkv", "va"},
      {"mpeg4_mp3.avi", nullptr, "out.mkv", "va"},  // no subtitles in the input
      {"video_only.avi", nullptr, "out.avi", "v"},
      {"audio_only.mp3", nullptr, "out.avi", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + (c.disable ? c.disable : "-"));
    e.ResetSettings();
    OpenInput(c.input);
    if (c.disable) Set(c.disable);
    OpenOutput(c.output);
    EXPECT_EQ(Kinds(), c.kinds);
  }
}

TEST_F(MediaSetup, DisablingAudioLastsForLaterOutputs) {
  OpenInput("mpeg4_mp3.avi");
  // Unlike codec names and languages, "an" is not consumed, so both later outputs lack audio.
  Set("an");
  OpenOutput("first.avi");
  OpenOutput("second.avi");
  EXPECT_EQ(Kinds(0), "v");
  EXPECT_EQ(Kinds(1), "v");
}

TEST_F(MediaSetup, ExtraStreamsGoToTheLastOutput) {
  // Adding a stream before any output exists is refused by throwing from the option setter itself.
  EXPECT_EQ(Raised([&] { Set("newaudio"); }), "At least one output file must be specified");
  OpenInput("mpeg4_mp3.avi");
  OpenOutput("first.avi");
  OpenOutput("second.avi");
  // The codec is set after both outputs, so it applies only to the extra stream.
  Set("vcodec", "mpeg1video");
  Set("newvideo");
  EXPECT_EQ(Kinds(0), "va");
  // The extra video stream is appended to the last output, after its own video and audio.
  ASSERT_EQ(Kinds(1), "vav");
  EXPECT_EQ(Out(1).Streams[2].Stream->index, 2);
  EXPECT_EQ(Out(1).Streams[2].Encoder->codec_id, AV_CODEC_ID_MPEG1VIDEO);
  // The codec name is consumed by the extra stream.
  EXPECT_EQ(e.Settings.VideoCodecName, "");
}

TEST_F(MediaSetup, RateControlOverrideBecomesEncoderEntries) {
  // Entries are separated by "/", each "start,end,q"; a positive q is a quantiser, a negative one
  // a quality factor in percent.
  Set("rc_override", "0,100,2/101,200,-50");
  OpenOutput("out.avi");
  const AVCodecContext* v = Stream(AVMEDIA_TYPE_VIDEO)->Encoder.get();
  ASSERT_EQ(v->rc_override_count, 2);
  EXPECT_EQ(v->rc_override[0].start_frame, 0);
  EXPECT_EQ(v->rc_override[0].end_frame, 100);
  EXPECT_EQ(v->rc_override[0].qscale, 2);
  // A quantiser entry keeps the neutral quality factor 1.0.
  EXPECT_FLOAT_EQ(v->rc_override[0].quality_factor, 1.0f);
  EXPECT_EQ(v->rc_override[1].start_frame, 101);
  EXPECT_EQ(v->rc_override[1].end_frame, 200);
  // For -50 the quantiser is 0 and the quality factor is -(-50) / 100 = 0.5.
  EXPECT_EQ(v->rc_override[1].qscale, 0);
  EXPECT_FLOAT_EQ(v->rc_override[1].quality_factor, 0.5f);
}

TEST_F(MediaSetup, MetadataGoesIntoTheOutputDictionary) {
  // A 600-byte title is used to show that the title is cut to 511 bytes.
  Set("title", std::string(600, 't').c_str());
  Set("author", "Ann Author");
  Set("copyright", "(c) Ann");
  Set("comment", "no comment");
  Set("album", "Holidays");
  // With 30 single-byte characters first, a limit that falls inside the two-byte character makes
  // the whole character drop.
  Set("genre", (std::string(30, 'g') + "\xC3\xA9" + "more").c_str());  // 2-byte char at byte 31
  Set("timestamp", "2020-01-02T03:04:05Z");
  // Year and track are set by their own methods rather than as options.
  e.SetYear(2009);
  e.SetTrack(7);
  OpenOutput("out.avi");
  AVDictionary* m = Out().Context->metadata;
  EXPECT_EQ(Meta(m, "title"), std::string(511, 't'));
  EXPECT_EQ(Meta(m, "author"), "Ann Author");
  // The author is written under both "author" and "artist".
  EXPECT_EQ(Meta(m, "artist"), "Ann Author");
  EXPECT_EQ(Meta(m, "copyright"), "(c) Ann");
  EXPECT_EQ(Meta(m, "comment"), "no comment");
  EXPECT_EQ(Meta(m, "album"), "Holidays");
  EXPECT_EQ(Meta(m, "date"), "2009");
  EXPECT_EQ(Meta(m, "track"), "7");
  EXPECT_EQ(Meta(m, "genre"), std::string(30, 'g'));  // never half a character
  // The timestamp is written back with microseconds and a Z suffix.
  EXPECT_EQ(Meta(m, "creation_time"), "2020-01-02T03:04:05.000000Z");
}

TEST_F(MediaSetup, UnsetMetadataIsNotWritten) {
  OpenOutput("out.avi");
  // Unset values leave no key at all, not an empty one.
  for (const char* key : {"title", "author", "artist", "date", "track", "genre", "creation_time"})
    EXPECT_EQ(Meta(Out().Context->metadata, key), "<unset>") << key;
}

// --- refused outputs ------------------------------------------------------------------

TEST_F(MediaSetup, RefusedOutputsLeaveNoTraceAndNoTableEntry) {
  // A plain file used where a folder is expected, and a folder where a file is expected.
  std::string blocker = Path("plain-file");
  std::string folder = Path("folder.avi");
  const std::string padMessage =
      "Cannot enable pad options and the filters which resize frame at the same time. "
      "(crop, rotate, scale, transpose, etc.)";
  struct Case {
    std::vector<std::pair<const char*, const char*>> options;
    std::string name;
    std::string error;
  };
  // Each case gives options, an output name and the exact error; encoder failures carry a prefix
  // naming the stream setup that failed.
  const std::vector<Case> cases = {
      {{{"vfilters", "hflip"}, {"croptop", "10"}}, "a.avi",
       "Cannot enable crop options and filters at the same time."},
      {{{"vfilters", "Scale=320:240"}, {"padtop", "8"}}, "a.avi", padMessage},
      {{}, "x.unknownext", "Unable to find a suitable output format for '" + Path("x.unknownext") + "'"},
      {{{"vcodec", "x"}}, "a.avi", "new_video_stream fail: Unknown encoder 'x'"},
      {{{"vcodec", "mp2"}}, "a.avi", "new_video_stream fail: Invalid encoder type 'mp2'"},
      {{{"acodec", "nosuchcodec"}}, "a.avi", "new_audio_stream fail: Unknown encoder 'nosuchcodec'"},
      {{{"acodec", "mpeg4"}}, "a.avi", "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
      {{{"rc_override", "0,100"}}, "a.avi", "new_video_stream fail: error parsing rc_override"},
      {{{"rc_override", "5"}}, "a.avi", "new_video_stream fail: error parsing rc_override"},
      {{}, "plain-file/out.3gp", "Could not open '" + blocker + "/out.3gp': Not a directory"},
      {{}, "folder.avi", "Could not open '" + folder + "': Is a directory"},
      {{}, "frame.png",
       Path("frame.png") +
           ": Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
           "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
           "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    e.ResetSettings();
    // The scratch directory is rebuilt for each case so the directory check sees only this case's
    // files.
    fs::remove_all(dir);
    fs::create_directory(dir);
    WriteAll(blocker, "not a folder");
    fs::create_directory(folder);
    OpenInput("mpeg4_mp3.avi");
    // The kept output is opened before the case's options, so those options apply only to the
    // refused output.
    OpenOutput("kept.avi");  // a failure must not disturb an earlier output
    for (const auto& [name, value] : c.options) Set(name, value);
    Set("f", nullptr);  // no forced format
    // Outputs are passed with their full path, and the error messages quote that path.
    EXPECT_FALSE(e.OpenOutputFile(Path(c.name)));
    EXPECT_EQ(e.LastError, c.error);
    // A refused output is not counted and leaves slot 1 without a context or streams.
    EXPECT_EQ(e.Settings.OutputFileCount, 1);
    EXPECT_EQ(e.Settings.OutputFiles[1].Context, nullptr);
    EXPECT_TRUE(e.Settings.OutputFiles[1].Streams.empty());
    // The refusal must not have written through the blocking file.
    EXPECT_EQ(ReadAll(blocker), "not a folder");
    // Outputs are created by the run: the earlier one has nothing on disk yet either.
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"folder.avi", "plain-file"}));
    // The earlier output keeps both its streams.
    EXPECT_EQ(Kinds(0), "va");
  }
}

TEST_F(MediaSetup, FiltersThatDoNotResizeMayBeCombinedWithPads) {
  OpenInput("mpeg4_mp3.avi");
  // "scalex" is not a resizing filter, so it may be combined with a pad band.
  Set("vfilters", "scalex=1");
  Set("padtop", "8");
  OpenOutput("a.avi");
  // Both outputs open and the filters stay in use.
  EXPECT_TRUE(e.Settings.UsingVFilters);
  e.ResetSettings();
  OpenInput("mpeg4_mp3.avi");
  Set("vfilters", "crop=100:100");  // resizes, but no crop or pad band is set
  OpenOutput("b.avi");
  EXPECT_TRUE(e.Settings.UsingVFilters);
}

TEST(ResizingFilter, NamesAreComparedWholeAndIgnoringCase) {
  // Each case pairs a filter description with whether it resizes; names are compared whole,
  // ignoring case, at any place in a comma-separated chain.
  const std::pair<const char*, bool> cases[] = {
      {"Scale=320:240", true},
      {"scalex=1", false},
      {"crop=100:100:0:0", true},
      {"hflip,transpose=1", true},
      {"rotate", true},
      {"hflip,SCALE", true},
      {"eq=contrast=1.5,hflip", false},
      {"pad=400:300", false},
      {"ecrop", false},
      {"", false},
  };
  // The check is static and needs no engine.
  for (const auto& [description, resizes] : cases)
    EXPECT_EQ(TCustomFFmpeg::HasResizingFilter(description), resizes) << Quote(description);
}

TEST_F(MediaSetup, ForcedFormatNamesTheContainerAndIsConsumed) {
  // Without a forced format the unknown extension is refused.
  EXPECT_FALSE(e.OpenOutputFile(Path("x.unknownext")));
  Set("f", "avi");
  OpenOutput("x.unknownext");
  EXPECT_STREQ(Out().Context->oformat->name, "avi");
  // The forced format is consumed by the output, so the next unknown extension is refused again.
  EXPECT_EQ(e.Settings.OutputFormat, nullptr);
  EXPECT_FALSE(e.OpenOutputFile(Path("y.unknownext")));
}

// --- temporary files ---------------------------------------------------------------

TEST_F(MediaSetup, AnOutputCreatesNothingOnDiskUntilItsRun) {
  OpenOutput("out.avi");
  // A numbered image sequence name is accepted as an output, and like the others writes nothing
  // during setup.
  OpenOutput("img%03d.png");  // a numbered sequence writes nothing until the run either
  ASSERT_TRUE(e.OpenOutputFile("file:" + Path("direct.avi"))) << e.LastError;
  // The "file:" prefix is stripped from the final path that the commit will use.
  EXPECT_EQ(e.Settings.OutputFiles[2].FinalPath, Path("direct.avi"));
  EXPECT_TRUE(DirEntries().empty());
  // Releasing outputs that were never run must not create or leave anything.
  e.ReleaseAll();
  EXPECT_TRUE(DirEntries().empty());
}

TEST_F(MediaSetup, ExistingOutputStaysUntouchedUntilTheCommit) {
  // Both a non-empty and an empty existing file must survive opening and releasing an output of
  // the same name.
  for (const std::string& old : {std::string("previous film"), std::string()}) {
    SCOPED_TRACE(old.empty() ? "empty old file" : "old file");
    e.ResetSettings();
    WriteAll(Path("out.avi"), old);
    OpenOutput("out.avi");
    EXPECT_EQ(ReadAll(Path("out.avi")), old);
    e.ReleaseAll();
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"out.avi"}));
    EXPECT_EQ(ReadAll(Path("out.avi")), old);
  }
}

// What the start of a run does: a hidden file of ours beside the final name.
void StartWriting(TCustomFFmpeg& e) {
  // CreateTempOutput returns the name of the new file beside the final path, or an empty name with
  // the reason in error.
  std::string error;
  // Only output 0 gets a temporary file; the helper is used by tests with a single output.
  e.Settings.OutputFiles[0].TempName = CreateTempOutput(e.Settings.OutputFiles[0].FinalPath, error);
  ASSERT_FALSE(e.Settings.OutputFiles[0].TempName.empty()) << error;
}

TEST_F(MediaSetup, CommitPutsTheWrittenFileUnderItsName) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing" : "new");
    e.ResetSettings();
    // Removes the final file left by the previous case so the first case starts without one.
    fs::remove(Path("out.avi"));
    if (existed) WriteAll(Path("out.avi"), "previous film");
    OpenOutput("out.avi");
    StartWriting(e);
    long owner = 0;
    // The temporary name encodes the process that owns it, and IsTempOutputName reads that back.
    ASSERT_TRUE(IsTempOutputName(fs::path(Out().TempName).filename(), &owner)) << Out().TempName;
    EXPECT_EQ(owner, getpid());
    WriteAll(Out().TempName, "new film");  // what a run would have written
    // The commit moves the temporary file under the final name, replacing an older file there.
    ASSERT_TRUE(e.CommitOutputFile(0)) << e.LastError;
    // After the commit no temporary file is left beside the final one.
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"out.avi"}));
    e.ReleaseAll();
    EXPECT_EQ(ReadAll(Path("out.avi")), "new film");
  }
}

TEST_F(MediaSetup, CommitNeverReplacesAFileThatAppearedMeanwhile) {
  OpenOutput("out.avi");
  StartWriting(e);
  WriteAll(Out().TempName, "new film");
  // The final name is created after StartWriting, where no file existed when the output was
  // opened.
  WriteAll(Path("out.avi"), "someone else's");
  // The commit refuses rather than overwrite the other file.
  EXPECT_FALSE(e.CommitOutputFile(0));
  EXPECT_NE(e.LastError.find("was created by someone else"), std::string::npos) << e.LastError;
  e.ReleaseAll();
  // Release still removes the temporary file, and the other file keeps its content.
  EXPECT_EQ(DirEntries(), (std::vector<std::string>{"out.avi"}));
  EXPECT_EQ(ReadAll(Path("out.avi")), "someone else's");
}

TEST_F(MediaSetup, ReleaseWithoutCommitRemovesTheTemporaryFile) {
  OpenOutput("out.avi");
  StartWriting(e);
  WriteAll(Out().TempName, "half a film");
  // Releasing an uncommitted output deletes what the run had written.
  e.ReleaseAll();
  EXPECT_TRUE(DirEntries().empty());
}

TEST_F(MediaSetup, TemporaryNamesFitWhateverTheFinalName) {
  // 247 + 4 = 251 bytes; the temporary name adds a prefix and suffix, yet must stay within 255
  // bytes.
  const std::string longName = std::string(247, 'x') + ".3gp";  // a legal name of 251 bytes
  std::string error;
  std::string temp = CreateTempOutput(Path(longName), error);
  ASSERT_FALSE(temp.empty()) << error;
  EXPECT_LE(fs::path(temp).filename().string().size(), 255u);
  EXPECT_TRUE(IsTempOutputName(fs::path(temp).filename()));
  // Only the first name is accepted; the others lack the leading dot, have an empty base name,
  // give process 0, have a three-character random part or a non-numeric process id.
  const std::pair<const char*, bool> names[] = {
      {".a.3gp.velmora-123-AbC9xZ.part", true}, {"a.3gp.part", false}, {".velmora-1-abcdef.part", false},
      {".a.velmora-0-abcdef.part", false},       {".a.velmora-12-abc.part", false}, {".a.velmora-x-abcdef.part", false}};
  for (const auto& [name, ours] : names) EXPECT_EQ(IsTempOutputName(name), ours) << name;
}

TEST_F(MediaSetup, OutputThatIsAnInputIsRefusedBeforeWriting) {
  std::string original = Path("clip.avi");
  const std::string bytes = ReadAll(Fixture("mpeg4_mp3.avi"));
  // The symlink points at the input, so the refusal must compare the files themselves, not their
  // names.
  fs::create_symlink(original, Path("link.avi"));
  struct Case {
    std::string input, output;
  };
  // The same file is named directly, through "./", through the link and with the "file:" prefix on
  // either side.
  const Case cases[] = {
      {original, original},
      {original, dir + "/./clip.avi"},
      {original, Path("link.avi")},
      {original, "file:" + original},
      {"file:" + original, original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    e.ResetSettings();
    WriteAll(original, bytes);  // a case that failed may have destroyed it
    ASSERT_TRUE(e.OpenInputFile(c.input)) << e.LastError;
    EXPECT_FALSE(e.OpenOutputFile(c.output));
    // The message quotes both names as given.
    EXPECT_EQ(e.LastError, "Output file '" + c.output + "' is the same file as input '" + c.input + "'");
    EXPECT_EQ(e.Settings.OutputFileCount, 0);
    // Nothing new may appear beside the input, not even a temporary file.
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"clip.avi", "link.avi"}));
    EXPECT_TRUE(ReadAll(original) == bytes) << "the input was changed";
  }
}

TEST_F(MediaSetup, SameOutputTwiceIsRefused) {
  // The second name is the same file written with "./", and it must still be refused.
  for (const std::string& again : {Path("out.avi"), dir + "/./out.avi"}) {
    SCOPED_TRACE(again);
    e.ResetSettings();
    OpenOutput("out.avi");
    EXPECT_FALSE(e.OpenOutputFile(again));
    EXPECT_EQ(e.LastError, "Output file '" + again + "' is already an output of this task");
    EXPECT_EQ(e.Settings.OutputFileCount, 1);
    // Neither output has created anything on disk.
    EXPECT_TRUE(DirEntries().empty());
  }
}

}  // namespace
}  // namespace velmora::test
