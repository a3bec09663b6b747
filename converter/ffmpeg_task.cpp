#include "converter/ffmpeg_task.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "converter/size_limited_run.h"

namespace velmora {
namespace {

// Tasks removed from their list by a handler running on the task's own thread, in the
// middle of its run: they are deleted once that run has returned.
thread_local std::vector<std::unique_ptr<TFFmpeg>> retiredOnThisThread;


void ApplyPriority(TConvertPriority priority) {
  if (priority == tpIdle) {
    sched_param param{};
    sched_setscheduler(0, SCHED_IDLE, &param);
    return;
  }
  // Nice values per step; raising priority needs privileges and quietly fails without.
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice[priority]);
}

}  // namespace

void WorkerControl::Finish() {
  std::lock_guard lock(Mutex);
  Running = false;
  Done.notify_all();
}

void WorkerControl::WaitUntilDone() {
  std::unique_lock lock(Mutex);
  Done.wait(lock, [&] { return !Running; });
}

void WorkerControl::OpenGate() {
  std::lock_guard lock(GateMutex);
  Open = true;
  Gate.notify_all();
}

std::shared_ptr<WorkerControl> TFFmpegThread::Start(TFFmpeg* engine, TConvertPriority priority, bool terminateOnly) {
  auto control = std::make_shared<WorkerControl>();
  std::thread([engine, priority, terminateOnly, control] {
    control->Tid = gettid();
    control->Tid.notify_all();
    ApplyPriority(priority);
    {
      std::unique_lock lock(control->GateMutex);
      control->Gate.wait(lock, [&] { return control->Open; });
    }
    if (terminateOnly) {
      // It will never run: its reserved outputs go now, not when the list is cleared.
      engine->Probe.Close();
      engine->ReleaseAll();
      engine->NotifyTerminate();
    } else
      engine->RunTranscode();
    // The engine may be gone now (its terminate handler may free it).
    DeleteRetiredTasks();
    control->Finish();
  }).detach();
  control->Tid.wait(0);
  return control;
}

void DeleteRetiredTasks() { retiredOnThisThread.clear(); }

TFFmpeg::TFFmpeg() {
  InitInputOptions(InputOptions);
  InitOutputOptions(OutputOptions);
}

TFFmpeg::~TFFmpeg() {
  Abandoned = true;
  RequestStop();
  std::shared_ptr<WorkerControl> worker;
  {
    std::lock_guard lock(workerMutex_);
    worker = worker_;
  }
  // Never release the media under a running worker. A worker freeing its own task
  // from a terminate handler has already finished with it.
  if (worker && worker->Tid != gettid()) {
    worker->OpenGate();
    worker->WaitUntilDone();
  }
  Probe.Close();
}

std::shared_ptr<WorkerControl> TFFmpeg::StartTranscode(bool threaded, TConvertPriority priority) {
  if (Running || Terminated) return nullptr;
  const char* failure = Settings.OutputFileCount <= 0  ? "Must supply at least one output file"
                        : Settings.InputFileCount == 0 ? "Must supply at least one input file"
                                                       : nullptr;
  if (failure) {
    ReleaseAll();
    Log(-1, failure);
    ExceptionMessage = failure;
    ExceptionRaised = true;
    NotifyTerminate();
    return nullptr;
  }
  Running = true;
  StopRequested = false;
  Finished = false;
  Terminated = false;
  if (!threaded) {
    RunTranscode();
    return nullptr;
  }
  auto worker = TFFmpegThread::Start(this, priority, false);
  std::lock_guard lock(workerMutex_);
  worker_ = worker;
  return worker;
}

void TFFmpeg::RunTranscode() {
  Finished = false;
  try {
    // Stopped before its worker began: nothing is converted and nothing is written.
    if (!StopRequested && !Abandoned) {
      if (OutputOptions.MaxFileSize > 0)
        TranscodeWithinLimit(*this);
      else
        Transcode();
    }
  } catch (const std::exception& e) {
    Log(-1, e.what());
    ExceptionMessage = e.what();
    ExceptionRaised = true;
  }
  CloseOpenEncoders();
  CloseOpenDecoders();
  Probe.Close();  // it borrows the input that the release list closes
  ReleaseAll();
  NotifyTerminate();
}

