// The converter component: task list, scheduling, events and log capture, run on real
// media with real worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/av_converter.h"
#include "medialib/functions.h"
#include "medialib/loader.h"
#include "support/media_environment.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// One OnTerminate call as recorded by the fixture; an index of -1 marks the end of the whole task
// list, which is what WaitForListEnd looks for.
struct Ended {
  int index;
  bool finished, exception;
  std::string message;
};

// Gives each test a component with its libraries loaded and a record of every OnTerminate call.
// Tests add tasks, start a pass, then call WaitForListEnd, which polls until the -1 entry arrives,
// and read the record through Snapshot. Handlers can be called from worker threads (see the stop
// tests), so ended is only touched under mutex. TearDown stops and clears whatever is still
// running.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test here, so no test body runs without loaded libraries.
    ASSERT_TRUE(c.LoadLibraries("", 1)) << c.ErrorMessage();
    c.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
      std::lock_guard lock(mutex);
      ended.push_back({index, finished, exception, message});
    };
  }
  void TearDown() override {
    // Stopping comes before clearing, and ClearTasks waits for whatever still runs, so no worker
    // outlives the scratch folder or the handlers that capture this fixture.
    c.StopConversion();
    c.ClearTasks();
  }
  // A clip long enough to be stopped while it converts.
  std::string LongClip() {
    // Writes a 20 s 640x480 clip into dir under the generator's fixed name, long enough for a pass
    // to be stopped while it is still converting; a second call writes over the same file.
    std::string command = std::string(VELMORA_MAKE_FIXTURES) + " " + dir.string() +
                          " mpeg4_mp3.avi --duration 20 --size 640x480 >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return (dir / "mpeg4_mp3.avi").string();
  }
  // One task converting a file into a small MP4.
  int AddTask(const std::string& fixture, const std::string& outName, int durationMs = -1) {
    // A bare name such as "mpeg4_mp3.avi" is taken from the test fixtures; anything holding a
    // slash, like LongClip's path, is used as given.
    std::string input = fixture.find('/') == std::string::npos ? test::Fixture(fixture) : fixture;
    int index = c.AddInputFile(input, nullptr);
    // A refused input gets no output set; its negative result is passed back to the caller
    // unchanged.
    if (index < 0) return index;
    TOutputOptions out;
    InitOutputOptions(out);
    out.VideoCodec = "mpeg4";
    out.AudioCodec = "aac";
    out.FrameSizeText = "176x144";
    out.FrameRateText = "15";
    // OnProgress reports this as its total: 500 in the serial test.
    out.DurationMs = durationMs;
    EXPECT_TRUE(c.SetOutputFile(index, (dir / outName).string(), &out)) << c.ErrorMessage();
    return index;
  }
  std::vector<Ended> Snapshot() {
    // Returns a copy so callers can look through it without holding the lock while workers keep
    // appending.
    std::lock_guard lock(mutex);
    return ended;
  }
  bool WaitForListEnd(std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each round gives ProcessMainThreadCalls up to 20 ms before looking for the -1 entry; the
      // result is false if the limit (60 s by default) passes without it.
      c.ProcessMainThreadCalls(std::chrono::milliseconds(20));
      for (const Ended& e : Snapshot())
        if (e.index == -1) return true;
    }
    return false;
  }

  test::ScratchDir scratch{"comp"};
  const fs::path dir = scratch.path();
  ZIRADEdiduvoro c;
  std::mutex mutex;
  std::vector<Ended> ended;  // guarded by mutex
};

TEST_F(ComponentTest, PropertiesKeepTheirRules) {
  // 50 comes back as 100 while 101 is kept, so intervals below 100 are raised to 100.
  c.SetProgressInterval(50);
  EXPECT_EQ(c.ProgressInterval(), 100);
  c.SetProgressInterval(101);
  EXPECT_EQ(c.ProgressInterval(), 101);
  EXPECT_EQ(c.Version(), "2.2");
  EXPECT_EQ(c.About(), "");
  c.SetAbout("Made for the batch window");
  EXPECT_EQ(c.About(), "Made for the batch window");
  // The shared library log level follows the component: llDebug gives 2 and llInfo gives 1.
  c.SetLogLevel(llDebug);
  EXPECT_EQ(medialib::CurrentLogLevel.load(), 2);
  c.SetLogLevel(llInfo);
  EXPECT_EQ(medialib::CurrentLogLevel.load(), 1);
}

