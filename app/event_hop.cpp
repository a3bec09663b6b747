/*
 * Runs a worker's callback on the context object's thread and blocks the worker until the callback
 * is done or cancelled. Run queues a Job and posts Execute, then waits on changed_. Execute marks
 * the job Started, runs it and sets Done. SetDropping(true) cancels the jobs not yet Started and
 * wakes their waiters. The Job flags and pending_ are touched only under mutex_.
 */
#include "app/event_hop.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>

namespace velmora::app {

bool EventHop::Run(const std::function<void()>& work) {
  if (QThread::currentThread() == context_->thread()) {
    if (Dropping()) return false;
    work();
    return true;
  }
  auto job = std::make_shared<Job>();
  job->Work = work;
  {
    std::lock_guard lock(mutex_);
    if (dropping_) return false;
    pending_.push_back(job);
  }
  QMetaObject::invokeMethod(context_, [this, job] { Execute(job); }, Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  // Woken by Execute or SetDropping; a job already Started is never cancelled, so the wait lasts
  // until it ends.
  changed_.wait(lock, [&] { return job->Done || job->Cancelled; });
  return job->Done;
}

void EventHop::Execute(const std::shared_ptr<Job>& job) {
  {
    std::lock_guard lock(mutex_);
    if (job->Cancelled) return;
    job->Started = true;
  }
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    job->Done = true;
    pending_.erase(std::remove(pending_.begin(), pending_.end(), job), pending_.end());
    changed_.notify_all();
  };
  try {
    job->Work();
  } catch (...) {
    // The worker must not wait forever; the error goes on to the application's display.
    finish();
    // The waiter is released before the rethrow.
    throw;
  }
  finish();
}

void EventHop::SetDropping(bool dropping) {
  std::lock_guard lock(mutex_);
  dropping_ = dropping;
  if (!dropping) return;
  for (auto& job : pending_)
    if (!job->Started) job->Cancelled = true;
  std::erase_if(pending_, [](const auto& job) { return job->Cancelled; });
  changed_.notify_all();
}

bool EventHop::Dropping() const {
  std::lock_guard lock(mutex_);
  return dropping_;
}

}  // namespace velmora::app
