#include "converter/av_converter.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "converter/log_capture.h"
#include "medialib/functions.h"
#include "medialib/loader.h"

namespace velmora {
namespace {

TLogLevel MapLevel(int level) {
  if (level < 0) return llQuiet;
  if (level >= 4) return llAll;
  return static_cast<TLogLevel>(level + 1);
}

// A complete output gets its final name only when it reads back with every kind of
// stream it was written with and a duration.
std::string VerifyConvertedFile(TCustomFFmpeg& sender, int fileIndex, const std::string& path) {
  const AVFormatContext* written = sender.Settings.OutputFiles[fileIndex].Context;
  int video = 0, audio = 0;
  for (unsigned i = 0; i < written->nb_streams; ++i) {
    video += written->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    audio += written->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  }
  TAVProbe probe;
  if (!probe.Open("file:" + path)) return "it cannot be read back (" + probe.LastError + ")";
  if (probe.VideoStreamCount < (video ? 1 : 0)) return "it has no video stream";
  if (probe.AudioStreamCount < (audio ? 1 : 0)) return "it has no audio stream";
  if ((video || audio) && probe.GetFormatInfo().Duration <= 0) return "it has no duration";
  return "";
}

}  // namespace

TCustomAVConverter::TCustomAVConverter() { AddConverterInstance(this); }

TCustomAVConverter::~TCustomAVConverter() {
  RemoveConverterInstance(this);
  {
    // An event in progress on another thread ends first.
    std::lock_guard lock(eventLock_);
  }
  StopConversion();
  ClearTasks();
}

std::string TCustomAVConverter::ErrorMessage() const {
  std::lock_guard lock(errorMutex_);
  return errorMessage_;
}

void TCustomAVConverter::SetError(std::string message) {
  std::lock_guard lock(errorMutex_);
  errorMessage_ = std::move(message);
}

void TCustomAVConverter::SetLogLevel(TLogLevel level) {
  logLevel_ = level;
  if (!medialib::MediaLibrariesLoaded()) return;
  lav::av_log_set_level(medialib::LibraryLevelFromOurs(static_cast<int>(level) - 1));
  medialib::CurrentLogLevel = medialib::OurLevelFromLibrary(lav::av_log_get_level());
}

bool TCustomAVConverter::LoadLibraries(const std::string& libraryFolder, int loaderFlag) {
  if (!medialib::LoadMediaLibraries(libraryFolder, loaderFlag)) {
    SetError(medialib::MediaLibrariesError());
    return false;
  }
  InstallLibraryLogCallback();
  SetLogLevel(logLevel_);
  return true;
}

void TCustomAVConverter::UnloadLibraries() {
  // No worker may still be inside the libraries.
  StopConversion();
  ClearTasks();
  medialib::UnloadMediaLibraries();
}

int TCustomAVConverter::AddInputFile(const std::string& fileName, const TInputOptions* options) {
  if (!medialib::MediaLibrariesLoaded()) {
    SetError("The media libraries are not loaded.");
    return -1;
  }
  auto engine = std::make_unique<TFFmpeg>();
  TFFmpeg* e = engine.get();
  e->LogCallback = [this](TCustomFFmpeg& sender, int level, const std::string& text) {
    DoLog(static_cast<TFFmpeg*>(&sender), level, text);
  };
  try {
    e->ResetSettings();
    e->SetOption("v", std::to_string(static_cast<int>(logLevel_) - 1).c_str());
    if (options) {
      e->InputOptions = *options;
      if (e->InputOptions.FileName.empty()) e->InputOptions.FileName = fileName;
      ApplyInputOptions(*e, e->InputOptions);
    } else {
      InitInputOptions(e->InputOptions);
    }
    if (!e->OpenInputFile(fileName)) {
      e->LogCallback = nullptr;
      SetError(e->LastError);
      return -1;
    }
    e->Probe.Attach(e->Settings.InputFiles[e->Settings.InputFileCount - 1].Context);
    e->InputKey = PathKey(fileName);
    // A queued task holds no open file: its run reads the input again.
    e->ParkInputs();
  } catch (const std::exception& ex) {
    SetError(ex.what());
    return -1;
  }
  e->ProgressCallback = [this](TCustomFFmpeg& sender, int32_t frame, int32_t fps, int32_t durationMs, float quality,
                               float bitRate, int64_t size, int32_t totalMs) {
    DoProgress(static_cast<TFFmpeg*>(&sender), frame, fps, durationMs, quality, bitRate, size, totalMs);
  };
  e->TerminateCallback = [this](TCustomFFmpeg& sender) { DoTerminate(static_cast<TFFmpeg*>(&sender)); };
  e->VerifyOutputCallback = VerifyConvertedFile;
  return tasks_.Add(std::move(engine));
}

bool TCustomAVConverter::SetOutputFile(int taskIndex, const std::string& fileName, const TOutputOptions* options) {
  TFFmpeg* e = tasks_.Item(taskIndex);
  if (!e) {
    SetError("There is no task " + std::to_string(taskIndex) + ".");
    return false;
  }
  if (e->Running || e->Terminated) {
    SetError("Task " + std::to_string(taskIndex) + " has already run.");
    return false;
  }
  try {
    if (options) {
      e->OutputOptions = *options;
      if (e->OutputOptions.FileName.empty()) e->OutputOptions.FileName = fileName;
      ApplyOutputOptions(*e, e->OutputOptions);
      if (e->OutputOptions.CustomHookOn)
        e->CustomHookCallback = [this](TCustomFFmpeg& sender, TBitmap24& bitmap, int32_t frame, int64_t pts,
                                       bool& update, bool& stop) {
          auto& task = static_cast<TFFmpeg&>(sender);
          if (OnCustomHook && !task.Abandoned) OnCustomHook(task.TaskIndex, bitmap, frame, pts, update, stop);
        };
      else if (e->OutputOptions.BeforeHookOn)
        e->BeforeHookCallback = [this](TCustomFFmpeg& sender, int64_t pts, THookAction& action) {
          auto& task = static_cast<TFFmpeg&>(sender);
          if (OnBeforeHook && !task.Abandoned) OnBeforeHook(task.TaskIndex, pts, action);
        };
    } else {
      InitOutputOptions(e->OutputOptions);
    }
    if (!e->OpenOutputFile(fileName)) {
      SetError(e->LastError);
      return false;
    }
    e->OutputKey = PathKey(fileName);
    return true;
  } catch (const std::exception& ex) {
    SetError(ex.what());
    return false;
  }
}

void TCustomAVConverter::RemoveTask(int taskIndex) {
  std::lock_guard lock(eventLock_);
  TFFmpeg* e = tasks_.Item(taskIndex);
  if (!e) return;
  // A removed task reports nothing more: the pass goes on without it.
  bool waiting = passRunning_ && !e->Scheduled;
  bool active = passRunning_ && e->Scheduled && !e->Reported;
  tasks_.Delete(taskIndex);
  if (waiting) --pendingCount_;
  if (active || waiting) ContinuePassLocked();
}

void TCustomAVConverter::ClearTasks() {
  tasks_.Clear();
  SetError("");
  std::lock_guard lock(eventLock_);
  parallelCount_ = 0;
  // Removed tasks report nothing more, so nothing would end the pass: it ends here.
  pendingCount_ = 0;
  passRunning_ = false;
}

bool TCustomAVConverter::Converting() const {
  auto& self = const_cast<TCustomAVConverter&>(*this);
  std::lock_guard lock(self.eventLock_);
  return passRunning_;
}

bool TCustomAVConverter::StartConversion(int parallel) {
  std::lock_guard lock(eventLock_);
  if (passRunning_) {
    SetError("A conversion is already running.");
    return false;
  }
  for (TFFmpeg* e : tasks_.Snapshot())
    if (e->Terminated) {
      // Its media were released when it ended; such a task would never report again.
      SetError("Task " + std::to_string(e->TaskIndex.load()) + " has already run: add its file again.");
      return false;
    }
  ClearLogLines();
  parallelCount_ = parallel;
  for (TFFmpeg* e : tasks_.Snapshot()) e->Scheduled = e->Reported = false;
  pendingCount_ = tasks_.Count();
  passRunning_ = pendingCount_ > 0;
  for (int started = 0; pendingCount_ > 0;) {
    StartNextTaskLocked();
    if (++started >= std::max(parallel, 1)) break;
  }
  return true;
}

void TCustomAVConverter::StopConversion() {
  std::lock_guard lock(eventLock_);
  pendingCount_ = 0;
  {
    // Runs queued for the main thread never start now; their tasks report below.
    std::lock_guard queueLock(queueMutex_);
    queue_.clear();
  }
  for (TFFmpeg* e : tasks_.Snapshot()) e->StopTask();
}

void TCustomAVConverter::StartNextTaskLocked() {
  if (pendingCount_ <= 0) return;
  // The first task of the list the pass has not taken yet: positions change when tasks
  // are removed, so the pass keeps no index of its own.
  TFFmpeg* next = nullptr;
  for (TFFmpeg* e : tasks_.Snapshot())
    if (!e->Scheduled) {
      next = e;
      break;
    }
  if (!next) {
    pendingCount_ = 0;
    return;
  }
  next->Scheduled = true;
  --pendingCount_;
  if (parallelCount_ > 0) return StartTask(next);
  // Runs on the main thread, where tasks are removed: the check cannot go stale before
  // the run starts. The lock is not held for the run itself.
  auto call = [this, next] {
    {
      std::lock_guard lock(eventLock_);
      if (!tasks_.Contains(next) || next->StopRequested || next->Terminated) return;
    }
    StartTask(next);
  };
  if (Dispatcher) return Dispatcher(std::chrono::milliseconds(100), call);
  std::lock_guard lock(queueMutex_);
  queue_.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), call);
  queueChanged_.notify_all();
}

