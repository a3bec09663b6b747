// The re-run aids of velmora-cli: --skip-existing and --report. A report gives every
// input's state in either format and reads back intact whatever the input's name
// holds, also after a stop; each shard writes its own; bad values stop the run before
// anything is created.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/report_reader.h"
#include "cli/shared_folder_fixture.h"
#include "support/media_environment.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

using test::Names;
using test::ReadAll;
using test::ReportRow;
using test::Result;
using test::SharedFolderTest;
constexpr size_t npos = std::string::npos;

// The text a report gives for a name: a byte that is not UTF-8 (here only 0xFF) as "\xFF".
std::string AsReported(const std::string& name) {
  std::string text;
  for (char c : name) text += static_cast<unsigned char>(c) == 0xFF ? std::string("\\xFF") : std::string(1, c);
  return text;
}

// A report's row for input in state status. Outputs go to "out" beside the inputs.
void ExpectRow(const ReportRow& row, const fs::path& runDir, const std::string& input, const std::string& status) {
  SCOPED_TRACE("row of " + input);
  EXPECT_EQ(row.Input, AsReported(input));
  EXPECT_EQ(row.Status, status);
  if (status == "completed" || status == "skipped") {
    const std::string output = "out/" + fs::path(input).stem().string() + ".3gp";
    std::error_code ec;
    EXPECT_EQ(row.Output, AsReported(output));
    EXPECT_EQ(row.Size, std::to_string(fs::file_size(runDir / output, ec)));
  } else {
    EXPECT_EQ(row.Output, std::nullopt);
    EXPECT_EQ(row.Size, std::nullopt);
  }
  char* end = nullptr;
  const double seconds = std::strtod(row.Seconds.c_str(), &end);
  EXPECT_TRUE(!row.Seconds.empty() && *end == '\0' && seconds >= 0) << row.Seconds;
  const std::map<std::string, std::string> reasons = {{"completed", ""},
                                                      {"skipped", "its output exists"},
                                                      {"refused", "is not supported: Unknown format."},
                                                      {"failed", "cannot hold the copied mp3 stream"}};
  const auto reason = reasons.find(status);
  if (reason == reasons.end()) return;
  if (reason->second.empty()) {
    EXPECT_EQ(row.Reason, "");
  } else {
    EXPECT_NE(row.Reason.find(reason->second), npos) << row.Reason;
  }
}

std::vector<ReportRow> ReadReportFile(const fs::path& runDir, const std::string& report) {
  const std::string text = ReadAll(runDir / report);
  try {
    return test::ReadReport(report, text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << report << ": " << e.what() << "\n" << text;
    return {};
  }
}

using Inputs = std::vector<std::pair<std::string, std::string>>;  // a name and its state in the report

// One run after the other on the same folders: the re-runs find the first run's outputs.
TEST_F(SharedFolderTest, ReportsGiveEachInputsStateWithItsNameIntact) {
  for (const char* folder : {"in", "out", "reports"}) fs::create_directories(dir / folder);
  const std::string clip = Generate("clip.avi", "0.3", "176x144");
  ASSERT_FALSE(clip.empty());
  ASSERT_FALSE(Generate("in/long.avi", "12", "640x480").empty());
  // As a user types them, relative to the run's folder; "-dash.avi" works after "--".
  const std::vector<std::string> named = {"in/a.avi",         "in/co,mma.avi", "in/quo\"te.avi", "in/new\nline.avi",
                                          "in/50% %K %s.avi", "-dash.avi",     "in/bad\xff.avi"};
  for (const std::string& name : named) fs::copy_file(clip, dir / name);
  fs::copy_file(clip, dir / "in/b.avi");
  fs::copy_file(clip, dir / "in/c.avi");
  std::ofstream(dir / "in/junk.avi") << "no media in here\n";
  auto allNamed = [&](const std::string& state, Inputs more) {
    Inputs inputs;
    for (const std::string& name : named) inputs.emplace_back(name, state);
    inputs.insert(inputs.end(), more.begin(), more.end());
    return inputs;
  };

  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string report;
    Inputs inputs;
    int exit;
    const char* tally;
    bool stopWhileWriting;
  };
  const Case cases[] = {
      {"a first run, CSV", {"-o", "out"}, "reports/first.csv", allNamed("completed", {{"in/junk.avi", "refused"}}), 1,
       "7 completed, 1 failed, 0 stopped\n", false},
      {"a re-run with -n, JSON Lines", {"-n", "-o", "out"}, "reports/again.jsonl",
       allNamed("skipped", {{"in/junk.avi", "refused"}, {"in/b.avi", "completed"}}), 1,
       "1 completed, 1 failed, 0 stopped, 7 skipped\n", false},
      {"nothing but skipped files", {"--skip-existing", "-o", "out"}, "reports/skipped.csv",
       {{"in/a.avi", "skipped"}, {"in/b.avi", "skipped"}}, 0, "0 completed, 0 failed, 0 stopped, 2 skipped\n", false},
      // Accepted when added; the run finds that 3GP cannot carry the input's MP3 sound.
      {"a conversion that fails", {"--option", "acodec=copy", "-o", "out-failed"}, "reports/failed.jsonl",
       {{"in/a.avi", "failed"}}, 1, "0 completed, 1 failed, 0 stopped\n", false},
      {"stopped by SIGTERM", {"-s", "704x576", "-b", "512", "-o", "out"}, "reports/stopped.csv",
       {{"in/long.avi", "stopped"}, {"in/c.avi", "stopped"}}, 143, "0 completed, 0 failed, 2 stopped\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--report", c.report, "--"});
    for (const auto& [name, state] : c.inputs) args.push_back(name);
    const pid_t pid = Start(dir, Cli(args));
    if (c.stopWhileWriting) {
      EXPECT_FALSE(AwaitHiddenFile(dir / "out").empty()) << "the conversion did not start";
      kill(pid, SIGTERM);
    }
    const Result r = Finish(pid, dir);
    EXPECT_EQ(r.Exit, c.exit) << r.Out << r.Err;
    EXPECT_NE(r.Out.find(c.tally), npos) << r.Out;
    // The table keeps one line per file.
    EXPECT_EQ(r.Out.find("new\nline"), npos) << r.Out;
    if (c.inputs.size() > named.size()) {
      EXPECT_NE(r.Out.find("new\\nline.avi "), npos) << r.Out;
    }

    const std::vector<ReportRow> rows = ReadReportFile(dir, c.report);
    ASSERT_EQ(rows.size(), c.inputs.size()) << ReadAll(dir / c.report);
    for (size_t i = 0; i < rows.size(); ++i) ExpectRow(rows[i], dir, c.inputs[i].first, c.inputs[i].second);
  }
  // Written in place: no temporary file of a report is left beside them.
  EXPECT_EQ(Names(dir / "reports"),
            (std::vector<std::string>{"again.jsonl", "failed.jsonl", "first.csv", "skipped.csv", "stopped.csv"}));
}

