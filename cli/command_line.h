// What the command line asks for, and the checks made before anything starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/profiles.h"
#include "converter/av_converter.h"

namespace velmora::cli {

struct CommandLine {
  std::vector<std::string> Files;
  std::string ProfileText = "0", Size, Fps, OutDir = ".", Fit = "pad", Shard;
  double VideoKbps = 0, AudioKbps = 0;
  int Channels = 0, SampleRate = 0, Jobs = 1;
  bool Overwrite = false, Quiet = false, ListProfiles = false, Version = false;
  bool SkipExisting = false;
  bool NoKeepDate = false;  // date outputs with the moment of conversion, not the input's
  std::string Report;  // may hold %K, the shard part
  int ShardPart = 1;   // set when --shard is checked
  std::string MaxSize;      // as given, e.g. "25M"
  int64_t MaxFileSize = 0;  // read from MaxSize by ParseCommandLine; 0: no limit
  int Verbose = 0;
  std::vector<std::string> Extra;  // NAME=VALUE engine options
};

// Reads argv into line. Returns -1 to go on, else the exit status (help printed: 0,
// a parse error or a bad --max-size reported: 2).
int ParseCommandLine(int argc, char** argv, CommandLine& line);

// Profile index of its number or short name; -1 when unknown.
int ProfileIndex(const std::string& text);
void ListProfiles();

// Part `part` (1-based) of `parts`: every parts-th file of the sorted list, so that the
// same command line on N machines converts each file exactly once.
std::vector<std::string> ShardOf(std::vector<std::string> files, int part, int parts);

// A size as the profiles' lists spell it: a box in any case ("720P", "source"), or as given.
std::string BoxItem(const std::string& size);

// The task settings the command line chose for profile index `profile`.
core::TaskSettings SettingsFrom(const CommandLine& line, int profile);

// What is wrong with the chosen settings; empty when they are usable.
std::string SettingsProblem(const TCustomAVConverter& converter, const core::TaskSettings& settings,
                            const std::vector<std::string>& extra);

}  // namespace velmora::cli