void TCustomAVConverter::StartTask(TFFmpeg* e) {
  e->ProgressIntervalUs = int64_t{progressIntervalMs_} * 1000;
  // Tasks running side by side share the cores instead of each taking them all; a task
  // with one core runs on one thread, where nothing is spent on handing work over.
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  e->AutoThreadCount = std::max(1, cores / std::max(1, parallelCount_));
  e->Settings.Verbose = static_cast<int>(logLevel_) - 1;
  if (parallelCount_ > 0) {
    if (auto worker = e->StartTranscode(true, threadPriority_)) {
      e->ThreadID = worker->Tid.load();
      worker->OpenGate();
    } else {
      e->ThreadID = 0;
    }
  } else {
    e->ThreadID = gettid();
    e->StartTranscode(false, threadPriority_);
    DeleteRetiredTasks();
  }
}

void TCustomAVConverter::ProcessMainThreadCalls(std::chrono::milliseconds maxWait) {
  auto deadline = std::chrono::steady_clock::now() + maxWait;
  std::unique_lock lock(queueMutex_);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    auto due = std::find_if(queue_.begin(), queue_.end(), [&](const auto& item) { return item.first <= now; });
    if (due != queue_.end()) {
      auto call = std::move(due->second);
      queue_.erase(due);
      lock.unlock();
      call();
      return;
    }
    auto next = deadline;
    for (const auto& item : queue_) next = std::min(next, item.first);
    if (now >= deadline) return;
    queueChanged_.wait_until(lock, next);
  }
}