TEST_F(ComponentTest, RefusedFilesCreateNoTaskAndIndexesStayDense) {
  // A refused file creates no task, so the next file added gets index 0 and the indexes stay
  // dense.
  EXPECT_EQ(c.AddInputFile((dir / "missing.avi").string(), nullptr), -1);
  EXPECT_EQ(c.ErrorMessage(), (dir / "missing.avi").string() + ": no such file or directory");
  EXPECT_EQ(c.TaskCount(), 0);
  EXPECT_EQ(c.AddInputFile(test::Fixture("mpeg4_mp3.avi"), nullptr), 0);
  EXPECT_FALSE(c.SetOutputFile(5, (dir / "x.mp4").string(), nullptr));
  EXPECT_EQ(c.ErrorMessage(), "There is no task 5.");
  TOutputOptions out;
  InitOutputOptions(out);
  out.FrameSizeText = "175x144";
  EXPECT_FALSE(c.SetOutputFile(0, (dir / "x.mp4").string(), &out));
  // An odd width (175) is refused when the output is set, before anything is written.
  EXPECT_EQ(c.ErrorMessage(), "Frame size must be a multiple of 2");
  c.RemoveTask(0);
  EXPECT_EQ(c.TaskCount(), 0);
  EXPECT_FALSE(fs::exists(dir / "x.mp4"));
}

TEST_F(ComponentTest, SerialRunReportsEachTaskInOrderThenTheListOnce) {
  // Three 500 ms tasks with one worker must end in the order they were added, followed by a single
  // -1.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddTask("mpeg4_mp3.avi", "out" + std::to_string(i) + ".mp4", 500), i);
  std::atomic<int> progress{0};
  c.OnProgress = [&](int, int, int, int, float, float, int64_t, int total) {
    EXPECT_EQ(total, 500);
    ++progress;
  };
  ASSERT_TRUE(c.StartConversion(1));
  EXPECT_FALSE(c.StartConversion(1));  // a pass is running
  EXPECT_EQ(c.ErrorMessage(), "A conversion is already running.");
  ASSERT_TRUE(WaitForListEnd());
  std::vector<Ended> got = Snapshot();
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].index, i);
    EXPECT_TRUE(got[i].finished);
    EXPECT_FALSE(got[i].exception) << got[i].message;
    EXPECT_GT(fs::file_size(dir / ("out" + std::to_string(i) + ".mp4")), 1000u);
  }
  EXPECT_EQ(got[3].index, -1);
  EXPECT_GT(progress.load(), 0);
}

TEST_F(ComponentTest, ParallelAndMainThreadPassesEndOnceWithEveryTask) {
  // Two workers and then 0; the order in which tasks end is not fixed here, so the indexes are
  // sorted before they are compared.
  for (int parallel : {2, 0}) {
    SCOPED_TRACE(parallel);
    // The fixture lives across both rounds, so the tasks and the record are reset before each one.
    c.ClearTasks();
    {
      std::lock_guard lock(mutex);
      ended.clear();
    }
    for (int i = 0; i < 3; ++i) AddTask("mpeg4_mp3.avi", "p" + std::to_string(i) + ".mp4", 400);
    ASSERT_TRUE(c.StartConversion(parallel));
    ASSERT_TRUE(WaitForListEnd());
    std::vector<Ended> got = Snapshot();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.back().index, -1);
    std::vector<int> indexes;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
      EXPECT_TRUE(got[i].finished);
      indexes.push_back(got[i].index);
    }
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));
  }
}

