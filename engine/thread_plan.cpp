// How many threads a run uses and where: its loop goes in stages when the task has more
// than one core, and a codec gets threads of its own only where they were measured to pay.
#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include "engine/custom_ffmpeg.h"
#include "engine/run_state.h"

namespace velmora {
namespace {

// The smallest decoded picture (pixels) whose decoder gains from threads of its own.
// Measured on 2 cores, 10 s clips to 176x144 MPEG-4 and AAC (wall and CPU time against
// one thread, the decoder on 1 / 3 threads beside the stages):
//   MPEG-4  640x480 0.71/0.67 (CPU 1.04/1.01), 720p 0.63/0.69 (1.07/1.18),
//           1080p 0.64/0.63 (1.01/1.08): no gain up to 1080p, beyond it unmeasured;
//   H.264   960x540 0.66/0.64, 720p 0.74/0.62 (1.03/1.04), 1080p 0.80/0.58 (0.98/1.00);
//   HEVC    960x540 0.64/0.76 (0.99/1.20), 720p 0.85/0.72, 1080p 0.82/0.69;
//   MPEG-2  720p 0.61/0.55, 1080p 0.73/0.65.
struct DecoderThreadLine {
  AVCodecID Codec;
  int64_t Pixels;
};
constexpr DecoderThreadLine kDecoderThreadLines[] = {
    {AV_CODEC_ID_MPEG4, 1920 * 1080 + 1},
    {AV_CODEC_ID_H264, 1280 * 720},
    {AV_CODEC_ID_HEVC, 1280 * 720},
    {AV_CODEC_ID_MPEG2VIDEO, 1280 * 720},
};
constexpr int64_t kOtherDecoderLine = 1280 * 720;

int64_t DecoderThreadLineFor(AVCodecID codec) {
  for (const DecoderThreadLine& line : kDecoderThreadLines)
    if (line.Codec == codec) return line.Pixels;
  return kOtherDecoderLine;
}

}  // namespace

int TCustomFFmpeg::TaskCores() const {
  if (Settings.ThreadCount > 0) return Settings.ThreadCount;
  if (AutoThreadCount > 0) return AutoThreadCount;
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool TCustomFFmpeg::StagesFit() const {
  const EngineSettings& s = Settings;
  if (TaskCores() < 2 || s.InputFileCount != 1 || s.LimitFileSize != 0 || s.UsingVFilters) return false;
  // These limits are judged on what was written or counted after each packet: a stage
  // reading ahead could not know where the loop ends.
  for (int32_t most : s.MaxFrames)
    if (most != INT32_MAX) return false;
  for (const auto& ost : Run->OutputStreams)
    if (ost->SyncInput != Run->InputStreams[ost->SourceIndex].get()) return false;
  return true;
}

int TCustomFFmpeg::DecoderThreads(const InputStream& ist) const {
  if (Settings.ThreadCount > 0) return Settings.ThreadCount;
  const int cores = TaskCores();
  const AVCodecContext* dec = ist.Decoder;
  if (cores < 2 || dec->codec_type != AVMEDIA_TYPE_VIDEO) return 1;
  const int64_t pixels = int64_t{AV_CEIL_RSHIFT(dec->width, dec->lowres)} * AV_CEIL_RSHIFT(dec->height, dec->lowres);
  if (pixels < DecoderThreadLineFor(dec->codec_id)) return 1;
  // One thread more than the cores keeps them busy while frame threads wait for each
  // other's reference pictures (1080p H.264 in stages: 0.61 of one thread's wall time
  // with 2, 0.58 with 3).
  return cores + 1;
}

int TCustomFFmpeg::EncoderThreads(const OutputStream& ost) const {
  if (Settings.ThreadCount > 0) return Settings.ThreadCount;
  // Only libx264 spreads its work well; at phone sizes other encoders' slices gain nothing,
  // and one slice keeps the bitstream phones have always been given.
  if (!ost.Codec || std::strcmp(ost.Codec->name, "libx264") != 0) return 1;
  // x264's own count for that many cores: its frame threads wait on each other's reference
  // rows, so one and a half a core keep the cores busy (1 core: 1 thread).
  return TaskCores() * 3 / 2;
}

}  // namespace velmora
