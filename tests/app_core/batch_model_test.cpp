// The window's batch bookkeeping without a window: weights, overall progress, time
// left, the serial run's rows and states, and the per-task logs.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/batch_model.h"

using namespace velmora::core;

namespace {

// Tasks on rows 0, 1, ... (or the rows given) with these input lengths in ms (-1: unknown).
std::vector<BatchTask> Tasks(const std::vector<int64_t>& durationsMs, const std::vector<int>& rows = {}) {
  std::vector<BatchTask> tasks;
  for (size_t i = 0; i < durationsMs.size(); ++i) {
    BatchTask t;
    // Rows given run out after rows.size(), and later tasks fall back to their own index, so
    // Tasks({1000, 1000, 1000}, {0, 2, 3}) puts task 1 on row 2 and leaves row 1 empty.
    t.Row = i < rows.size() ? rows[i] : static_cast<int>(i);
    // Each task gets an output path built from its index; the serial run test checks "/out/2.3gp"
    // through At(2).
    t.OutputPath = "/out/" + std::to_string(i) + ".3gp";
    // Any negative length stays -1, the unknown mark; known lengths go from ms to µs, so 4000
    // becomes 4'000'000 for the model.
    t.DurationUs = durationsMs[i] < 0 ? -1 : durationsMs[i] * 1000;
    tasks.push_back(t);
  }
  return tasks;
}

TEST(BatchModel, WeightsComeFromDurationsAndUnknownLengthsWeighTheAverage) {
  struct Case {
    const char* name;
    // Inputs are in µs, expected weights in ms: 2'000'000 µs weighs 2000.
    std::vector<int64_t> durationsUs;
    std::vector<int64_t> weightsMs;
  };
  // Traces: unknown among known gets (2000 + 4000) / 2 = 3000; 999 µs is below a millisecond and
  // so unknown, taking (1 + 5) / 2 = 3; (1000 + 2001) / 2 = 1500.5 becomes 1500; with nothing
  // known every task weighs 1000.
  const Case cases[] = {
      {"all known", {2'000'000, 500'000}, {2000, 500}},
      {"unknown among known", {2'000'000, -1, 4'000'000}, {2000, 3000, 4000}},
      {"zero is unknown", {0, 3'000'000}, {3000, 3000}},
      {"under a millisecond is unknown", {999, 1'000, 5'000}, {3, 1, 5}},
      {"average rounds down", {1'000'000, 2'001'000, -1}, {1000, 2001, 1500}},
      {"all unknown", {-1, -1, 0}, {1000, 1000, 1000}},
      {"no tasks", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WeightsFromDurations(c.durationsUs), c.weightsMs);
  }
  // The model weighs its tasks by the same rule.
  BatchModel model;
  // Tasks converts ms to µs, so the unknown first task takes the average of 4000 and 2000, which
  // is 3000.
  model.Reset(Tasks({-1, 4000, 2000}));
  EXPECT_EQ(model.At(0)->WeightMs, 3000);
  EXPECT_EQ(model.At(1)->WeightMs, 4000);
}

TEST(BatchModel, StatesHaveOneTextEach) {
  struct Case {
    TaskState state;
    const char* text;
    bool ended;
  };
  // Waiting shows a single space and Running an empty text; only the three end states count as
  // ended.
  const Case cases[] = {
      {TaskState::Waiting, " ", false},
      {TaskState::Running, "", false},
      {TaskState::Completed, "Completed", true},
      {TaskState::Failed, "Failed", true},
      {TaskState::Stopped, "Stopped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(StatusText(c.state), c.text);
    EXPECT_EQ(IsEnded(c.state), c.ended);
  }
}

// One event of a batch and the overall progress expected after it.
struct Step {
  enum Kind { kProgress, kEnd } kind;
  int index;
  int64_t currentMs, totalMs;  // progress only
  double overall;
  // The value Progress is expected to return: false where the report cannot be measured against
  // any task.
  bool measured = true;  // what Progress returns
  // The state handed to End for kEnd steps; every case except one ends tasks as Completed.
  TaskState end = TaskState::Completed;
};

TEST(BatchModel, OverallProgressNeverGoesBackAndEndsOnlyWithTheLastTask) {
  struct Case {
    const char* name;
    std::vector<int64_t> durationsMs;
    std::vector<Step> steps;
  };
  // Worked case one: total weight 4000; 500 of 1000 in task 0 gives 500 / 4000 = 0.125; its end
  // gives 1000 / 4000 = 0.25; 1500 of 3000 in task 1 adds 1500 for 2500 / 4000 = 0.625. With
  // weights 100 and 1, ending task 0 gives 100 / 101.
  const Case cases[] = {
      {"weighted by length",
       {1000, 3000},
       {{Step::kProgress, 0, 500, 1000, 0.125},
        {Step::kEnd, 0, 0, 0, 0.25},
        {Step::kProgress, 1, 1500, 3000, 0.625},
        {Step::kEnd, 1, 0, 0, 1.0}}},
      {"the current task's part stops at 0.99",
       {1000},
       {{Step::kProgress, 0, 5000, 1000, 0.99}, {Step::kEnd, 0, 0, 0, 1.0}}},
      {"the bar never goes back",
       {1000, 1000},
       {{Step::kProgress, 0, 800, 1000, 0.4}, {Step::kProgress, 0, 200, 1000, 0.4}}},
      {"no total in the report: the task's weight stands in",
       {-1, 2000},
       {{Step::kProgress, 0, 1000, -1, 0.25}, {Step::kEnd, 0, 0, 0, 0.5}}},
      {"all unknown: each weighs 1000",
       {-1, -1},
       {{Step::kProgress, 0, 500, 0, 0.25}, {Step::kProgress, 1, 500, 0, 0.25}}},
      {"a late report of an ended task adds nothing",
       {100, 1},
       {{Step::kEnd, 0, 0, 0, 100.0 / 101}, {Step::kProgress, 0, 990, 1000, 100.0 / 101}}},
      {"a task ending twice counts once",
       {1000, 1000},
       {{Step::kEnd, 0, 0, 0, 0.5}, {Step::kEnd, 0, 0, 0, 0.5}}},
      {"a failed task counts as done too",
       {1000, 3000},
       {{Step::kEnd, 0, 0, 0, 0.25, true, TaskState::Failed}}},
      {"out of range: a report with a total measures nothing new",
       {1000, 1000},
       {{Step::kEnd, 0, 0, 0, 0.5}, {Step::kProgress, 7, 900, 1000, 0.5}, {Step::kProgress, -1, 900, 1000, 0.5}}},
      {"out of range without a total: nothing to measure against",
       {1000},
       {{Step::kProgress, 3, 900, -1, 0, false}, {Step::kEnd, 3, 0, 0, 0}}},
      {"empty batch",
       {},
       {{Step::kProgress, 0, 500, 1000, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchModel model;
    model.Reset(Tasks(c.durationsMs));
    // Start is called before any report, as the window does when a run begins.
    model.Start();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      if (s.kind == Step::kProgress)
        EXPECT_EQ(model.Progress(s.index, s.currentMs, s.totalMs), s.measured);
      else
        model.End(s.index, s.end);
      // Checked after every step, not just at the end, so a backward move in any step fails the
      // case.
      EXPECT_DOUBLE_EQ(model.Overall(), s.overall);
      // Full only once every task has ended.
      EXPECT_EQ(model.Overall() >= 1.0, model.Count() > 0 && model.Complete());
    }
  }
}

TEST(BatchModel, TimeLeftIsShownFromOnePercentOn) {
  struct Case {
    int64_t doneMs;  // of one task of 1000 ms
    int64_t elapsedMs;
    std::optional<int64_t> remainingMs;
  };
  // Expected values fit elapsed × (1 − part) / part: 10 of 1000 ms after 1000 ms gives 1000 × 0.99
  // / 0.01 = 99000, and 250 gives 1000 × 0.75 / 0.25 = 3000. At 9 ms the part is under 1 %, so no
  // time is given.
  const Case cases[] = {
      {0, 5000, std::nullopt},  {9, 5000, std::nullopt}, {10, 1000, 99000},
      {250, 1000, 3000},        {500, 60000, 60000},     {990, 99000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doneMs);
    BatchModel model;
    model.Reset(Tasks({1000}));
    model.Start();
    model.Progress(0, c.doneMs, 1000);
    const std::optional<int64_t> remaining = model.RemainingMs(c.elapsedMs);
    ASSERT_EQ(remaining.has_value(), c.remainingMs.has_value());
    // Within a millisecond: the part done is a double.
    if (c.remainingMs) {
      EXPECT_NEAR(double(*remaining), double(*c.remainingMs), 1.0);
    }
  }
}

TEST(BatchModel, SerialRunMovesToTheNextRowWhateverBecameOfATask) {
  BatchModel model;
  // Tasks sit on rows 0, 2 and 3, so task indexes and row numbers differ from task 1 on.
  model.Reset(Tasks({1000, 1000, 1000}, {0, 2, 3}));  // row 1 was refused
  EXPECT_EQ(model.Current(), -1);
  EXPECT_EQ(model.Start(), 0);
  EXPECT_EQ(model.At(0)->State, TaskState::Running);
  EXPECT_EQ(model.At(1)->State, TaskState::Waiting);

  struct Case {
    int index;
    TaskState state;
    const char* message;
    int next, nextRow;
    bool complete;
  };
  const Case cases[] = {
      {0, TaskState::Failed, "no stream", 1, 2, false},
      {1, TaskState::Completed, "", 2, 3, false},
      {2, TaskState::Completed, "", -1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // End returns the index of the task started next, or -1 once the last has ended; a failure
    // moves on like a success.
    EXPECT_EQ(model.End(c.index, c.state, c.message), c.next);
    EXPECT_EQ(model.Current(), c.next);
    EXPECT_EQ(model.At(c.index)->State, c.state);
    EXPECT_EQ(model.At(c.index)->Message, c.message);
    if (c.next >= 0) {
      EXPECT_EQ(model.RowOfTask(c.next), c.nextRow);
      EXPECT_EQ(model.At(c.next)->State, TaskState::Running);
    }
    EXPECT_EQ(model.Complete(), c.complete);
  }
  EXPECT_EQ(model.StopCurrent(), -1) << "nothing runs after the last task";
  // Row 2 holds task 1, and row 1, which has no task, answers -1.
  EXPECT_EQ(model.TaskOfRow(2), 1);
  EXPECT_EQ(model.TaskOfRow(1), -1);
  EXPECT_EQ(model.At(2)->OutputPath, "/out/2.3gp");
}

TEST(BatchModel, StopMarksTheRunningTaskOnly) {
  BatchModel model;
  model.Reset(Tasks({1000, 1000, 1000}));
  model.Start();
  model.End(0, TaskState::Completed);
  // StopCurrent returns the index of the task it marked Stopped, leaving later tasks Waiting and
  // the run with no current task.
  EXPECT_EQ(model.StopCurrent(), 1);
  EXPECT_EQ(model.At(0)->State, TaskState::Completed);
  EXPECT_EQ(model.At(1)->State, TaskState::Stopped);
  EXPECT_EQ(model.At(2)->State, TaskState::Waiting);
  EXPECT_EQ(model.Current(), -1);
  EXPECT_FALSE(model.Complete());

  BatchModel empty;
  empty.Reset(Tasks({}));
  // An empty batch has nothing to start or stop, yet counts as complete.
  EXPECT_EQ(empty.Start(), -1);
  EXPECT_EQ(empty.StopCurrent(), -1);
  EXPECT_TRUE(empty.Complete());
}

TEST(BatchModel, IndexesOutsideTheBatchAreHarmless) {
  BatchModel model;
  // Two tasks on rows 4 and 6, so the indexes -1, 2 and 100 below lie outside the batch.
  model.Reset(Tasks({1000, 1000}, {4, 6}));
  model.Start();
  model.AddLogLine(0, "kept");
  for (int index : {-1, 2, 100}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(model.At(index), nullptr);
    // Outside a batch the converter's index is taken as the row.
    EXPECT_EQ(model.RowOfTask(index), index);
    EXPECT_EQ(model.End(index, TaskState::Failed, "x"), -1);
    model.AddLogLine(index, "lost");
    EXPECT_TRUE(model.LogLines(index).empty());
  }
  // Refused End calls leave the run on task 0 and add nothing to the progress.
  EXPECT_EQ(model.Current(), 0);
  EXPECT_EQ(model.Overall(), 0);
  EXPECT_EQ(model.LogLines(0), std::vector<std::string>({"kept"}));
}

TEST(BatchModel, LogsKeepWholeLinesUpToTheCapAndStartAfreshWithEachBatch) {
  BatchModel model;
  model.Reset(Tasks({1000, 1000}));
  struct Case {
    std::string line;
    bool kept;
    std::string stored;
  };
  // A trailing "\n" or "\r\n" is cut, lines left empty by that are dropped, and leading spaces
  // stay.
  const Case cases[] = {
      {"Output #0, 3gp\n", true, "Output #0, 3gp"},
      {"crlf\r\n", true, "crlf"},
      {"\n", false, ""},
      {"", false, ""},
      {"  indented", true, "  indented"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    model.AddLogLine(1, c.line);
    if (c.kept) expected.push_back(c.stored);
  }
  EXPECT_EQ(model.LogLines(1), expected);
  EXPECT_TRUE(model.LogLines(0).empty());

  // Ten lines past the cap: the first kMaxLogLines are kept and one marker line replaces the rest.
  for (size_t i = 0; i < BatchModel::kMaxLogLines + 10; ++i) model.AddLogLine(0, "line " + std::to_string(i));
  const std::vector<std::string> lines = model.LogLines(0);
  ASSERT_EQ(lines.size(), BatchModel::kMaxLogLines + 1);
  EXPECT_EQ(lines[BatchModel::kMaxLogLines - 1], "line " + std::to_string(BatchModel::kMaxLogLines - 1));
  EXPECT_EQ(lines.back(), "(further lines left out)");

  // Resetting to one task clears the logs of every task, including index 1 that is now outside the
  // batch.
  model.Reset({BatchTask{}});
  EXPECT_TRUE(model.LogLines(0).empty());
  EXPECT_TRUE(model.LogLines(1).empty());
}

TEST(BatchModel, WorkersWriteLogsWhileTheWindowReadsThem) {
  BatchModel model;
  model.Reset(Tasks({1000, 1000, 1000}));
  // Three writers of 2000 lines each; the final size check holds only while kLines stays within
  // kMaxLogLines, since past the cap a marker line would end the log.
  constexpr int kLines = 2000;
  std::vector<std::thread> workers;
  for (int task = 0; task < 3; ++task)
    workers.emplace_back([&model, task] {
      for (int i = 0; i < kLines; ++i) model.AddLogLine(task, std::to_string(i));
    });
  // The window thread reads meanwhile; a copy is always a prefix of the task's lines.
  for (int round = 0; round < 50; ++round) {
    // Taken while the writers run, so the copy may stop at any line but must never hold a torn or
    // reordered one.
    const std::vector<std::string> lines = model.LogLines(round % 3);
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], std::to_string(i));
  }
  for (std::thread& t : workers) t.join();
  for (int task = 0; task < 3; ++task) EXPECT_EQ(model.LogLines(task).size(), size_t{kLines});
}

}  // namespace