TEST_F(ComponentTest, StopWhileRunningAndBeforeStart) {
  std::string clip = LongClip();
  for (int i = 0; i < 3; ++i) AddTask(clip, "s" + std::to_string(i) + ".mp4");
  std::atomic<bool> stopped{false};
  c.SetProgressInterval(100);
  c.OnProgress = [&](int, int frame, int, int, float, float, int64_t, int) {
    // exchange lets only the first progress call past frame 2 stop the pass.
    if (frame > 2 && !stopped.exchange(true)) c.StopConversion();  // from the worker, under the lock
  };
  ASSERT_TRUE(c.StartConversion(1));
  ASSERT_TRUE(WaitForListEnd());
  std::vector<Ended> got = Snapshot();
  std::string order;
  for (const Ended& e : got) order += std::to_string(e.index) + (e.finished ? "f " : " ");
  SCOPED_TRACE(order);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.back().index, -1);
  // Every task is reported unfinished and without an exception: the running one was stopped and
  // the waiting ones were never started.
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_FALSE(got[i].finished);
    EXPECT_FALSE(got[i].exception);
  }
  EXPECT_TRUE(stopped);
  // The stopped conversion is discarded; files never started were never created.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().extension(), ".avi") << entry.path();
}

TEST_F(ComponentTest, FailedTaskReportsItsMessageAndTheBatchGoesOn) {
  AddTask("mpeg4_mp3.avi", "ok0.mp4", 300);
  int bad = c.AddInputFile(test::Fixture("mpeg4_mp3.avi"), nullptr);
  TOutputOptions out;
  InitOutputOptions(out);
  out.VideoCodec = "h263";
  // The middle task fails while the tasks on either side still complete, so one failure does not
  // end the batch.
  out.FrameSizeText = "320x240";  // H.263 refuses this size when the encoder opens
  ASSERT_TRUE(c.SetOutputFile(bad, (dir / "bad.3gp").string(), &out));
  AddTask("mpeg4_mp3.avi", "ok2.mp4", 300);
  ASSERT_TRUE(c.StartConversion(1));
  ASSERT_TRUE(WaitForListEnd());
  std::vector<Ended> got = Snapshot();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].finished);
  EXPECT_TRUE(got[1].exception);
  // rfind at position 0 tests that the message starts with this text.
  EXPECT_EQ(got[1].message.rfind("Error while opening codec for output stream #0.0", 0), 0u) << got[1].message;
  EXPECT_TRUE(got[2].finished);
  EXPECT_FALSE(fs::exists(dir / "bad.3gp"));
  // A failed task leaves neither its output nor a partial file behind.
  EXPECT_FALSE(fs::exists(dir / "bad.3gp.part"));
}

TEST_F(ComponentTest, RemoveTaskRenumbersLaterTasks) {
  for (int i = 0; i < 3; ++i) AddTask("mpeg4_mp3.avi", "r" + std::to_string(i) + ".mp4", 300);
  // After task 0 is removed, the tasks writing r1 and r2 become 0 and 1; r0.mp4 is never written.
  c.RemoveTask(0);
  ASSERT_EQ(c.TaskCount(), 2);
  ASSERT_TRUE(c.StartConversion(1));
  ASSERT_TRUE(WaitForListEnd());
  std::vector<Ended> got = Snapshot();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].index, 0);
  EXPECT_EQ(got[1].index, 1);
  EXPECT_TRUE(fs::exists(dir / "r2.mp4"));
  EXPECT_FALSE(fs::exists(dir / "r0.mp4"));
}

