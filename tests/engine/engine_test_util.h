// Shared fixture of the engine option tests: a reset engine and a captured log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/custom_ffmpeg.h"
#include "support/raised.h"
#include "medialib/functions.h"
#include "medialib/loader.h"

namespace velmora::test {

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { e.ResetSettings(); }
  ~EngineTest() override {
    // Options like "v" and "debug" change the process-wide log threshold.
    lav::av_log_set_level(savedLibraryLevel);
    medialib::CurrentLogLevel = savedOurLevel;
  }

  void CaptureLog() {
    e.LogCallback = [this](TCustomFFmpeg&, int level, const std::string& text) {
      log.emplace_back(level, text);
    };
  }
  bool Logged(int level, const std::string& text) const {
    for (const auto& [l, t] : log)
      if (l == level && t == text) return true;
    return false;
  }
  std::string Raised(const char* name, const char* value) {
    return RaisedBy([&] { e.SetOption(name, value); });
  }
  int64_t CodecInt(int slot, const char* option) const {
    int64_t v = -1;
    EXPECT_GE(lav::av_opt_get_int(e.Settings.CodecOptions[slot].get(), option, 0, &v), 0) << option;
    return v;
  }

  int savedLibraryLevel = lav::av_log_get_level();
  int savedOurLevel = medialib::CurrentLogLevel;
  TCustomFFmpeg e;
  std::vector<std::pair<int, std::string>> log;
};

}  // namespace velmora::test
