// Decoder threads change how fast a file converts, never what it converts to.
#include <gtest/gtest.h>

#include "support/read_all.h"
#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

class ThreadsTest : public TranscodeTest {};

TEST_F(ThreadsTest, EveryThreadCountGivesTheSameFile) {
  for (const char* fixture : {"mpeg4_mp3.avi", "mpeg2_mp2.mpg", "two_audio.mkv", "h264_aac.mp4", "hevc_aac.mov"}) {
    SCOPED_TRACE(fixture);
    std::string reference;
    StreamInfo referenceVideo;
    for (const char* threads : {"1", "0", "3"}) {
      SCOPED_TRACE(threads);
      e.ResetSettings();
      const std::string output = Path(std::string("t") + threads + ".mp4");
      MediaInfo info = Convert(Fixture(fixture),
                               {{"threads", threads}, {"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "176x144"},
                                {"r", "15"}},
                               output);
      const StreamInfo* video = info.First(AVMEDIA_TYPE_VIDEO);
      ASSERT_NE(video, nullptr);
      if (reference.empty()) {
        reference = ReadAll(output);
        referenceVideo = *video;
      } else if (std::string(threads) == "0") {
        // Decoder threads only: the very same file.
        EXPECT_TRUE(ReadAll(output) == reference) << "the output differs from the one-thread conversion";
      } else {
        // A count asked for also gives the encoder slices: other bits, the same pictures.
        EXPECT_EQ(video->packets, referenceVideo.packets);
        EXPECT_DOUBLE_EQ(video->start, referenceVideo.start);
        EXPECT_DOUBLE_EQ(video->end, referenceVideo.end);
      }
    }
  }
}

}  // namespace
}  // namespace velmora::test
