// The fixture of the shared-folder suite: each test's own scratch folder, the
// programs it starts (killed and reaped at its end whatever the outcome, a paused one
// included), and small helpers for folders, namespaces and generated clips.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/child_process.h"
#include "support/scratch_dir.h"
#include "converter/av_probe.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ASAN 1
#endif
#endif

namespace velmora::test {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

// A program found on PATH, or empty.
inline std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// Whether a shell command succeeds (its output discarded).
inline bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline bool IsHiddenPart(const std::string& name) {
  return name.size() > 6 && name[0] == '.' && name.ends_with(".part");
}

inline std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline ::testing::AssertionResult Readable(const fs::path& path) {
  TAVProbe probe;
  if (!probe.Open(path.string())) return ::testing::AssertionFailure() << path << ": " << probe.LastError;
  if (probe.VideoStreamCount != 1 || probe.AudioStreamCount != 1)
    return ::testing::AssertionFailure() << path << ": " << probe.VideoStreamCount << " video, "
                                         << probe.AudioStreamCount << " audio streams";
  return ::testing::AssertionSuccess();
}

// Sets a file's modification time relative to now.
inline void SetAge(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

class SharedFolderTest : public ::testing::Test {
 protected:
  // Whatever the outcome: no program of the test outlives it (a paused one included);
  // the scratch folder goes with the fixture.
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  static std::vector<std::string> Cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELMORA_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // Starts argv in runDir, with its stdout, stderr and HOME there.
  pid_t Start(const fs::path& runDir, const std::vector<std::string>& argv, Environment environment = {}) {
    fs::create_directories(runDir);
    const pid_t pid = Spawn(runDir, argv, {0, true, std::move(environment)});
    running.push_back(pid);
    return pid;
  }
  Result Finish(pid_t pid, const fs::path& runDir) {
    std::erase(running, pid);
    return Wait(pid, runDir, std::chrono::seconds(120), "velmora-cli");
  }
  Result Run(const std::vector<std::string>& args, Environment environment = {}) {
    return Finish(Start(dir, Cli(args), std::move(environment)), dir);
  }

  // A clip of the fixture generator's "mpeg4_mp3.avi" kind, as dir/name; empty on failure.
  std::string Generate(const std::string& name, const std::string& duration, const std::string& size) {
    const std::string command = std::string(VELMORA_MAKE_FIXTURES) + " '" + (dir / "gen").string() +
                                "' mpeg4_mp3.avi --duration " + duration + " --size " + size + " >/dev/null";
    std::error_code ec;
    if (std::system(command.c_str()) != 0 || (fs::rename(dir / "gen" / "mpeg4_mp3.avi", dir / name, ec), ec)) {
      ADD_FAILURE() << "could not make " << name << ": " << command;
      return "";
    }
    return (dir / name).string();
  }

  // The name of the first hidden file in folder holding data; empty after 30 s without.
  static std::string AwaitHiddenFile(const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec))
        if (IsHiddenPart(entry.path().filename().string()) && entry.file_size(ec) > 0)
          return entry.path().filename().string();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return "";
  }

  ScratchDir scratch{"shared"};
  const fs::path dir = scratch.path();
  std::vector<pid_t> running;
};

}  // namespace velmora::test
