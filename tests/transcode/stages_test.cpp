// How a run in stages ends when it does not end well: a stop at any point, a failure
// while decoding, a failure while writing. It ends at once, with the reason a run on one
// thread gives, and leaves no file, no thread and no open codec behind.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/read_all.h"
#include "transcode/transcode_test_util.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const Options kMp4 = {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"r", "25"}};

int ThreadsOfThisProcess() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) count += entry.is_directory();
  return count;
}

class StagesTest : public TranscodeTest {
 protected:
  StagesTest() {
    e.AutoThreadCount = 2;
    // A sanitizer's helper thread starts with the first thread: it is not the run's.
    std::thread([] {}).join();
  }

  // What a failed or stopped run must leave: nothing in the folder but the inputs, no
  // open encoder, no stage thread, no thread more than before it.
  void ExpectNothingLeft(const std::vector<std::string>& inputs, int threadsBefore) {
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_NE(std::find(inputs.begin(), inputs.end(), entry.path().string()), inputs.end()) << entry.path();
    EXPECT_TRUE(e.OpenEncoders.empty());
    EXPECT_EQ(e.StageThreads[0], 0);
    EXPECT_EQ(e.StageThreads[1], 0);
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
  }
};

// Read at the input's own pace ("re"), the clip takes 3 s to convert: a stop that the
// run obeys returns well before that.
TEST_F(StagesTest, AStopAtAnyPointEndsTheRunAtOnceAndLeavesNothing) {
  struct Case {
    const char* when;
    int atFrame;  // 0: before the run starts
  };
  const std::string input = MakeFixture("mpeg4_mp3.avi", "--duration 3 --size 320x240");
  for (const Case& c : {Case{"before the start", 0}, Case{"at the first picture", 1}, Case{"in the middle", 38},
                        Case{"at the end", 72}}) {
    SCOPED_TRACE(c.when);
    e.ResetSettings();
    const int threadsBefore = ThreadsOfThisProcess();
    e.SetOption("re", "");
    ASSERT_TRUE(e.OpenInputFile(input)) << e.LastError;
    Apply(kMp4);
    const std::string output = Path("stopped.mp4");
    ASSERT_TRUE(e.OpenOutputFile(output)) << e.LastError;
    Clock::time_point stoppedAt = Clock::now();
    e.StopRequested = c.atFrame == 0;
    e.ProgressIntervalUs = 1;
    e.ProgressCallback = [&](TCustomFFmpeg& engine, int32_t frame, int32_t, int32_t, float, float, int64_t, int32_t) {
      if (frame < c.atFrame || engine.StopRequested) return;
      stoppedAt = Clock::now();
      engine.StopRequested = true;
    };
    EXPECT_EQ(Run(), "<no exception>");
    const auto took = Clock::now() - stoppedAt;
    EXPECT_TRUE(e.StopRequested) << "the run ended before the stop";
    EXPECT_FALSE(e.Finished);
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    e.ProgressCallback = nullptr;
    Finish();
    ExpectNothingLeft({input}, threadsBefore);
  }
}

// Damaged inputs whose decoders fail (with "xerror" a failure ends the run): the
// decoding stage's failure ends the run in stages with the one-thread run's reason.
TEST_F(StagesTest, ADecodingFailureEndsTheRunWithItsReason) {
  struct Case {
    const char* fixture;
    const char* damage;
    const char* seed;
    const char* reason;
  };
  for (const Case& c : {Case{"h264_aac.mp4", "flip", "1", "Error while decoding stream #0.1"},
                        Case{"hevc_aac.mov", "mix", "2", "Error while decoding stream #0.0"}}) {
    SCOPED_TRACE(c.fixture);
    const std::string input = Path(std::string("damaged_") + c.fixture);
    const std::string command = std::string(VELMORA_MAKE_FIXTURES) + " --damage " + Fixture(c.fixture) + " " +
                                c.damage + " " + c.seed + " " + input + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* threads : {"1", "0"}) {
      SCOPED_TRACE(threads);
      e.ResetSettings();
      const int threadsBefore = ThreadsOfThisProcess();
      Options options = kMp4;
      options.insert(options.end(), {{"threads", threads}, {"xerror", ""}});
      Prepare(input, options, Path("damaged.mp4"));
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(Run(), c.reason);
      Finish();
      ExpectNothingLeft({input}, threadsBefore);
    }
    fs::remove(input);
  }
}

// A full disk, as a file size limit of the process: the write that fails ends the run
// in stages with the reason of the one-thread run. Run in a child process, which alone
// gets the limit.
TEST_F(StagesTest, AFailedWriteEndsTheRunWithItsReason) {
  std::string reasons[2];
  for (int staged = 0; staged < 2; ++staged) {
    const std::string reasonFile = Path("reason.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{48 * 1024, 48 * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
      e.ResetSettings();
      Options options = kMp4;
      options.emplace_back("threads", staged ? "0" : "1");
      std::string reason = "<not prepared>";
      if (e.OpenInputFile(Fixture("mpeg4_mp3.avi"))) {
        for (const auto& [name, value] : options) e.SetOption(name, value);
        if (e.OpenOutputFile(Path("full.mp4"))) reason = Run();
      }
      Finish();
      std::ofstream(reasonFile) << reason;
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    reasons[staged] = ReadAll(reasonFile);
    fs::remove(reasonFile);
  }
  EXPECT_NE(reasons[0].find("File too large"), std::string::npos) << reasons[0];
  EXPECT_EQ(reasons[1], reasons[0]);
  for (const auto& entry : fs::directory_iterator(dir)) ADD_FAILURE() << "left behind: " << entry.path();
}

}  // namespace
}  // namespace velmora::test
