// The media probe: stream counts, open failures, container facts and metadata, and
// borrowing an input the engine opened.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/av_probe.h"
#include "converter/option_records.h"
#include "engine/custom_ffmpeg.h"
#include "medialib/functions.h"
#include "medialib/loader.h"
#include "support/media_environment.h"
#include "support/scratch_dir.h"

namespace velmora::test {
namespace {

// The eight stream figures the probe reports, in the order CountsOf reads them, so a whole probe
// state is checked in one EXPECT_EQ; the defaulted == compares them member by member.
struct Counts {
  int32_t streams, programs, audio, video, subtitle, firstAudio, firstVideo, firstSubtitle;
  bool operator==(const Counts&) const = default;
};

// The brace list fills Counts by position, so its order must match the field order of Counts
// exactly.
Counts CountsOf(const TAVProbe& p) {
  return {p.StreamCount,      p.ProgramCount,     p.AudioStreamCount, p.VideoStreamCount,
          p.SubtitleStreamCount, p.FirstAudioStream, p.FirstVideoStream, p.FirstSubtitleStream};
}

// gtest finds this PrintTo by argument-dependent lookup, so a failed comparison prints the eight
// numbers instead of raw bytes.
void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{" << c.streams << ", " << c.programs << ", " << c.audio << ", " << c.video << ", " << c.subtitle
      << ", " << c.firstAudio << ", " << c.firstVideo << ", " << c.firstSubtitle << "}";
}

// A closed or never-opened probe reports -1 for every figure. An open probe also uses -1 as the
// first index of a stream kind it lacks, as with the subtitle of two_audio.mkv.
const Counts kEmpty{-1, -1, -1, -1, -1, -1, -1, -1};

class ProbeTest : public ::testing::Test {
 protected:
  // The temporary ofstream is flushed and closed at the end of this statement, so the file is
  // complete before the path is returned.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // scratch is declared before dir, so it is constructed first and dir can read its path; swapping
  // the two members would read an unconstructed object.
  ScratchDir scratch{"probe"};
  const std::string dir = scratch.path().string();
  // One probe serves every case of a test, so each case also checks that Close or a failed Open
  // resets what the previous case left.
  TAVProbe probe;
};

TEST_F(ProbeTest, CountsStreamsByTypeAndFirstIndex) {
  const struct {
    const char* fixture;
    Counts counts;
  } cases[] = {
      // video, then English and French audio
      {"two_audio.mkv", {3, 0, 2, 1, 0, 1, 0, -1}},
      // video, audio, subtitles
      {"subtitles.mkv", {3, 0, 1, 1, 1, 1, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    ASSERT_TRUE(probe.Open(Fixture(c.fixture))) << probe.LastError;
    EXPECT_EQ(CountsOf(probe), c.counts);
    // A probe that opened the file itself owns the context. With no forced format, FormatName
    // stays empty.
    EXPECT_TRUE(probe.OwnsContext);
    EXPECT_EQ(probe.FormatName, "");
    probe.Close();
    EXPECT_EQ(CountsOf(probe), kEmpty);
    EXPECT_EQ(probe.FormatContext, nullptr);
  }
}

TEST_F(ProbeTest, ForcedFormatIsKeptUntilClose) {
  ASSERT_TRUE(probe.Open(Fixture("two_audio.mkv"), "matroska")) << probe.LastError;
  EXPECT_EQ(probe.FormatName, "matroska");
  EXPECT_EQ(probe.StreamCount, 3);
  probe.Close();
  EXPECT_EQ(probe.FormatName, "");
}

TEST_F(ProbeTest, FailedOpenLeavesTheProbeEmptyWithItsReason) {
  const std::string missing = dir + "/missing.avi";
  // 4096 copies of a single byte: content that no demuxer recognises.
  const std::string garbage = WriteFile("garbage.bin", std::string(4096, '\x5a'));
  // Opens as a metadata file, but holds no stream to convert.
  const std::string noStreams = WriteFile("tags.txt", ";FFMETADATA1\ntitle=nothing here\n");
  // Each expected text starts with the file path, except the unknown forced format, which names
  // only the format.
  const struct {
    std::string file, format, error;
  } cases[] = {
      {missing, "", missing + ": no such file or directory"},
      // The format is refused before the file is looked at.
      {missing, "nosuchformat", "Unknown input format: nosuchformat"},
      {garbage, "", garbage + ": Unknown format"},
      {noStreams, "", noStreams + ": Unknown format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " / " + c.format);
    // Start from an open probe: a failure must close what was there.
    ASSERT_TRUE(probe.Open(Fixture("subtitles.mkv"))) << probe.LastError;
    // The failed Open returns false and must also drop the subtitles.mkv context opened just
    // before it.
    EXPECT_FALSE(probe.Open(c.file, c.format));
    EXPECT_EQ(probe.LastError, c.error);
    EXPECT_EQ(probe.FormatContext, nullptr);
    EXPECT_EQ(probe.FormatName, "");
    EXPECT_EQ(CountsOf(probe), kEmpty);
  }
  // A later success keeps the last failure's text.
  ASSERT_TRUE(probe.Open(Fixture("two_audio.mkv")));
  // cases[3] is the noStreams case, the last failure in the loop.
  EXPECT_EQ(probe.LastError, cases[3].error);
}

TEST_F(ProbeTest, OpenErrorTextNamesTheFileForEachCode) {
  const struct {
    int code;
    const char* tail;
  } cases[] = {
      {AVERROR(ENOENT), ": no such file or directory"},
      {AVERROR(ENOMEM), ": memory allocation error occurred"},
      {AVERROR(EINVAL), ": Error while parsing header"},
      {AVERROR(EIO), ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
      {AVERROR(EDOM),
       ": Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
       "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
       "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
      {AVERROR_INVALIDDATA, ": Unknown format"},
      {AVERROR(EACCES), ": Error while opening file (Permission denied)"},
  };
  for (const auto& c : cases) {
    // A file name containing '%' checks that the name is inserted literally and is not read as a
    // format string.
    EXPECT_EQ(TAVProbe::OpenErrorText("in 100%.avi", c.code), std::string("in 100%.avi") + c.tail) << c.code;
    // For every code, the probe's text must equal ErrorText's text for the same name and code.
    EXPECT_EQ(TAVProbe::OpenErrorText("x", c.code), ErrorText("x", c.code));
  }
}

// The log callback gets no pointer to the test's vector, so the target is reached through this
// global. While it is null, lines are formatted and then discarded.
std::vector<std::string>* capturedLog = nullptr;

// Each line is formatted into 256 bytes, and vsnprintf truncates anything longer. The numeric
// level is prefixed, for example "32:file not loaded.\n" at AV_LOG_INFO.
void CaptureLine(void*, int level, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  if (capturedLog) capturedLog->push_back(std::to_string(level) + ":" + text);
}

TEST_F(ProbeTest, EmptyProbeGivesNoFactsAndSaysSo) {
  std::vector<std::string> lines;
  capturedLog = &lines;
  // The capture is installed only around the one call. Both the callback and the global are reset
  // before any assertion, so no later log line reaches the local vector.
  lav::av_log_set_callback(CaptureLine);
  TFormatInfo info = probe.GetFormatInfo();
  lav::av_log_set_callback(lav::av_log_default_callback);
  capturedLog = nullptr;

  // The expectation is exactly one line at info level, trailing newline included.
  EXPECT_EQ(lines, std::vector<std::string>{std::to_string(AV_LOG_INFO) + ":file not loaded.\n"});
  // The narrower fields are widened to int64_t so one loop checks every numeric fact against -1.
  for (int64_t n : {info.StartTime, info.Duration, info.Timestamp, int64_t{info.BitRate}, int64_t{info.Year},
                    int64_t{info.Track}})
    EXPECT_EQ(n, -1);
  for (const std::string* text : {&info.Title, &info.Author, &info.Copyright, &info.Comment, &info.Album, &info.Genre})
    EXPECT_EQ(*text, "");
}

TEST_F(ProbeTest, ReadsContainerFactsOfAnOpenFile) {
  ASSERT_TRUE(probe.Open(Fixture("two_audio.mkv")));
  TFormatInfo info = probe.GetFormatInfo();
  // The fixtures last two seconds.
  EXPECT_NEAR(info.Duration, 2000000, 100000);
  EXPECT_GE(info.StartTime, 0);
  EXPECT_GT(info.BitRate, 0);
  EXPECT_EQ(info.Title, "");
  // An open file without a year tag reports 0, unlike the -1 of an empty probe.
  EXPECT_EQ(info.Year, 0);
}

TEST_F(ProbeTest, CloseAfterAttachLeavesTheEnginesInputOpen) {
  TCustomFFmpeg engine;
  engine.ResetSettings();
  ASSERT_TRUE(engine.OpenInputFile(Fixture("subtitles.mkv"))) << engine.LastError;
  // The first input's context, which the engine opened and still holds.
  AVFormatContext* input = engine.Settings.InputFiles[0].Context;

  ASSERT_TRUE(probe.Open(Fixture("two_audio.mkv")));
  // Attach replaces the context the probe opened itself. The counts that follow are those of
  // subtitles.mkv, not two_audio.mkv.
  probe.Attach(input);
  EXPECT_EQ(probe.FormatContext, input);
  EXPECT_FALSE(probe.OwnsContext);
  EXPECT_EQ(CountsOf(probe), (Counts{3, 0, 1, 1, 1, 1, 0, 2}));
  EXPECT_NEAR(probe.GetFormatInfo().Duration, 2000000, 100000);

  // Close on a borrowed context only forgets it and resets the counters.
  probe.Close();
  EXPECT_EQ(probe.FormatContext, nullptr);
  EXPECT_EQ(CountsOf(probe), kEmpty);
  // Still the engine's to read and to close.
  AVPacket* packet = lav::av_packet_alloc();
  // A packet read succeeds only if the engine's context is still open after the probe let it go.
  EXPECT_GE(lav::av_read_frame(input, packet), 0);
  lav::av_packet_free(&packet);
  // The engine, as owner, releases the input itself.
  engine.ReleaseAll();
}

TEST_F(ProbeTest, RefusesToWorkWithoutTheLibraries) {
  EXPECT_TRUE(TAVProbe::CheckLibraries());
  // The libraries stay unloaded until the reload at the end, which later tests in the same process
  // depend on.
  medialib::UnloadMediaLibraries();
  // The lambda returns the runtime_error message, or a marker when nothing was thrown; other
  // exception types pass through.
  auto raised = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const std::runtime_error& x) {
      return x.what();
    }
    return "<no exception>";
  };
  // The codec library is the first one asked for.
  EXPECT_EQ(raised([] { TAVProbe::CheckLibraries(); }), "LibAVCodec not loaded.");
  // Open and Attach check the libraries before they look at the file name or the null context.
  EXPECT_EQ(raised([&] { probe.Open("any.avi"); }), "LibAVCodec not loaded.");
  EXPECT_EQ(raised([&] { probe.Attach(nullptr); }), "LibAVCodec not loaded.");
  ASSERT_TRUE(medialib::LoadMediaLibraries("", 1)) << medialib::MediaLibrariesError();
  EXPECT_TRUE(TAVProbe::CheckLibraries());
}

// A task that writes metadata, then the probe reading it back from the output.
TEST_F(ProbeTest, ReadsBackTheMetadataATaskWrote) {
  const std::string output = dir + "/tagged.mp4";
  // The same value is passed through LocalToUnixTime in the final check, so the expectation
  // follows the machine's time zone.
  const double recordTime = 45000.5;  // 2023-03-15 12:00 local time
  {
    TCustomFFmpeg engine;
    engine.ResetSettings();
    ASSERT_TRUE(engine.OpenInputFile(Fixture("two_audio.mkv"))) << engine.LastError;
    TOutputOptions o;
    InitOutputOptions(o);
    o.VideoCodec = "mpeg4";
    // With audio off and a 400 ms limit, the output is short and holds only a video stream, which
    // the last two checks confirm.
    o.AudioOff = true;
    o.DurationMs = 400;
    o.RecordTime = recordTime;
    o.YearNo = 2023;
    o.TrackNo = 7;
    o.TitleText = "A title";
    o.AuthorText = "Somebody";
    o.CommentText = "said so";
    o.AlbumText = "Album";
    o.GenreText = "Speech";
    ApplyOutputOptions(engine, o);
    ASSERT_TRUE(engine.OpenOutputFile(output)) << engine.LastError;
    // The engine is shut down and destroyed inside this block, before the probe opens the finished
    // output.
    engine.Transcode();
    engine.CloseOpenEncoders();
    engine.CloseOpenDecoders();
    engine.ReleaseAll();
  }
  ASSERT_TRUE(probe.Open(output)) << probe.LastError;
  TFormatInfo info = probe.GetFormatInfo();
  EXPECT_EQ(info.Title, "A title");
  EXPECT_EQ(info.Author, "Somebody");  // MP4 keeps it as "artist"
  EXPECT_EQ(info.Comment, "said so");
  EXPECT_EQ(info.Album, "Album");
  EXPECT_EQ(info.Genre, "Speech");
  EXPECT_EQ(info.Year, 2023);
  EXPECT_EQ(info.Track, 7);
  // The stored timestamp must equal the record time converted to Unix time.
  EXPECT_EQ(info.Timestamp, LocalToUnixTime(recordTime));
  EXPECT_EQ(probe.VideoStreamCount, 1);
  EXPECT_EQ(probe.AudioStreamCount, 0);
}

}  // namespace
}  // namespace velmora::test
