#include "converter/size_limited_run.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converter/ffmpeg_task.h"
#include "converter/size_plan.h"
#include "engine/two_pass_stats.h"
#include "medialib/functions.h"

namespace velmora {
namespace {

std::atomic<double> plannedRateScale{1.0};

// The folder of one task's two-pass statistics, removed with what the encoders wrote.
class PassFolder {
 public:
  PassFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-passes-XXXXXX";
    if (!mkdtemp(pattern.data()))
      throw FFMpegException("Could not create a folder for the two-pass statistics: " + std::string(std::strerror(errno)));
    path_ = pattern;
  }
  ~PassFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PassFolder(const PassFolder&) = delete;
  PassFolder& operator=(const PassFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// AMR-NB codes sound at these rates only.
constexpr int64_t kAmrRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};

// The input's length when the container says it; a guess from the bit rate (a live
// capture has no length) plans nothing.
int64_t KnownDurationUs(const TAVProbe& probe) {
  if (!probe.FormatContext || probe.FormatContext->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return -1;
  return probe.GetFormatInfo().Duration;
}

std::string RateText(int64_t bps) { return std::to_string((bps + 500) / 1000) + " kbit/s"; }

// How one run's video (or, without video, sound) is made.
struct RunKind {
  int Pass = 0;             // 0: as usual, 1 or 2: that pass of two
  int64_t Rate = 0;         // the planned average, bit/s; 0: the record's own
  bool KeepsQuality = false;  // a first pass whose file is kept when it fits
};

class LimitedRun {
 public:
  explicit LimitedRun(TFFmpeg& task);
  ~LimitedRun();
  void Run();

 private:
  void Configure(const TOutputOptions& out);
  TOutputOptions RecordFor(const TOutputOptions& sized, const RunKind& kind) const;
  // One run: true when its file got the output's name. Any other failure raises.
  bool RunOnce(const TOutputOptions& sized, const RunKind& kind, bool discard, bool lastChance);
  void RunVideo();
  void RunAudioOnly();
  // Pass 2 at rate, corrected while the file misses the limit; first pass before it
  // unless the statistics of this size are there. False when the pictures need more
  // than the limit leaves them (leastRate_).
  bool RunTwoPasses(const TOutputOptions& sized, int64_t rate, bool statsReady);
  // The least rate the first pass's statistics allow a second pass; 0: no such bound.
  int64_t StatsLeastRate() const;
  [[noreturn]] void CannotFit(int64_t needed) const;
  // A sound rate the encoder has (AMR-NB's modes) at or below rate; raises when even
  // the least one is too fast for the limit.
  int64_t AllowedAudioRate(int64_t rate) const;
  double PlannedSeconds() const;
  void Note(const std::string& text) { task_.Log(1, text); }

  TFFmpeg& task_;
  const TOutputOptions base_;
  const int64_t limit_;
  const int64_t inputDurationUs_;
  const int verbose_;
  const TCustomFFmpeg::ProgressCallbackFn progress_;
  const decltype(TCustomFFmpeg::VerifyOutputCallback) verify_;
  PassFolder passes_;
  SizePlanFacts facts_;        // of the run set up last
  int64_t measured_ = -1;      // bytes of the last run's finished file
  bool refusedForSize_ = false;
  bool committed_ = false;     // a run's file got the output's name
  int64_t leastRate_ = 0;      // what the last first pass's pictures need at least
  int runsDone_ = 0, runsPlanned_ = 1;
  double reported_ = 0;        // share of the whole task reported so far
};

LimitedRun::LimitedRun(TFFmpeg& task)
    : task_(task),
      base_(task.OutputOptions),
      limit_(task.OutputOptions.MaxFileSize),
      inputDurationUs_(KnownDurationUs(task.Probe)),
      verbose_(task.Settings.Verbose),
      progress_(task.ProgressCallback),
      verify_(task.VerifyOutputCallback) {
  // Progress of the whole task, not of each run: never back, whole only at the end.
  if (progress_)
    task_.ProgressCallback = [this](TCustomFFmpeg& sender, int32_t frame, int32_t fps, int32_t durationMs, float q,
                                    float bitRate, int64_t size, int32_t totalMs) {
      if (totalMs > 0) {
        const double run = std::clamp(static_cast<double>(durationMs) / totalMs, 0.0, 1.0);
        reported_ = std::max(reported_, std::min((runsDone_ + run) / runsPlanned_, 1.0));
        durationMs = static_cast<int32_t>(reported_ * totalMs);
      }
      progress_(sender, frame, fps, durationMs, q, bitRate, size, totalMs);
    };
  // The probe borrows the input, which every run opens anew.
  task_.Probe.Close();
}

LimitedRun::~LimitedRun() {
  task_.ProgressCallback = progress_;
  task_.VerifyOutputCallback = verify_;
}

double LimitedRun::PlannedSeconds() const {
  const EngineSettings& s = task_.Settings;
  double seconds = -1;
  if (inputDurationUs_ > 0)
    seconds = static_cast<double>(inputDurationUs_) / 1e6;
  if (seconds > 0 && task_.InputOptions.StartOffset > 0) seconds -= task_.InputOptions.StartOffset / 1000.0;
  if (s.RecordingTime != INT64_MAX && s.RecordingTime > 0) {
    const double cut = static_cast<double>(s.RecordingTime) / 1e6;
    seconds = seconds > 0 ? std::min(seconds, cut) : cut;
  }
  return seconds;
}

void LimitedRun::Configure(const TOutputOptions& out) {
  task_.ResetOptions();
  EngineSettings& s = task_.Settings;
  s.Verbose = verbose_;
  ApplyInputOptions(task_, task_.InputOptions);
  if (!task_.OpenInputFile(task_.InputOptions.FileName)) throw FFMpegException(task_.LastError);
  ApplyOutputOptions(task_, out);
  // What the run will make, read before creating the output takes the pending settings.
  const TResolvedOutput resolved = ResolvedOutputOf(task_);
  SizePlanFacts f;
  f.Limit = limit_;
  f.Width = resolved.Width;
  f.Height = resolved.Height;
  f.Fps = resolved.FrameRate;
  f.H264 = s.VideoCodecName == "libx264";
  const AVCodecContext* audio = s.CodecOptions[kAudio].get();
  f.AudioBps = s.OptionGiven("ab") && audio->bit_rate > 0 ? audio->bit_rate : 128000;
  f.AmrAudio = s.AudioCodecName.empty() || s.AudioCodecName.find("amr") != std::string::npos;
  if (f.AmrAudio)
    f.AudioBps = std::min<int64_t>(f.AudioBps, kAmrRates[std::size(kAmrRates) - 1]);
  if (!task_.OpenOutputFile(task_.OutputOptions.FileName)) throw FFMpegException(task_.LastError);
  const AVFormatContext* oc = s.OutputFiles[s.OutputFileCount - 1].Context;
  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    const AVCodecParameters* par = oc->streams[i]->codecpar;
    f.Video |= par->codec_type == AVMEDIA_TYPE_VIDEO;
    f.Audio |= par->codec_type == AVMEDIA_TYPE_AUDIO;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (f.Width <= 0 || f.Height <= 0)) {
      f.Width = par->width;
      f.Height = par->height;
    }
  }
  // The input's own size ("Source"): the picture is not scaled.
  if (f.Video && (f.Width <= 0 || f.Height <= 0))
    for (unsigned i = 0; i < s.InputFiles[0].Context->nb_streams; ++i)
      if (const AVCodecParameters* par = s.InputFiles[0].Context->streams[i]->codecpar;
          par->codec_type == AVMEDIA_TYPE_VIDEO) {
        f.Width = par->width;
        f.Height = par->height;
        break;
      }
  f.Seconds = PlannedSeconds();
  facts_ = f;
}

TOutputOptions LimitedRun::RecordFor(const TOutputOptions& sized, const RunKind& kind) const {
  TOutputOptions out = sized;
  std::string lines;
  if (kind.Pass > 0) {
    lines += "pass=" + std::to_string(kind.Pass) + "\npasslogfile=" + passes_.Path() + "/stats\n";
    if (out.VideoCodec == "libx264") {
      lines += "stats=" + passes_.Path() + "/x264.log\n";
      if (kind.KeepsQuality) lines += "fastfirstpass=0\n";
    }
  }
  // The record's rates are applied after its extra options: they win over the user's.
  if (kind.Rate > 0 && facts_.Video) {
    out.VideoBitrate = static_cast<int32_t>(std::min<int64_t>(kind.Rate, INT32_MAX / 2));
    out.VideoMaxRate = out.VideoBufSize = 2 * out.VideoBitrate;
  } else if (kind.Rate > 0) {
    out.AudioBitrate = static_cast<int32_t>(std::min<int64_t>(kind.Rate, INT32_MAX));
  }
  // Last, so these win over the user's lines of the same names.
  if (!lines.empty()) out.ExtraOptions += (out.ExtraOptions.empty() ? "" : "\n") + lines;
  return out;
}

bool LimitedRun::RunOnce(const TOutputOptions& sized, const RunKind& kind, bool discard, bool lastChance) {
  Configure(RecordFor(sized, kind));
  task_.Settings.DiscardOutputs = discard;
  measured_ = -1;
  refusedForSize_ = false;
  // A file over the limit never gets the name; one that fills too little of it is run
  // again at a higher rate while there is a chance left.
  const bool planned = kind.Rate > 0;
  task_.VerifyOutputCallback = [this, planned, lastChance](TCustomFFmpeg& sender, int index,
                                                            const std::string& path) -> std::string {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    measured_ = st.st_size;
    const bool over = measured_ > limit_;
    const bool underfilled = planned && !lastChance && measured_ < kLeastShare * static_cast<double>(limit_);
    if (over || underfilled) {
      refusedForSize_ = true;
      return "it is " + SizeLimitText(measured_) + (over ? ", over the limit" : ", under 90% of the limit");
    }
    return verify_ ? verify_(sender, index, path) : "";
  };
  try {
    task_.Transcode();
  } catch (const std::exception&) {
    if (!refusedForSize_) throw;
  }
  ++runsDone_;
  committed_ = !discard && task_.Finished && !refusedForSize_;
  return committed_;
}

[[noreturn]] void LimitedRun::CannotFit(int64_t needed) const {
  throw FFMpegException("The file cannot fit under " + SizeLimitText(limit_) + ": it needs at least " +
                        SizeLimitText(needed));
}

int64_t LimitedRun::StatsLeastRate() const {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(passes_.Path(), error)) {
    if (entry.path().filename().string().rfind("stats-", 0) != 0) continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const int64_t least = LeastSecondPassRate(text, facts_.Fps > 0 ? facts_.Fps : 25.0); least > 0) return least;
  }
  return 0;
}

