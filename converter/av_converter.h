// The converter component: the only way a front end reaches the engine. It holds a
// list of conversion tasks, runs them one after another or several at once, and
// reports log lines, progress and the end of each task and of the list through events
// raised on the thread that produced them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "converter/av_probe.h"
#include "converter/event_lock.h"
#include "converter/ffmpeg_task.h"
#include "converter/option_records.h"
#include "engine/file_identity.h"
#include "engine/output_paths.h"

namespace velmora {

enum TLogLevel { llQuiet, llError, llInfo, llDebug, llAll };

// What a front end may read of a task: copies, never the engine itself.
struct TTaskInfo {
  std::string InputFile, OutputFile;  // as given; OutputFile empty before SetOutputFile
  std::string InputKey, OutputKey;    // their PathKeys, made once when each was set
  int64_t DurationUs = -1;            // the input's length; -1 when unknown
};

class TCustomAVConverter {
 public:
  using TLogEvent = std::function<void(int index, TLogLevel level, const std::string& message)>;
  using TProgressEvent = std::function<void(int index, int frameNumber, int fps, int currentDurationMs, float quality,
                                            float bitRate, int64_t currentSize, int totalOutputDurationMs)>;
  using TTerminateEvent = std::function<void(int index, bool finished, bool exception, const std::string& message)>;
  using TBeforeHookEvent = std::function<void(int index, int64_t pts, THookAction& action)>;
  using TCustomHookEvent = std::function<void(int index, TBitmap24& bitmap, int frameNumber, int64_t pts,
                                              bool& update, bool& stopHook)>;
  // Runs a call on the front end's main thread after a delay. Without one, the
  // component queues the calls and ProcessMainThreadCalls runs them.
  using MainThreadDispatcher = std::function<void(std::chrono::milliseconds delay, std::function<void()> call)>;

  TCustomAVConverter();
  virtual ~TCustomAVConverter();
  TCustomAVConverter(const TCustomAVConverter&) = delete;
  TCustomAVConverter& operator=(const TCustomAVConverter&) = delete;

  // Properties.
  TLogLevel LogLevel() const { return logLevel_; }
  void SetLogLevel(TLogLevel level);
  int ProgressInterval() const { return progressIntervalMs_; }
  void SetProgressInterval(int ms) { progressIntervalMs_ = ms <= 100 ? 100 : ms; }
  TConvertPriority ThreadPriority() const { return threadPriority_; }
  void SetThreadPriority(TConvertPriority priority) { threadPriority_ = priority; }
  static std::string Version() { return "2.2"; }
  // A free text kept for whoever sets it; the component never reads it.
  const std::string& About() const { return about_; }
  void SetAbout(std::string about) { about_ = std::move(about); }
  std::string ErrorMessage() const;
  int TaskCount() const { return tasks_.Count(); }
  // The task's engine, for tests and hooks that look inside it; null when out of range.
  // Front ends read TaskInfo instead.
  TFFmpeg* Task(int index) const { return tasks_.Item(index); }
  // Names, keys and length of a task; none when out of range.
  std::optional<TTaskInfo> TaskInfo(int index) const;
  TAVProbe Probe;

  // Events; set them before starting a conversion.
  TLogEvent OnLog;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;
  TBeforeHookEvent OnBeforeHook;
  TCustomHookEvent OnCustomHook;
  MainThreadDispatcher Dispatcher;

  // Operations, called on the main thread.
  bool LoadLibraries(const std::string& libraryFolder, int loaderFlag);
  void UnloadLibraries();
  int AddInputFile(const std::string& fileName, const TInputOptions* options);
  bool SetOutputFile(int taskIndex, const std::string& fileName, const TOutputOptions* options);
  void RemoveTask(int taskIndex);
  void ClearTasks();
  // False (with ErrorMessage) while a conversion pass is still running.
  bool StartConversion(int parallel);
  void StopConversion();
  // True between StartConversion and the list-end notification.
  bool Converting() const;
  // Runs the queued main-thread calls that are due, waiting up to maxWait for one.
  void ProcessMainThreadCalls(std::chrono::milliseconds maxWait);

