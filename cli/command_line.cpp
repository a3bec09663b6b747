#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/core/file_task.h"

namespace velmora::cli {
namespace {

// Sizes the H.263 encoder takes: the profiles without a video codec of their own.
constexpr const char* kH263Sizes[] = {"128x96", "176x144", "352x288", "704x576", "1408x1152"};

void AddOptions(CLI::App& app, CommandLine& line) {
  app.add_option("files", line.Files, "Input files");
  app.add_option("-p,--profile", line.ProfileText, "Profile: 0-4 or a short name (see --list-profiles)");
  app.add_flag("--list-profiles", line.ListProfiles, "List the profiles and their defaults");
  app.add_option("-s,--size", line.Size, "Video size WxH (default 176x144)");
  app.add_option("--fit", line.Fit, "Another picture shape: pad (black bars, default), stretch or crop")
      ->check(CLI::IsMember({"pad", "stretch", "crop"}));
  app.add_option("-b,--video-bitrate", line.VideoKbps, "Video bit rate in kbit/s (default 120)")
      ->check(CLI::Range(1.0, 2147483.0));
  app.add_option("-r,--fps", line.Fps, "Frame rate, or auto (default 15)");
  app.add_option("-c,--channels", line.Channels, "Audio channels, 1 or 2")->check(CLI::Range(1, 2));
  app.add_option("-a,--audio-bitrate", line.AudioKbps, "Audio bit rate in kbit/s (profile default)")
      ->check(CLI::Range(1.0, 2147483.0));
  app.add_option("-R,--sample-rate", line.SampleRate, "Audio sample rate in Hz (profile default)")
      ->check(CLI::PositiveNumber);
  app.add_option("-o,--output-dir", line.OutDir, "Output folder, created when missing (default .)");
  app.add_flag("-y,--overwrite", line.Overwrite, "Replace existing output files");
  app.add_flag("-n,--skip-existing", line.SkipExisting,
               "Do not convert a file whose output exists (a finished conversion): for re-runs");
  app.add_option("--report", line.Report,
                 "Write one line per input to FILE at the end: CSV, or JSON Lines for *.jsonl; %K = shard part");
  app.add_option("-j,--jobs", line.Jobs, "Files converted at once (default 1)")->check(CLI::Range(1, 64));
  app.add_option("--option", line.Extra, "Engine option NAME=VALUE for every file (repeatable)")
      ->allow_extra_args(false);
  app.add_flag("-q,--quiet", line.Quiet, "Print only errors and the summary");
  app.add_flag("-v,--verbose", line.Verbose, "More log output (repeat for more)");
  app.add_flag("--version", line.Version, "Print the version");
  app.add_option("--shard", line.Shard,
                 "Convert only part K of N of the files (K/N, 1 <= K <= N), e.g. for a job array");
}

// The size, rate and audio choices the profile's encoders cannot take; empty when none.
std::string ChoiceProblem(const core::TaskSettings& settings) {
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
  return "";
}

}  // namespace

int ParseCommandLine(int argc, char** argv, CommandLine& line) {
  CLI::App app{"Converts video files into phone formats (3GP, 3G2, MP4)."};
  AddOptions(app, line);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  return -1;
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

std::vector<std::string> ShardOf(std::vector<std::string> files, int part, int parts) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  std::vector<std::string> mine;
  for (size_t i = static_cast<size_t>(part - 1); i < files.size(); i += static_cast<size_t>(parts))
    mine.push_back(files[i]);
  return mine;
}

core::TaskSettings SettingsFrom(const CommandLine& line, int profile) {
  core::TaskSettings settings;
  settings.Profile = profile;
  core::ApplyProfileAudioDefaults(settings);
  if (!line.Size.empty()) settings.VideoSize = line.Size;
  if (line.VideoKbps > 0) settings.VideoBitrate = CLI::detail::to_string(line.VideoKbps) + "kbps";
  if (!line.Fps.empty()) settings.FrameRate = line.Fps == "auto" ? "Auto" : line.Fps + "fps";
  if (line.Channels > 0) settings.ChannelsIndex = line.Channels == 1 ? 0 : 1;
  if (line.AudioKbps > 0) settings.AudioBitrate = CLI::detail::to_string(line.AudioKbps) + "kbps";
  if (line.SampleRate > 0) settings.SampleRate = std::to_string(line.SampleRate) + "Hz";
  settings.Fit = line.Fit == "stretch" ? FitMode::Stretch : line.Fit == "crop" ? FitMode::Crop : FitMode::Pad;
  settings.Overwrite = line.Overwrite;
  settings.OutputFolder = PlainFilePath(line.OutDir.back() == '/' ? line.OutDir : line.OutDir + "/");
  for (const std::string& option : line.Extra) settings.ExtraOptions += option + "\n";
  return settings;
}

std::string SettingsProblem(const TCustomAVConverter& converter, const core::TaskSettings& settings,
                            const std::vector<std::string>& extra) {
  if (std::string problem = ChoiceProblem(settings); !problem.empty()) return problem;
  for (const std::string& line : extra) {
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    bool unknown = false;
    if (std::string problem = converter.CheckOption(name, value, unknown); !problem.empty())
      return unknown ? problem + " in --option " + line : "Invalid --option " + line + ": " + problem;
  }
  return converter.CheckOutputOptions(core::TaskOutputOptions(settings));
}

}  // namespace velmora::cli
