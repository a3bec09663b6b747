// Conversions to the phone containers, read back from disk.
#include <cstring>
#include <filesystem>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

// One target container with its codecs; rate, channels and audio bit rate are strings because they
// are passed as option values.
struct PhoneOutput {
  const char* name;
  const char* extension;
  const char* brand;  // the major brand the container declares
  const char* vcodec;
  const char* acodec;
  const char* rate;
  const char* channels;
  const char* audioBitRate;
};

// Each AMR-NB row uses 8000 Hz mono at 12200, and each AAC row uses 44100 Hz stereo at 64000.
const PhoneOutput kOutputs[] = {
    {"Mpeg4Aac3gp", "3gp", "3gp", "mpeg4", "aac", "44100", "2", "64000"},
    {"H263Amr3gp", "3gp", "3gp", "h263", "libopencore_amrnb", "8000", "1", "12200"},
    {"Mpeg4Aac3g2", "3g2", "3g2", "mpeg4", "aac", "44100", "2", "64000"},
    {"H263Amr3g2", "3g2", "3g2", "h263", "libopencore_amrnb", "8000", "1", "12200"},
    {"Mpeg4AacMp4", "mp4", "isom", "mpeg4", "aac", "44100", "2", "64000"},
};
const char* const kSizes[] = {"128x96", "176x144", "352x288"};

// Combine crosses the five outputs with the three sizes, which gives fifteen test cases.
class PhoneOutputTest : public TranscodeTest,
                        public ::testing::WithParamInterface<std::tuple<PhoneOutput, const char*>> {};

TEST_P(PhoneOutputTest, ReadsBackWithTheRequestedStreamsAndTiming) {
  const auto& [out, size] = GetParam();
  const std::string input = Fixture("mpeg4_mp3.avi");
  const MediaInfo source = ReadMediaInfo(input);
  ASSERT_NE(source.First(AVMEDIA_TYPE_VIDEO), nullptr);
  // The input's video length is the reference for the frame count and for both output durations.
  const double inputDuration = source.First(AVMEDIA_TYPE_VIDEO)->Duration();

  const std::string output = Path(std::string("out.") + out.extension);
  // "b" sets the video bit rate and "ab" the audio one; "r" 15 fixes the output frame rate checked
  // below.
  MediaInfo info = Convert(input,
                           {{"s", size}, {"r", "15"}, {"vcodec", out.vcodec}, {"acodec", out.acodec},
                            {"ar", out.rate}, {"ac", out.channels}, {"b", "120000"}, {"ab", out.audioBitRate}},
                           output);
  // Only the first strlen(brand) characters of the declared major brand are compared, so a
  // declared brand that starts with "3gp" passes for the 3gp rows.
  EXPECT_EQ(info.metadata["major_brand"].substr(0, std::strlen(out.brand)), out.brand);
  ASSERT_EQ(info.streams.size(), 2u);
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  const StreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, out.vcodec);
  // The encoder is named libopencore_amrnb, but the file reads back with the codec "amr_nb"; AAC
  // reads back as "aac".
  EXPECT_EQ(a->codec, std::string(out.acodec) == "aac" ? "aac" : "amr_nb");
  EXPECT_EQ(std::to_string(v->width) + "x" + std::to_string(v->height), size);
  EXPECT_NEAR(v->frameRate, 15.0, 0.1);
  EXPECT_EQ(a->sampleRate, std::stoi(out.rate));
  EXPECT_EQ(a->channels, std::stoi(out.channels));

  // For example, a 4 s video at 15 fps must hold 60 packets, give or take one.
  EXPECT_NEAR(v->packets, v->Duration() * 15.0, 1.0) << "frames against the video's own length";
  EXPECT_NEAR(v->packets, inputDuration * 15.0, 1.0) << "frames against the input's length";
  EXPECT_NEAR(v->Duration(), inputDuration, 0.1);
  EXPECT_NEAR(a->Duration(), inputDuration, 0.1);
  // The two streams must end within 0.1 s of each other, not just have matching lengths.
  EXPECT_NEAR(a->end, v->end, 0.1) << "audio and video end together";
  // RecordProperty adds the measured values to the gtest report, so they can be read even when the
  // test passes.
  RecordProperty("measured", std::to_string(v->packets) + " frames, video " + std::to_string(v->start) + ".." +
                                 std::to_string(v->end) + " s, audio " + std::to_string(a->start) + ".." +
                                 std::to_string(a->end) + " s");
  // A successful run must leave only the final file, with no ".part" file beside it.
  EXPECT_FALSE(std::filesystem::exists(output + ".part"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PhoneOutputTest, ::testing::Combine(::testing::ValuesIn(kOutputs), ::testing::ValuesIn(kSizes)),
                         [](const auto& info) {
                           std::string size = std::get<1>(info.param);
                           // Test names may not contain 'x', so "176x144" becomes "176_144" and
                           // the name becomes e.g. "Mpeg4Aac3gp_176_144"; every entry in kSizes
                           // contains an 'x'.
                           size[size.find('x')] = '_';
                           return std::string(std::get<0>(info.param).name) + "_" + size;
                         });

// Parameters the encoder refuses fail at setup, name the stream and leave no file.
struct RefusedParameters {
  const char* name;
  Options options;
  const char* message;
};

class RefusedParametersTest : public TranscodeTest, public ::testing::WithParamInterface<RefusedParameters> {};

TEST_P(RefusedParametersTest, FailsAtSetupAndLeavesNoFile) {
  const std::string output = Path("refused.3gp");
  // Prepare must succeed, because the encoder refuses the parameters only when Run opens it.
  Prepare(Fixture("mpeg4_mp3.avi"), GetParam().options, output);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Run(), GetParam().message);
  // Finished stays false after a run that failed at setup.
  EXPECT_FALSE(e.Finished);
  Finish();
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(std::filesystem::exists(output + ".part"));
}

