/*
 * Defines the six output profiles and the choice lists the settings offer, and turns a
 * TaskSettings of chosen item texts into converter output options. When a profile's H264Lists flag
 * is set, the profile-aware getters return H.264 lists with picture boxes and "Auto" entries.
 * Otherwise they return the shared lists, with the AMR profiles narrowed to AMR's fixed values.
 * The *FromItem parsers read texts such as "512kbps", "44100Hz" or "25fps" into numbers or
 * strings, giving -1 or empty for "Auto" and for text they cannot read. BuildOutputOptions ties
 * these together and takes a list's default item for any setting left empty.
 */
#include "app/core/profiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/core/h264_settings.h"

namespace velmora::core {

// In the H.263 entries the video codec name is empty, and SmallerSizes treats that as H.263.
// "libfaac" is swapped for the encoder passed to BuildOutputOptions. Entry 4 is ProfileAt's
// fallback.
const std::array<Profile, 6> kProfiles = {{
    {"3GPP - Video codec: MPEG-4, Audio codec: AAC LC (*.3gp)", "3gp-mpeg4-aac", ".3gp", "mpeg4", "libfaac", false,
     false, kDefaultMaxAutoFrameRate, nullptr},
    {"3GPP - Video codec: H.263, Audio codec: AMR-NB (*.3gp)", "3gp-h263-amr", ".3gp", "", "", true, false,
     kDefaultMaxAutoFrameRate, nullptr},
    {"3GPP2 - Video codec: MPEG-4, Audio codec: AAC LC (*.3g2)", "3g2-mpeg4-aac", ".3g2", "mpeg4", "libfaac", false,
     false, kDefaultMaxAutoFrameRate, nullptr},
    {"3GPP2 - Video codec: H.263, Audio codec: AMR-NB (*.3g2)", "3g2-h263-amr", ".3g2", "", "", true, false,
     kDefaultMaxAutoFrameRate, nullptr},
    {"MPEG4 - Video codec: MPEG-4, Audio codec: AAC LC (*.mp4)", "mp4-mpeg4-aac", ".mp4", "mpeg4", "libfaac", false,
     false, kDefaultMaxAutoFrameRate, nullptr},
    // Phones record and play 60 pictures a second at these sizes.
    {"MPEG4 - Video codec: H.264, Audio codec: AAC LC (*.mp4)", "mp4-h264-aac", ".mp4", "libx264", "aac", false, true,
     60, PhoneH264Options},
}};

const ChoiceList& VideoSizes() {
  // The number is the default index: 1 selects "176x144". The list is not ordered by area, so
  // SmallerSizes sorts it itself.
  static const ChoiceList list{{"128x96", "176x144", "352x288", "320x240", "160x120", "704x576"}, 1};
  return list;
}
const ChoiceList& VideoBitrates() {
  static const ChoiceList list{{"40kbps", "80kbps", "120kbps", "256kbps", "512kbps"}, 2};
  return list;
}
const ChoiceList& FrameRates() {
  static const ChoiceList list{
      {"Auto", "5fps", "8fps", "10fps", "12fps", "15fps", "20fps", "23.97fps", "25fps", "29.97fps", "30fps", "60fps"}, 5};
  return list;
}
const ChoiceList& AudioChannels(bool amr) {
  static const ChoiceList aac{{"1 (Mono)", "2 (Stereo)"}, 1};
  static const ChoiceList amrList{{"1 (Mono)"}, 0};
  // The flag chooses the AMR list, which offers only mono (and, in the sample-rate list below,
  // only 8000Hz).
  return amr ? amrList : aac;
}
const ChoiceList& AudioBitrates(bool amr) {
  static const ChoiceList aac{{"32kbps", "40kbps", "48kbps", "56kbps", "64kbps", "80kbps", "96kbps", "112kbps",
                               "128kbps", "160kbps", "192kbps", "224kbps", "256kbps", "320kbps"},
                              6};
  static const ChoiceList amrList{
      {"4.75kbps", "5.15kbps", "5.9kbps", "6.7kbps", "7.4kbps", "7.95kbps", "10.2kbps", "12.2kbps"}, 6};
  return amr ? amrList : aac;
}
const ChoiceList& AudioSampleRates(bool amr) {
  static const ChoiceList aac{{"8000Hz", "16000Hz", "22050Hz", "32000Hz", "44100Hz", "48000Hz"}, 3};
  static const ChoiceList amrList{{"8000Hz"}, 0};
  return amr ? amrList : aac;
}

namespace {

struct Box {
  const char* Item;
  const char* Size;  // empty: the input's own
};
// The boxes are listed largest first, which SmallerSizes relies on. "Source" has an empty size,
// meaning the input's own size.
constexpr Box kBoxes[] = {{"Source", ""},         {"1080p", "1920x1080"}, {"720p", "1280x720"},
                          {"480p", "854x480"},    {"360p", "640x360"},    {"240p", "426x240"}};

bool H264(int profile) { return ProfileAt(profile).H264Lists; }

}  // namespace

const ChoiceList& VideoSizes(int profile) {
  static const ChoiceList boxes = [] {
    // The static is built once, on first use, by the lambda; default index 2 selects "720p".
    ChoiceList list{{}, 2};  // 720p
    for (const Box& box : kBoxes) list.Items.emplace_back(box.Item);
    return list;
  }();
  return H264(profile) ? boxes : VideoSizes();
}
const ChoiceList& VideoBitrates(int profile) {
  // "Auto": quality-based, as large as the pictures need.
  static const ChoiceList h264{
      {"Auto", "500kbps", "1000kbps", "1500kbps", "2500kbps", "4000kbps", "6000kbps", "8000kbps"}, 0};
  return H264(profile) ? h264 : VideoBitrates();
}
const ChoiceList& FrameRates(int profile) {
  // Same items as FrameRates(), but the default is index 0, "Auto".
  static const ChoiceList h264{FrameRates().Items, 0};  // "Auto": the input's motion, up to 60
  return H264(profile) ? h264 : FrameRates();
}
const ChoiceList& AudioChannelsFor(int profile) { return AudioChannels(ProfileAt(profile).AmrAudio); }
const ChoiceList& AudioBitratesFor(int profile) {
  // Same items as the AAC list, with default index 8, "128kbps".
  static const ChoiceList h264{AudioBitrates(false).Items, 8};  // 128kbps
  return H264(profile) ? h264 : AudioBitrates(ProfileAt(profile).AmrAudio);
}
const ChoiceList& AudioSampleRatesFor(int profile) {
  // "Auto": the input's rate when it is one of these, else 48000 Hz.
  static const ChoiceList h264{{"Auto", "44100Hz", "48000Hz"}, 0};
  return H264(profile) ? h264 : AudioSampleRates(ProfileAt(profile).AmrAudio);
}

const Profile& ProfileAt(int index) {
  // An index outside the table falls back to entry 4, so a stored index that is out of range still
  // yields a profile.
  return kProfiles[index >= 0 && index < static_cast<int>(kProfiles.size()) ? index : 4];
}

// Returns true for every box item, including "Source", whose size is empty; any other item leaves
// box untouched and returns false.
bool BoxOfItem(const std::string& item, std::string& box) {
  for (const Box& b : kBoxes)
    if (item == b.Item) {
      box = b.Size;
      return true;
    }
  return false;
}

namespace {

// The number at the start of an item, "." as the decimal point; NaN-free.
bool LeadingNumber(const std::string& item, double& value) {
  // from_chars stops at the first character that is not part of a number, so "23.97fps" reads as
  // 23.97. Text that does not start with a number (leading blanks included) fails.
  auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
  return ec == std::errc() && end != item.data();
}

bool EndsWith(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

// "Auto" lacks the "kbps" suffix and gives -1. The upper bound keeps value × 1000 inside int32_t.
int32_t BitRateFromItem(const std::string& item) {
  double value = 0;
  // Beyond 2^31 bits/s no encoder takes it: treated like a text without a number.
  if (!EndsWith(item, "kbps") || !LeadingNumber(item, value) || value <= 0 || value > 2147483.0) return -1;
  // Whole bits: 10.2 x 1000 must give 10200, not 10199.
  return static_cast<int32_t>(value * 1000 + 1e-6);
}

int32_t SampleRateFromItem(const std::string& item) {
  double value = 0;
  if (!EndsWith(item, "Hz") || !LeadingNumber(item, value) || value <= 0 || value > 2147483647.0) return -1;
  return static_cast<int32_t>(value);
}

std::string FrameRateFromItem(const std::string& item) {
  // "23.97fps" becomes "23.97". "Auto" gives an empty string, and the size test keeps substr from
  // running past the start of a shorter text.
  if (item == "Auto" || item.size() < 3) return "";
  return item.substr(0, item.size() - 3);
}

// Index 0 is mono; every other index means stereo.
int32_t ChannelsFromIndex(int index) { return index == 0 ? 1 : 2; }

namespace {
// The list's DefaultIndex must be within Items.
const std::string& DefaultItem(const ChoiceList& list) { return list.Items[list.DefaultIndex]; }
}  // namespace

void ApplyProfileAudioDefaults(TaskSettings& settings) {
  // Channels are stored as an index, bitrate and sample rate as item texts, each set to the
  // profile's default.
  settings.ChannelsIndex = AudioChannelsFor(settings.Profile).DefaultIndex;
  settings.AudioBitrate = DefaultItem(AudioBitratesFor(settings.Profile));
  settings.SampleRate = DefaultItem(AudioSampleRatesFor(settings.Profile));
}

void ApplyProfileVideoDefaults(TaskSettings& settings) {
  settings.VideoSize = DefaultItem(VideoSizes(settings.Profile));
  settings.VideoBitrate = DefaultItem(VideoBitrates(settings.Profile));
  settings.FrameRate = DefaultItem(FrameRates(settings.Profile));
}

namespace {

// Width times height of a "WxH" text; 0 when it is none.
int64_t AreaOf(const std::string& size) {
  int w = 0, h = 0;
  char x = 0;
  // "176x144" gives 25344. Box names such as "720p" and "Auto" fail the parse and give 0.
  if (std::sscanf(size.c_str(), "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w <= 0 || h <= 0) return 0;
  return int64_t{w} * h;
}

// The picture sizes the H.263 encoder takes.
bool H263Size(const std::string& size) {
  return size == "128x96" || size == "176x144" || size == "352x288" || size == "704x576";
}

}  // namespace

std::vector<std::string> SmallerSizes(const TaskSettings& settings) {
  const int index = settings.Profile;
  const ChoiceList& list = VideoSizes(index);
  const std::string& size = settings.VideoSize.empty() ? list.Items[list.DefaultIndex] : settings.VideoSize;
  std::vector<std::string> smaller;
  if (ProfileAt(index).H264Lists) {
    // Boxes are listed largest first; "Source" is larger than every box of its list.
    auto at = std::find(list.Items.begin(), list.Items.end(), size);
    // An unknown size gives no smaller sizes. Otherwise the boxes after it are taken: "720p" gives
    // 854x480, 640x360, 426x240, and "Source" gives all five sizes.
    for (auto it = at == list.Items.end() ? at : at + 1; it != list.Items.end(); ++it)
      if (std::string box; BoxOfItem(*it, box) && !box.empty()) smaller.push_back(box);
    return smaller;
  }
  const int64_t area = AreaOf(size);
  const bool h263 = !*ProfileAt(index).VideoCodec;
  for (const std::string& item : list.Items)
    if (AreaOf(item) < area && (!h263 || H263Size(item))) smaller.push_back(item);
  std::stable_sort(smaller.begin(), smaller.end(),
                   [](const std::string& a, const std::string& b) { return AreaOf(a) > AreaOf(b); });
  return smaller;
}

TOutputOptions BuildOutputOptions(const TaskSettings& settings, const std::string& aacEncoder) {
  const int index = settings.Profile;
  const Profile& profile = ProfileAt(index);
  // A choice without a selection (empty text, negative index) takes the list's default.
  auto chosen = [](const std::string& text, const ChoiceList& list) -> const std::string& {
    return text.empty() ? list.Items[list.DefaultIndex] : text;
  };
  TOutputOptions out;
  InitOutputOptions(out);
  out.VideoCodec = profile.VideoCodec;
  out.AudioCodec = std::string(profile.AudioCodec) == "libfaac" ? aacEncoder : profile.AudioCodec;
  const std::string& size = chosen(settings.VideoSize, VideoSizes(index));
  // A box item sets FrameSizeText and Fit Inside instead of the user's fit; "Source" leaves the
  // size empty.
  if (std::string box; BoxOfItem(size, box)) {
    out.FrameSizeText = box;
    out.Fit = FitMode::Inside;
  } else {
    out.FrameSizeText = size;
    out.Fit = settings.Fit;
  }
  // A negative index means no selection and takes the list's default.
  const int channelsIndex = settings.ChannelsIndex < 0 ? AudioChannelsFor(index).DefaultIndex : settings.ChannelsIndex;
  out.Channels = ChannelsFromIndex(channelsIndex);
  // Stereo at most: a mono input stays mono (its ResolvedOptions bring more down to two).
  if (profile.H264Lists && out.Channels == 2) out.Channels = -1;
  out.VideoBitrate = BitRateFromItem(chosen(settings.VideoBitrate, VideoBitrates(index)));
  out.AudioBitrate = BitRateFromItem(chosen(settings.AudioBitrate, AudioBitratesFor(index)));
  out.FrameRateText = FrameRateFromItem(chosen(settings.FrameRate, FrameRates(index)));
  out.MaxAutoFrameRate = profile.MaxAutoFrameRate;
  out.SampleRate = SampleRateFromItem(chosen(settings.SampleRate, AudioSampleRatesFor(index)));
  out.CopyTimestamps = true;
  out.RecordTime = 0.0;
  out.KeepInputDate = settings.KeepDate;
  out.FileExt = profile.Extension;
  out.ExtraOptions = settings.ExtraOptions;
  out.MaxFileSize = settings.MaxFileSize;
  // Smaller sizes are worked out only when a size limit is set.
  if (settings.MaxFileSize > 0) out.SmallerSizes = SmallerSizes(settings);
  if (profile.ResolvedOptions) out.ResolvedOptions = profile.ResolvedOptions;
  return out;
}

std::string DurationText(int64_t durationUs) {
  if (durationUs < 0) return "";
  int64_t s = durationUs / 1000000;
  // For example, 3725000000 µs is 3725 s, which shows as "01:02:05". Hours are not capped, so 100
  // hours or more shows three digits.
  int64_t h = s / 3600, m = (s - 3600 * h) / 60, c = s - 3600 * h - 60 * m;
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return two(h) + ":" + two(m) + ":" + two(c);
}

}  // namespace velmora::core
