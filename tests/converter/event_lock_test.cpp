// The converter's event lock and the library lines that wait for it, on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "converter/event_lock.h"

using namespace velmora;

namespace {

// One scripted step for PendingLines: tid picks the thread whose own limit applies, and a null
// text turns the step into a pop.
struct Push {
  pid_t tid;
  int level;
  const char* text;
};
struct Popped {
  pid_t tid;
  int level;
  std::string text;
  bool operator==(const Popped&) const = default;
};
// Lets gtest print a Popped in failure messages as tid/level "text" instead of raw bytes.
void PrintTo(const Popped& p, std::ostream* os) { *os << p.tid << "/" << p.level << " \"" << p.text << "\""; }

// Steps: a push, or a pop (text null) that must give the next expected line.
TEST(PendingLines, KeepOrderAndCountWhatTheLimitDrops) {
  struct Case {
    const char* name;
    size_t limit;
    std::vector<Push> steps;  // a step with text null pops one line
    std::vector<Popped> expected;
  };
  // In "past the limit" the limit of 2 keeps a and b, and c, d and e become one count line: "3 log
  // lines were dropped". In "the limit is per thread", thread 1's count comes out before thread
  // 2's x, though x was pushed before c. In "the count is as severe" the dropped levels are 2, 0
  // and 1, and the count line carries 0.
  const Case cases[] = {
      {"under the limit", 3,
       {{1, 0, "a"}, {2, 1, "b"}, {1, 0, "c"}},
       {{1, 0, "a"}, {2, 1, "b"}, {1, 0, "c"}}},
      {"past the limit", 2,
       {{1, 1, "a"}, {1, 1, "b"}, {1, 1, "c"}, {1, 1, "d"}, {1, 1, "e"}},
       {{1, 1, "a"}, {1, 1, "b"}, {1, 1, "3 log lines were dropped"}}},
      {"one dropped", 1, {{1, 1, "a"}, {1, 1, "b"}}, {{1, 1, "a"}, {1, 1, "1 log line was dropped"}}},
      {"the limit is per thread", 1,
       {{1, 1, "a"}, {1, 1, "b"}, {2, 0, "x"}, {1, 1, "c"}},
       {{1, 1, "a"}, {1, 1, "2 log lines were dropped"}, {2, 0, "x"}}},
      {"the count is as severe as the worst lost line", 1,
       {{1, 2, "a"}, {1, 2, "b"}, {1, 0, "c"}, {1, 1, "d"}},
       {{1, 2, "a"}, {1, 0, "3 log lines were dropped"}}},
      {"lines after a loss come after its count", 1,
       {{1, 1, "a"}, {1, 1, "b"}, {0, 0, nullptr}, {1, 1, "c"}, {1, 1, "d"}},
       {{1, 1, "a"}, {1, 1, "1 log line was dropped"}, {1, 1, "c"}, {1, 1, "1 log line was dropped"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingLines pending;
    pending.SetLimit(c.limit);
    std::vector<Popped> got;
    // Returns whether Pop gave a line, so the drain loop below stops at the first empty Pop.
    auto pop = [&] {
      auto line = pending.Pop();
      if (line) got.push_back({line->tid, line->level, line->text});
      return line.has_value();
    };
    for (const Push& step : c.steps)
      if (step.text)
        pending.Push(step.tid, step.level, step.text);
      else
        EXPECT_TRUE(pop());
    while (pop()) {
    }
    EXPECT_EQ(got, c.expected);
    // Draining must also consume the count lines, or the object would not report Empty.
    EXPECT_TRUE(pending.Empty());
  }
}

// The owning thread may take the lock again through try_lock. The backlog runs only on the
// outermost unlock, once per time the predicate still reports work: a backlog of 2 gives two runs.
TEST(EventLock, IsReentrantAndTheLastReleaseRunsTheBacklog) {
  int backlog = 0, runs = 0;
  EventLock lock([&] { return backlog > 0; },
                 [&] {
                   ++runs;
                   --backlog;
                 });
  lock.lock();
  EXPECT_TRUE(lock.try_lock());
  backlog = 2;
  lock.unlock();
  EXPECT_EQ(runs, 0);  // still held
  lock.unlock();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(backlog, 0);
}

// While the main thread holds the lock, the other thread first fails try_lock. Then LockUnless
// gives up once giveUp turns true. Last, lock blocks until the unlock below. The sleeps give the
// thread time to reach each call.
TEST(EventLock, OtherThreadsWaitTryOrGiveUp) {
  EventLock lock([] { return false; }, [] {});
  lock.lock();
  std::atomic<bool> giveUp{false};
  // tried starts true, so EXPECT_FALSE(tried) proves try_lock really ran and failed.
  bool tried = true, gaveUp = false, waited = false;
  std::thread other([&] {
    tried = lock.try_lock();
    gaveUp = !lock.LockUnless([&] { return giveUp.load(); }, std::chrono::milliseconds(5));
    lock.lock();  // blocks until the owner lets go
    waited = true;
    lock.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  giveUp = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  lock.unlock();
  other.join();
  EXPECT_FALSE(tried);
  EXPECT_TRUE(gaveUp);
  EXPECT_TRUE(waited);
}

}  // namespace
