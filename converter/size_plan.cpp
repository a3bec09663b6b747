#include "converter/size_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora {
namespace {

double FpsOf(const SizePlanFacts& f) { return f.Fps > 0 ? f.Fps : 25.0; }

int64_t BytesOf(double bitsPerSecond, double seconds) {
  return static_cast<int64_t>(std::ceil(bitsPerSecond * seconds / 8));
}

// The bytes the streams may fill: the target share of the limit less the container.
double StreamBytes(const SizePlanFacts& f) {
  return static_cast<double>(f.Limit) * kTargetShare - static_cast<double>(ContainerOverhead(f));
}

}  // namespace

int64_t ContainerOverhead(const SizePlanFacts& f) {
  // MP4 and 3GP index every sample: about 12 bytes a picture (size, time, order) and
  // 4 a sound frame (AAC and AMR-NB give about 50 a second), plus the headers.
  const double perSecond = (f.Video ? FpsOf(f) * 12 : 0) + (f.Audio ? 50 * 4 : 0);
  return 8192 + static_cast<int64_t>(std::ceil(perSecond * std::max(f.Seconds, 0.0)));
}

int64_t PredictedBytes(const SizePlanFacts& f, int64_t videoBps, int64_t audioBps) {
  const double bps = (f.Video ? static_cast<double>(videoBps) : 0) + (f.Audio ? static_cast<double>(audioBps) : 0);
  return BytesOf(bps, f.Seconds) + ContainerOverhead(f);
}

int64_t PlannedVideoRate(const SizePlanFacts& f) {
  if (f.Seconds <= 0) return 0;
  const double bits = StreamBytes(f) * 8 - (f.Audio ? static_cast<double>(f.AudioBps) * f.Seconds : 0);
  return static_cast<int64_t>(std::floor(bits / f.Seconds));
}

int64_t PlannedAudioRate(const SizePlanFacts& f) {
  if (f.Seconds <= 0) return 0;
  return static_cast<int64_t>(std::floor(StreamBytes(f) * 8 / f.Seconds));
}

int64_t VideoRateFloor(const SizePlanFacts& f) {
  // Bits a pixel a picture below which motion turns to blocks: H.264 at 240p and 30
  // pictures a second gets about 60 kbit/s; MPEG-4 Part 2 and H.263 need twice that.
  const double bitsPerPixel = f.H264 ? 0.02 : 0.04;
  const double pixelRate = static_cast<double>(std::max(f.Width, 16)) * std::max(f.Height, 16) * FpsOf(f);
  return std::max<int64_t>(16000, static_cast<int64_t>(std::ceil(bitsPerPixel * pixelRate)));
}

int64_t NeededLimit(const SizePlanFacts& f, int64_t videoBps, int64_t audioBps) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(PredictedBytes(f, videoBps, audioBps)) / kTargetShare));
}

int64_t CorrectedRate(int64_t rate, int64_t measured, int64_t streamBytes, int64_t limit) {
  const double target = static_cast<double>(limit) * kTargetShare;
  const double wanted = static_cast<double>(streamBytes) + (target - static_cast<double>(measured));
  if (streamBytes <= 0 || wanted <= 0) return 0;
  return static_cast<int64_t>(std::floor(static_cast<double>(rate) * wanted / static_cast<double>(streamBytes)));
}

std::string SizeLimitText(int64_t bytes) {
  struct Unit {
    double Size;
    const char* Name;
  };
  static constexpr Unit kUnits[] = {{1e9, "GB"}, {1e6, "MB"}, {1e3, "KB"}};
  for (const Unit& u : kUnits)
    if (static_cast<double>(bytes) >= u.Size || u.Size == 1e3) {
      const double value = static_cast<double>(bytes) / u.Size;
      // Whole units from 10 on, tenths below; always rounded up.
      const double step = value >= 10 ? 1 : 0.1;
      const double up = std::ceil(value / step - 1e-9) * step;
      char text[32];
      std::snprintf(text, sizeof text, step == 1 || std::fmod(up + 1e-9, 1.0) < 1e-6 ? "%.0f %s" : "%.1f %s", up,
                    u.Name);
      return text;
    }
  return "";
}

}  // namespace velmora
