// velmora-cli runs that share an output folder: with a run on another machine, with one
// in a container of this machine, with the leftovers of runs that died; and the order
// in which a finished file reaches the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/shared_folder_fixture.h"
#include "support/media_environment.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

using test::Environment;
using test::IsHiddenPart;
using test::Names;
using test::OnPath;
using test::ReadAll;
using test::Readable;
using test::Result;
using test::SetAge;
using test::SharedFolderTest;
using test::Succeeds;
constexpr size_t npos = std::string::npos;

// A run paused while writing, and a second run into the same folder: one on another
// machine must leave the paused run's hidden file alone and say so; one in a container
// of this machine, to which the paused run's process id means nothing, must leave it
// alone because of its lock. Both runs then complete.
TEST_F(SharedFolderTest, ARunOnAnotherMachineOrInAContainerLeavesARunningFileAlone) {
  const std::string unshare = OnPath("unshare");
  if (unshare.empty() || !Succeeds(unshare + " --pid --fork true") ||
      !Succeeds(unshare + " --pid --uts --fork --mount-proc sh -c 'hostname other-machine'"))
    GTEST_SKIP() << "new PID and UTS namespaces are not permitted here (unshare --pid --fork true fails)";
  const std::string longClip = Generate("long.avi", "12", "640x480");
  ASSERT_FALSE(longClip.empty());
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), dir / "short.avi");
  struct Case {
    const char* what;
    std::vector<std::string> prefix;
    bool otherMachine;
  };
  const Case cases[] = {
      {"another machine",
       {unshare, "--pid", "--uts", "--fork", "--mount-proc", "sh", "-c", "hostname other-machine && exec \"$@\"", "sh"},
       true},
      {"a container of this machine", {unshare, "--pid", "--fork", "--mount-proc"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / "shared";
    fs::remove_all(out);
    fs::create_directories(out);
    const pid_t first = Start(dir / "first", Cli({"-q", "-s", "704x576", "-b", "512", "-o", out.string(), longClip}));
    const std::string hidden = AwaitHiddenFile(out);
    ASSERT_FALSE(hidden.empty()) << "the first run wrote no hidden file";
    ASSERT_EQ(kill(first, SIGSTOP), 0);

    std::vector<std::string> second = c.prefix;
    for (const std::string& arg : Cli({"-q", "-o", out.string(), (dir / "short.avi").string()})) second.push_back(arg);
    const Result r2 = Finish(Start(dir / "second", second), dir / "second");
    EXPECT_TRUE(fs::exists(out / hidden)) << "the paused run's file was removed";
    ASSERT_EQ(kill(first, SIGCONT), 0);
    const Result r1 = Finish(first, dir / "first");

    for (const Result* r : {&r1, &r2}) {
      EXPECT_EQ(r->Exit, 0) << r->Out << r->Err;
      EXPECT_NE(r->Out.find("1 completed, 0 failed, 0 stopped"), npos) << r->Out;
    }
    const std::string left = "Left 1 unfinished file(s) of runs on other machines in '" + out.string() + "'";
    EXPECT_EQ(r2.Out.find(left) != npos, c.otherMachine) << r2.Out;
    EXPECT_EQ(r2.Err.find("Removed"), npos) << r2.Err;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"long.3gp", "short.3gp"}));
    EXPECT_TRUE(Readable(out / "long.3gp"));
    EXPECT_TRUE(Readable(out / "short.3gp"));
  }
}

// Hidden files of runs that died, made by hand: this machine's go (under its name made
// safe, or in the older form without a machine) unless still locked, written by a
// live process or newer than the run; another machine's stay and are counted.
TEST_F(SharedFolderTest, OnlyThisMachinesLeftoversOfDeadRunsAreRemoved) {
  const std::string unshare = OnPath("unshare");
  if (unshare.empty() || !Succeeds(unshare + " --uts sh -c 'hostname probe'"))
    GTEST_SKIP() << "a UTS namespace with its own machine name is not permitted here (unshare --uts fails)";
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), dir / "clip.avi");

  struct Machine {
    const char* hostname;
    const char* inNames;  // at most 32 bytes of letters, digits and "-"
  };
  const Machine machines[] = {{"build.node-7", "build_node-7"},
                              {"a-very-long-machine-name.example.org", "a-very-long-machine-name_example"}};
  for (const Machine& m : machines) {
    SCOPED_TRACE(m.hostname);
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string host = m.inNames, deadPid = std::to_string(dead), live = std::to_string(getpid());
    struct Leftover {
      std::string name;
      bool removed;
    };
    const Leftover leftovers[] = {
        {".a.3gp.velmora-" + host + "-" + deadPid + "-Aa0Aa0.part", true},
        {".b.3gp.velmora-" + deadPid + "-Bb1Bb1.part", true},  // the older form: no machine
        {".c.3gp.velmora-other-machine-" + deadPid + "-Cc2Cc2.part", false},
        {".d.3gp.velmora-" + host + "-" + deadPid + "-Dd3Dd3.part", false},  // locked below
        {".e.3gp.velmora-" + host + "-" + live + "-Ee4Ee4.part", false},     // its writer lives
        {".f.3gp.velmora-" + host + "-" + deadPid + "-Ff5Ff5.part", false},  // newer than the run
        {"g.3gp.velmora-" + host + "-" + deadPid + "-Gg6Gg6.part", false},   // not hidden: not ours
    };
    for (const Leftover& l : leftovers) {
      std::ofstream(out / l.name) << "partial";
      SetAge(out / l.name, std::chrono::hours(1));
    }
    SetAge(out / leftovers[5].name, -std::chrono::hours(1));
    const int lock = open((out / leftovers[3].name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    std::vector<std::string> argv{unshare, "--uts", "sh", "-c", "hostname \"$0\" && exec \"$@\"", m.hostname};
    for (const std::string& arg : Cli({"-q", "-o", out.string(), (dir / "clip.avi").string()})) argv.push_back(arg);
    const Result r = Finish(Start(dir, argv), dir);
    close(lock);
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_NE(r.Err.find("Removed 2 unfinished file(s) of an earlier, interrupted run from '" + out.string() + "'"),
              npos)
        << r.Err;
    EXPECT_NE(r.Out.find("Left 1 unfinished file(s) of runs on other machines in '" + out.string() + "'"), npos)
        << r.Out;
    for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(out / l.name), !l.removed) << l.name;
    EXPECT_TRUE(Readable(out / "clip.3gp"));
  }
}

