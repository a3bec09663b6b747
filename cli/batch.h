// One command-line batch: the files, their tasks, their progress and their outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::cli {

// Refused: not taken into the batch (unreadable, not media, ...). Skipped: its output
// exists already (--skip-existing).
enum class Outcome { Waiting, Running, Completed, Failed, Stopped, Refused, Skipped };

struct Job {
  std::string Input;
  std::string Output;
  int TaskIndex = -1;
  // Written by the worker's events under Batch::Mutex.
  Outcome State = Outcome::Waiting;
  std::string Message;
  int Frame = 0;
  int DurationMs = 0, TotalMs = -1;
  std::chrono::steady_clock::time_point Started, Ended;
  bool PlainStarted = false;
  int LastPlainDecile = -1;
};

struct Batch {
  std::mutex Mutex;
  // Filled on the main thread before the run; then guarded by Mutex.
  std::vector<Job> Jobs;
  bool ListEnded = false;  // guarded by Mutex
  int EndedTasks = 0;      // guarded by Mutex
};

// "12.3 s" style figures for the progress line.
std::string ProgressLine(const Job& job, std::chrono::steady_clock::time_point now);

// The word for a job's state in the summary and the report.
const char* OutcomeText(Outcome state);

}  // namespace velmora::cli
