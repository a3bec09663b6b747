/*
 * Defines the command-line options with CLI11, turns the parsed values into core::TaskSettings and
 * checks them before any conversion. ParseCommandLine fills a CommandLine and also reads
 * --max-size into bytes. SettingsFrom starts from the profile's defaults and overlays only the
 * options that were given. SettingsProblem then rejects choices that the profile's encoders or the
 * converter cannot take. ProfileIndex, BoxItem and ShardOf turn the profile text, the size text
 * and the file list into the forms these steps use.
 */
#include "cli/command_line.h"

#include <strings.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/core/file_task.h"
#include "app/core/size_limit.h"

namespace velmora::cli {
namespace {

// Sizes the H.263 encoder takes: the profiles without a video codec of their own.
constexpr const char* kH263Sizes[] = {"128x96", "176x144", "352x288", "704x576", "1408x1152"};

// Each option is bound to a field of line, and CLI11 writes parsed values straight into it. An
// option that is not given leaves the field's default, which SettingsFrom reads as "keep the
// profile default" (0 or empty).
void AddOptions(CLI::App& app, CommandLine& line) {
  app.add_option("files", line.Files, "Input files");
  app.add_option("-p,--profile", line.ProfileText, "Profile: 0-5 or a short name (see --list-profiles)");
  app.add_flag("--list-profiles", line.ListProfiles, "List the profiles and their defaults");
  app.add_option("-s,--size", line.Size,
                 "Video size WxH (default 176x144); mp4-h264-aac also takes a box the picture fits in: "
                 "Source, 1080p, 720p (its default), 480p, 360p, 240p");
  app.add_option("--fit", line.Fit, "Another picture shape: pad (black bars, default), stretch or crop")
      ->check(CLI::IsMember({"pad", "stretch", "crop"}));
  // The range checks reject zero and negative values at parse time, so a 0 left in VideoKbps or
  // AudioKbps always means the option was not given.
  app.add_option("-b,--video-bitrate", line.VideoKbps,
                 "Video bit rate in kbit/s (default 120; mp4-h264-aac: quality-based)")
      ->check(CLI::Range(1.0, 2147483.0));
  app.add_option("-r,--fps", line.Fps, "Frame rate, or auto (default 15; mp4-h264-aac: auto, up to 60)");
  app.add_option("-c,--channels", line.Channels, "Audio channels, 1 or 2")->check(CLI::Range(1, 2));
  app.add_option("-a,--audio-bitrate", line.AudioKbps, "Audio bit rate in kbit/s (profile default)")
      ->check(CLI::Range(1.0, 2147483.0));
  app.add_option("-R,--sample-rate", line.SampleRate, "Audio sample rate in Hz (profile default)")
      ->check(CLI::PositiveNumber);
  app.add_option("--max-size", line.MaxSize,
                 "Fit each output under SIZE: 25M, 500K, 1.5G (1M = 1000000 bytes) or 8MiB; never exceeded")
      ->type_name("SIZE");
  app.add_option("-o,--output-dir", line.OutDir, "Output folder, created when missing (default .)");
  app.add_flag("-y,--overwrite", line.Overwrite, "Replace existing output files");
  app.add_flag("-n,--skip-existing", line.SkipExisting,
               "Do not convert a file whose output exists (a finished conversion): for re-runs");
  app.add_flag("--no-keep-date", line.NoKeepDate,
               "Date outputs with the moment of conversion instead of the input's recording date");
  app.add_option("--report", line.Report,
                 "Write one line per input to FILE at the end: CSV, or JSON Lines for *.jsonl; %K = shard part");
  app.add_option("-j,--jobs", line.Jobs, "Files converted at once (default 1)")->check(CLI::Range(1, 64));
  // With extra args disallowed, each --option takes a single NAME=VALUE, and more need the option
  // repeated.
  app.add_option("--option", line.Extra, "Engine option NAME=VALUE for every file (repeatable)")
      ->allow_extra_args(false);
  app.add_flag("-q,--quiet", line.Quiet, "Print only errors and the summary");
  app.add_flag("-v,--verbose", line.Verbose, "More log output (repeat for more)");
  app.add_flag("--version", line.Version, "Print the version");
  app.add_option("--shard", line.Shard,
                 "Convert only part K of N of the files (K/N, 1 <= K <= N), e.g. for a job array");
}

// Three steps. A box item such as 720p is accepted only by a profile with H.264 lists. Anything
// else must be exactly WxH, with both numbers even and from 1 to 4096. A profile without a video
// codec of its own also limits it to the H.263 sizes.
std::string SizeProblem(const core::TaskSettings& settings) {
  const core::Profile& profile = core::ProfileAt(settings.Profile);
  if (std::string box; core::BoxOfItem(settings.VideoSize, box))
    return profile.H264Lists ? ""
                             : "Size '" + settings.VideoSize + "' is a box of the H.264 profile (mp4-h264-aac): give "
                                                               "WIDTHxHEIGHT for this one";
  int w = 0, h = 0;
  char tail = 0;
  // %c catches trailing text: "176x144" fills 2 fields, "176x144px" fills 3 and is refused, and
  // "175x144" is refused because its width is odd.
  if (std::sscanf(settings.VideoSize.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 4096 ||
      h > 4096 || w % 2 || h % 2)
    return "Invalid size '" + settings.VideoSize + "': give WIDTHxHEIGHT, even numbers up to 4096" +
           (profile.H264Lists ? ", or Source, 1080p, 720p, 480p, 360p or 240p" : "");
  if (!*profile.VideoCodec &&
      std::find(std::begin(kH263Sizes), std::end(kH263Sizes), settings.VideoSize) == std::end(kH263Sizes))
    return "Invalid size '" + settings.VideoSize + "' for H.263: use 128x96, 176x144, 352x288, 704x576 or 1408x1152";
  return "";
}

// The size, rate and audio choices the profile's encoders cannot take; empty when none.
std::string ChoiceProblem(const core::TaskSettings& settings) {
  const core::Profile& profile = core::ProfileAt(settings.Profile);
  if (std::string problem = SizeProblem(settings); !problem.empty()) return problem;
  // Auto skips the number check. Otherwise the number must parse to its end and lie in (0, 120]:
  // "12.5" passes, while "12.5x" leaves *end non-zero and "0" is out of range.
  if (settings.FrameRate != "Auto") {
    std::string number = core::FrameRateFromItem(settings.FrameRate);
    char* end = nullptr;
    double rate = std::strtod(number.c_str(), &end);
    if (number.empty() || *end || !(rate > 0 && rate <= 120))
      return "Invalid frame rate '" + number + "': give a number from 1 to 120, or auto";
  }
  // These compare resolved values, so profile defaults and explicit -c or -R choices are checked
  // alike.
  if (profile.AmrAudio && core::ChannelsFromIndex(settings.ChannelsIndex) != 1)
    return "AMR-NB audio is mono only: use -c 1 with this profile";
  if (profile.AmrAudio && core::SampleRateFromItem(settings.SampleRate) != 8000)
    return "AMR-NB audio is sampled at 8000 Hz only: use -R 8000 with this profile";
  const core::ChoiceList& rates = core::AudioSampleRatesFor(settings.Profile);
  if (profile.H264Lists && std::find(rates.Items.begin(), rates.Items.end(), settings.SampleRate) == rates.Items.end())
    return "AAC audio of this profile is sampled at 44100 or 48000 Hz: use -R 44100 or -R 48000";
  return "";
}

}  // namespace

int ParseCommandLine(int argc, char** argv, CommandLine& line) {
  CLI::App app{"Converts video files into phone formats (3GP, 3G2, MP4)."};
  AddOptions(app, line);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error and returns its code; help maps to 0 and any other
    // code to 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Counted, not tested for text: an empty value given is an error too.
  if (app.count("--max-size") > 0) {
    if (std::string problem = core::ParseSizeLimit(line.MaxSize, line.MaxFileSize); !problem.empty()) {
      std::fprintf(stderr, "Invalid --max-size '%s': %s\n", line.MaxSize.c_str(), problem.c_str());
      return 2;
    }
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
    const int index = static_cast<int>(i);
    // The text of a list's default item.
    auto chosen = [](const core::ChoiceList& list) { return list.Items[list.DefaultIndex].c_str(); };
    std::printf("%zu  %-14s %s\n    defaults: %s, %s, %s, audio %s %s %s\n", i, p.ShortName, p.ItemText,
                chosen(core::VideoSizes(index)), chosen(core::VideoBitrates(index)), chosen(core::FrameRates(index)),
                chosen(core::AudioChannelsFor(index)), chosen(core::AudioBitratesFor(index)),
                chosen(core::AudioSampleRatesFor(index)));
    if (p.H264Lists) {
      std::string sizes;
      // Joins the items with ", " between them and none before the first.
      for (const std::string& item : core::VideoSizes(index).Items) sizes += (sizes.empty() ? "" : ", ") + item;
      std::printf("    sizes: %s or WxH; a box keeps the picture's shape and never enlarges it;\n"
                  "    auto rate: quality-based, frames up to %d a second, H.264 Main or High (above 720p)\n",
                  sizes.c_str(), p.MaxAutoFrameRate);
    }
  }
}

// Scans every profile's size list for box items and returns the list's own spelling of a
// case-insensitive match, so "720P" or "source" come back as the list writes them. Any other text
// is returned unchanged for SizeProblem to judge.
std::string BoxItem(const std::string& size) {
  for (size_t i = 0; i < core::kProfiles.size(); ++i)
    for (const std::string& item : core::VideoSizes(static_cast<int>(i)).Items)
      if (std::string box; core::BoxOfItem(item, box) && strcasecmp(item.c_str(), size.c_str()) == 0) return item;
  return size;
}

std::vector<std::string> ShardOf(std::vector<std::string> files, int part, int parts) {
  // Sorting and removing duplicates first makes the split independent of argument order and
  // repeats. For example, with 5 files and 2 parts, part 1 takes indices 0, 2 and 4 and part 2
  // takes 1 and 3.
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
  core::ApplyProfileVideoDefaults(settings);
  if (!line.Size.empty()) settings.VideoSize = BoxItem(line.Size);
  // The value as CLI11 renders it, followed by "kbps".
  if (line.VideoKbps > 0) settings.VideoBitrate = CLI::detail::to_string(line.VideoKbps) + "kbps";
  if (!line.Fps.empty()) settings.FrameRate = line.Fps == "auto" ? "Auto" : line.Fps + "fps";
  // 1 channel maps to list position 0 and 2 channels to position 1; 0 (not given) keeps the
  // profile default.
  if (line.Channels > 0) settings.ChannelsIndex = line.Channels == 1 ? 0 : 1;
  if (line.AudioKbps > 0) settings.AudioBitrate = CLI::detail::to_string(line.AudioKbps) + "kbps";
  if (line.SampleRate > 0) settings.SampleRate = std::to_string(line.SampleRate) + "Hz";
  // Text other than "stretch" or "crop" gives Pad, and IsMember has already limited Fit to the
  // three words.
  settings.Fit = line.Fit == "stretch" ? FitMode::Stretch : line.Fit == "crop" ? FitMode::Crop : FitMode::Pad;
  settings.Overwrite = line.Overwrite;
  settings.KeepDate = !line.NoKeepDate;
  settings.MaxFileSize = line.MaxFileSize;
  // Adds a final "/" when OutDir lacks one, before it passes through PlainFilePath.
  settings.OutputFolder = PlainFilePath(line.OutDir.back() == '/' ? line.OutDir : line.OutDir + "/");
  // Each --option becomes one line of ExtraOptions, ending with a newline.
  for (const std::string& option : line.Extra) settings.ExtraOptions += option + "\n";
  return settings;
}

// Returns the first problem found, in this order: an encoder the profile needs is missing, then
// the size, rate and audio choices, then each --option by name and value, then the converter's
// check of the resulting output options.
std::string SettingsProblem(const TCustomAVConverter& converter, const core::TaskSettings& settings,
                            const std::vector<std::string>& extra) {
  if (std::string problem = core::MissingEncoderProblem(core::ProfileAt(settings.Profile)); !problem.empty())
    return problem;
  if (std::string problem = ChoiceProblem(settings); !problem.empty()) return problem;
  for (const std::string& line : extra) {
    size_t eq = line.find('=');
    // The text before the first '=' is the name; with no '=' the whole text is the name and the
    // value is empty.
    std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    bool unknown = false;
    // unknown reports whether the name itself was not recognised, and this picks which of the two
    // message forms is returned.
    if (std::string problem = converter.CheckOption(name, value, unknown); !problem.empty())
      return unknown ? problem + " in --option " + line : "Invalid --option " + line + ": " + problem;
  }
  return converter.CheckOutputOptions(core::TaskOutputOptions(settings));
}

}  // namespace velmora::cli
