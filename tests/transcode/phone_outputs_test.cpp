// Conversions to the phone containers, read back from disk.
#include <cstring>
#include <filesystem>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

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

const PhoneOutput kOutputs[] = {
    {"Mpeg4Aac3gp", "3gp", "3gp", "mpeg4", "aac", "44100", "2", "64000"},
    {"H263Amr3gp", "3gp", "3gp", "h263", "libopencore_amrnb", "8000", "1", "12200"},
    {"Mpeg4Aac3g2", "3g2", "3g2", "mpeg4", "aac", "44100", "2", "64000"},
    {"H263Amr3g2", "3g2", "3g2", "h263", "libopencore_amrnb", "8000", "1", "12200"},
    {"Mpeg4AacMp4", "mp4", "isom", "mpeg4", "aac", "44100", "2", "64000"},
};
const char* const kSizes[] = {"128x96", "176x144", "352x288"};

class PhoneOutputTest : public TranscodeTest,
                        public ::testing::WithParamInterface<std::tuple<PhoneOutput, const char*>> {};

TEST_P(PhoneOutputTest, ReadsBackWithTheRequestedStreamsAndTiming) {
  const auto& [out, size] = GetParam();
  const std::string input = Fixture("mpeg4_mp3.avi");
  const MediaInfo source = ReadMediaInfo(input);
  ASSERT_NE(source.First(AVMEDIA_TYPE_VIDEO), nullptr);
  const double inputDuration = source.First(AVMEDIA_TYPE_VIDEO)->Duration();

  const std::string output = Path(std::string("out.") + out.extension);
  MediaInfo info = Convert(input,
                           {{"s", size}, {"r", "15"}, {"vcodec", out.vcodec}, {"acodec", out.acodec},
                            {"ar", out.rate}, {"ac", out.channels}, {"b", "120000"}, {"ab", out.audioBitRate}},
                           output);
  EXPECT_EQ(info.metadata["major_brand"].substr(0, std::strlen(out.brand)), out.brand);
  ASSERT_EQ(info.streams.size(), 2u);
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  const StreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, out.vcodec);
  EXPECT_EQ(a->codec, std::string(out.acodec) == "aac" ? "aac" : "amr_nb");
  EXPECT_EQ(std::to_string(v->width) + "x" + std::to_string(v->height), size);
  EXPECT_NEAR(v->frameRate, 15.0, 0.1);
  EXPECT_EQ(a->sampleRate, std::stoi(out.rate));
  EXPECT_EQ(a->channels, std::stoi(out.channels));

  EXPECT_NEAR(v->packets, v->Duration() * 15.0, 1.0) << "frames against the video's own length";
  EXPECT_NEAR(v->packets, inputDuration * 15.0, 1.0) << "frames against the input's length";
  EXPECT_NEAR(v->Duration(), inputDuration, 0.1);
  EXPECT_NEAR(a->Duration(), inputDuration, 0.1);
  EXPECT_NEAR(a->end, v->end, 0.1) << "audio and video end together";
  RecordProperty("measured", std::to_string(v->packets) + " frames, video " + std::to_string(v->start) + ".." +
                                 std::to_string(v->end) + " s, audio " + std::to_string(a->start) + ".." +
                                 std::to_string(a->end) + " s");
  EXPECT_FALSE(std::filesystem::exists(output + ".part"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PhoneOutputTest, ::testing::Combine(::testing::ValuesIn(kOutputs), ::testing::ValuesIn(kSizes)),
                         [](const auto& info) {
                           std::string size = std::get<1>(info.param);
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
  Prepare(Fixture("mpeg4_mp3.avi"), GetParam().options, output);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Run(), GetParam().message);
  EXPECT_FALSE(e.Finished);
  Finish();
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(std::filesystem::exists(output + ".part"));
}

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

}  // namespace
}  // namespace velmora::test
