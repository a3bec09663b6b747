/*
 * Sets up and tears down the engine and holds its simple setters, along with the process-wide
 * codec lock. ResetSettings calls ResetOptions, which calls ReleaseAll before it replaces Settings
 * with defaults and allocates fresh holder contexts, so the holders exist only once the media
 * libraries are loaded. Every release path first checks MediaLibrariesLoaded. The destructor drops
 * the holders' pointers without freeing them when the libraries are gone. Log sends each line to
 * the first of three places that applies: a stage's held output, the decoding stage's pipeline, or
 * LogCallback.
 */
#include "engine/custom_ffmpeg.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/codec_lock.h"
#include "engine/run_state.h"
#include "engine/stage_pipeline.h"
#include "medialib/binding_unit.h"
#include "medialib/functions.h"
#include "medialib/loader.h"

namespace velmora {

// A function-local static is initialized once, thread-safely, on first call, so every caller
// shares one lock with no dependence on initialization order across files. Because it is
// recursive, a thread already holding it can lock it again.
std::recursive_mutex& CodecLock() {
  static std::recursive_mutex lock;
  return lock;
}

TCustomFFmpeg::TCustomFFmpeg() {
  // The holders stay empty until ResetSettings: they need the libraries loaded.
}

TCustomFFmpeg::~TCustomFFmpeg() {
  if (medialib::MediaLibrariesLoaded()) {
    ReleaseAll();
    return;
  }
  // The libraries are gone, so their free functions are too: let go of the pointers
  // rather than call into unmapped code.
  for (auto& holder : Settings.CodecOptions) (void)holder.release();
  (void)Settings.FormatOptions.release();
  (void)Settings.ScalerOptions.release();
  for (auto* chain : {&Settings.PendingVideoBsf, &Settings.PendingAudioBsf,
                      &Settings.PendingSubtitleBsf})
    for (auto& bsf : *chain) (void)bsf.release();
  for (auto& file : Settings.BitstreamFilters)
    for (auto& chain : file)
      for (auto& bsf : chain) (void)bsf.release();
}

// If ResetOptions throws "Out of memory", the run flags below keep their previous values.
void TCustomFFmpeg::ResetSettings() {
  if (!medialib::MediaLibrariesLoaded()) return;
  ResetOptions();
  Running = false;
  StopRequested = false;
  Finished = false;
  Terminated = false;
  ExceptionRaised = false;
}

void TCustomFFmpeg::ResetOptions() {
  if (!medialib::MediaLibrariesLoaded()) return;
  ReleaseAll();
  Settings = EngineSettings{};

  // CodecOptions slots follow this table: 0 video, 1 audio, 2 data, 3 subtitle, 4 attachment.
  static constexpr AVMediaType kTypes[5] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO,
                                            AVMEDIA_TYPE_DATA, AVMEDIA_TYPE_SUBTITLE,
                                            AVMEDIA_TYPE_ATTACHMENT};
  for (int i = 0; i < 5; ++i) {
    // A context allocated without a codec serves as an option holder. If allocation fails partway,
    // the slots already filled stay in Settings until the next ReleaseAll.
    Settings.CodecOptions[i].reset(lav::avcodec_alloc_context3(nullptr));
    if (!Settings.CodecOptions[i]) throw FFMpegException("Out of memory");
    Settings.CodecOptions[i]->codec_type = kTypes[i];
  }
  Settings.FormatOptions.reset(lav::avformat_alloc_context());
  // This 16x16 same-format scaler only carries scaler options and SwsFlags, so its sizes do not
  // matter.
  Settings.ScalerOptions.reset(lav::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16,
                                                   AV_PIX_FMT_YUV420P, Settings.SwsFlags,
                                                   nullptr, nullptr, nullptr));
  if (!Settings.FormatOptions || !Settings.ScalerOptions) throw FFMpegException("Out of memory");
}

