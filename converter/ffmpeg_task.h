// A conversion task: one engine that runs its transcode once, usually on a worker
// thread of its own, and the ordered list of tasks a converter holds.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "converter/av_probe.h"
#include "converter/option_records.h"
#include "engine/custom_ffmpeg.h"

namespace velmora {

enum TConvertPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Shared by a task and the thread that works for it, so either may end first: the
// thread marks itself done as its very last step, after which it never touches the
// task again.
struct WorkerControl {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Running = true;  // guarded by Mutex
  std::atomic<pid_t> Tid{0};
  // The gate a new worker waits behind until the caller has recorded its id.
  std::mutex GateMutex;
  std::condition_variable Gate;
  bool Open = false;  // guarded by GateMutex
  void Finish();
  void WaitUntilDone();
  void OpenGate();
};

class TFFmpeg;

// A worker thread that runs one task's transcode (or, for TDoTerminateThread, only
// its terminate notification), started behind a gate and detached.
class TFFmpegThread {
 public:
  static std::shared_ptr<WorkerControl> Start(TFFmpeg* engine, TConvertPriority priority, bool terminateOnly);
};

// The short-lived thread that delivers the end of a task that never ran.
struct TDoTerminateThread {
  static std::shared_ptr<WorkerControl> Start(TFFmpeg* engine) { return TFFmpegThread::Start(engine, tpIdle, true); }
};

class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg();
  ~TFFmpeg() override;

  std::atomic<int32_t> TaskIndex{-1};  // position in the converter's list
  std::atomic<pid_t> ThreadID{0};      // thread that runs the task, 0 when none
  TInputOptions InputOptions;
  TOutputOptions OutputOptions;
  // PathKeys of the input and the output, made by the component when each is set;
  // empty before.
  std::string InputKey, OutputKey;
  TAVProbe Probe;
  // Set when the task is being destroyed: its events are dropped rather than waited for.
  std::atomic<bool> Abandoned{false};
  // Taken by a conversion pass (started, or queued to start), and its end reported.
  // Guarded by the converter's EventLock.
  bool Scheduled = false;
  bool Reported = false;

  // Returns the gate of a new worker (threaded) that the caller opens after recording
  // its id, or null: not started (already ran, failed checks) or run on this thread.
  std::shared_ptr<WorkerControl> StartTranscode(bool threaded, TConvertPriority priority);
  void RunTranscode();
  void NotifyTerminate();
  void RequestStop();
  void StopTask();
  std::shared_ptr<WorkerControl> Worker();

 private:
  std::mutex workerMutex_;  // guards worker_
  std::shared_ptr<WorkerControl> worker_;
  std::atomic<bool> terminateQueued_{false};
};

// Deletes the tasks that handlers on this thread removed while their run was still
// going; called where that run has returned.
void DeleteRetiredTasks();

// Owned tasks in order; each task's TaskIndex is its position. The lock guards only
// the vector: tasks are destroyed outside it, since destruction waits for workers that
// may look tasks up meanwhile.
class TFFmpegList {
 public:
  ~TFFmpegList() { Clear(); }
  int Count() const;
  TFFmpeg* Item(int index) const;
  int Add(std::unique_ptr<TFFmpeg> engine);
  void Delete(int index);
  void Clear();
  // Task index of the first task run by thread id (its own or one of its stages), or -1.
  int FindByThreadID(pid_t id) const;
  bool Contains(const TFFmpeg* engine) const;
  std::vector<TFFmpeg*> Snapshot() const;

 private:
  void Dispose(std::unique_ptr<TFFmpeg> engine);
  void WaitForRetired();

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<TFFmpeg>> items_;
  std::vector<std::shared_ptr<WorkerControl>> retiredWorkers_;  // guarded by mutex_
};

}  // namespace velmora
