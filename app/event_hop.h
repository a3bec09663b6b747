// Carries the converter's events from its worker threads to the window's thread and
// waits there until the window has dealt with them.
//
// Not a plain blocking queued call: a worker waits here while holding the
// component's event lock, and the window must be able to call StopConversion or
// ClearTasks (which take that lock or wait for that worker) without dead-locking.
// While the window does so it drops the hops: the waiting workers return at once.
#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::app {

class EventHop {
 public:
  // Work runs in the thread of context.
  explicit EventHop(QObject* context) : context_(context) {}

  // Runs work on the window's thread and waits for it; directly when already there.
  // False when the hop was dropped and work did not run.
  bool Run(const std::function<void()>& work);

  // Window thread only. While dropping, pending and new hops return false at once.
  void SetDropping(bool dropping);
  bool Dropping() const;

 private:
  struct Job {
    std::function<void()> Work;
    bool Started = false, Done = false, Cancelled = false;  // guarded by mutex_
  };
  void Execute(const std::shared_ptr<Job>& job);

  QObject* context_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool dropping_ = false;                      // guarded by mutex_
  std::vector<std::shared_ptr<Job>> pending_;  // guarded by mutex_
};

// Drops the hops for as long as it lives.
class DroppingScope {
 public:
  explicit DroppingScope(EventHop& hop) : hop_(hop), was_(hop.Dropping()) { hop_.SetDropping(true); }
  ~DroppingScope() { hop_.SetDropping(was_); }
  DroppingScope(const DroppingScope&) = delete;
  DroppingScope& operator=(const DroppingScope&) = delete;

 private:
  EventHop& hop_;
  bool was_;
};

}  // namespace velmora::app