// H.263 refuses 320x240, so video stream #0.0 is named; AMR-NB refuses 44100 Hz, so audio stream
// #0.1 is named.
INSTANTIATE_TEST_SUITE_P(
    Phone, RefusedParametersTest,
    ::testing::Values(
        RefusedParameters{"H263At320x240",
                          {{"s", "320x240"}, {"vcodec", "h263"}, {"acodec", "aac"}, {"ar", "44100"}, {"ac", "2"}},
                          "Error while opening codec for output stream #0.0 - maybe incorrect parameters such as "
                          "bit_rate, rate, width or height"},
        RefusedParameters{"AmrNbAt44100",
                          {{"s", "176x144"}, {"vcodec", "h263"}, {"acodec", "libopencore_amrnb"}, {"ar", "44100"}, {"ac", "1"}},
                          "Error while opening codec for output stream #0.1 - maybe incorrect parameters such as "
                          "bit_rate, rate, width or height"}),
    [](const auto& info) { return std::string(info.param.name); });

// An asked video rate becomes the encoder's peak rate with a half-second buffer; what
// the user gave of their own stays, and without a rate nothing is limited.
struct RateLimit {
  const char* name;
  Options options;
  // Zero means that no peak rate is set.
  int64_t maxRate;
  int bufferSize;
};

class RateLimitTest : public TranscodeTest, public ::testing::WithParamInterface<RateLimit> {};

