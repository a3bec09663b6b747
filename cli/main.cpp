// velmora-cli: converts files into phone formats from a terminal or a script, through
// the same converter, profiles and naming as the window.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/core/file_task.h"
#include "app/core/profiles.h"
#include "cli/batch.h"
#include "converter/av_converter.h"
#include "medialib/loader.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::cli;

namespace {

std::atomic<int> interruptSignal{0};

void OnSignal(int sig) { interruptSignal = sig; }

int ProfileIndex(const std::string& text) {
  for (size_t i = 0; i < core::kProfiles.size(); ++i)
    if (text == std::to_string(i) || text == core::kProfiles[i].ShortName) return static_cast<int>(i);
  return -1;
}

void ListProfiles() {
  for (size_t i = 0; i < core::kProfiles.size(); ++i) {
    const core::Profile& p = core::kProfiles[i];
    const core::ChoiceList& ch = core::AudioChannels(p.AmrAudio);
    const core::ChoiceList& ab = core::AudioBitrates(p.AmrAudio);
    const core::ChoiceList& sr = core::AudioSampleRates(p.AmrAudio);
    std::printf("%zu  %-14s %s\n    defaults: %s, %s, %s, audio %s %s %s\n", i, p.ShortName, p.ItemText,
                core::VideoSizes().Items[core::VideoSizes().DefaultIndex].c_str(),
                core::VideoBitrates().Items[core::VideoBitrates().DefaultIndex].c_str(),
                core::FrameRates().Items[core::FrameRates().DefaultIndex].c_str(), ch.Items[ch.DefaultIndex].c_str(),
                ab.Items[ab.DefaultIndex].c_str(), sr.Items[sr.DefaultIndex].c_str());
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

// A finished output counts only when it reads back with the streams it should have.
std::string CheckOutput(const Job& job) {
  TAVProbe probe;
  if (!probe.Open(job.Output)) return "output cannot be read back: " + probe.LastError;
  if (job.WantVideo && probe.VideoStreamCount < 1) return "output has no video stream";
  if (job.WantAudio && probe.AudioStreamCount < 1) return "output has no audio stream";
  if (probe.GetFormatInfo().Duration <= 0) return "output has no duration";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Converts video files into phone formats (3GP, 3G2, MP4)."};
  std::vector<std::string> files;
  std::string profileText = "0", size, fps, outDir = ".";
  double videoKbps = 0, audioKbps = 0;
  int channels = 0, sampleRate = 0, jobs = 1;
  bool overwrite = false, quiet = false, listProfiles = false, version = false;
  int verbose = 0;
  std::vector<std::string> extra;
  app.add_option("files", files, "Input files");
  app.add_option("-p,--profile", profileText, "Profile: 0-4 or a short name (see --list-profiles)");
  app.add_flag("--list-profiles", listProfiles, "List the profiles and their defaults");
  app.add_option("-s,--size", size, "Video size WxH (default 176x144)");
  app.add_option("-b,--video-bitrate", videoKbps, "Video bit rate in kbit/s (default 120)")
      ->check(CLI::Range(1.0, 2147483.0));
  app.add_option("-r,--fps", fps, "Frame rate, or auto (default 15)");
  app.add_option("-c,--channels", channels, "Audio channels, 1 or 2")->check(CLI::Range(1, 2));
  app.add_option("-a,--audio-bitrate", audioKbps, "Audio bit rate in kbit/s (profile default)")
      ->check(CLI::Range(1.0, 2147483.0));
  app.add_option("-R,--sample-rate", sampleRate, "Audio sample rate in Hz (profile default)")
      ->check(CLI::PositiveNumber);
  app.add_option("-o,--output-dir", outDir, "Output folder, created when missing (default .)");
  app.add_flag("-y,--overwrite", overwrite, "Replace existing output files");
  app.add_option("-j,--jobs", jobs, "Files converted at once (default 1)")->check(CLI::Range(1, 64));
  app.add_option("--option", extra, "Engine option NAME=VALUE for every output (repeatable)");
  app.add_flag("-q,--quiet", quiet, "Print only errors and the summary");
  app.add_flag("-v,--verbose", verbose, "More log output (repeat for more)");
  app.add_flag("--version", version, "Print the version");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (version) {
    std::printf("velmora-cli 3.5 (converter %s)\n", TCustomAVConverter::Version().c_str());
    return 0;
  }
  if (listProfiles) {
    ListProfiles();
    return 0;
  }
  int profile = ProfileIndex(profileText);
  if (profile < 0) {
    std::fprintf(stderr, "Unknown profile '%s' (see --list-profiles)\n", profileText.c_str());
    return 2;
  }
  if (files.empty()) {
    std::fprintf(stderr, "No input files. Run with --help for usage.\n");
    return 2;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir)) {
    std::fprintf(stderr, "Cannot create the output folder '%s'\n", outDir.c_str());
    return 2;
  }

  core::TaskSettings settings;
  settings.Profile = profile;
  core::ApplyProfileAudioDefaults(settings);
  if (!size.empty()) settings.VideoSize = size;
  if (videoKbps > 0) settings.VideoBitrate = CLI::detail::to_string(videoKbps) + "kbps";
  if (!fps.empty()) settings.FrameRate = fps == "auto" ? "Auto" : fps + "fps";
  if (channels > 0) settings.ChannelsIndex = channels == 1 ? 0 : 1;
  if (audioKbps > 0) settings.AudioBitrate = CLI::detail::to_string(audioKbps) + "kbps";
  if (sampleRate > 0) settings.SampleRate = std::to_string(sampleRate) + "Hz";
  settings.Overwrite = overwrite;
  settings.OutputFolder = outDir.back() == '/' ? outDir : outDir + "/";
  for (const std::string& line : extra) settings.ExtraOptions += line + "\n";

  ZIRADEdiduvoro converter;
  converter.SetLogLevel(quiet ? llQuiet : verbose >= 2 ? llDebug : verbose == 1 ? llInfo : llError);
  if (!converter.LoadLibraries(medialib::DefaultLibraryFolder(), 1)) {
    std::fprintf(stderr, "%s\n", converter.ErrorMessage().c_str());
    return 1;
  }
  const bool terminal = isatty(STDOUT_FILENO);
  Batch batch;
  std::condition_variable changed;
  int refused = 0;
  for (const std::string& file : files) {
    core::FileTaskResult r = core::BuildFileTask(converter, file, settings);
    if (r.TaskIndex < 0) {
      std::fprintf(stderr, "%s\n", r.Message.c_str());
      ++refused;
      Job job;
      job.Input = file;
      job.State = Outcome::Failed;
      job.Message = r.Message;
      batch.Jobs.push_back(job);
      continue;
    }
    Job job;
    job.Input = file;
    job.Output = r.OutputPath;
    job.TaskIndex = r.TaskIndex;
    TFFmpeg* task = converter.Task(r.TaskIndex);
    job.WantVideo = task->Probe.VideoStreamCount > 0;
    job.WantAudio = task->Probe.AudioStreamCount > 0;
    batch.Jobs.push_back(job);
  }
  auto jobOf = [&](int taskIndex) -> Job* {
    for (Job& j : batch.Jobs)
      if (j.TaskIndex == taskIndex) return &j;
    return nullptr;
  };

  converter.OnLog = [&](int, TLogLevel level, const std::string& text) {
    if (level <= converter.LogLevel()) std::fprintf(stderr, "%s\n", text.c_str());
  };
  converter.OnProgress = [&](int index, int frame, int, int durationMs, float, float, int64_t, int totalMs) {
    std::lock_guard lock(batch.Mutex);
    if (Job* j = jobOf(index)) {
      if (j->State == Outcome::Waiting) j->State = Outcome::Running;
      j->Frame = frame;
      j->DurationMs = durationMs;
      j->TotalMs = totalMs;
    }
    changed.notify_all();
  };
  int endedTasks = 0;  // guarded by batch.Mutex
  converter.OnTerminate = [&](int index, bool finished, bool exception, const std::string& message) {
    std::lock_guard lock(batch.Mutex);
    if (index < 0) {
      batch.ListEnded = true;
    } else if (Job* j = jobOf(index)) {
      j->State = finished ? Outcome::Completed : exception ? Outcome::Failed : Outcome::Stopped;
      j->Message = message;
      // Tasks start in order, the next one when another ends: that is its clock's
      // start. Files already running alongside keep theirs.
      if (Job* next = jobOf(++endedTasks + jobs - 1)) next->Started = std::chrono::steady_clock::now();
    }
    changed.notify_all();
  };

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  auto started = std::chrono::steady_clock::now();
  for (Job& j : batch.Jobs) j.Started = started;
  bool anyTask = converter.TaskCount() > 0;
  if (anyTask) converter.StartConversion(jobs);
  bool stopping = false;
  size_t drawnLines = 0;
  while (anyTask) {
    std::unique_lock lock(batch.Mutex);
    changed.wait_for(lock, std::chrono::milliseconds(200));
    if (interruptSignal && !stopping) {
      stopping = true;
      lock.unlock();
      converter.StopConversion();
      lock.lock();
    }
    auto now = std::chrono::steady_clock::now();
    if (!quiet) {
      if (terminal) {
        std::string block;
        size_t lines = 0;
        for (Job& j : batch.Jobs)
          if (j.State == Outcome::Running) block += "\x1b[2K" + ProgressLine(j, now) + "\n", ++lines;
        std::string clear;
        for (size_t i = lines; i < drawnLines; ++i) clear += "\x1b[2K\n";
        std::printf("%s%s%s", drawnLines ? ("\x1b[" + std::to_string(drawnLines) + "A").c_str() : "", block.c_str(),
                    clear.c_str());
        if (lines < drawnLines) std::printf("\x1b[%zuA", drawnLines - lines);
        drawnLines = lines;
        std::fflush(stdout);
      } else {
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
    }
    if (batch.ListEnded) break;
  }
  // Files that never started keep no reservation behind.
  converter.ClearTasks();

  int failed = 0, stopped = 0;
  if (!quiet) std::printf("\n");
  std::printf("%-32s %-10s %-40s %s\n", "file", "status", "output", "size");
  for (Job& j : batch.Jobs) {
    if (j.State == Outcome::Completed) {
      std::string problem = CheckOutput(j);
      if (!problem.empty()) j.State = Outcome::Failed, j.Message = problem;
    }
    const char* status = j.State == Outcome::Completed ? "completed"
                         : j.State == Outcome::Failed  ? "failed"
                                                       : "stopped";
    failed += j.State == Outcome::Failed;
    stopped += j.State == Outcome::Stopped || j.State == Outcome::Waiting || j.State == Outcome::Running;
    bool exists = !j.Output.empty() && fs::exists(j.Output);
    std::printf("%-32s %-10s %-40s %s\n", fs::path(j.Input).filename().c_str(), status,
                exists ? j.Output.c_str() : "-", exists ? HumanSize(j.Output).c_str() : "-");
    if (j.State == Outcome::Failed && !j.Message.empty()) std::printf("    %s\n", j.Message.c_str());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%zu file(s) in %.1f s: %zu completed, %d failed, %d stopped\n", batch.Jobs.size(), seconds,
              batch.Jobs.size() - static_cast<size_t>(failed + stopped), failed, stopped);
  converter.UnloadLibraries();
  if (interruptSignal) return 130;
  return failed ? 1 : 0;
}