TEST_F(ComponentTest, ClearingFromAHandlerDuringARunNeitherHangsNorCrashes) {
  std::string clip = LongClip();
  for (int i = 0; i < 2; ++i) AddTask(clip, "c" + std::to_string(i) + ".mp4");
  std::atomic<bool> clearing{false}, cleared{false};
  c.SetProgressInterval(100);
  c.OnLog = [&](int, TLogLevel, const std::string&) {};
  c.OnProgress = [&](int, int frame, int, int, float, float, int64_t, int) {
    if (frame > 2 && !clearing.exchange(true)) {
      c.StopConversion();
      c.ClearTasks();
      cleared = true;
    }
  };
  ASSERT_TRUE(c.StartConversion(2));
  // Waits up to 500 × 20 ms = 10 s for the handler to finish clearing.
  for (int i = 0; i < 500 && !cleared; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(cleared);
  EXPECT_EQ(c.TaskCount(), 0);
  c.ClearTasks();  // waits for whatever still runs
}

TEST_F(ComponentTest, RemovingTasksDuringAPassStillEndsIt) {
  for (int parallel : {1, 2}) {
    SCOPED_TRACE(parallel);
    c.ClearTasks();
    {
      std::lock_guard lock(mutex);
      ended.clear();
    }
    for (int i = 0; i < 4; ++i) AddTask("mpeg4_mp3.avi", "rm" + std::to_string(i) + ".mp4", 400);
    // The first end removes a task still waiting and then the ended task itself.
    bool removed = false;
    // Replaces the fixture's handler but keeps recording into ended under the same lock.
    c.OnTerminate = [&](int index, bool finished, bool exception, const std::string& message) {
      {
        std::lock_guard lock(mutex);
        ended.push_back({index, finished, exception, message});
      }
      if (index >= 0 && !removed) {
        removed = true;
        // At the first end, TaskCount() - 1 is a task still waiting (rm3), which is removed before
        // the task that just ended.
        c.RemoveTask(c.TaskCount() - 1);
        c.RemoveTask(index);
      }
    };
    ASSERT_TRUE(c.StartConversion(parallel));
    ASSERT_TRUE(WaitForListEnd());
    EXPECT_FALSE(c.Converting());
    std::vector<Ended> got = Snapshot();
    EXPECT_EQ(got.back().index, -1);
    // Four entries: the three tasks that ran plus the closing -1.
    EXPECT_EQ(got.size(), 4u);  // three tasks ran, the removed waiting one never did
    EXPECT_FALSE(fs::exists(dir / "rm3.mp4"));
  }
}

TEST_F(ComponentTest, ClearingARunningPassLetsTheNextOneStart) {
  for (int i = 0; i < 2; ++i) AddTask("mpeg4_mp3.avi", "cl" + std::to_string(i) + ".mp4");
  ASSERT_TRUE(c.StartConversion(2));
  // Clearing a running pass stops it at once, so Converting is false and a new pass may start.
  c.ClearTasks();
  EXPECT_FALSE(c.Converting());
  AddTask("mpeg4_mp3.avi", "again.mp4", 300);
  {
    std::lock_guard lock(mutex);
    ended.clear();
  }
  ASSERT_TRUE(c.StartConversion(1)) << c.ErrorMessage();
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_TRUE(fs::exists(dir / "again.mp4"));
}

TEST_F(ComponentTest, LibraryLinesAreJoinedPerThreadAndSplitAtLineFeeds) {
  std::vector<std::pair<int, std::string>> lines;
  c.OnLog = [&](int index, TLogLevel, const std::string& text) { lines.emplace_back(index, text); };
  // Something with a class name to prefix the line with.
  AVCodecContext* ctx = lav::avcodec_alloc_context3(nullptr);
  // These two calls from one thread form one line up to the first line feed; "pending" is held
  // until the same thread's " done\n" completes it.
  lav::av_log(ctx, AV_LOG_ERROR, "first half, ");
  lav::av_log(ctx, AV_LOG_ERROR, "second half\nnext line\npending");
  // Another thread's text is never joined to the line held for this one.
  std::thread([&] { lav::av_log(nullptr, AV_LOG_ERROR, "other thread\n"); }).join();
  lav::av_log(nullptr, AV_LOG_ERROR, " done\n");
  // Dropped because the level is below the default info level, so exactly four lines arrive.
  lav::av_log(nullptr, AV_LOG_DEBUG, "dropped at info level\n");
  lav::avcodec_free_context(&ctx);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].second.rfind("[NULL @ ", 0), 0u) << lines[0].second;
  EXPECT_NE(lines[0].second.find("]first half, second half"), std::string::npos) << lines[0].second;
  EXPECT_EQ(lines[1].second, "next line");
  EXPECT_EQ(lines[2].second, "other thread");
  EXPECT_EQ(lines[3].second, "pending done");
  // Lines logged outside any task carry index -1.
  for (const auto& line : lines) EXPECT_EQ(line.first, -1);
}

