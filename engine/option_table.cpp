// The engine's named options: a fixed table of names and handlers. A name the table
// does not hold goes to the media libraries' option tables.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/custom_ffmpeg.h"
#include "engine/option_handlers.h"
#include "engine/value_parsing.h"
#include "medialib/functions.h"
#include "medialib/loader.h"

namespace velmora {
namespace {

using Handler = void (*)(TCustomFFmpeg&, const char* name, const char* value);

// Turns a missing value into an empty string, so handlers can compare or store it without checking
// for null.
std::string Str(const char* value) { return value ? value : ""; }

// Accepted names that do nothing here; the value is never read, and the only effect is a level-1
// log line naming the option when logging is on.
void Ignore(TCustomFFmpeg& e, const char* name, const char*) {
  if (e.LogEnabled()) e.Log(1, std::string("Do nothing: option - ") + name);
}

// A null value changes nothing.
void ForceFormat(TCustomFFmpeg& e, const char*, const char* value) {
  if (!value) return;
  std::string name = value;
  EngineSettings& s = e.Settings;
  // "pgmyuv" is looked up as image2, with the compatibility flag set.
  if (name == "pgmyuv") {
    s.PgmYuvCompatibility = 1;
    name = "image2";
    if (e.LogEnabled()) e.Log(1, "pgmyuv format is deprecated, use image2");
  }
  // The one name is looked up both as a demuxer and as a muxer, and both settings are overwritten,
  // so a name known only as a muxer leaves InputFormat null; it throws only when neither side
  // knows the name.
  s.InputFormat = lav::av_find_input_format(name.c_str());
  s.OutputFormat = lav::av_guess_format(name.c_str(), nullptr, nullptr);
  if (!s.InputFormat && !s.OutputFormat)
    throw FFMpegException("Unknown input or output format: " + name);
}

// The limit is checked before parsing, against the maps already stored. Reads a file and a stream
// index, then an optional sync file and stream after further separators; e.g. a value giving only
// file 0 and stream 1 gets sync file 0, stream 1.
void AddStreamMap(TCustomFFmpeg& e, const char*, const char* value) {
  EngineSettings& s = e.Settings;
  if (s.StreamMaps.size() >= MaxStreamMaps)
    throw FFMpegException("Too many stream maps (at most " + std::to_string(MaxStreamMaps) + ")");
  const char* p = value ? value : "";
  StreamMap m;
  m.FileIndex = ReadCInt(&p);
  SkipOneSeparator(&p);
  m.StreamIndex = ReadCInt(&p);
  if (*p) {
    SkipOneSeparator(&p);
    m.SyncFileIndex = ReadCInt(&p);
    SkipOneSeparator(&p);
    m.SyncStreamIndex = ReadCInt(&p);
  } else {
    m.SyncFileIndex = m.FileIndex;
    m.SyncStreamIndex = m.StreamIndex;
  }
  s.StreamMaps.push_back(m);
}

// The output file index comes first, then the input file index after one separator.
void AddMetaDataMap(TCustomFFmpeg& e, const char*, const char* value) {
  EngineSettings& s = e.Settings;
  if (s.MetaDataMaps.size() >= MaxMetaDataMaps)
    throw FFMpegException("Too many metadata maps (at most " + std::to_string(MaxMetaDataMaps) + ")");
  const char* p = value ? value : "";
  MetaDataMap m;
  m.OutFile = ReadCInt(&p);
  SkipOneSeparator(&p);
  m.InFile = ReadCInt(&p);
  s.MetaDataMaps.push_back(m);
}

// The scale goes to the row of the input that will be opened next (index InputFileCount), so the
// option must come before that input's name; e.g. with two inputs already opened it lands in row
// 2. Both indices are checked before the write, since either could fall outside the table.
void SetTsScale(TCustomFFmpeg& e, const char*, const char* value) {
  EngineSettings& s = e.Settings;
  const char* p = value ? value : "";
  int32_t index = ReadCInt(&p);
  SkipOneSeparator(&p);
  double scale = ReadCDouble(&p);
  if (index < 0 || index >= MaxStreams)
    throw FFMpegException("stream index over MAX_STREAMS(" + std::to_string(MaxStreams) + ")");
  if (s.InputFileCount >= MaxFiles)
    throw FFMpegException("Too many input files (at most " + std::to_string(MaxFiles) + ")");
  s.InputTsScale[s.InputFileCount][index] = scale;
}

// The duration comes back in microseconds and is stored in milliseconds, truncated and capped at
// INT32_MAX; e.g. 2.5 seconds is 2500000 us, stored as 2500.
void SetDuration(TCustomFFmpeg& e, const char* name, const char* value) {
  int64_t us = e.ParseTime(value, true, name);
  int64_t ms = us / 1000;
  e.SetRecordingTimeMs(ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms));
}

// Parsed as an absolute date, then stored in whole seconds rounded to nearest; e.g. 2600000 us
// becomes 3.
void SetTimestamp(TCustomFFmpeg& e, const char* name, const char* value) {
  int64_t us = e.ParseTime(value, false, name);
  e.Settings.RecTimestamp = static_cast<int64_t>(std::nearbyint(static_cast<double>(us) / 1e6));
}

// Six option names share this handler, which picks the field by name; any name other than the
// first five lands in Album, so only the table's six rows may point here.
void SetMetadataText(TCustomFFmpeg& e, const char* name, const char* value) {
  EngineSettings& s = e.Settings;
  std::string_view n = name;
  std::string& field = n == "title"       ? s.Title
                       : n == "author"    ? s.Author
                       : n == "copyright" ? s.Copyright
                       : n == "comment"   ? s.Comment
                       : n == "genre"     ? s.Genre
                                          : s.Album;
  field = Str(value);
}

// The level is kept in three places that must agree: the settings, the libraries' own log level
// (converted to their scale) and medialib's current level.
void SetVerbose(TCustomFFmpeg& e, const char*, const char* value) {
  int32_t level = StrictInt(value);
  e.Settings.Verbose = level;
  lav::av_log_set_level(medialib::LibraryLevelFromOurs(level));
  medialib::CurrentLogLevel = level;
}

// Empty values are skipped. The value goes through the generic setter; only when that reports
// success and logging is on is "b" read back, from the audio holder for "ab" and the video holder
// for "b" and "vb".
void SetBitRate(TCustomFFmpeg& e, const char* name, const char* value) {
  if (!value || !*value) return;
  if (!e.SetGenericOption(name, value) || !e.LogEnabled()) return;
  AVCodecContext* holder = e.Settings.CodecOptions[name[0] == 'a' ? kAudio : kVideo].get();
  int64_t bitRate = 0;
  lav::av_opt_get_int(holder, "b", 0, &bitRate);
  // The rate is in bits per second, so e.g. a read-back of 128 warns while 128000 does not.
  if (bitRate < 1000)
    e.Log(1, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void SetPass(TCustomFFmpeg& e, const char*, const char* value) {
  int32_t pass = StrictInt(value);
  if (pass != 1 && pass != 2) throw FFMpegException("pass number can be only 1 or 2");
  e.Settings.DoPass = pass;
}

// Builds the statistics file name from the running executable's directory and the local time; e.g.
// an executable /opt/tool/bin/run at 09:05:07 gives /opt/tool/bin/vstats_090507.log.
void SetDefaultVStats(TCustomFFmpeg& e, const char*, const char*) {
  char exe[PATH_MAX];
  // readlink does not terminate the text, so its returned length builds the path; on failure "./x"
  // is used, which leaves "./" once its last part is cut.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x");
  dir.erase(dir.rfind('/') + 1);
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  e.Settings.VStatsFileName = dir + "vstats_" + clock + ".log";
}

// Logs one line per format, starting at -1, the index for which the library functions write a
// header line instead of a format; does nothing when logging is off.
void ListFormats(TCustomFFmpeg& e, bool pixel) {
  if (!e.LogEnabled()) return;
  char line[128];
  int last = pixel ? AV_PIX_FMT_NB - 1 : AV_SAMPLE_FMT_NB - 1;
  for (int f = -1; f <= last; ++f) {
    if (pixel)
      lav::av_get_pix_fmt_string(line, sizeof line, static_cast<AVPixelFormat>(f));
    else
      lav::av_get_sample_fmt_string(line, sizeof line, static_cast<AVSampleFormat>(f));
    e.Log(1, TrimControl(line));
  }
}

// "list" only logs the formats and leaves the setting as it was; an unknown name is stored as the
// library's "none" result without an error.
void SetPixelFormat(TCustomFFmpeg& e, const char*, const char* value) {
  if (Str(value) == "list") return ListFormats(e, true);
  e.Settings.FramePixFmt = lav::av_get_pix_fmt(Str(value).c_str());
}

void SetSampleFormat(TCustomFFmpeg& e, const char*, const char* value) {
  if (Str(value) == "list") return ListFormats(e, false);
  e.Settings.AudioSampleFmt = lav::av_get_sample_fmt(Str(value).c_str());
}

// The option's first letter picks the slot: "vcodec" video, "acodec" audio, anything else
// subtitles.
void SetCodec(TCustomFFmpeg& e, const char* name, const char* value) {
  e.SetCodecName(name[0] == 'v' ? kVideo : name[0] == 'a' ? kAudio : kSubtitle, value);
}

// "newvideo", "newaudio", "newsubtitle": one more stream in the last output file.
void AddStream(TCustomFFmpeg& e, const char* name, const char*) {
  // The stream goes to the output named last so far, so this option must follow an output name.
  int last = e.Settings.OutputFileCount - 1;
  if (last < 0) throw FFMpegException("At least one output file must be specified");
  // Skips "new" in the option name; anything but "video" or "audio" counts as a subtitle stream.
  std::string_view kind = name + 3;
  if (kind == "video") e.NewVideoStream(last);
  else if (kind == "audio") e.NewAudioStream(last);
  else e.NewSubtitleStream(last);
}

// "vhook": a module path and its arguments, split at "|" when there is one (so paths
// may hold blanks), else at blanks; empty words are skipped, 63 words at most.
void AddVideoHook(TCustomFFmpeg& e, const char*, const char* value) {
  if (!value) return;
  std::string text = value;
  // One "|" anywhere switches the whole value to "|" splitting; e.g. "a b.so|-x" gives the words
  // "a b.so" and "-x".
  char separator = text.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> words;
  size_t start = 0;
  // Each pass takes the text up to the next separator or the end, then moves past it; the last
  // pass puts start beyond the text and ends the loop.
  while (start <= text.size() && words.size() < 63) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Sixty-four null entries leave a null after the last word even at the 63-word cap; the pointers
  // refer into words, which lives until this function returns.
  std::vector<char*> argv(64, nullptr);
  for (size_t i = 0; i < words.size(); ++i) argv[i] = words[i].data();
  if (medialib::AddFrameHook(e.FrameHookList, static_cast<int>(words.size()), argv.data()) != 0)
    throw FFMpegException(std::string("Failed to add video hook function: ") + value);
  e.Settings.UsingVHook = true;
}

void SetInt(int32_t& field, const char* value) { field = StrictInt(value); }
// The parsed double is narrowed to float.
void SetFloat(float& field, const char* value) { field = static_cast<float>(StrictFloat(value)); }

// The macros build lambdas without captures, which convert to Handler; each writes one Settings
// field.
#define FIELD_INT(member) [](TCustomFFmpeg& e, const char*, const char* v) { SetInt(e.Settings.member, v); }
#define FIELD_FLOAT(member) [](TCustomFFmpeg& e, const char*, const char* v) { SetFloat(e.Settings.member, v); }
// Sets the flag to 1 and ignores the value.
#define FIELD_ONE(member) [](TCustomFFmpeg& e, const char*, const char*) { e.Settings.member = 1; }
#define FIELD_TEXT(member) [](TCustomFFmpeg& e, const char*, const char* v) { e.Settings.member = Str(v); }

// A row with a null handler marks a bitstream filter option, which SetOption routes to
// AddBitstreamFilter.
struct OptionRow {
  const char* name;
  Handler handler;
};

// Lookup order of the original table; names are unique, so order only affects speed.
const OptionRow kOptionTable[] = {
    {"L", Ignore}, {"h", Ignore}, {"version", Ignore}, {"formats", Ignore},
    {"f", ForceFormat},
    {"i", Ignore}, {"y", Ignore},
    {"map", AddStreamMap},
    {"map_meta_data", AddMetaDataMap},
    {"t", SetDuration},
    {"fs", [](TCustomFFmpeg& e, const char*, const char* v) { e.Settings.LimitFileSize = StrictInt64(v); }},
    {"ss", [](TCustomFFmpeg& e, const char* n, const char* v) { e.Settings.StartTime = e.ParseTime(v, true, n); }},
    {"itsoffset", [](TCustomFFmpeg& e, const char* n, const char* v) { e.Settings.InputTsOffset = e.ParseTime(v, true, n); }},
    {"itsscale", SetTsScale},
    {"title", SetMetadataText},
    {"timestamp", SetTimestamp},
    {"author", SetMetadataText}, {"copyright", SetMetadataText}, {"comment", SetMetadataText},
    {"genre", SetMetadataText}, {"album", SetMetadataText},
    {"dframes", [](TCustomFFmpeg& e, const char*, const char* v) { SetInt(e.Settings.MaxFrames[kData], v); }},
    {"benchmark", Ignore},
    {"dump", FIELD_ONE(DoPktDump)},
    {"hex", FIELD_ONE(DoHexDump)},
    {"re", FIELD_ONE(RateEmu)},
    {"loop_input", FIELD_ONE(LoopInput)},
    {"loop_output", FIELD_INT(LoopOutput)},
    {"v", SetVerbose},
    {"target", HandleTarget},
    {"threads", [](TCustomFFmpeg& e, const char* n, const char* v) {
       int32_t count = StrictInt(v);
       // Counts from 0 to 64 are accepted; outside that the message quotes both the value and the
       // option name.
       if (count < 0 || count > 64)
         throw FFMpegException(std::string("Invalid value \"") + Str(v) + "\" for option \"" + n + "\"");
       e.Settings.ThreadCount = count;
     }},
    {"vsync", FIELD_INT(VideoSyncMethod)},
    {"async", FIELD_INT(AudioSyncMethod)},
    {"adrift_threshold", FIELD_FLOAT(AudioDriftThreshold)},
    {"vglobal", FIELD_INT(VideoGlobalHeader)},
    {"copyts", [](TCustomFFmpeg& e, const char*, const char*) { e.Settings.CopyTs = true; }},
    {"shortest", FIELD_ONE(Shortest)},
    {"dts_delta_threshold", FIELD_FLOAT(DtsDeltaThreshold)},
    {"programid", FIELD_INT(ProgramId)},
    {"xerror", [](TCustomFFmpeg& e, const char*, const char*) { e.Settings.ExitOnError = true; }},
    {"b", SetBitRate}, {"vb", SetBitRate},
    {"vframes", [](TCustomFFmpeg& e, const char*, const char* v) { SetInt(e.Settings.MaxFrames[kVideo], v); }},
    {"r", [](TCustomFFmpeg& e, const char*, const char* v) { e.SetFrameRate(v); }},
    {"s", [](TCustomFFmpeg& e, const char*, const char* v) { e.SetFrameSize(v); }},
    {"aspect", [](TCustomFFmpeg& e, const char*, const char* v) { e.SetFrameAspectRatio(v); }},
    {"pix_fmt", SetPixelFormat},
    {"croptop", HandleCrop}, {"cropbottom", HandleCrop}, {"cropleft", HandleCrop}, {"cropright", HandleCrop},
    {"padtop", HandlePad}, {"padbottom", HandlePad}, {"padleft", HandlePad}, {"padright", HandlePad},
    {"padcolor", HandlePadColor},
    {"intra", FIELD_ONE(IntraOnly)},
    {"vn", FIELD_ONE(VideoDisable)},
    {"vdt", FIELD_INT(VideoDiscard)},
    {"qscale", HandleQScale},
    {"rc_override", FIELD_TEXT(VideoRcOverride)},
    {"vcodec", SetCodec},
    {"me_threshold", FIELD_INT(MeThreshold)},
    {"sameq", FIELD_ONE(SameQuality)},
    {"pass", SetPass},
    {"passlogfile", FIELD_TEXT(PassLogFileName)},
    {"deinterlace", FIELD_ONE(DoDeinterlace)},
    {"psnr", FIELD_ONE(DoPsnr)},
    {"vstats", SetDefaultVStats},
    {"vstats_file", FIELD_TEXT(VStatsFileName)},
    {"vhook", AddVideoHook},
    {"vfilters", [](TCustomFFmpeg& e, const char*, const char* v) { if (v) e.Settings.VFilters = v; }},
    {"intra_matrix", HandleMatrix}, {"inter_matrix", HandleMatrix},
    {"top", FIELD_INT(TopFieldFirst)},
    {"dc", FIELD_INT(IntraDcPrecision)},
    {"vtag", HandleCodecTag},
    {"newvideo", AddStream},
    {"qphist", FIELD_ONE(QpHist)},
    {"ab", SetBitRate},
    {"aframes", [](TCustomFFmpeg& e, const char*, const char* v) { SetInt(e.Settings.MaxFrames[kAudio], v); }},
    {"aq", FIELD_FLOAT(AudioQScale)},
    {"ar", [](TCustomFFmpeg& e, const char*, const char* v) { if (int32_t n = StrictInt(v); n > 0) e.Settings.AudioSampleRate = n; }},
    {"ac", [](TCustomFFmpeg& e, const char*, const char* v) { if (int32_t n = StrictInt(v); n > 0) e.Settings.AudioChannels = n; }},
    {"an", FIELD_ONE(AudioDisable)},
    {"acodec", SetCodec},
    {"atag", HandleCodecTag},
    {"vol", FIELD_INT(AudioVolume)},
    {"newaudio", AddStream},
    {"alang", FIELD_TEXT(AudioLanguage)},
    {"sample_fmt", SetSampleFormat},
    {"sn", FIELD_ONE(SubtitleDisable)},
    {"scodec", SetCodec},
    {"newsubtitle", AddStream},
    {"slang", FIELD_TEXT(SubtitleLanguage)},
    {"vc", FIELD_INT(VideoChannel)},
    {"tvstd", FIELD_TEXT(VideoStandard)},
    {"isync", FIELD_ONE(InputSync)},
    {"muxdelay", FIELD_FLOAT(MuxMaxDelay)},
    {"muxpreload", FIELD_FLOAT(MuxPreload)},
    {"absf", nullptr}, {"vbsf", nullptr}, {"sbsf", nullptr},  // bitstream filters, below
    {"apre", Ignore}, {"vpre", Ignore}, {"spre", Ignore},
};

// Built on the first call from the table; static initialisation guarantees that build happens once
// even with concurrent callers. The string_view keys point at the table's literals, which live for
// the whole program.
const std::unordered_map<std::string_view, Handler>& OptionIndex() {
  static const auto index = [] {
    std::unordered_map<std::string_view, Handler> map;
    for (const OptionRow& row : kOptionTable) map.emplace(row.name, row.handler);
    return map;
  }();
  return index;
}

}  // namespace

bool TCustomFFmpeg::IsEngineOption(const char* name) { return name && OptionIndex().count(name) != 0; }

// A null name counts as output-side. Engine options are input-side only when listed below; other
// names are judged by the libraries' option flags.
TCustomFFmpeg::OptionSide TCustomFFmpeg::SideOfOption(const char* name) {
  if (!name) return OptionSide::Output;
  // Read only while an input is opened: its time stamps, reading pace and looping, the
  // program and pictures it discards, and the channel and standard of a capture device.
  static constexpr std::string_view kInputOnly[] = {"itsoffset", "itsscale", "re",  "loop_input",
                                                    "programid", "vdt",      "vc", "tvstd"};
  if (IsEngineOption(name))
    return std::find(std::begin(kInputOnly), std::end(kInputOnly), name) != std::end(kInputOnly)
               ? OptionSide::Input
               : OptionSide::Output;
  int flags = 0;
  // Flags are merged from the codec and format classes; AV_OPT_SEARCH_FAKE_OBJ lets the search
  // start from a class pointer instead of a live object.
  for (const AVClass* cls : {lav::avcodec_get_class(), lav::avformat_get_class()})
    if (const AVOption* option = lav::av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      flags |= option->flags;
  const bool decoding = flags & AV_OPT_FLAG_DECODING_PARAM, encoding = flags & AV_OPT_FLAG_ENCODING_PARAM;
  // Both flags give Both, decoding alone Input; encoding alone, or a name neither class knows
  // (flags 0), gives Output.
  return decoding && encoding ? OptionSide::Both : decoding ? OptionSide::Input : OptionSide::Output;
}

// Names not in the table go to the generic setter, whose result is dropped here; the rest get
// their handler with the original name, which shared handlers use to pick their field.
void TCustomFFmpeg::SetOption(const char* name, const char* value) {
  if (!name) return;
  auto it = OptionIndex().find(name);
  if (it == OptionIndex().end()) {
    SetGenericOption(name, value);
    return;
  }
  if (!it->second) return AddBitstreamFilter(name, value);
  it->second(*this, name, value);
}

// Returns microseconds; a null value is parsed as empty text. A negative return code or a result
// still equal to NoPts counts as invalid, and the message says "duration" or "date" and names the
// option.
int64_t TCustomFFmpeg::ParseTime(const char* value, bool isDuration, const char* optionName) const {
  int64_t us = NoPts;
  int rc = lav::av_parse_time(&us, value ? value : "", isDuration ? 1 : 0);
  if (rc < 0 || us == NoPts)
    throw FFMpegException(std::string("Invalid ") + (isDuration ? "duration" : "date") +
                          " specification for " + optionName + ": " + Str(value));
  return us;
}

// A null value leaves the slot as it was. "copy" turns on that slot's stream copy with no codec
// name; any other value becomes the codec name.
void TCustomFFmpeg::SetCodecName(int slot, const char* value) {
  if (!value) return;
  EngineSettings& s = Settings;
  std::string& name = slot == kVideo ? s.VideoCodecName : slot == kAudio ? s.AudioCodecName : s.SubtitleCodecName;
  int32_t& copy = slot == kVideo ? s.VideoStreamCopy : slot == kAudio ? s.AudioStreamCopy : s.SubtitleStreamCopy;
  name.clear();
  if (std::strcmp(value, "copy") == 0)
    copy = 1;
  else
    name = value;
}

// A null or empty value adds nothing. The filter's name is the text before the first "=", or all
// of it; e.g. "noise=amount" looks up "noise". A leading "=" or a name the library does not know
// throws.
void TCustomFFmpeg::AddBitstreamFilter(const char* optionName, const char* value) {
  if (!value || !*value) return;
  std::string text = value;
  if (text[0] == '=') throw FFMpegException("Unknown bitstream filter " + TrimControl(text));
  size_t eq = text.find('=');
  std::string filterName = eq != std::string::npos && eq >= 1 ? text.substr(0, eq) : text;
  const AVBitStreamFilter* filter = lav::av_bsf_get_by_name(filterName.c_str());
  AVBSFContext* ctx = nullptr;
  if (!filter || lav::av_bsf_alloc(filter, &ctx) < 0)
    throw FFMpegException("Unknown bitstream filter " + TrimControl(text));
  // The option's first letter picks the pending chain: "vbsf" video, "absf" audio, "sbsf"
  // subtitles; filters are appended in the order given.
  BsfChain& chain = optionName[0] == 'v'   ? Settings.PendingVideoBsf
                    : optionName[0] == 'a' ? Settings.PendingAudioBsf
                                           : Settings.PendingSubtitleBsf;
  chain.emplace_back(ctx);
}

}  // namespace velmora