bool LimitedRun::RunTwoPasses(const TOutputOptions& sized, int64_t rate, bool statsReady) {
  runsPlanned_ = runsDone_ + (statsReady ? 1 : 2);
  if (!statsReady) {
    Note("Size limit " + SizeLimitText(limit_) + ": first of two passes at " + RateText(rate));
    TOutputOptions silent = sized;
    silent.AudioOff = true;  // the first pass only measures the pictures
    const SizePlanFacts planned = facts_;  // of the file, with its sound
    RunOnce(silent, {1, rate, false}, true, false);
    facts_ = planned;
    if (task_.StopRequested) return true;
  }
  leastRate_ = facts_.Video ? StatsLeastRate() : 0;
  const int64_t otherBytes = PredictedBytes(facts_, 0, facts_.AudioBps);
  rate = std::max<int64_t>(1000, static_cast<int64_t>(static_cast<double>(rate) * plannedRateScale.load()));
  for (int retry = 0;; ++retry) {
    const bool last = retry == kMaxSizeRetries;
    Note("Size limit " + SizeLimitText(limit_) + ": " + (facts_.Video ? "video" : "sound") + " at " +
         RateText(rate) + (facts_.Video ? " (second pass)" : "") +
         (retry ? ", retry " + std::to_string(retry) + " of " + std::to_string(kMaxSizeRetries) : ""));
    if (rate < leastRate_) return false;
    if (RunOnce(sized, {facts_.Video ? 2 : 0, rate, false}, false, last)) {
      Note("Size limit " + SizeLimitText(limit_) + ": the file is " + SizeLimitText(measured_));
      return true;
    }
    if (task_.StopRequested) return true;
    if (last || measured_ < 0)
      throw FFMpegException("The file could not be brought under " + SizeLimitText(limit_) + " (it was " +
                            SizeLimitText(measured_) + " after " + std::to_string(kMaxSizeRetries + 1) + " runs)");
    const int64_t streamBytes = facts_.Video ? measured_ - otherBytes : measured_ - ContainerOverhead(facts_);
    rate = CorrectedRate(rate, measured_, streamBytes, limit_);
    if (!facts_.Video)
      rate = AllowedAudioRate(rate);
    else if (rate < 1000)
      CannotFit(NeededLimit(facts_, VideoRateFloor(facts_), facts_.AudioBps));
    ++runsPlanned_;
  }
}

