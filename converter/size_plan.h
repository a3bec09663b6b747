// The numbers of a size limit: how fast the video (or, without video, the sound) may
// be for the file to fit, below which rate a picture is not worth watching, and what
// to tell the user when nothing fits. No media here: the run in size_limited_run.cpp
// measures, these decide.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// What a limit is planned from, as the output has been set up.
struct SizePlanFacts {
  int64_t Limit = 0;     // bytes
  double Seconds = 0;    // the output's length
  bool Video = false, Audio = false;
  int Width = 0, Height = 0;  // the encoded picture
  double Fps = 0;             // pictures a second; 0: unknown (taken as 25)
  bool H264 = false;          // the older codecs need about twice its rate for a picture
  int64_t AudioBps = 0;       // the sound's rate as asked, bit/s
  bool AmrAudio = false;      // AMR-NB: eight fixed rates up to 12.2 kbit/s
};

// Two passes land within a few per cent of their rate: aiming here leaves that room
// under the limit and stays above the 90% the limit should be filled to.
constexpr double kTargetShare = 0.96;
// The share of the limit a binding limit must fill; below it the rate is raised.
constexpr double kLeastShare = 0.90;
// Runs at a corrected rate after the planned one, at most.
constexpr int kMaxSizeRetries = 2;

// The container's own bytes (headers and the index of every picture and sound frame).
int64_t ContainerOverhead(const SizePlanFacts& facts);
// Bytes a file of these rates takes.
int64_t PredictedBytes(const SizePlanFacts& facts, int64_t videoBps, int64_t audioBps);
// The video rate that fills kTargetShare of the limit beside the sound; 0 or less
// when the sound alone does not fit.
int64_t PlannedVideoRate(const SizePlanFacts& facts);
// The sound's rate that fills kTargetShare of the limit when there is no video.
int64_t PlannedAudioRate(const SizePlanFacts& facts);
// The least video rate for a watchable picture of this size and rate.
int64_t VideoRateFloor(const SizePlanFacts& facts);
// The least sound rate worth planning (AAC); AMR-NB has its own fixed rates.
constexpr int64_t kAudioRateFloor = 24000;
// The smallest limit that holds these rates at kTargetShare.
int64_t NeededLimit(const SizePlanFacts& facts, int64_t videoBps, int64_t audioBps);
// The rate for the next run after one at `rate` gave `measured` bytes: the part of the
// file the stream fills (`streamBytes` of it) scaled so the whole lands on the target.
int64_t CorrectedRate(int64_t rate, int64_t measured, int64_t streamBytes, int64_t limit);
// "14 MB", "830 KB", "1.2 GB": rounded up, so a "needs at least" is never too small.
std::string SizeLimitText(int64_t bytes);

}  // namespace velmora