TEST_P(RateLimitTest, EncoderGetsThePeakRateAndBuffer) {
  Options options{{"s", "176x144"}, {"vcodec", "h263"}, {"acodec", "aac"}};
  // The case's options come after the base ones, so they are applied last.
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  Prepare(Fixture("mpeg4_mp3.avi"), options, Path("limit.3gp"));
  ASSERT_FALSE(HasFatalFailure());
  // The first stream of the first output must be the video encoder, the one that gets the rate
  // limits.
  const AVCodecContext* c = e.Settings.OutputFiles[0].Streams[0].Encoder.get();
  ASSERT_EQ(c->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(c->rc_max_rate, GetParam().maxRate);
  EXPECT_EQ(c->rc_buffer_size, GetParam().bufferSize);
  // The buffer starts three quarters full, using integer division: a 60000 buffer gives 45000.
  EXPECT_EQ(c->rc_initial_buffer_occupancy, GetParam().bufferSize * 3 / 4);
}

// "b" 120000 gives a peak of 120000 and half a second of buffer, 60000. A user's bufsize alone
// leaves no peak. A fixed quantiser or an audio rate alone sets nothing. At one picture a second,
// two pictures of 120000 make 240000, more than the half second.
INSTANTIATE_TEST_SUITE_P(
    Phone, RateLimitTest,
    ::testing::Values(RateLimit{"VideoRate", {{"b", "120000"}}, 120000, 60000},
                      RateLimit{"VideoRateByItsOwnName", {{"vb", "64000"}}, 64000, 32000},
                      RateLimit{"BufferOfTheUser", {{"b", "120000"}, {"bufsize", "240000"}}, 0, 240000},
                      RateLimit{"PeakOfTheUser", {{"b", "120000"}, {"maxrate", "200000"}, {"bufsize", "100000"}}, 200000, 100000},
                      RateLimit{"AudioRateOnly", {{"ab", "64000"}}, 0, 0},
                      RateLimit{"FixedQuantiser", {{"b", "120000"}, {"qscale", "5"}}, 0, 0},
                      // One picture a second: the buffer holds two.
                      RateLimit{"SlowPictures", {{"b", "120000"}, {"r", "1"}}, 120000, 240000}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an asked frame rate the output keeps the input's up to the 30 a second phones
// and H.263 play; a faster input is divided evenly, so every output picture is one of
// the input's and motion stays even.
struct AutoRate {
  const char* name;
  const char* fixture;
  const char* inputFps;  // the generator's --fps; empty: the fixture's own timing
  Rational expected;
};

class AutoRateTest : public TranscodeTest, public ::testing::WithParamInterface<AutoRate> {};

TEST_P(AutoRateTest, OutputRateIsTheInputsUpTo30) {
  const AutoRate& c = GetParam();
  std::string arguments = "--duration 2 --size 176x144";
  // When inputFps is empty, no --fps is passed to the generator.
  if (*c.inputFps) arguments += std::string(" --fps ") + c.inputFps;
  const std::string input = MakeFixture(c.fixture, arguments);
  // No "r" is given, so the engine picks the output rate itself.
  Prepare(input, {{"s", "176x144"}, {"vcodec", "h263"}, {"an", "1"}}, Path("auto.3gp"));
  ASSERT_FALSE(HasFatalFailure());
  // The chosen rate can already be read after Prepare, before Run.
  EXPECT_EQ(e.Settings.FrameRate, c.expected);
  ASSERT_EQ(Run(), "<no exception>");
  Finish();
  const MediaInfo info = ReadMediaInfo(Path("auto.3gp"));
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  // For example, 30000/1001 gives about 29.97.
  const double rate = static_cast<double>(c.expected.num) / c.expected.den;
  EXPECT_NEAR(v->frameRate, rate, 0.05);
  EXPECT_NEAR(v->packets, v->Duration() * rate, 1.0);
  EXPECT_NEAR(v->Duration(), 2.0, 0.1);
}

// 60 and 120 are divided down to 30, by two and by four; 50 becomes 25 and 59.94 becomes 29.97; 25
// and 29.97 are kept, and the variable-rate clip gets 30.
INSTANTIATE_TEST_SUITE_P(
    Phone, AutoRateTest,
    ::testing::Values(AutoRate{"Fps60", "video_only.avi", "60", {30, 1}},
                      AutoRate{"Fps50", "video_only.avi", "50", {25, 1}},
                      AutoRate{"Fps59_94", "video_only.avi", "60000/1001", {30000, 1001}},
                      AutoRate{"Fps25", "video_only.avi", "25", {25, 1}},
                      AutoRate{"Fps29_97", "video_only.avi", "30000/1001", {30000, 1001}},
                      AutoRate{"Fps120", "video_only.avi", "120", {30, 1}},
                      AutoRate{"VariableRate", "vfr.mkv", "", {30, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