void LimitedRun::RunVideo() {
  const int64_t asked = task_.AskedVideoBitRate();
  bool statsReady = false;
  // Quality-based H.264 shows its size only by being made; a file that fits is kept,
  // and its first-pass statistics serve a second pass when it does not.
  if (asked <= 0 || PredictedBytes(facts_, asked, facts_.AudioBps) <= kTargetShare * static_cast<double>(limit_)) {
    Note("Size limit " + SizeLimitText(limit_) + ": converting as usual first");
    if (RunOnce(base_, {1, 0, true}, false, true) || task_.StopRequested) return;
    Note("Size limit " + SizeLimitText(limit_) + ": the file was " + SizeLimitText(measured_) +
         ", converting again in two passes");
    statsReady = true;
  }
  std::vector<std::string> sizes{base_.FrameSizeText};
  sizes.insert(sizes.end(), base_.SmallerSizes.begin(), base_.SmallerSizes.end());
  int64_t area = INT64_MAX;
  for (size_t i = 0; i < sizes.size(); ++i) {
    TOutputOptions sized = base_;
    sized.FrameSizeText = sizes[i];
    if (i > 0) Configure(sized);
    if (int64_t{facts_.Width} * facts_.Height >= area) continue;  // the box does not make it smaller
    area = int64_t{facts_.Width} * facts_.Height;
    const int64_t rate = PlannedVideoRate(facts_), floor = VideoRateFloor(facts_);
    if (rate >= floor && RunTwoPasses(sized, rate, statsReady && i == 0)) return;
    if (rate >= floor) {
      Note("Size limit " + SizeLimitText(limit_) + ": the pictures at " + std::to_string(facts_.Width) + "x" +
           std::to_string(facts_.Height) + " need at least " + RateText(leastRate_) +
           (i + 1 < sizes.size() ? ": trying a smaller size" : ""));
      continue;
    }
    Note("Size limit " + SizeLimitText(limit_) + ": " + std::to_string(facts_.Width) + "x" +
         std::to_string(facts_.Height) + " would get " + RateText(std::max<int64_t>(rate, 0)) + ", below " +
         RateText(floor) + (i + 1 < sizes.size() ? ": trying a smaller size" : ""));
  }
  CannotFit(NeededLimit(facts_, std::max(VideoRateFloor(facts_), leastRate_), facts_.AudioBps));
}

