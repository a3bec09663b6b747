// Threads change how fast a file converts, never what it converts to: a run in stages
// (decoding on a thread of its own, sound on another) writes the very bytes of a run on
// one thread.
#include <gtest/gtest.h>

#include <thread>

#include "support/read_all.h"
#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

class ThreadsTest : public TranscodeTest {
 protected:
  // Two cores for the task whatever the machine has: "threads=0" runs in stages.
  ThreadsTest() { e.AutoThreadCount = 2; }
};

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

// Every path a unit can take through the stages: pictures with decoder threads, a cut
// that is judged first far from the limit and then packet by packet, copied packets
// beside encoded ones, subtitles, turned pictures, sound that is padded, a variable
// rate, a second sound stream.
TEST_F(ThreadsTest, StagesWriteTheBytesOfOneThread) {
  struct Case {
    const char* name;
    std::string input;
    Options options;
    const char* output;
    Options extraStream = {};  // one more stream's options, given after the output is made
  };
  const Options kMp4 = {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "176x144"}, {"r", "15"}};
  auto with = [&](Options more) {
    more.insert(more.begin(), kMp4.begin(), kMp4.end());
    return more;
  };
  const std::string hd = MakeFixture("h264_aac.mp4", "--duration 1 --size 1920x1080");
  const Case cases[] = {
      {"1080p", hd, kMp4, "hd.mp4"},
      {"duration cut", Fixture("mpeg4_mp3.avi"), with({{"t", "1.6"}}), "cut.mp4"},
      {"video copied", Fixture("mpeg4_mp3.avi"), {{"vcodec", "copy"}, {"acodec", "aac"}}, "vcopy.mp4"},
      {"sound copied", Fixture("mpeg4_mp3.avi"), with({{"acodec", "copy"}}), "acopy.mkv"},
      {"subtitles", Fixture("subtitles.mkv"), with({{"scodec", "subrip"}}), "subs.mkv"},
      {"turned", Fixture("rotated_90.mp4"), kMp4, "turned.mp4"},
      {"late sound padded", Fixture("late_audio.avi"), with({{"async", "1"}}), "late.mp4"},
      {"variable rate", Fixture("vfr.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"vsync", "2"}}, "vfr.mkv"},
      {"two sound streams", Fixture("two_audio.mkv"), kMp4, "two.mp4"},
      {"sound encoded and copied", Fixture("two_audio.mkv"), kMp4, "both.mkv", {{"acodec", "copy"}, {"newaudio", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outputs[2];
    for (int staged = 0; staged < 2; ++staged) {
      e.ResetSettings();
      Options options = c.options;
      // Matroska writes random identifiers unless asked for the same bytes every time.
      options.insert(options.end(), {{"threads", staged ? "0" : "1"}, {"fflags", "+bitexact"}});
      const std::string output = Path(std::string(staged ? "s_" : "o_") + c.output);
      Prepare(c.input, options, output);
      ASSERT_FALSE(HasFatalFailure());
      Apply(c.extraStream);
      EXPECT_EQ(Run(), "<no exception>");
      Finish();
      const MediaInfo info = ReadMediaInfo(output);
      EXPECT_EQ(info.error, "");
      if (!c.extraStream.empty()) {
        EXPECT_EQ(info.CountOf(AVMEDIA_TYPE_AUDIO), 2);
      }
      outputs[staged] = ReadAll(output);
    }
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[0] == outputs[1]) << "the run in stages wrote other bytes";
  }
}

// Hooks see every picture in order, on the thread that runs the task, in stages too.
TEST_F(ThreadsTest, HooksSeeThePicturesInOrderOnTheTasksThread) {
  struct Call {
    std::thread::id thread;
    int32_t frame;
    int64_t pts;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls[2];
  std::string outputs[2];
  for (int staged = 0; staged < 2; ++staged) {
    e.ResetSettings();
    std::vector<Call>& seen = calls[staged];
    e.CustomHookCallback = [&seen](TCustomFFmpeg&, TBitmap24& bitmap, int32_t frame, int64_t pts, bool& update,
                                   bool&) {
      seen.push_back({std::this_thread::get_id(), frame, pts});
      bitmap.Rows[0] = static_cast<uint8_t>(frame);  // a drawing that must reach the output
      update = true;
    };
    const std::string output = Path(staged ? "hook_s.mp4" : "hook_o.mp4");
    Convert(Fixture("mpeg4_mp3.avi"), {{"threads", staged ? "0" : "1"}, {"vcodec", "mpeg4"}, {"acodec", "aac"}},
            output);
    outputs[staged] = ReadAll(output);
    e.CustomHookCallback = nullptr;
  }
  ASSERT_FALSE(calls[0].empty());
  EXPECT_TRUE(calls[0] == calls[1]) << calls[0].size() << " calls on one thread, " << calls[1].size() << " in stages";
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

}  // namespace
}  // namespace velmora::test
