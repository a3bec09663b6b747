// The output profiles and the choice lists of the settings, and how a choice
// becomes a value of the task option records. No toolkit: the window and the command
// line both use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/option_records.h"

namespace velmora::core {

struct Profile {
  const char* ItemText;
  const char* ShortName;  // for the command line
  const char* Extension;
  const char* VideoCodec;  // empty: the container's default (H.263)
  const char* AudioCodec;  // "libfaac" stands for the libraries' AAC LC encoder
  bool AmrAudio;           // AMR-NB lists instead of the AAC lists
  // The H.264 lists: sizes are boxes the picture fits in, the rate is quality-based
  // unless one is chosen, sound at 128 kbit/s and 44.1 or 48 kHz.
  bool H264Lists;
  int MaxAutoFrameRate;  // "Auto" divides a faster input's rate down to this
  // Options settled per task once its input is known; nullptr: none.
  std::string (*ResolvedOptions)(const TResolvedOutput&);
};

// Stored settings name a profile by its index: new profiles are appended.
extern const std::array<Profile, 6> kProfiles;

// A choice list with the item selected by default.
struct ChoiceList {
  std::vector<std::string> Items;
  int DefaultIndex;
};

// The lists of profiles 0 to 4.
const ChoiceList& VideoSizes();
const ChoiceList& VideoBitrates();
const ChoiceList& FrameRates();
const ChoiceList& AudioChannels(bool amr);
const ChoiceList& AudioBitrates(bool amr);
const ChoiceList& AudioSampleRates(bool amr);

// The lists of a profile by its index (as ProfileAt reads it).
const ChoiceList& VideoSizes(int profile);
const ChoiceList& VideoBitrates(int profile);
const ChoiceList& FrameRates(int profile);
const ChoiceList& AudioChannelsFor(int profile);
const ChoiceList& AudioBitratesFor(int profile);
const ChoiceList& AudioSampleRatesFor(int profile);

// Profile index as the lists treat it: an index of no profile behaves as 4.
const Profile& ProfileAt(int index);

// The box a size item names as "WxH" ("720p" -> "1280x720"; "Source" -> "", the
// input's own size); false for an item that names no box.
bool BoxOfItem(const std::string& item, std::string& box);

// Values from item texts. Numbers are read with "." whatever the locale; an item that
// holds no number gives -1.
int32_t BitRateFromItem(const std::string& item);     // "120kbps" -> 120000, "10.2kbps" -> 10200
int32_t SampleRateFromItem(const std::string& item);  // "8000Hz" -> 8000
std::string FrameRateFromItem(const std::string& item);  // "Auto" -> "", "23.97fps" -> "23.97"
int32_t ChannelsFromIndex(int index);                 // item 0 -> 1, otherwise 2

// The settings a task is built from, as the user chose them. An empty text or a
// negative index is a list without selection: the list's default item is used.
struct TaskSettings {
  int Profile = 0;
  std::string VideoSize = "176x144";
  std::string VideoBitrate = "120kbps";
  std::string FrameRate = "15fps";
  int ChannelsIndex = 1;  // -1: no selection
  std::string AudioBitrate = "96kbps";
  std::string SampleRate = "32000Hz";
  bool Overwrite = false;
  std::string OutputFolder;  // ends with "/"
  std::string ExtraOptions;  // name=value lines for every output
  FitMode Fit = FitMode::Pad;  // pictures of another shape get black bars
  // The output is dated like the input (its recording time, its file's modification
  // time) rather than with the moment of conversion.
  bool KeepDate = true;
  // The largest size of an output in bytes; 0: no limit.
  int64_t MaxFileSize = 0;
};

// The profile's default audio items: what a profile switch selects.
void ApplyProfileAudioDefaults(TaskSettings& settings);
// The profile's default size, video bit rate and frame rate.
void ApplyProfileVideoDefaults(TaskSettings& settings);

// The frame sizes tried when a size limit leaves the chosen one too few bits: the
// profile's sizes smaller than the chosen one, largest first (H.263's own sizes only
// for the H.263 profiles).
std::vector<std::string> SmallerSizes(const TaskSettings& settings);

// The output record of one task. aacEncoder replaces "libfaac" when the libraries do
// not have it.
TOutputOptions BuildOutputOptions(const TaskSettings& settings, const std::string& aacEncoder);

// "H:MM:SS" with at least two digits each; empty for an unknown or negative duration.
std::string DurationText(int64_t durationUs);

}  // namespace velmora::core