bool TCustomAVConverter::LockEvents(TFFmpeg* sender) {
  if (!sender) {
    eventLock_.lock();
    return true;
  }
  // A task being destroyed drops its events instead of waiting: the thread destroying
  // it may hold the lock while it waits for this worker to end.
  return eventLock_.LockUnless([sender] { return sender->Abandoned.load(); }, std::chrono::milliseconds(20));
}

void TCustomAVConverter::RaiseLogLocked(int index, int level, const std::string& text) {
  if (OnLog) OnLog(index, MapLevel(level), text);
}

void TCustomAVConverter::DoLog(TFFmpeg* sender, int level, const std::string& text) {
  if (!OnLog || (sender && sender->Abandoned) || !LockEvents(sender)) return;
  std::lock_guard lock(eventLock_, std::adopt_lock);
  RaiseLogLocked(sender ? sender->TaskIndex.load() : -1, level, text);
}

void TCustomAVConverter::DeliverLibraryLine(pid_t tid, int level, const std::string& line) {
  if (!OnLog) return;
  // The line waits in the backlog, so the logging thread never waits for the lock: its
  // holder may be waiting for this thread (a handler removing the task that logs). If
  // the lock is free, letting it go again delivers the line now; if not, the holder
  // delivers it when it lets go.
  pendingLines_.Push(tid, level, line);
  if (eventLock_.try_lock()) eventLock_.unlock();
}

void TCustomAVConverter::DrainLibraryLinesLocked() {
  while (std::optional<PendingLines::Line> line = pendingLines_.Pop()) {
    if (!OnLog) continue;
    try {
      RaiseLogLocked(tasks_.FindByThreadID(line->tid), line->level, line->text);
    } catch (...) {
      // The thread that logged it has gone on; there is no one to hand the error to.
    }
  }
}

void TCustomAVConverter::DoProgress(TFFmpeg* sender, int32_t frame, int32_t fps, int32_t durationMs, float quality,
                                    float bitRate, int64_t size, int32_t totalMs) {
  if (!OnProgress || sender->Abandoned || !LockEvents(sender)) return;
  std::lock_guard lock(eventLock_, std::adopt_lock);
  OnProgress(sender->TaskIndex, frame, fps, durationMs, quality, bitRate, size, totalMs);
}

void TCustomAVConverter::RaiseListEndLocked() {
  passRunning_ = false;
  if (OnTerminate) OnTerminate(-1, true, false, "");
  ClearLogLines();
}

void TCustomAVConverter::DoTerminate(TFFmpeg* sender) {
  // A task removed from the list no longer reports.
  if ((sender && sender->Abandoned) || !LockEvents(sender)) return;
  std::lock_guard lock(eventLock_, std::adopt_lock);
  if (!sender) return RaiseListEndLocked();
  // Read everything before the handler runs: it may free the task.
  int index = sender->TaskIndex;
  bool finished = sender->Finished, exception = sender->ExceptionRaised;
  std::string message = exception ? sender->ExceptionMessage : "";
  sender->Reported = true;
  if (OnTerminate) OnTerminate(index, finished, exception, message);
  ContinuePassLocked();
}

bool TCustomAVConverter::AllTasksEndedLocked() const {
  // Reported, not only ended: a task whose end is still on its way must come first.
  for (TFFmpeg* e : tasks_.Snapshot())
    if (!e->Reported) return false;
  return true;
}

void TCustomAVConverter::ContinuePassLocked() {
  if (pendingCount_ > 0)
    StartNextTaskLocked();
  else if (passRunning_ && AllTasksEndedLocked())
    RaiseListEndLocked();
}

}  // namespace velmora
