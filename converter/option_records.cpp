#include "converter/option_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <climits>
#include <ctime>
#include <limits>

#include "engine/custom_ffmpeg.h"

namespace velmora {

static_assert(kDefaultMaxAutoFrameRate == kDefaultMaxAutoRate, "the engine takes the input's rate at the same cap");

namespace {

// Spaces and control characters, as the record texts were trimmed before.
std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

// Everything before the first Separator, removed from Text together with it.
std::string CutFirst(std::string& text, char separator) {
  size_t at = text.find(separator);
  std::string head = text.substr(0, at);
  text.erase(0, at == std::string::npos ? text.size() : at + 1);
  return head;
}

// A strict decimal int64 in milliseconds as microseconds; -1 ms when the text is not a
// number or the product would not fit.
int64_t RangeMicroseconds(const std::string& text) {
  int64_t ms = -1;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, ms);
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000;
  if (first == last || ec != std::errc() || end != last || ms > kLimit || ms < -kLimit) ms = -1;
  return ms * 1000;
}

void ApplyFormatName(TCustomFFmpeg& engine, const std::string& name, bool input) {
  if (name.empty()) return;
  if (name == "pgmyuv" && engine.LogEnabled()) engine.Log(1, "pgmyuv format is deprecated, use image2");
  if (input)
    engine.SetInputFormatName(name);
  else
    engine.SetOutputFormatName(name);
}

void SetIfText(TCustomFFmpeg& engine, const char* option, const std::string& value) {
  if (!value.empty()) engine.SetOption(option, value.c_str());
}

void SetIfNotNegative(TCustomFFmpeg& engine, const char* option, int32_t value) {
  if (value >= 0) engine.SetOption(option, std::to_string(value).c_str());
}

void GenericIfPositive(TCustomFFmpeg& engine, const char* option, int32_t value) {
  if (value > 0) engine.SetGenericOptionInt(option, value);
}

const char* TargetTypeName(int32_t type) {
  switch (type) {
    case 1: return "vcd";
    case 2: return "svcd";
    case 3: return "dvd";
    default: return nullptr;
  }
}

const char* TargetNormName(int32_t norm) {
  return norm == 1 ? "pal" : norm == 2 ? "ntsc" : "auto";
}

}  // namespace

void InitInputOptions(TInputOptions& options) { options = TInputOptions{}; }

void InitOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }

void ApplyExtraOptions(TCustomFFmpeg& engine, const std::string& text) {
  std::string rest;
  const std::string trimmed = Trim(text);
  rest.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] != '\r') {
      rest += trimmed[i];
    } else {
      rest += '\n';
      if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
    }
  }
  while (!rest.empty()) {
    std::string line = CutFirst(rest, '\n');
    if (line.empty()) continue;  // a blank line names no option
    const bool hasValue = line.find('=') != std::string::npos;
    std::string name = CutFirst(line, '=');
    engine.SetOption(name.c_str(), hasValue ? line.c_str() : "");
  }
}

void SplitExtraOptions(const std::string& text, std::string& inputLines, std::string& outputLines) {
  inputLines.clear();
  outputLines.clear();
  std::string rest = text;
  for (char& c : rest)
    if (c == '\r') c = '\n';
  while (!rest.empty()) {
    std::string line = CutFirst(rest, '\n');
    std::string value = line;
    const std::string name = Trim(CutFirst(value, '='));
    if (name.empty()) continue;
    const TCustomFFmpeg::OptionSide side = TCustomFFmpeg::SideOfOption(name.c_str());
    if (side != TCustomFFmpeg::OptionSide::Output) inputLines += line + "\n";
    if (side != TCustomFFmpeg::OptionSide::Input) outputLines += line + "\n";
  }
}

std::vector<std::pair<int64_t, int64_t>> HookRangesFromText(const std::string& text) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  std::string rest = Trim(text);
  while (!rest.empty()) {
    std::string item = Trim(CutFirst(rest, ','));
    std::string startText = Trim(CutFirst(item, '-'));
    int64_t start = RangeMicroseconds(startText);
    int64_t end = RangeMicroseconds(Trim(item));
    if (start <= end && end >= 0) ranges.emplace_back(start, end);
  }
  return ranges;
}

int64_t LocalToUnixTime(double localDateTime) {
  tzset();
  // Seconds west of UTC for standard time: local + bias = UTC.
  const double biasDays = static_cast<double>(timezone) / 86400.0;
  return static_cast<int64_t>(std::nearbyint((localDateTime - 25569.0 + biasDays) * 86400.0));
}