// What the libraries log while a task runs in stages belongs to that task: here the
// errors of a damaged clip's decoder, which works on the decoding stage's thread.
TEST_F(ComponentTest, LibraryLinesOfATaskInStagesReachThatTask) {
  const std::string damaged = (dir / "damaged.mp4").string();
  // Builds a copy of the H.264 fixture with damage made by the generator's --damage option, so its
  // decoder logs errors.
  const std::string command = std::string(VELMORA_MAKE_FIXTURES) + " --damage " + test::Fixture("h264_aac.mp4") +
                              " flip 1 " + damaged + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::mutex linesMutex;
  std::vector<std::pair<int, std::string>> lines;  // guarded by linesMutex
  c.OnLog = [&](int index, TLogLevel, const std::string& text) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(index, text);
  };
  AddTask("mpeg4_mp3.avi", "first.mp4", 300);
  const int task = AddTask(damaged, "damaged_out.mp4");
  ASSERT_GE(task, 0);
  ASSERT_TRUE(c.StartConversion(1));
  ASSERT_TRUE(WaitForListEnd());
  std::lock_guard lock(linesMutex);
  int decoderLines = 0;
  for (const auto& [index, text] : lines) {
    // Only the decoder's lines are checked; each must carry the damaged task's index even though
    // it is logged from the decoding stage's thread.
    if (text.find("[h264 @ ") == std::string::npos) continue;
    ++decoderLines;
    EXPECT_EQ(index, task) << text;
  }
  EXPECT_GT(decoderLines, 0);
}

// One thread's line is held up in OnLog (longer than any wait a logging thread could
// afford) while another thread logs errors: none of them is lost and they come in order
// once the handler returns; past the backlog limit one line counts the rest.
TEST_F(ComponentTest, LinesLoggedWhileAHandlerBlocksArriveAfterItInOrder) {
  struct Case {
    size_t limit;
    int logged;
    int kept;  // the lines that arrive as they were logged; the rest are counted
  };
  // With a limit of 1000, all 40 lines arrive; with a limit of 10, 10 arrive and the other 15 are
  // counted in one line.
  for (Case k : {Case{1000, 40, 40}, Case{10, 25, 10}}) {
    SCOPED_TRACE(k.limit);
    c.SetLogBacklogLimit(k.limit);
    std::mutex linesMutex;
    std::vector<std::string> lines;  // guarded by linesMutex
    std::atomic<bool> holding{false}, allLogged{false};
    bool loggedWhileHeld = false;
    c.OnLog = [&](int, TLogLevel level, const std::string& text) {
      {
        std::lock_guard lock(linesMutex);
        lines.push_back(text);
      }
      // Only the "hold" line blocks; the lines logged meanwhile return at once after being
      // recorded.
      if (text != "hold") return;
      EXPECT_EQ(level, llError);
      holding = true;
      auto start = std::chrono::steady_clock::now();
      // Holds until the other thread has logged everything, or at most 10 s.
      while (!allLogged && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      loggedWhileHeld = allLogged;
      // Keeps the handler busy until 600 ms after it began; if that time has already passed, the
      // negative duration makes the sleep return at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(600) - (std::chrono::steady_clock::now() - start));
    };
    std::thread holder([] { lav::av_log(nullptr, AV_LOG_ERROR, "hold\n"); });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread other([&] {
      for (int i = 0; i < k.logged; ++i) lav::av_log(nullptr, AV_LOG_ERROR, "error %d\n", i);
      allLogged = true;
    });
    other.join();
    holder.join();
    EXPECT_TRUE(loggedWhileHeld);  // logging never waited for the handler
    std::vector<std::string> expected = {"hold"};
    for (int i = 0; i < k.kept; ++i) expected.push_back("error " + std::to_string(i));
    // For example, 25 logged minus 10 kept gives "15 log lines were dropped".
    if (k.logged > k.kept) expected.push_back(std::to_string(k.logged - k.kept) + " log lines were dropped");
    // The handler captures this iteration's locals, so it is removed before they go out of scope.
    c.OnLog = nullptr;
    std::lock_guard lock(linesMutex);
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
