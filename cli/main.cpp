// velmora-cli: converts files into phone formats from a terminal or a script, through
// the same converter, profiles and naming as the window.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>

#include "app/core/file_task.h"
#include "app/core/size_limit.h"
#include "cli/batch.h"
#include "cli/command_line.h"
#include "cli/report.h"
#include "converter/av_converter.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::cli;

namespace {

std::atomic<int> interruptSignal{0};

void OnSignal(int sig) { interruptSignal = sig; }

// Installed before anything else, so that Ctrl-C while files are added is a stop too.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StoppedStatus() { return interruptSignal == SIGTERM ? 143 : 130; }

// The answers that need no files: -1 to go on, else the exit status.
int AnswerWithoutFiles(const CommandLine& line) {
  if (line.Version) {
    std::printf("velmora-cli " VELMORA_VERSION " (converter %s)\n", TCustomAVConverter::Version().c_str());
    return 0;
  }
  if (line.ListProfiles) {
    ListProfiles();
    return 0;
  }
  return -1;
}

// Reads --shard K/N into part and parts (1/1 without it). False after saying what is wrong.
bool ParseShard(CommandLine& line, int& part, int& parts) {
  part = parts = 1;
  char tail = 0;
  if (!line.Shard.empty() && (std::sscanf(line.Shard.c_str(), "%d/%d%c", &part, &parts, &tail) != 2 || parts < 1 ||
                              part < 1 || part > parts)) {
    std::fprintf(stderr, "Invalid --shard '%s': give K/N with 1 <= K <= N\n", line.Shard.c_str());
    return false;
  }
  line.ShardPart = part;
  return true;
}

// Checks the profile, the files, the shard and the report, and keeps the shard's
// files in line.Files. -1 to go on, else the exit status.
int CheckRequest(CommandLine& line, int& profile) {
  profile = ProfileIndex(line.ProfileText);
  if (profile < 0) {
    std::fprintf(stderr, "Unknown profile '%s' (see --list-profiles)\n", line.ProfileText.c_str());
    return 2;
  }
  if (line.Files.empty()) {
    std::fprintf(stderr, "No input files. Run with --help for usage.\n");
    return 2;
  }
  int part = 1, parts = 1;
  if (!ParseShard(line, part, parts)) return 2;
  if (line.SkipExisting && line.Overwrite) {
    std::fprintf(stderr, "--skip-existing and --overwrite cannot be combined\n");
    return 2;
  }
  if (!line.Report.empty()) {
    line.Report = ReportPath(line.Report, line.ShardPart);
    // Against every input, also those of the other parts: another machine may be reading them.
    if (std::string problem = ReportProblem(line.Report, line.Files); !problem.empty()) {
      std::fprintf(stderr, "Cannot write the report '%s': %s\n", line.Report.c_str(), problem.c_str());
      return 2;
    }
  }
  if (!line.Shard.empty()) line.Files = ShardOf(line.Files, part, parts);
  if (line.Files.empty()) {
    std::printf("Part %d of %d has no files.\n", part, parts);
    // Its report still comes, empty: each part of a job array leaves one.
    if (std::string error; !line.Report.empty() && !WriteReport(line.Report, {}, error)) {
      std::fprintf(stderr, "Cannot write the report '%s': %s\n", line.Report.c_str(), error.c_str());
      return 1;
    }
    return 0;
  }
  return -1;
}

// Made only when a file is about to be converted, so that a refused request or a batch
// of refused files leaves no folder behind. False when it cannot be made.
bool MakeOutputFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (fs::is_directory(folder)) return true;
  std::fprintf(stderr, "Cannot create the output folder '%s'%s%s\n", folder.c_str(), ec ? ": " : "",
               ec ? ec.message().c_str() : "");
  return false;
}

// One job per file: a task for each accepted file, the refusal of each other one; with
// skipExisting, a file whose output exists is done already.
void AddFiles(TCustomAVConverter& converter, const std::vector<std::string>& files,
              const core::TaskSettings& settings, bool skipExisting, Batch& batch) {
  // Every file of the batch is an input: none may be the output of another.
  std::vector<std::string> inputKeys;
  for (const std::string& file : files) inputKeys.push_back(PathKey(PlainFilePath(file)));
  for (const std::string& file : files) {
    Job job;
    job.Input = file;
    std::error_code ec;
    if (interruptSignal) {
      // Stopped while adding: the rest are reported as stopped; nothing was written.
      job.State = Outcome::Stopped;
    } else if (const std::string output = core::UnnumberedOutputPath(settings, file);
               skipExisting && fs::exists(fs::symlink_status(output, ec))) {
      // Only completed, checked conversions get their final names: this one is done.
      job.State = Outcome::Skipped;
      job.Output = output;
      job.Message = "its output exists";
    } else if (core::FileTaskResult r = core::BuildFileTask(converter, file, settings, inputKeys); r.TaskIndex < 0) {
      std::fprintf(stderr, "%s\n", r.Message.c_str());
      job.State = Outcome::Refused;
      job.Message = r.Message;
    } else {
      job.Output = r.OutputPath;
      job.TaskIndex = r.TaskIndex;
    }
    batch.Jobs.push_back(job);
  }
}

