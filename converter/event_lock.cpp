#include "converter/event_lock.h"

#include <algorithm>
#include <utility>

namespace velmora {

EventLock::EventLock(std::function<bool()> hasBacklog, std::function<void()> runBacklog)
    : hasBacklog_(std::move(hasBacklog)), runBacklog_(std::move(runBacklog)) {}

void EventLock::lock() {
  std::unique_lock guard(mutex_);
  auto me = std::this_thread::get_id();
  if (owner_ != me) {
    released_.wait(guard, [&] { return depth_ == 0; });
    owner_ = me;
  }
  ++depth_;
}

bool EventLock::try_lock() {
  std::lock_guard guard(mutex_);
  auto me = std::this_thread::get_id();
  if (depth_ != 0 && owner_ != me) return false;
  owner_ = me;
  ++depth_;
  return true;
}

bool EventLock::LockUnless(const std::function<bool()>& giveUp, std::chrono::milliseconds recheck) {
  std::unique_lock guard(mutex_);
  auto me = std::this_thread::get_id();
  if (owner_ != me) {
    while (depth_ != 0) {
      if (giveUp()) return false;
      released_.wait_for(guard, recheck);
    }
    owner_ = me;
  }
  ++depth_;
  return true;
}

void EventLock::unlock() {
  std::unique_lock guard(mutex_);
  if (depth_ > 1) {
    --depth_;
    return;
  }
  // Whoever left work here found the lock taken and went on: it is ours to do. The
  // check and the release are one step under mutex_, so work left after the last check
  // finds the lock free and is done by the one who left it.
  while (hasBacklog_()) {
    guard.unlock();
    runBacklog_();
    guard.lock();
  }
  depth_ = 0;
  owner_ = std::thread::id();
  // All: a waiter that gives up must not swallow the wake-up of one that does not.
  // Under mutex_: once a waiter has the lock, the lock may be destroyed.
  released_.notify_all();
}

void PendingLines::SetLimit(size_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = std::max<size_t>(limit, 1);
}

void PendingLines::Push(pid_t tid, int level, std::string text) {
  std::lock_guard lock(mutex_);
  PerThread& thread = threads_[tid];
  if (thread.queued < limit_) {
    entries_.push_back({tid, level, std::move(text), 0});
    ++thread.queued;
    thread.marker = nullptr;  // lines lost after this one get a marker of their own
    return;
  }
  if (!thread.marker) {
    entries_.push_back({tid, level, std::string(), 0});
    thread.marker = &entries_.back();
  }
  ++thread.marker->dropped;
  // The marker is as severe as the worst line it stands for.
  thread.marker->level = std::min(thread.marker->level, level);
}

std::optional<PendingLines::Line> PendingLines::Pop() {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  Entry& front = entries_.front();
  PerThread& thread = threads_[front.tid];
  Line line{front.tid, front.level, std::move(front.text)};
  if (front.dropped > 0) {
    line.text = std::to_string(front.dropped) +
                (front.dropped == 1 ? " log line was dropped" : " log lines were dropped");
    if (thread.marker == &front) thread.marker = nullptr;
  } else {
    --thread.queued;
  }
  if (thread.queued == 0 && !thread.marker) threads_.erase(front.tid);
  entries_.pop_front();
  return line;
}

bool PendingLines::Empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

}  // namespace velmora
