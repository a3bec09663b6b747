// velmora-cli: converts files into phone formats from a terminal or a script, through
// the same converter, profiles and naming as the window.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/core/file_task.h"
#include "app/core/profiles.h"
#include "cli/batch.h"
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

// Part `part` (1-based) of `parts`: every parts-th file of the sorted list, so that the
// same command line on N machines converts each file exactly once.
std::vector<std::string> ShardOf(std::vector<std::string> files, int part, int parts) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  std::vector<std::string> mine;
  for (size_t i = static_cast<size_t>(part - 1); i < files.size(); i += static_cast<size_t>(parts))
    mine.push_back(files[i]);
  return mine;
}

int StoppedStatus() { return interruptSignal == SIGTERM ? 143 : 130; }

// Sizes the H.263 encoder takes: the profiles without a video codec of their own.
constexpr const char* kH263Sizes[] = {"128x96", "176x144", "352x288", "704x576", "1408x1152"};

// What is wrong with the chosen settings, checked on an engine of their own before
// anything starts; empty when they are usable.
std::string SettingsProblem(const TCustomAVConverter& converter, const core::TaskSettings& settings,
                            const std::vector<std::string>& extra) {
  const core::Profile& profile = core::ProfileAt(settings.Profile);
  int w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(settings.VideoSize.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 4096 ||
      h > 4096 || w % 2 || h % 2)
    return "Invalid size '" + settings.VideoSize + "': give WIDTHxHEIGHT, even numbers up to 4096";
  if (!*profile.VideoCodec &&
      std::find(std::begin(kH263Sizes), std::end(kH263Sizes), settings.VideoSize) == std::end(kH263Sizes))
    return "Invalid size '" + settings.VideoSize + "' for H.263: use 128x96, 176x144, 352x288, 704x576 or 1408x1152";
  if (settings.FrameRate != "Auto") {
    std::string number = core::FrameRateFromItem(settings.FrameRate);
    char* end = nullptr;
    double rate = std::strtod(number.c_str(), &end);
    if (number.empty() || *end || !(rate > 0 && rate <= 120))
      return "Invalid frame rate '" + number + "': give a number from 1 to 120, or auto";
  }
  if (profile.AmrAudio && core::ChannelsFromIndex(settings.ChannelsIndex) != 1)
    return "AMR-NB audio is mono only: use -c 1 with this profile";
  if (profile.AmrAudio && core::SampleRateFromItem(settings.SampleRate) != 8000)
    return "AMR-NB audio is sampled at 8000 Hz only: use -R 8000 with this profile";
  for (const std::string& line : extra) {
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    bool unknown = false;
    if (std::string problem = converter.CheckOption(name, value, unknown); !problem.empty())
      return unknown ? problem + " in --option " + line : "Invalid --option " + line + ": " + problem;
  }
  return converter.CheckOutputOptions(core::BuildOutputOptions(settings, core::AacEncoderName()));
}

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

}  // namespace