  // Checks made before any task exists; each needs the libraries loaded.
  // What is wrong with one engine option "name=value"; empty when usable. `unknown`
  // tells a name no engine has from a bad value. Options judged against each input
  // (InputDependentOption) are only checked for their form here. Values the option
  // layer would take without effect or meaning are refused too: times below 0 (a
  // duration below 1 ms), unknown codec and format names, capture-device options.
  std::string CheckOption(const std::string& name, const std::string& value, bool& unknown) const;
  // What is wrong with an output record before its input is known; empty when usable.
  // Input-dependent options in its extra options are left to SetOutputFile, which
  // judges them against each task's own input.
  std::string CheckOutputOptions(const TOutputOptions& options) const;
  static bool InputDependentOption(const std::string& name);
  static bool HasEncoder(const std::string& name);
  // Removes the hidden files that ended runs of this machine left in folder; counts
  // those of other machines, which stay.
  static LeftoverScan RemoveStaleOutputs(const std::string& folder);
  // Where LoadLibraries looks first: the folder "LibAV" beside the program.
  static std::string DefaultLibraryFolder();

  // Called by the log capture for every whole library line of thread tid. Never waits:
  // while the event lock is taken the line is kept and delivered when it is let go.
  void DeliverLibraryLine(pid_t tid, int level, const std::string& line);
  // How many library lines of one thread are kept while the event lock is taken; the
  // ones past that are reported as one line that counts them.
  void SetLogBacklogLimit(size_t lines) { pendingLines_.SetLimit(lines); }

 protected:
  // Dispatchers: raise the matching event for the task (engine) or the list (null).
  void DoLog(TFFmpeg* sender, int level, const std::string& text);
  void DoProgress(TFFmpeg* sender, int32_t frame, int32_t fps, int32_t durationMs, float quality, float bitRate,
                  int64_t size, int32_t totalMs);
  void DoTerminate(TFFmpeg* sender);

 private:
  // Takes the event lock for a task's event; false when the task is abandoned first.
  bool LockEvents(TFFmpeg* sender);
  // "Locked": the caller holds eventLock_ (a worker inside an event, or the main thread).
  // Delivers the library lines kept while the event lock was taken; run by its holder.
  void DrainLibraryLinesLocked();
  // After a task ended or left the list: start the next one or end the pass.
  void ContinuePassLocked();
  bool AllTasksEndedLocked() const;
  void RaiseLogLocked(int index, int level, const std::string& text);
  void RaiseListEndLocked();
  void StartNextTaskLocked();
  void StartTask(TFFmpeg* task);
  void SetError(std::string message);

  PendingLines pendingLines_;  // locks itself: any thread pushes, the event lock's holder drains
  // EventLock: serialises OnLog, OnProgress, OnTerminate and the pass counters below;
  // re-entrant, so an OnTerminate handler may call StopConversion or ClearTasks. Its
  // last holder delivers the library lines kept meanwhile before letting it go.
  EventLock eventLock_{[this] { return !pendingLines_.Empty(); }, [this] { DrainLibraryLinesLocked(); }};
  int parallelCount_ = 0;    // guarded by eventLock_
  int pendingCount_ = 0;     // guarded by eventLock_: tasks of the pass not started yet
  bool passRunning_ = false; // guarded by eventLock_

  std::string about_;  // main thread only
  // Set by the front end on the main thread, read by workers when they start a task.
  std::atomic<TLogLevel> logLevel_{llInfo};
  std::atomic<int> progressIntervalMs_{500};
  std::atomic<TConvertPriority> threadPriority_{tpNormal};
  mutable std::mutex errorMutex_;
  std::string errorMessage_;  // guarded by errorMutex_
  TFFmpegList tasks_;  // locks itself; tasks are added and removed on the main thread

  std::mutex queueMutex_;  // guards queue_
  std::condition_variable queueChanged_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> queue_;
};

class ZIRADEdiduvoro : public TCustomAVConverter {};

}  // namespace velmora
