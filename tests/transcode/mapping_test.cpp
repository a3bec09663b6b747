// Which input stream feeds which output stream, stream copy, and what a failed setup
// leaves open.
#include <filesystem>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

class StreamCopyTest : public TranscodeTest, public ::testing::WithParamInterface<const char*> {};

// For each container, every packet of both streams is copied: the codec, the packet count and the
// duration of each stream must match the source, and nothing is added or dropped.
TEST_P(StreamCopyTest, CopiesEveryPacketUnchanged) {
  const std::string input = Fixture("mpeg4_mp3.avi");
  const MediaInfo source = ReadMediaInfo(input);
  // The parameter is only the file extension, so the output path becomes e.g. "copy.mkv", and the
  // container follows from that name.
  MediaInfo info = Convert(input, {{"vcodec", "copy"}, {"acodec", "copy"}}, Path(std::string("copy.") + GetParam()));
  ASSERT_EQ(info.streams.size(), 2u);
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    const StreamInfo* in = source.First(type);
    const StreamInfo* out = info.First(type);
    // Asserting both pointers first stops the test before a missing stream is dereferenced below.
    ASSERT_TRUE(in && out);
    EXPECT_EQ(out->codec, in->codec);
    EXPECT_EQ(out->packets, in->packets) << (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio");
    EXPECT_NEAR(out->Duration(), in->Duration(), 0.1) << (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio");
  }
  // A copy does not touch the coded pictures or sound, so the fixture's own 320x240 size and 44100
  // Hz rate must come through.
  EXPECT_EQ(info.First(AVMEDIA_TYPE_VIDEO)->width, 320);
  EXPECT_EQ(info.First(AVMEDIA_TYPE_VIDEO)->height, 240);
  EXPECT_EQ(info.First(AVMEDIA_TYPE_AUDIO)->sampleRate, 44100);
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamCopyTest, ::testing::Values("mp4", "avi", "mkv"));

TEST_F(StreamCopyTest, StartsAtTheFirstKeyFrameAfterTheStartTime) {
  // Key frames every 12 pictures: 0.5 s falls inside a group, whose rest cannot be decoded.
  const std::string input = Fixture("mpeg4_mp3.avi");
  const MediaInfo source = ReadMediaInfo(input);
  // The audio is dropped with "an", so the packet count below covers only the copied video.
  MediaInfo info = Convert(input, {{"vcodec", "copy"}, {"an", ""}, {"ss", "0.5"}}, Path("cut.mkv"));
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  // The first packet must be a key frame; a copy that began inside a group would start with
  // pictures that cannot be decoded.
  EXPECT_TRUE(v->firstPacketKey);
  // Groups start at pictures 0, 12, 24, 36, 48: the copy begins with picture 24.
  EXPECT_EQ(v->packets, source.First(AVMEDIA_TYPE_VIDEO)->packets - 24);
}

TEST_F(StreamCopyTest, BitstreamFilterChainsPassEveryPacketThrough) {
  // Two filters in a row on the copied video: every packet still arrives, in order.
  const std::string input = Fixture("mpeg4_mp3.avi");
  const MediaInfo source = ReadMediaInfo(input);
  // "vbsf" given twice builds a chain in the order given, here null and then dump_extra, and the
  // packet count must equal the source's.
  MediaInfo info = Convert(input, {{"vcodec", "copy"}, {"an", ""}, {"vbsf", "null"}, {"vbsf", "dump_extra"}},
                           Path("filtered.mkv"));
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->packets, source.First(AVMEDIA_TYPE_VIDEO)->packets);
  // An unknown filter name is refused as soon as the option is set, not when the run starts, and
  // RaisedBy returns the message that was thrown.
  EXPECT_EQ(RaisedBy([&] { e.SetOption("vbsf", "no_such_filter"); }), "Unknown bitstream filter no_such_filter");
}

struct MapCase {
  const char* name;
  // Each entry is "file.stream", and after a colon an optional sync stream, as in "0.0:0.7".
  std::vector<const char*> maps;
  const char* message;  // nullptr: the run succeeds
};

class StreamMapTest : public TranscodeTest, public ::testing::WithParamInterface<MapCase> {};

