// The bookkeeping of one batch of the window: one record per task of the converter,
// the rules of the batch's overall progress, and each task's log. No toolkit here, so
// the rules are tested without a window.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::core {

enum class TaskState { Waiting, Running, Completed, Failed, Stopped };

// What a row's status column shows for a state. A running row shows its progress
// instead, so Running has no text of its own.
const char* StatusText(TaskState state);

// Completed, Failed and Stopped are ends.
bool IsEnded(TaskState state);

struct BatchTask {
  int Row = -1;             // the list row the task was built from
  std::string OutputPath;
  int64_t DurationUs = -1;  // the input's length, read when the file was added; -1 when unknown
  int64_t WeightMs = 0;     // its share of the batch's progress (WeightsFromDurations)
  TaskState State = TaskState::Waiting;
  std::string Message;      // why it failed
  int64_t MaxFileSize = 0;  // the size limit it was built with; 0: none
};

// Each task's share of a batch, in ms of input: its duration; a file of unknown length
// (under 1 ms counts as unknown) weighs as much as the average known one, or 1000 when
// none is known.
std::vector<int64_t> WeightsFromDurations(const std::vector<int64_t>& durationsUs);

class BatchModel {
 public:
  // Enough for any run's report; a runaway one cannot eat the memory.
  static constexpr size_t kMaxLogLines = 5000;
  static constexpr const char* kLinesLeftOut = "(further lines left out)";

  // A new batch: the tasks in the order of the converter's task indexes, all waiting,
  // weighted by their durations; progress and logs start afresh.
  void Reset(std::vector<BatchTask> tasks);
  int Count() const { return static_cast<int>(records_.size()); }
  // Null when the index is outside the batch.
  const BatchTask* At(int index) const;
  // The row of a task; an index outside the batch is taken as the row itself.
  int RowOfTask(int index) const;
  // The task built from a row; -1 when none.
  int TaskOfRow(int row) const;

  // Marks the first task running; its index, or -1 for an empty batch.
  int Start();
  // Records the end of a task and counts its weight as done. Serial run: the next task
  // of the batch becomes the running one, whatever became of this one. Returns that
  // next task, or -1 when this was the last (or the index is outside the batch).
  int End(int index, TaskState state, const std::string& message = {});
  // Marks the running task stopped; its index, or -1 when none runs.
  int StopCurrent();
  // The task running now; -1 when none.
  int Current() const { return current_; }
  // True once every task has ended.
  bool Complete() const;

  // A progress report of task `index`: currentMs of totalMs (totalMs <= 0: unknown, the
  // task's weight stands in). The task's part stays below its end (0.99 at most).
  // False when there is nothing to measure it against: Overall is unchanged.
  bool Progress(int index, int64_t currentMs, int64_t totalMs);
  // The part of the batch done, 0..1. It never goes back (a late report of an ended
  // task counts for nothing) and is 1 only once every task has ended.
  double Overall() const { return overall_; }
  // Time left after elapsedMs, if the rest goes as fast; none before 1% is done, when
  // the guess would be noise.
  std::optional<int64_t> RemainingMs(int64_t elapsedMs) const;

  // Worker threads: one line of a task's log. Trailing line ends are cut, empty lines
  // and lines of no task (the list's own, index -1) dropped.
  void AddLogLine(int index, const std::string& line);
  // A copy of a task's lines so far; empty outside the batch.
  std::vector<std::string> LogLines(int index) const;

 private:
  void CountPart(int index, double part);

  struct Record {
    BatchTask Task;                     // window thread only
    std::vector<std::string> LogLines;  // guarded by logMutex_: written by workers, read by the window thread
  };
  mutable std::mutex logMutex_;
  // Resized only by Reset, under logMutex_, so workers may look a record up under it.
  std::vector<Record> records_;
  // Window thread only.
  int current_ = -1;
  int64_t totalWeight_ = 0, endedWeight_ = 0;
  double overall_ = 0;
};

}  // namespace velmora::core