struct FsCall {
  std::string op, from, to;  // paths made canonical
};

// The calls fs_trace.c logged, in order.
std::vector<FsCall> ReadFsTrace(const fs::path& log) {
  std::vector<FsCall> calls;
  std::istringstream lines(ReadAll(log));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    FsCall call;
    words >> call.op >> call.from >> call.to;
    for (std::string* path : {&call.from, &call.to})
      if (!path->empty()) *path = fs::weakly_canonical(*path).string();
    calls.push_back(call);
  }
  return calls;
}

bool IsFlush(const FsCall& call) { return call.op == "fsync" || call.op == "fdatasync"; }

// A completed file is flushed before it takes its final name, and the folder after:
// a power cut leaves the whole old or the whole new file under that name. The calls are
// seen through a preloaded tracer, for each way the name is taken.
TEST_F(SharedFolderTest, AFinishedFileReachesTheDiskBeforeItsNameAndTheNameAfter) {
  struct Case {
    const char* what;
    bool overwrite, refuseRenameat2;
    const char* move;  // the call that gives the final name
  };
  const Case cases[] = {
      {"-y over an earlier file", true, false, "rename"},
      {"a new name", false, false, "renameat2"},
      {"a new name where renameat2 takes no flags", false, true, "link"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / ("out" + std::to_string(run)), log = dir / ("trace" + std::to_string(run++));
    fs::create_directories(out);
    if (c.overwrite) std::ofstream(out / "mpeg4_mp3.3gp") << "earlier";
    Environment environment{{"LD_PRELOAD", VELMORA_FS_TRACE_LIB}, {"VELMORA_FS_TRACE", log.string()}};
    if (c.refuseRenameat2) environment.emplace_back("VELMORA_FS_TRACE_NO_RENAMEAT2", "1");
#ifdef VELMORA_TEST_ASAN
    // The tracer comes before the sanitizer's runtime in the load order.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
#endif
    std::vector<std::string> args{"-q", "-o", out.string(), test::Fixture("mpeg4_mp3.avi")};
    if (c.overwrite) args.insert(args.begin(), "-y");
    const Result r = Run(args, environment);
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;

    const std::vector<FsCall> calls = ReadFsTrace(log);
    const std::string final = fs::weakly_canonical(out / "mpeg4_mp3.3gp").string();
    const std::string folder = fs::weakly_canonical(out).string();
    const auto move = std::find_if(calls.begin(), calls.end(), [&](const FsCall& call) {
      return (call.op == "rename" || call.op == "renameat" || call.op == "renameat2" || call.op == "link") &&
             call.to == final;
    });
    ASSERT_NE(move, calls.end()) << ReadAll(log);
    EXPECT_EQ(move->op, c.move) << ReadAll(log);
    EXPECT_TRUE(IsHiddenPart(fs::path(move->from).filename().string())) << move->from;
    const auto flushOf = [](const std::string& path) {
      return [path](const FsCall& call) { return IsFlush(call) && call.from == path; };
    };
    EXPECT_TRUE(std::any_of(calls.begin(), move, flushOf(move->from)))
        << "the file was not flushed before its rename:\n" << ReadAll(log);
    EXPECT_TRUE(std::any_of(move, calls.end(), flushOf(folder)))
        << "the folder was not flushed after the rename:\n" << ReadAll(log);
    EXPECT_EQ(Names(out), std::vector<std::string>{"mpeg4_mp3.3gp"});
    EXPECT_TRUE(Readable(out / "mpeg4_mp3.3gp"));
  }
}

}  // namespace