void TCustomFFmpeg::ReleaseAll() {
  if (!medialib::MediaLibrariesLoaded()) return;
  // The run state and any codecs a failed run left open are released before the inputs' format
  // contexts are closed below.
  ReleaseRunState();
  CloseOpenEncoders();
  CloseOpenDecoders();
  EngineSettings& s = Settings;
  for (auto& holder : s.CodecOptions) holder.reset();
  s.FormatOptions.reset();
  s.ScalerOptions.reset();

  // Only the first OutputFileCount and InputFileCount entries are live. Zeroing the counts makes a
  // second call skip the files, and avformat_close_input also nulls Context.
  for (int i = 0; i < s.OutputFileCount; ++i) ReleaseOutputFile(s.OutputFiles[i]);
  s.OutputFileCount = 0;
  for (int i = 0; i < s.InputFileCount; ++i) {
    s.InputFiles[i].Decoders.clear();
    lav::avformat_close_input(&s.InputFiles[i].Context);
    s.InputFiles[i].Source.reset();
  }
  s.InputFileCount = 0;

  s.IntraMatrix.reset();
  s.InterMatrix.reset();
  s.VStatsFile.reset();
  s.VStatsFileName.clear();
  s.OptNames.clear();
  s.PrivateCodecOptions.clear();
  s.PrivateFormatOptions.clear();
  s.VideoCodecName.clear();
  s.AudioCodecName.clear();
  s.SubtitleCodecName.clear();
  s.VideoStandard.clear();
  s.VideoRcOverride.clear();
  s.AudioLanguage.clear();
  s.SubtitleLanguage.clear();
  s.PendingVideoBsf.clear();
  s.PendingAudioBsf.clear();
  s.PendingSubtitleBsf.clear();
  for (auto& file : s.BitstreamFilters)
    for (auto& chain : file) chain.clear();
  // The hook modules and the per-picture hook state return to their defaults, so the next task
  // starts at frame 0 with haContinue.
  medialib::ReleaseFrameHooks(FrameHookList);
  HookFrameNumber = 0;
  HookAction = haContinue;
}

void TCustomFFmpeg::Log(int level, const std::string& text) {
  // A stage that works ahead of the writer holds its lines back until its turn.
  if (HeldOutput* held = ThreadHeldOutput()) return (void)held->Lines.emplace_back(level, text);
  if (StagePipeline* stage = ThreadDecodingStage()) {
    StageEvent line;
    line.What = StageEvent::LogLine;
    line.Level = level;
    line.Text = text;
    return stage->Push(std::move(line));
  }
  if (LogCallback) LogCallback(*this, level, text);
}

// Ranges are ordered by end only; std::sort is not stable, so ties land in no fixed order. For
// example, {(5,20),(0,10)} becomes {(0,10),(5,20)}. The index restarts at 0 so the walk begins
// again.
void TCustomFFmpeg::SetHookRanges(std::vector<std::pair<int64_t, int64_t>> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  HookRanges = std::move(ranges);
  HookRangeIndex = 0;
}

// Widening to 64 bits before scaling avoids int32 overflow: 90000 ms gives 90,000,000 µs.
// TotalOutputDuration stays in milliseconds. A non-positive value leaves the previous limit in
// place.
void TCustomFFmpeg::SetRecordingTimeMs(int32_t ms) {
  if (ms <= 0) return;
  Settings.RecordingTime = static_cast<int64_t>(ms) * 1000;
  Settings.TotalOutputDuration = ms;
}

// These setters ignore out-of-range input and keep the current setting, as the text setters below
// do for an empty string.
void TCustomFFmpeg::SetAudioVolume(int32_t volume) {
  if (volume >= 0) Settings.AudioVolume = volume;
}
void TCustomFFmpeg::SetMuxMaxDelay(float seconds) {
  if (seconds > 0.0f) Settings.MuxMaxDelay = seconds;
}
void TCustomFFmpeg::SetMuxPreload(float seconds) {
  if (seconds > 0.0f) Settings.MuxPreload = seconds;
}
void TCustomFFmpeg::SetYear(int32_t year) {
  if (year > 0) Settings.Year = year;
}
void TCustomFFmpeg::SetTrack(int32_t track) {
  if (track > 0) Settings.Track = track;
}
void TCustomFFmpeg::SetStartTime(int64_t us) {
  if (us > 0) Settings.StartTime = us;
}
void TCustomFFmpeg::SetProgramId(int32_t id) {
  if (id >= 0) Settings.ProgramId = id;
}
void TCustomFFmpeg::SetTitle(const std::string& text) {
  if (!text.empty()) Settings.Title = text;
}
void TCustomFFmpeg::SetAuthor(const std::string& text) {
  if (!text.empty()) Settings.Author = text;
}
void TCustomFFmpeg::SetCopyright(const std::string& text) {
  if (!text.empty()) Settings.Copyright = text;
}
void TCustomFFmpeg::SetComment(const std::string& text) {
  if (!text.empty()) Settings.Comment = text;
}
void TCustomFFmpeg::SetGenre(const std::string& text) {
  if (!text.empty()) Settings.Genre = text;
}
void TCustomFFmpeg::SetAlbum(const std::string& text) {
  if (!text.empty()) Settings.Album = text;
}

}  // namespace velmora