// "%K" makes one report per part of a sharded batch, a part without files included;
// together they name every input once.
TEST_F(SharedFolderTest, EachShardWritesItsOwnReport) {
  for (const char* folder : {"in", "reports"}) fs::create_directories(dir / folder);
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), dir / "in/a.avi");
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), dir / "in/b.avi");
  std::ofstream(dir / "in/junk.avi") << "no media in here\n";
  std::map<std::string, int> seen;
  for (int part = 1; part <= 4; ++part) {
    SCOPED_TRACE("part " + std::to_string(part) + " of 4");
    const Result r = Run({"-q", "--shard", std::to_string(part) + "/4", "-o", "out", "--report", "reports/part-%K.csv",
                          "in/junk.avi", "in/b.avi", "in/a.avi"});
    const std::string report = "reports/part-" + std::to_string(part) + ".csv";
    ASSERT_TRUE(fs::exists(dir / report)) << r.Out << r.Err;
    const std::vector<ReportRow> rows = ReadReportFile(dir, report);
    EXPECT_LE(rows.size(), 1u) << ReadAll(dir / report);
    bool refused = false;
    for (const ReportRow& row : rows) {
      ++seen[row.Input];
      refused |= row.Input == "in/junk.avi";
      ExpectRow(row, dir, row.Input, row.Input == "in/junk.avi" ? "refused" : "completed");
    }
    EXPECT_EQ(r.Exit, refused ? 1 : 0) << r.Out << r.Err;
  }
  EXPECT_EQ(seen, (std::map<std::string, int>{{"in/a.avi", 1}, {"in/b.avi", 1}, {"in/junk.avi", 1}}));
  EXPECT_EQ(Names(dir / "reports"),
            (std::vector<std::string>{"part-1.csv", "part-2.csv", "part-3.csv", "part-4.csv"}));
}

// A report that cannot be written, or that would replace an input (of any part of a
// sharded batch), and -n with -y are usage errors: no output folder, no report, the
// inputs untouched.
TEST_F(SharedFolderTest, BadReportAndSkipValuesStopBeforeAnythingIsCreated) {
  for (const char* folder : {"in", "locked"}) fs::create_directories(dir / folder);
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), dir / "in/a.avi");
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), dir / "in/b.avi");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string input = ReadAll(dir / "in/a.avi");
  const std::string combined = "--skip-existing and --overwrite cannot be combined";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool asRoot;  // root writes into any folder
  };
  const Case cases[] = {
      {{"--report", "missing/r.csv", "in/a.avi"}, "'missing/r.csv': the folder 'missing' does not exist", true},
      {{"--report", "locked/r.csv", "in/a.avi"}, "'locked/r.csv': the folder 'locked': Permission denied", false},
      {{"--report", "in/a.avi", "in/a.avi"}, "'in/a.avi': it is one of the input files", true},
      {{"--report", "./in/../in/a.avi", "in/a.avi"}, "it is one of the input files", true},
      {{"--shard", "2/2", "--report", "in/a.avi", "in/a.avi", "in/b.avi"}, "it is one of the input files", true},
      {{"-n", "-y", "in/a.avi"}, combined, true},
      {{"--shard", "3/3", "--skip-existing", "--overwrite", "in/a.avi"}, combined, true},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    if (!c.asRoot && geteuid() == 0) {
      std::printf("Not run as root (it may write anywhere):%s\n", line.c_str());
      continue;
    }
    std::vector<std::string> args{"-o", "fresh"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;
    EXPECT_NE(r.Err.find(c.message), npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir / "fresh"));
    EXPECT_TRUE(ReadAll(dir / "in/a.avi") == input) << "an input was replaced";
    EXPECT_EQ(Names(dir / "in"), (std::vector<std::string>{"a.avi", "b.avi"}));
    EXPECT_EQ(Names(dir / "locked"), std::vector<std::string>{});
  }
}

}  // namespace