Job* JobOfTask(Batch& batch, int taskIndex) {
  for (Job& j : batch.Jobs)
    if (j.TaskIndex == taskIndex) return &j;
  return nullptr;
}

// The component's events, on its worker threads, update the batch under its mutex.
void WatchEvents(TCustomAVConverter& converter, Batch& batch, std::condition_variable& changed, int jobs) {
  converter.OnLog = [&converter](int, TLogLevel level, const std::string& text) {
    if (level <= converter.LogLevel()) std::fprintf(stderr, "%s\n", text.c_str());
  };
  converter.OnProgress = [&](int index, int frame, int, int durationMs, float, float, int64_t, int totalMs) {
    std::lock_guard lock(batch.Mutex);
    if (Job* j = JobOfTask(batch, index)) {
      if (j->State == Outcome::Waiting) j->State = Outcome::Running;
      j->Frame = frame;
      j->DurationMs = durationMs;
      j->TotalMs = totalMs;
    }
    changed.notify_all();
  };
  converter.OnTerminate = [&batch, &changed, jobs](int index, bool finished, bool exception,
                                                  const std::string& message) {
    std::lock_guard lock(batch.Mutex);
    if (index < 0) {
      batch.ListEnded = true;
    } else if (Job* j = JobOfTask(batch, index)) {
      j->State = finished ? Outcome::Completed : exception ? Outcome::Failed : Outcome::Stopped;
      j->Message = message;
      j->Ended = std::chrono::steady_clock::now();
      // Tasks start in order, the next one when another ends: that is its clock's
      // start. Files already running alongside keep theirs.
      if (Job* next = JobOfTask(batch, ++batch.EndedTasks + jobs - 1)) next->Started = std::chrono::steady_clock::now();
    }
    changed.notify_all();
  };
}

// On a terminal: one line per running file, redrawn in place. Returns the lines drawn.
size_t DrawTerminal(const Batch& batch, size_t drawnLines, std::chrono::steady_clock::time_point now) {
  std::string block;
  size_t lines = 0;
  for (const Job& j : batch.Jobs)
    if (j.State == Outcome::Running) block += "\x1b[2K" + ProgressLine(j, now) + "\n", ++lines;
  std::string clear;
  for (size_t i = lines; i < drawnLines; ++i) clear += "\x1b[2K\n";
  std::printf("%s%s%s", drawnLines ? ("\x1b[" + std::to_string(drawnLines) + "A").c_str() : "", block.c_str(),
              clear.c_str());
  if (lines < drawnLines) std::printf("\x1b[%zuA", drawnLines - lines);
  std::fflush(stdout);
  return lines;
}

// Into a file or a pipe: a start line per file and a line per tenth done.
void DrawPlain(Batch& batch, std::chrono::steady_clock::time_point now) {
  for (Job& j : batch.Jobs) {
    // A file can start and end between two looks: it still gets its lines.
    const bool ended = j.State == Outcome::Completed;
    if (j.State != Outcome::Running && !ended) continue;
    if (!j.PlainStarted) {
      j.PlainStarted = true;
      std::printf("started %s -> %s\n", j.Input.c_str(), j.Output.c_str());
    }
    if (j.TotalMs <= 0) continue;
    int decile = ended ? 10 : std::min(10, j.DurationMs * 10 / j.TotalMs);
    if (decile > j.LastPlainDecile) {
      j.LastPlainDecile = decile;
      std::printf("%s\n", ProgressLine(j, now).c_str());
    }
  }
  std::fflush(stdout);
}

// Shows progress until the list ends; a stop signal stops the conversion.
void RunUntilEnd(TCustomAVConverter& converter, Batch& batch, std::condition_variable& changed, bool quiet) {
  const bool terminal = isatty(STDOUT_FILENO);
  bool stopping = false;
  size_t drawnLines = 0;
  for (;;) {
    std::unique_lock lock(batch.Mutex);
    changed.wait_for(lock, std::chrono::milliseconds(200));
    if (interruptSignal && !stopping) {
      stopping = true;
      lock.unlock();
      converter.StopConversion();
      lock.lock();
    }
    if (!quiet) {
      const auto now = std::chrono::steady_clock::now();
      if (terminal)
        drawnLines = DrawTerminal(batch, drawnLines, now);
      else
        DrawPlain(batch, now);
    }
    if (batch.ListEnded) break;
  }
}

std::string HumanSize(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return "-";
  char text[32];
  if (size >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(size) / (1024 * 1024));
  else
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(size) / 1024);
  return text;
}

// The size column: with a limit, the size as the limit is written (powers of 1000) and
// the limit beside it.
std::string SizeColumn(const std::string& path, int64_t limit) {
  if (limit <= 0) return HumanSize(path);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return "-";
  return core::SizeText(static_cast<int64_t>(size)) + " (limit " + core::SizeText(limit) + ")";
}