int main(int argc, char** argv) {
  CatchStopSignals();
  CLI::App app{"Converts video files into phone formats (3GP, 3G2, MP4)."};
  std::vector<std::string> files;
  std::string profileText = "0", size, fps, outDir = ".", fit = "pad";
  double videoKbps = 0, audioKbps = 0;
  int channels = 0, sampleRate = 0, jobs = 1;
  bool overwrite = false, quiet = false, listProfiles = false, version = false;
  int verbose = 0;
  std::vector<std::string> extra;
  app.add_option("files", files, "Input files");
  app.add_option("-p,--profile", profileText, "Profile: 0-4 or a short name (see --list-profiles)");
  app.add_flag("--list-profiles", listProfiles, "List the profiles and their defaults");
  app.add_option("-s,--size", size, "Video size WxH (default 176x144)");
  app.add_option("--fit", fit, "Another picture shape: pad (black bars, default), stretch or crop")
      ->check(CLI::IsMember({"pad", "stretch", "crop"}));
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
  app.add_option("--option", extra, "Engine option NAME=VALUE for every output (repeatable)")
      ->allow_extra_args(false);
  app.add_flag("-q,--quiet", quiet, "Print only errors and the summary");
  app.add_flag("-v,--verbose", verbose, "More log output (repeat for more)");
  app.add_flag("--version", version, "Print the version");
  std::string shard;
  app.add_option("--shard", shard, "Convert only part K of N of the files (K/N, 1 <= K <= N), e.g. for a job array");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (version) {
    std::printf("velmora-cli " VELMORA_VERSION " (converter %s)\n", TCustomAVConverter::Version().c_str());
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
  if (!shard.empty()) {
    int part = 0, parts = 0;
    char tail = 0;
    if (std::sscanf(shard.c_str(), "%d/%d%c", &part, &parts, &tail) != 2 || parts < 1 || part < 1 || part > parts) {
      std::fprintf(stderr, "Invalid --shard '%s': give K/N with 1 <= K <= N\n", shard.c_str());
      return 2;
    }
    files = ShardOf(files, part, parts);
    if (files.empty()) {
      std::printf("Part %d of %d has no files.\n", part, parts);
      return 0;
    }
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir)) {
    std::fprintf(stderr, "Cannot create the output folder '%s'%s%s\n", outDir.c_str(), ec ? ": " : "",
                 ec ? ec.message().c_str() : "");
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
  settings.Fit = fit == "stretch" ? FitMode::Stretch : fit == "crop" ? FitMode::Crop : FitMode::Pad;
  settings.Overwrite = overwrite;
  settings.OutputFolder = PlainFilePath(outDir.back() == '/' ? outDir : outDir + "/");
  for (const std::string& line : extra) settings.ExtraOptions += line + "\n";

  ZIRADEdiduvoro converter;
  converter.SetLogLevel(quiet ? llQuiet : verbose >= 2 ? llDebug : verbose == 1 ? llInfo : llError);
  if (!converter.LoadLibraries(TCustomAVConverter::DefaultLibraryFolder(), 1)) {
    std::fprintf(stderr, "%s\n", converter.ErrorMessage().c_str());
    return 1;
  }
  if (std::string problem = SettingsProblem(converter, settings, extra); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }
  if (int removed = converter.RemoveStaleOutputs(settings.OutputFolder); removed > 0)
    std::fprintf(stderr, "Removed %d unfinished file(s) of an earlier, interrupted run from '%s'\n", removed,
                 outDir.c_str());
  const bool terminal = isatty(STDOUT_FILENO);
  Batch batch;
  std::condition_variable changed;
  int refused = 0;
  // Every file of the batch is an input: none may be the output of another.
  std::vector<std::string> inputKeys;
  for (const std::string& file : files) inputKeys.push_back(PathKey(PlainFilePath(file)));
  for (size_t n = 0; n < files.size(); ++n) {
    const std::string& file = files[n];
    if (interruptSignal) {
      // Stopped while adding: the rest are reported as stopped; nothing was written.
      Job job;
      job.Input = file;
      job.State = Outcome::Stopped;
      batch.Jobs.push_back(job);
      continue;
    }
    core::FileTaskResult r = core::BuildFileTask(converter, file, settings, inputKeys);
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

  auto started = std::chrono::steady_clock::now();
  for (Job& j : batch.Jobs) j.Started = started;
  bool anyTask = converter.TaskCount() > 0 && !interruptSignal;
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
    const char* status = j.State == Outcome::Completed ? "completed"
                         : j.State == Outcome::Failed  ? "failed"
                                                       : "stopped";
    failed += j.State == Outcome::Failed;
    stopped += j.State == Outcome::Stopped || j.State == Outcome::Waiting || j.State == Outcome::Running;
    // Only a completed conversion has an output; a file already there is not its result.
    bool exists = j.State == Outcome::Completed && fs::exists(j.Output);
    std::printf("%-32s %-10s %-40s %s\n", fs::path(j.Input).filename().c_str(), status,
                exists ? j.Output.c_str() : "-", exists ? HumanSize(j.Output).c_str() : "-");
    if (j.State == Outcome::Failed && !j.Message.empty()) std::printf("    %s\n", j.Message.c_str());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%zu file(s) in %.1f s: %zu completed, %d failed, %d stopped\n", batch.Jobs.size(), seconds,
              batch.Jobs.size() - static_cast<size_t>(failed + stopped), failed, stopped);
  converter.UnloadLibraries();
  if (interruptSignal) return StoppedStatus();
  return failed ? 1 : 0;
}
