// Shared fixture of the app core tests that convert: a converter with the media
// libraries loaded, a fresh output folder per test, and a run of the task list to its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/profiles.h"
#include "converter/av_converter.h"
#include "support/scratch_dir.h"

namespace velmora::test {

// The test's scratch folder, also given as TaskSettings wants folders.
class TempDir : public ScratchDir {
 public:
  TempDir() : ScratchDir("core") {}
  // The folder with a trailing "/".
  std::string folder() const { return path().string() + "/"; }
};

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(c.LoadLibraries("", 1)) << c.ErrorMessage();
    settings.OutputFolder = dir.folder();
  }
  void TearDown() override {
    c.StopConversion();
    c.ClearTasks();
  }
  // Runs the converter's tasks and returns the end reports of the tasks (their
  // messages in endMessages).
  std::vector<std::pair<bool, bool>> RunTasks() {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<bool, bool>> ends;  // finished, exception
    bool listEnd = false;
    c.OnTerminate = [&](int index, bool finished, bool exception, const std::string& message) {
      std::lock_guard lock(m);
      if (index < 0) {
        listEnd = true;
      } else {
        ends.emplace_back(finished, exception);
        endMessages.push_back(message);
      }
      cv.notify_all();
    };
    EXPECT_TRUE(c.StartConversion(1)) << c.ErrorMessage();
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return listEnd; }));
    return ends;
  }

  TempDir dir;
  std::vector<std::string> endMessages;
  ZIRADEdiduvoro c;
  core::TaskSettings settings;
};

}  // namespace velmora::test
