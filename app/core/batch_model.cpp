/*
 * Keeps one batch's bookkeeping. Reset weights each task by its input duration and installs fresh
 * records. Start, End and StopCurrent move a single current index through the tasks in order.
 * Progress and CountPart turn a running task's fraction into an overall fraction: ended weight
 * plus the running share, over the total weight, and this value never decreases. Log lines take a
 * mutex because workers write them while the window thread reads.
 */
#include "app/core/batch_model.h"

#include <algorithm>

namespace velmora::core {

const char* StatusText(TaskState state) {
  switch (state) {
    // A blank, not nothing: the row is part of the batch and waits for its turn.
    case TaskState::Waiting: return " ";
    case TaskState::Running: return "";
    case TaskState::Completed: return "Completed";
    case TaskState::Failed: return "Failed";
    case TaskState::Stopped: return "Stopped";
  }
  return "";
}

bool IsEnded(TaskState state) {
  return state == TaskState::Completed || state == TaskState::Failed || state == TaskState::Stopped;
}

std::vector<int64_t> WeightsFromDurations(const std::vector<int64_t>& durationsUs) {
  std::vector<int64_t> weights;
  int64_t known = 0, knownCount = 0;
  for (int64_t us : durationsUs) {
    // Microseconds are cut to whole milliseconds; anything under 1000 µs becomes 0 and counts as
    // unknown.
    weights.push_back(us > 0 ? us / 1000 : 0);
    if (weights.back() > 0) known += weights.back(), ++knownCount;
  }
  for (int64_t& w : weights)
    if (w <= 0) w = knownCount > 0 ? std::max<int64_t>(known / knownCount, 1) : 1000;
  return weights;
}

void BatchModel::Reset(std::vector<BatchTask> tasks) {
  std::vector<int64_t> durations;
  for (const BatchTask& t : tasks) durations.push_back(t.DurationUs);
  const std::vector<int64_t> weights = WeightsFromDurations(durations);
  std::vector<Record> records;
  totalWeight_ = 0;
  for (size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].WeightMs = weights[i];
    tasks[i].State = TaskState::Waiting;
    totalWeight_ += weights[i];
    records.push_back({std::move(tasks[i]), {}});
  }
  {
    // The swap happens under the lock so that a worker in AddLogLine never sees records_ half
    // replaced.
    std::lock_guard lock(logMutex_);
    records_.swap(records);
  }
  current_ = -1;
  endedWeight_ = 0;
  overall_ = 0;
}

const BatchTask* BatchModel::At(int index) const {
  return index >= 0 && index < Count() ? &records_[index].Task : nullptr;
}

int BatchModel::RowOfTask(int index) const {
  const BatchTask* task = At(index);
  return task ? task->Row : index;
}

int BatchModel::TaskOfRow(int row) const {
  for (int i = 0; i < Count(); ++i)
    if (records_[i].Task.Row == row) return i;
  return -1;
}

int BatchModel::Start() {
  current_ = records_.empty() ? -1 : 0;
  if (current_ >= 0) records_[current_].Task.State = TaskState::Running;
  return current_;
}

int BatchModel::End(int index, TaskState state, const std::string& message) {
  if (!At(index)) return -1;
  BatchTask& task = records_[index].Task;
  // Ending a task twice adds its weight only the first time, so endedWeight_ never counts a task
  // twice.
  if (!IsEnded(task.State)) endedWeight_ += task.WeightMs;
  task.State = state;
  task.Message = message;
  // Index -1 matches no task, so this recomputes from ended weight alone; the max in CountPart
  // keeps overall_ from dropping.
  CountPart(-1, 0);
  // The next task becomes current whatever its state; it is marked running only if it is still
  // waiting.
  current_ = At(index + 1) ? index + 1 : -1;
  if (current_ >= 0 && records_[current_].Task.State == TaskState::Waiting)
    records_[current_].Task.State = TaskState::Running;
  return current_;
}

int BatchModel::StopCurrent() {
  const int stopped = current_;
  if (stopped < 0) return -1;
  records_[stopped].Task.State = TaskState::Stopped;
  current_ = -1;
  return stopped;
}

bool BatchModel::Complete() const {
  return std::all_of(records_.begin(), records_.end(), [](const Record& r) { return IsEnded(r.Task.State); });
}

bool BatchModel::Progress(int index, int64_t currentMs, int64_t totalMs) {
  const BatchTask* task = At(index);
  // When the total is unknown, the task's weight stands in: with weight 90000 and currentMs 45000
  // the part is 0.5.
  const int64_t whole = totalMs > 0 ? totalMs : task ? task->WeightMs : 0;
  if (whole <= 0 || totalWeight_ <= 0) return false;
  // Never "done" before the task's end says so.
  CountPart(index, std::min(0.99, double(currentMs) / double(whole)));
  return true;
}

void BatchModel::CountPart(int index, double part) {
  if (totalWeight_ <= 0) return;
  double done = double(endedWeight_);
  // An ended task's weight is counted already; its late reports add nothing.
  if (const BatchTask* task = At(index); task && !IsEnded(task->State)) done += part * double(task->WeightMs);
  // With weights 60000 and 120000, the first ended and the second at 0.5, done is 120000 of
  // 180000, so overall_ is about 0.667.
  overall_ = std::max(overall_, std::min(1.0, done / double(totalWeight_)));
}

std::optional<int64_t> BatchModel::RemainingMs(int64_t elapsedMs) const {
  if (overall_ < 0.01) return std::nullopt;
  // The rest is extrapolated at the same pace: 30000 ms elapsed at 0.25 done gives 30000 × 0.75 /
  // 0.25 = 90000 ms left.
  return static_cast<int64_t>(double(elapsedMs) * (1 - overall_) / overall_);
}

void BatchModel::AddLogLine(int index, const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  std::lock_guard lock(logMutex_);
  // The bounds check sits inside the lock because Reset may swap records_ at any time.
  if (index < 0 || static_cast<size_t>(index) >= records_.size()) return;
  std::vector<std::string>& lines = records_[index].LogLines;
  // At the cap a single marker line is added, which makes the size 5001, so every later line fails
  // both tests and is dropped.
  if (lines.size() < kMaxLogLines)
    lines.push_back(std::move(text));
  else if (lines.size() == kMaxLogLines)
    lines.push_back(kLinesLeftOut);
}

std::vector<std::string> BatchModel::LogLines(int index) const {
  std::lock_guard lock(logMutex_);
  if (index < 0 || static_cast<size_t>(index) >= records_.size()) return {};
  return records_[index].LogLines;
}

}  // namespace velmora::core