void TFFmpeg::NotifyTerminate() {
  Running = false;
  Terminated = true;
  // Nothing touches the engine after the callback: its handler may free it.
  if (TerminateCallback) TerminateCallback(*this);
}

std::shared_ptr<WorkerControl> TFFmpeg::Worker() {
  std::lock_guard lock(workerMutex_);
  return worker_;
}

void TFFmpeg::RequestStop() {
  StopRequested = true;
  std::lock_guard lock(workerMutex_);
  if (worker_) worker_->OpenGate();
}

void TFFmpeg::StopTask() {
  if (Running) return RequestStop();
  if (Terminated || terminateQueued_.exchange(true)) return;
  StopRequested = true;  // a start still queued for it must not run
  // A task that never started still reports its end, from a thread of its own.
  auto worker = TDoTerminateThread::Start(this);
  {
    std::lock_guard lock(workerMutex_);
    worker_ = worker;
  }
  worker->OpenGate();
}

int TFFmpegList::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(items_.size());
}

TFFmpeg* TFFmpegList::Item(int index) const {
  std::lock_guard lock(mutex_);
  return index >= 0 && index < static_cast<int>(items_.size()) ? items_[index].get() : nullptr;
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> engine) {
  std::lock_guard lock(mutex_);
  engine->TaskIndex = static_cast<int32_t>(items_.size());
  items_.push_back(std::move(engine));
  return static_cast<int>(items_.size()) - 1;
}

void TFFmpegList::Dispose(std::unique_ptr<TFFmpeg> engine) {
  if (!engine || !engine->Running || engine->ThreadID != gettid()) return;  // deleted here
  // Removed by a handler on its own thread while its run goes on: its thread deletes it
  // when the run returns, and the list waits for that thread before it is cleared again.
  engine->Abandoned = true;
  engine->RequestStop();
  if (auto worker = engine->Worker()) {
    std::lock_guard lock(mutex_);
    retiredWorkers_.push_back(worker);
  }
  retiredOnThisThread.push_back(std::move(engine));
}

void TFFmpegList::WaitForRetired() {
  std::vector<std::shared_ptr<WorkerControl>> workers;
  {
    // A worker cannot wait for itself: it stays listed for a later clear.
    std::lock_guard lock(mutex_);
    auto own = std::partition(retiredWorkers_.begin(), retiredWorkers_.end(),
                              [](const auto& w) { return w->Tid == gettid(); });
    workers.assign(own, retiredWorkers_.end());
    retiredWorkers_.erase(own, retiredWorkers_.end());
  }
  for (auto& worker : workers) worker->WaitUntilDone();
}

void TFFmpegList::Delete(int index) {
  std::unique_ptr<TFFmpeg> gone;
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    gone = std::move(items_[index]);
    items_.erase(items_.begin() + index);
    for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i) items_[i]->TaskIndex = static_cast<int32_t>(i);
  }
  Dispose(std::move(gone));
}

void TFFmpegList::Clear() {
  std::vector<std::unique_ptr<TFFmpeg>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(items_);
  }
  for (auto& engine : gone) Dispose(std::move(engine));
  WaitForRetired();
}

int TFFmpegList::FindByThreadID(pid_t id) const {
  std::lock_guard lock(mutex_);
  // Runs on the main thread share its id: the one running now is the one logging.
  int first = -1;
  for (const auto& engine : items_) {
    if (engine->RunsStageThread(id)) return engine->TaskIndex;
    if (engine->ThreadID != id) continue;
    if (engine->Running) return engine->TaskIndex;
    if (first < 0) first = engine->TaskIndex;
  }
  return first;
}

bool TFFmpegList::Contains(const TFFmpeg* engine) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_)
    if (item.get() == engine) return true;
  return false;
}

std::vector<TFFmpeg*> TFFmpegList::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<TFFmpeg*> out;
  for (const auto& engine : items_) out.push_back(engine.get());
  return out;
}

}  // namespace velmora
