// The five output profiles and the choice lists of the settings, and how a choice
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
};

extern const std::array<Profile, 5> kProfiles;

// A choice list with the item selected by default.
struct ChoiceList {
  std::vector<std::string> Items;
  int DefaultIndex;
};

const ChoiceList& VideoSizes();
const ChoiceList& VideoBitrates();
const ChoiceList& FrameRates();
const ChoiceList& AudioChannels(bool amr);
const ChoiceList& AudioBitrates(bool amr);
const ChoiceList& AudioSampleRates(bool amr);

// Profile index as the lists treat it: anything outside 0..3 behaves as 4.
const Profile& ProfileAt(int index);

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
  bool KeepDate = true;  // the output keeps the input's recording date
};

// The profile's default audio items: what a profile switch selects.
void ApplyProfileAudioDefaults(TaskSettings& settings);

// The output record of one task. aacEncoder replaces "libfaac" when the libraries do
// not have it.
TOutputOptions BuildOutputOptions(const TaskSettings& settings, const std::string& aacEncoder);

// "H:MM:SS" with at least two digits each; empty for an unknown or negative duration.
std::string DurationText(int64_t durationUs);

}  // namespace velmora::core
