// Inputs whose pictures or sound change their format midway, as joined recordings do.
#include <fstream>

#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

class StreamChangeTest : public TranscodeTest {};

TEST_F(StreamChangeTest, SizeAndAudioLayoutChangesConvertTheWholeInput) {
  // Two program streams back to back: 320x240 stereo 44.1 kHz, then 640x480 mono 22.05 kHz.
  std::string first = MakeFixture("mpeg2_mp2.mpg", "--size 320x240");
  std::rename(first.c_str(), Path("first.mpg").c_str());
  std::string second = MakeFixture("mpeg2_mp2.mpg", "--size 640x480 --rate 22050 --channels 1");
  {
    std::ofstream joined(Path("joined.mpg"), std::ios::binary);
    joined << std::ifstream(Path("first.mpg"), std::ios::binary).rdbuf()
           << std::ifstream(second, std::ios::binary).rdbuf();
  }
  for (bool copyts : {false, true}) {
    SCOPED_TRACE(copyts);
    e.ResetSettings();
    if (copyts) e.SetOption("copyts", "");
    std::string out = Path(copyts ? "copyts.mp4" : "plain.mp4");
    MediaInfo info = Convert(Path("joined.mpg"),
                             {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "176x144"}, {"r", "15"}, {"ac", "2"}}, out);
    const StreamInfo* video = info.First(AVMEDIA_TYPE_VIDEO);
    const StreamInfo* audio = info.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->width, 176);
    if (copyts) {
      // Kept times run back at the join: what would go back in time is dropped, and the
      // file stays in order (the muxer refuses anything else).
      EXPECT_GT(video->Duration(), 1.9);
      continue;
    }
    EXPECT_NEAR(video->Duration(), 4.0, 0.2);
    EXPECT_NEAR(audio->Duration(), 4.0, 0.2);
    // Both halves hold pictures: the second one scaled from its own size.
    std::vector<Picture> pictures = DecodePictures(out, 100);
    ASSERT_GE(pictures.size(), 55u);
    EXPECT_EQ(pictures.back().width, 176);
  }
}

}  // namespace
}  // namespace velmora::test
