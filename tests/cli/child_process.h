// Running a built program as a user would: its output to files (so not a terminal),
// HOME inside the test's folder, and a deadline after which it is killed and the test
// fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/read_all.h"

namespace velmora::test {

struct Result {
  int Exit = -1;  // 128 + signal when killed
  std::string Out, Err;
};

struct SpawnOptions {
  rlim_t FileLimit = 0;     // descriptors the program may hold; 0 leaves the limit
  bool WorkInDir = false;   // start in dir instead of the test's own folder
  std::vector<std::pair<std::string, std::string>> Environment;  // set in the program's environment
};

// Starts argv[0] with stdout and stderr going to dir/stdout and dir/stderr.
inline pid_t Spawn(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   SpawnOptions options = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (options.FileLimit) {
      rlimit limit{options.FileLimit, options.FileLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (options.WorkInDir && chdir(dir.c_str()) != 0) _exit(126);
    setenv("HOME", dir.c_str(), 1);
    for (const auto& [name, value] : options.Environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a program Spawn started in dir; past the limit it is killed and reported.
inline Result Wait(pid_t pid, const std::filesystem::path& dir, std::chrono::seconds limit, const std::string& name) {
  Result r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << name << " did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Out = ReadAll(dir / "stdout");
  r.Err = ReadAll(dir / "stderr");
  return r;
}

}  // namespace velmora::test