int64_t LimitedRun::AllowedAudioRate(int64_t rate) const {
  if (!facts_.AmrAudio) {
    if (rate < kAudioRateFloor) CannotFit(NeededLimit(facts_, 0, kAudioRateFloor));
    return rate;
  }
  int64_t mode = 0;
  for (int64_t r : kAmrRates)
    if (r <= rate) mode = r;
  if (mode == 0) CannotFit(NeededLimit(facts_, 0, kAmrRates[0]));
  return mode;
}

void LimitedRun::RunAudioOnly() {
  if (PredictedBytes(facts_, 0, facts_.AudioBps) <= kTargetShare * static_cast<double>(limit_)) {
    if (RunOnce(base_, {}, false, true) || task_.StopRequested) return;
  }
  (void)RunTwoPasses(base_, AllowedAudioRate(std::min(PlannedAudioRate(facts_), facts_.AudioBps)), true);
}

void LimitedRun::Run() {
  Configure(base_);
  if (facts_.Seconds <= 0)
    throw FFMpegException("The size of the output cannot be planned: duration unknown (give the length to convert, "
                          "option t)");
  if (facts_.Video)
    RunVideo();
  else
    RunAudioOnly();
  // A stop between runs leaves no file: the task did not finish.
  task_.Finished = committed_;
}

}  // namespace

void TranscodeWithinLimit(TFFmpeg& task) {
  LimitedRun run(task);
  run.Run();
}

void SetPlannedRateScaleForTesting(double scale) { plannedRateScale = scale; }

}  // namespace velmora
