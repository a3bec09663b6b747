// The lock that serialises a converter's events, and the library lines that wait for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace velmora {

// Re-entrant, built on a mutex and a condition variable (so ThreadSanitizer sees every
// hand-over), with two additions:
//  - a waiter may give up: a worker waiting for it must notice when the thread that
//    holds it is in turn waiting for that worker;
//  - work left for the holder: before the outermost holder lets go, it runs the backlog
//    for as long as there is one, so that nothing handed to it is left behind.
class EventLock {
 public:
  EventLock(std::function<bool()> hasBacklog, std::function<void()> runBacklog);
  EventLock(const EventLock&) = delete;
  EventLock& operator=(const EventLock&) = delete;

  void lock();
  bool try_lock();
  // Waits until the lock is taken (true) or giveUp returns true (false). giveUp is asked
  // whenever the lock is let go and at least every `recheck`.
  bool LockUnless(const std::function<bool()>& giveUp, std::chrono::milliseconds recheck);
  void unlock();

 private:
  const std::function<bool()> hasBacklog_;
  const std::function<void()> runBacklog_;
  std::mutex mutex_;  // guards owner_ and depth_
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
};

// Library lines waiting for the event lock, in the order they came, at most `limit` per
// thread. Past that a thread's lines are only counted, and one line saying how many
// were lost takes their place. All members may be called from any thread.
class PendingLines {
 public:
  struct Line {
    pid_t tid;
    int level;
    std::string text;
  };
  static constexpr size_t kDefaultLimit = 1000;

  void SetLimit(size_t limit);
  void Push(pid_t tid, int level, std::string text);
  std::optional<Line> Pop();
  bool Empty() const;

 private:
  struct Entry {
    pid_t tid;
    int level;
    std::string text;
    int dropped;  // > 0: stands for that many lost lines, text unused
  };
  struct PerThread {
    size_t queued = 0;         // lines of the thread in entries_, markers not counted
    Entry* marker = nullptr;   // the thread's last entry when it is a marker still counting
  };

  mutable std::mutex mutex_;  // guards everything below
  size_t limit_ = kDefaultLimit;
  std::deque<Entry> entries_;  // references stay valid: only ends change
  std::unordered_map<pid_t, PerThread> threads_;
};

}  // namespace velmora
