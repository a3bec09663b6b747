// Shared fixture of the transcode tests: a reset engine, a private temporary folder,
// a captured log, and helpers that run one conversion the way the component does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/custom_ffmpeg.h"
#include "support/media_environment.h"
#include "support/raised.h"
#include "support/media_info.h"
#include "support/scratch_dir.h"

namespace velmora::test {

using Options = std::vector<std::pair<const char*, const char*>>;

class TranscodeTest : public ::testing::Test {
 protected:
  TranscodeTest() { e.ResetSettings(); }
  ~TranscodeTest() override { Finish(); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  void CaptureLog() {
    e.LogCallback = [this](TCustomFFmpeg&, int level, const std::string& text) { log.emplace_back(level, text); };
  }

  void Apply(const Options& options) {
    for (const auto& [name, value] : options) e.SetOption(name, value);
  }

  // Opens the input, applies the options, creates the output; a failure is a test failure.
  void Prepare(const std::string& input, const Options& options, const std::string& output) {
    ASSERT_TRUE(e.OpenInputFile(input)) << e.LastError;
    Apply(options);
    ASSERT_TRUE(e.OpenOutputFile(output)) << e.LastError;
  }

  // Runs the prepared task; the FFMpegException message, or empty on success.
  std::string Run() { return RaisedBy([&] { e.Transcode(); }); }

  // What RunTranscode does after every run, failed or not.
  void Finish() {
    e.CloseOpenEncoders();
    e.CloseOpenDecoders();
    e.ReleaseAll();
  }

  // One whole conversion; the output read back.
  MediaInfo Convert(const std::string& input, const Options& options, const std::string& output) {
    Prepare(input, options, output);
    if (HasFatalFailure()) return {};
    std::string raised = Run();
    EXPECT_EQ(raised, "<no exception>");
    EXPECT_TRUE(e.Finished);
    Finish();
    MediaInfo info = ReadMediaInfo(output);
    EXPECT_EQ(info.error, "");
    return info;
  }

  // A variant of a default fixture made by the generator in this test's folder.
  std::string MakeFixture(const std::string& name, const std::string& arguments) {
    std::string command = std::string(VELMORA_MAKE_FIXTURES) + " " + dir + " " + name + " " + arguments + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return Path(name);
  }

  ScratchDir scratch{"transcode"};
  const std::string dir = scratch.path().string();
  TCustomFFmpeg e;
  std::vector<std::pair<int, std::string>> log;
};

}  // namespace velmora::test