// A name for the table: a newline (or a carriage return, a tab) in it would break the
// table's lines, so it shows as an escape.
std::string TableText(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
  return shown;
}

// The table of files and the totals; returns how many failed. sizeLimit: the outputs'
// limit in bytes, 0 for none (shown for this run's outputs, not a skipped file's).
int PrintSummary(const Batch& batch, bool quiet, std::chrono::steady_clock::time_point started, int64_t sizeLimit) {
  int completed = 0, failed = 0, stopped = 0, skipped = 0;
  if (!quiet) std::printf("\n");
  std::printf("%-32s %-10s %-40s %s\n", "file", "status", "output", "size");
  for (const Job& j : batch.Jobs) {
    const bool unconverted = j.State == Outcome::Failed || j.State == Outcome::Refused;
    completed += j.State == Outcome::Completed;
    failed += unconverted;
    skipped += j.State == Outcome::Skipped;
    stopped += j.State == Outcome::Stopped || j.State == Outcome::Waiting || j.State == Outcome::Running;
    // Only a completed conversion has an output (a file already there is not its
    // result), and a skipped file's earlier one.
    const bool exists = (j.State == Outcome::Completed || j.State == Outcome::Skipped) && fs::exists(j.Output);
    const std::string size = exists ? SizeColumn(j.Output, j.State == Outcome::Completed ? sizeLimit : 0) : "-";
    // The table has always called refused files failed; the report tells them apart.
    std::printf("%-32s %-10s %-40s %s\n", TableText(fs::path(j.Input).filename().string()).c_str(),
                j.State == Outcome::Refused ? "failed" : OutcomeText(j.State),
                exists ? TableText(j.Output).c_str() : "-", size.c_str());
    if (unconverted && !j.Message.empty()) std::printf("    %s\n", j.Message.c_str());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%zu file(s) in %.1f s: %d completed, %d failed, %d stopped", batch.Jobs.size(), seconds, completed,
              failed, stopped);
  std::printf(skipped ? ", %d skipped\n" : "\n", skipped);
  return failed;
}

void PrintLeftovers(const LeftoverScan& leftovers, const std::string& folder) {
  if (leftovers.OtherMachines > 0)
    std::printf("Left %d unfinished file(s) of runs on other machines in '%s': they may still be writing them. "
                "Remove those hidden .part files by hand once those runs have ended.\n",
                leftovers.OtherMachines, folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CatchStopSignals();
  CommandLine line;
  int profile = -1;
  if (int status = ParseCommandLine(argc, argv, line); status >= 0) return status;
  if (int status = AnswerWithoutFiles(line); status >= 0) return status;
  if (int status = CheckRequest(line, profile); status >= 0) return status;
  const core::TaskSettings settings = SettingsFrom(line, profile);

  ZIRADEdiduvoro converter;
  converter.SetLogLevel(line.Quiet ? llQuiet : line.Verbose >= 2 ? llDebug : line.Verbose == 1 ? llInfo : llError);
  if (!converter.LoadLibraries(TCustomAVConverter::DefaultLibraryFolder(), 1)) {
    std::fprintf(stderr, "%s\n", converter.ErrorMessage().c_str());
    return 1;
  }
  if (std::string problem = SettingsProblem(converter, settings, line.Extra); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }
  const LeftoverScan leftovers = converter.RemoveStaleOutputs(settings.OutputFolder);
  if (leftovers.Removed > 0)
    std::fprintf(stderr, "Removed %d unfinished file(s) of an earlier, interrupted run from '%s'\n", leftovers.Removed,
                 line.OutDir.c_str());
  Batch batch;
  std::condition_variable changed;
  // Before the files are added: what the option layer says while it applies the
  // options (ignored options, format lists, warnings) is part of the log too.
  WatchEvents(converter, batch, changed, line.Jobs);
  AddFiles(converter, line.Files, settings, line.SkipExisting, batch);
  if (converter.TaskCount() > 0 && !MakeOutputFolder(line.OutDir)) {
    converter.ClearTasks();
    converter.UnloadLibraries();
    return 2;
  }

  const auto started = std::chrono::steady_clock::now();
  for (Job& j : batch.Jobs) j.Started = started;
  if (converter.TaskCount() > 0 && !interruptSignal) {
    converter.StartConversion(line.Jobs);
    RunUntilEnd(converter, batch, changed, line.Quiet);
  }
  // Files that never started keep no reservation behind.
  converter.ClearTasks();
  const int failed = PrintSummary(batch, line.Quiet, started, settings.MaxFileSize);
  PrintLeftovers(leftovers, line.OutDir);
  int status = interruptSignal ? StoppedStatus() : failed ? 1 : 0;
  if (std::string error; !line.Report.empty() && !WriteReport(line.Report, batch.Jobs, error)) {
    std::fprintf(stderr, "Cannot write the report '%s': %s\n", line.Report.c_str(), error.c_str());
    if (status == 0) status = 1;
  }
  converter.UnloadLibraries();
  return status;
}