void ApplyInputOptions(TCustomFFmpeg& engine, const TInputOptions& options) {
  ApplyExtraOptions(engine, options.ExtraOptions);
  ApplyFormatName(engine, options.ForceFormat, true);
  const int64_t startUs = static_cast<int64_t>(options.StartOffset) * 1000;
  if (startUs > 0) engine.SetStartTime(startUs);
  if (options.ProgramNo >= 0) engine.SetProgramId(options.ProgramNo);
}

// The option names a text of extra options sets.
static std::vector<std::string> ExtraOptionNames(const std::string& text) {
  std::vector<std::string> names;
  std::string rest = text;
  for (char& c : rest)
    if (c == '\r') c = '\n';
  while (!rest.empty()) {
    std::string line = CutFirst(rest, '\n');
    std::string name = Trim(CutFirst(line, '='));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

TResolvedOutput ResolvedOutputOf(const TCustomFFmpeg& engine) {
  const EngineSettings& s = engine.Settings;
  TResolvedOutput r;
  r.Width = s.FrameWidth + s.PadLeft + s.PadRight;
  r.Height = s.FrameHeight + s.PadTop + s.PadBottom;
  if (s.FrameRate.num > 0 && s.FrameRate.den > 0) r.FrameRate = static_cast<double>(s.FrameRate.num) / s.FrameRate.den;
  const int64_t asked = engine.AskedVideoBitRate();
  r.VideoBitrate = asked > 0 ? static_cast<int32_t>(std::min<int64_t>(asked, INT32_MAX)) : -1;
  r.Channels = s.AudioChannels;
  r.SampleRate = s.AudioSampleRate;
  return r;
}

// The record's ResolvedOptions: each line whose name the extra options leave open.
static void ApplyResolvedOptions(TCustomFFmpeg& engine, const TOutputOptions& o, const std::vector<std::string>& given) {
  if (!o.ResolvedOptions) return;
  std::string rest = o.ResolvedOptions(ResolvedOutputOf(engine));
  while (!rest.empty()) {
    std::string line = CutFirst(rest, '\n');
    const bool hasValue = line.find('=') != std::string::npos;
    std::string name = Trim(CutFirst(line, '='));
    if (!name.empty() && std::find(given.begin(), given.end(), name) == given.end())
      engine.SetOption(name.c_str(), hasValue ? line.c_str() : "");
  }
}

namespace {

// Whether the extra options left a field to the record (they did not name it).
bool LeftToRecord(const std::vector<std::string>& given, const char* name) {
  return std::find(given.begin(), given.end(), name) == given.end();
}

void ApplyAudioFields(TCustomFFmpeg& engine, const TOutputOptions& o, const std::vector<std::string>& given) {
  EngineSettings& s = engine.Settings;
  SetIfText(engine, "acodec", o.AudioCodec);
  if (o.AudioOff) s.AudioDisable = 1;
  engine.SetAudioVolume(o.Volume);
  if (o.Channels > 0) engine.SetOption("ac", std::to_string(o.Channels).c_str());
  if (o.SampleRate > 0) engine.SetOption("ar", std::to_string(o.SampleRate).c_str());
  GenericIfPositive(engine, "ab", o.AudioBitrate);
  GenericIfPositive(engine, "abt", o.AudioBitrateTolerance);
  if (LeftToRecord(given, "alang")) s.AudioLanguage = o.AudioLang;
  if (LeftToRecord(given, "async")) engine.SetAudioSyncMethod(o.AudioSync);
  SetIfText(engine, "atag", o.AudioTag);
}

void ApplyVideoFields(TCustomFFmpeg& engine, const TOutputOptions& o, const std::vector<std::string>& given) {
  SetIfText(engine, "vcodec", o.VideoCodec);
  if (o.VideoOff) engine.Settings.VideoDisable = 1;
  SetIfText(engine, "r", o.FrameRateText);
  // The input's rate at the usual cap was taken when it was opened.
  if (o.FrameRateText.empty() && LeftToRecord(given, "r") && o.MaxAutoFrameRate != kDefaultMaxAutoFrameRate)
    engine.KeepInputFrameRate(o.MaxAutoFrameRate);
  SetIfText(engine, "s", o.FrameSizeText);
  SetIfText(engine, "aspect", o.AspectText);
  SetIfNotNegative(engine, "croptop", o.CropTopBand);
  SetIfNotNegative(engine, "cropbottom", o.CropBottomBand);
  SetIfNotNegative(engine, "cropleft", o.CropLeftBand);
  SetIfNotNegative(engine, "cropright", o.CropRightBand);
  SetIfNotNegative(engine, "padtop", o.PadTopBand);
  SetIfNotNegative(engine, "padbottom", o.PadBottomBand);
  SetIfNotNegative(engine, "padleft", o.PadLeftBand);
  SetIfNotNegative(engine, "padright", o.PadRightBand);
  // Always applied, so a default record pads with black; only the RGB bytes count.
  if (LeftToRecord(given, "padcolor")) engine.SetOption("padcolor", std::to_string(o.PadColour & 0xFFFFFFu).c_str());
  // The libraries call the GOP size "g"; there is no "gop" any more.
  GenericIfPositive(engine, "g", o.GopSize);
  GenericIfPositive(engine, "vb", o.VideoBitrate);
  GenericIfPositive(engine, "maxrate", o.VideoMaxRate);
  GenericIfPositive(engine, "minrate", o.VideoMinRate);
  GenericIfPositive(engine, "bt", o.VideoBitrateTolerance);
  GenericIfPositive(engine, "bufsize", o.VideoBufSize);
  if (LeftToRecord(given, "vsync")) engine.SetVideoSyncMethod(o.VideoSync);
  SetIfText(engine, "vtag", o.VideoTag);
  SetIfText(engine, "vfilters", o.VideoFilterText);
}

// Subtitles, the time limits and stamps, and the metadata fields.
void ApplyTimeAndMetadataFields(TCustomFFmpeg& engine, const TOutputOptions& o, const std::vector<std::string>& given) {
  EngineSettings& s = engine.Settings;
  if (o.SubtitleOff) s.SubtitleDisable = 1;
  if (LeftToRecord(given, "slang")) s.SubtitleLanguage = o.SubtitleLang;
  if (LeftToRecord(given, "copyts")) s.CopyTs = o.CopyTimestamps;
  engine.SetRecordingTimeMs(o.DurationMs);
  // "Now" is taken from the clock directly: the local wall time run through the
  // standard-time bias would be an hour off whenever daylight saving is in force.
  if (o.RecordTime == 0.0)
    s.RecTimestamp = static_cast<int64_t>(std::time(nullptr));
  else if (o.RecordTime > 0.0)
    s.RecTimestamp = LocalToUnixTime(o.RecordTime);
  s.KeepInputDate = o.KeepInputDate;
  engine.SetYear(o.YearNo);
  engine.SetTrack(o.TrackNo);
  engine.SetTitle(o.TitleText);
  engine.SetAuthor(o.AuthorText);
  engine.SetCopyright(o.CopyrightText);
  engine.SetComment(o.CommentText);
  engine.SetAlbum(o.AlbumText);
  engine.SetGenre(o.GenreText);
}

}  // namespace

void ApplyOutputOptions(TCustomFFmpeg& engine, const TOutputOptions& o) {
  ApplyExtraOptions(engine, o.ExtraOptions);
  // A field that the extra options set is theirs: the record's value for it is only
  // a default.
  const std::vector<std::string> given = ExtraOptionNames(o.ExtraOptions);

  ApplyFormatName(engine, o.ForceFormat, false);
  GenericIfPositive(engine, "packetsize", o.PacketSize);
  GenericIfPositive(engine, "muxrate", o.MuxRate);
  engine.SetMuxMaxDelay(o.MuxDelay);
  engine.SetMuxPreload(o.MuxPreloadTime);
  ApplyAudioFields(engine, o, given);
  ApplyVideoFields(engine, o, given);
  ApplyTimeAndMetadataFields(engine, o, given);

  if (const char* type = TargetTypeName(o.TargetType))
    engine.SetTarget(type, TargetNormName(o.TargetNorm), o.TargetFallbackNorm == 1 ? "pal" : "ntsc");
  // Last: the frame size, the filters and the target are all known by now.
  engine.FitPicture(o.Fit);
  ApplyResolvedOptions(engine, o, given);

  // The hook flags are acted on by the component; ranges only matter without them.
  if (!o.CustomHookOn && !o.BeforeHookOn) engine.SetHookRanges(HookRangesFromText(o.HookRangesText));
}

}  // namespace velmora
