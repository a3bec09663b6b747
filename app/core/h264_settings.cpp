#include "app/core/h264_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velmora::core {
namespace {

// The H.264 levels' limits (Main profile figures; High may go 25% above them, so they
// hold for both): macroblocks a second, macroblocks a picture, peak rate and buffer in
// kbit/s and kbit.
struct LevelLimits {
  int Level;
  int64_t MacroblocksPerSecond;
  int MacroblocksPerPicture;
  int32_t MaxRateKbps;
  int32_t BufferKbit;
};

constexpr LevelLimits kLevels[] = {
    {10, 1485, 99, 64, 175},           {11, 3000, 396, 192, 500},          {12, 6000, 396, 384, 1000},
    {13, 11880, 396, 768, 2000},       {20, 11880, 396, 2000, 2000},       {21, 19800, 792, 4000, 4000},
    {22, 20250, 1620, 4000, 4000},     {30, 40500, 1620, 10000, 10000},    {31, 108000, 3600, 14000, 14000},
    {32, 216000, 5120, 20000, 20000},  {40, 245760, 8192, 20000, 25000},   {41, 245760, 8192, 50000, 62500},
    {42, 522240, 8704, 50000, 62500},  {50, 589824, 22080, 135000, 135000}, {51, 983040, 36864, 240000, 240000},
    {52, 2073600, 36864, 240000, 240000},
};

// 720p: beyond this many macroblocks a picture the High profile's tools pay off, and
// every phone that plays such sizes decodes it.
constexpr int kMainProfileMacroblocks = 80 * 45;
// x264's own default: simple pictures stay small, busy ones stay watchable.
constexpr int kQualityFactor = 23;
// Players seek to keyframes and recover from damage at them.
constexpr double kMaxKeyframeSeconds = 5.0;

bool Holds(const LevelLimits& l, int mbWidth, int mbHeight, double framesPerSecond, int32_t averageBps) {
  const int64_t perPicture = int64_t{mbWidth} * mbHeight;
  // Neither side may be longer than a square picture of eight times the level's size.
  const double longestSide = std::sqrt(8.0 * l.MacroblocksPerPicture);
  return perPicture <= l.MacroblocksPerPicture && mbWidth <= longestSide && mbHeight <= longestSide &&
         perPicture * framesPerSecond <= l.MacroblocksPerSecond * (1 + 1e-6) &&
         int64_t{averageBps} <= int64_t{l.MaxRateKbps} * 1000;
}

}  // namespace

H264Settings ChooseH264Settings(int width, int height, double framesPerSecond, int32_t averageBps) {
  // The engine encodes a picture of unknown rate at 25 a second.
  const double fps = framesPerSecond > 0 ? framesPerSecond : 25.0;
  const int mbWidth = (std::max(width, 1) + 15) / 16, mbHeight = (std::max(height, 1) + 15) / 16;
  const LevelLimits* level = &kLevels[std::size(kLevels) - 1];
  for (const LevelLimits& l : kLevels)
    if (Holds(l, mbWidth, mbHeight, fps, averageBps)) {
      level = &l;
      break;
    }
  H264Settings s;
  s.Profile = mbWidth * mbHeight > kMainProfileMacroblocks ? "high" : "main";
  s.Level = level->Level;
  s.KeyframeInterval = std::max(1, static_cast<int>(std::floor(kMaxKeyframeSeconds * fps + 1e-6)));
  if (averageBps <= 0) {
    s.Crf = kQualityFactor;
    s.MaxRateBps = level->MaxRateKbps * 1000;
    s.BufferBits = level->BufferKbit * 1000;
  }
  return s;
}

std::string PhoneH264Options(const TResolvedOutput& output) {
  const H264Settings h =
      ChooseH264Settings(output.Width, output.Height, output.FrameRate, output.VideoBitrate);
  // A 10-bit or 4:2:2 input would otherwise give a High 10 or 4:2:2 stream no phone plays.
  std::string lines = "pix_fmt=yuv420p\nmovflags=+faststart\n";
  lines += std::string("profile=") + h.Profile + "\nlevel=" + std::to_string(h.Level) +
           "\ng=" + std::to_string(h.KeyframeInterval) + "\n";
  if (h.Crf >= 0)
    lines += "crf=" + std::to_string(h.Crf) + "\nmaxrate=" + std::to_string(h.MaxRateBps) +
             "\nbufsize=" + std::to_string(h.BufferBits) + "\n";
  if (output.Channels > 2) lines += "ac=2\n";
  if (output.SampleRate > 0 && output.SampleRate != 44100 && output.SampleRate != 48000) lines += "ar=48000\n";
  return lines;
}

}  // namespace velmora::core