// The input is opened, the maps are set, then the codecs are chosen and the output is opened; a
// bad map must make Run fail before any encoder or decoder opens, and it must leave no output
// file.
TEST_P(StreamMapTest, ChecksMapsBeforeOpeningAnyCodec) {
  const std::string output = Path("mapped.mp4");
  ASSERT_TRUE(e.OpenInputFile(Fixture("mpeg4_mp3.avi"))) << e.LastError;
  // Each "map" option adds one map, and their order decides which input feeds output stream 0, 1
  // and so on.
  for (const char* map : GetParam().maps) e.SetOption("map", map);
  Apply({{"vcodec", "mpeg4"}, {"acodec", "aac"}});
  ASSERT_TRUE(e.OpenOutputFile(output)) << e.LastError;
  if (!GetParam().message) {
    EXPECT_EQ(Run(), "<no exception>");
    Finish();
    MediaInfo info = ReadMediaInfo(output);
    EXPECT_EQ(info.CountOf(AVMEDIA_TYPE_VIDEO), 1);
    EXPECT_EQ(info.CountOf(AVMEDIA_TYPE_AUDIO), 1);
    return;
  }
  EXPECT_EQ(Run(), GetParam().message);
  // Both lists must be empty, which shows that the maps were checked before any codec was opened.
  EXPECT_TRUE(e.OpenEncoders.empty());
  EXPECT_TRUE(e.OpenDecoders.empty());
  Finish();
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The cases cover one map for two output streams, a stream index that does not exist, an input
// file 1 that does not exist (reported as stream #1.0), a missing sync stream, and audio mapped
// onto the video output.
INSTANTIATE_TEST_SUITE_P(
    Maps, StreamMapTest,
    ::testing::Values(MapCase{"InOrder", {"0.0", "0.1"}, nullptr},
                      MapCase{"FewerThanStreams", {"0.0"}, "Number of stream maps must match number of output streams"},
                      MapCase{"MissingStream", {"0.0", "0.5"}, "Could not find input stream #0.5"},
                      MapCase{"MissingFile", {"1.0", "0.1"}, "Could not find input stream #1.0"},
                      MapCase{"MissingSyncStream", {"0.0:0.7", "0.1"}, "Could not find sync stream #0.7"},
                      MapCase{"TypesSwapped", {"0.1", "0.0"}, "Codec type mismatch for mapping #0.1 -> #0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// two_audio.mkv: mpeg4, then mp2 "eng" (440 Hz), then mp2 "fre" (880 Hz).
TEST_F(StreamMapTest, AudioSourceFollowsTheMapOrTheFirstFreeStream) {
  struct Case {
    std::vector<const char*> maps;
    const char* language;
  };
  // With no maps the first audio stream, "eng", is used; the maps 0.0 and 0.2 choose the second
  // one, "fre".
  for (const Case& c : {Case{{}, "eng"}, Case{{"0.0", "0.2"}, "fre"}}) {
    SCOPED_TRACE(c.language);
    // The settings are reset for each case, so the maps of the last case do not carry over.
    e.ResetSettings();
    const std::string output = Path(std::string("lang_") + c.language + ".mkv");
    ASSERT_TRUE(e.OpenInputFile(Fixture("two_audio.mkv"))) << e.LastError;
    for (const char* map : c.maps) e.SetOption("map", map);
    Apply({{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
    ASSERT_TRUE(e.OpenOutputFile(output)) << e.LastError;
    EXPECT_EQ(Run(), "<no exception>");
    Finish();
    MediaInfo info = ReadMediaInfo(output);
    ASSERT_EQ(info.CountOf(AVMEDIA_TYPE_AUDIO), 1);
    EXPECT_EQ(info.First(AVMEDIA_TYPE_AUDIO)->language, c.language);
  }
}

TEST_F(StreamMapTest, OneKindInputGivesOneKindOutput) {
  struct Case {
    const char* fixture;
    AVMediaType kept;
    AVMediaType missing;
  };
  for (const Case& c : {Case{"video_only.avi", AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
                        Case{"audio_only.mp3", AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}}) {
    SCOPED_TRACE(c.fixture);
    e.ResetSettings();
    const std::string input = Fixture(c.fixture);
    MediaInfo info = Convert(input, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, Path(std::string(c.fixture) + ".mp4"));
    // Both codecs are set, but an input with one kind of stream must give exactly one output
    // stream, with the input's duration.
    EXPECT_EQ(info.streams.size(), 1u);
    ASSERT_NE(info.First(c.kept), nullptr);
    EXPECT_EQ(info.First(c.missing), nullptr);
    EXPECT_NEAR(info.First(c.kept)->Duration(), ReadMediaInfo(input).First(c.kept)->Duration(), 0.1);
  }
}

TEST_F(StreamMapTest, FailedSetupLeavesOnlyTheCodecsItOpenedForTheCloser) {
  // Output 0 opens its two encoders; the H.263 encoder of output 1 refuses 320x240.
  const std::string first = Path("first.mp4"), second = Path("second.3gp");
  Prepare(Fixture("mpeg4_mp3.avi"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, first);
  ASSERT_FALSE(HasFatalFailure());
  Apply({{"s", "320x240"}, {"vcodec", "h263"}, {"acodec", "aac"}});
  ASSERT_TRUE(e.OpenOutputFile(second)) << e.LastError;
  // The error names stream #1.0, meaning output 1, stream 0, which is the H.263 video.
  EXPECT_EQ(Run(), "Error while opening codec for output stream #1.0 - maybe incorrect parameters such as bit_rate, "
                   "rate, width or height");
  // The encoders of output 0 stay open after the failure, and closing them is left to the caller.
  EXPECT_FALSE(e.OpenEncoders.empty());
  EXPECT_TRUE(e.OpenDecoders.empty()) << "decoders open only after every encoder";
  e.CloseOpenEncoders();
  EXPECT_TRUE(e.OpenEncoders.empty());
  Finish();
  // After a failed setup neither output exists, neither as the final name nor as a ".part" file.
  for (const std::string& name : {first, second}) {
    EXPECT_FALSE(std::filesystem::exists(name)) << name;
    EXPECT_FALSE(std::filesystem::exists(name + ".part")) << name;
  }
}

}  // namespace
}  // namespace velmora::test
