// How the H.264 profile encodes one task so that ordinary phones play the file: the
// H.264 profile and level, the keyframe spacing and the rate control, decided from the
// picture the task's input settles (its size after the box, its rate after "Auto").
#pragma once

#include <cstdint>
#include <string>

#include "converter/option_records.h"

namespace velmora::core {

struct H264Settings {
  const char* Profile = "main";  // "main" up to 720p, "high" above
  int Level = 31;                // as the stream writes it: 31 for 3.1
  int KeyframeInterval = 1;      // pictures from one keyframe to the next
  int Crf = -1;                  // quality factor when no average rate is asked, else -1
  int32_t MaxRateBps = 0;        // with Crf: the level's peak rate and buffer, else 0
  int32_t BufferBits = 0;
};

// For a picture of width x height at framesPerSecond (0: unknown, taken as 25) and an
// asked average rate (-1: none, quality-based): the lowest level whose limits hold the
// picture's macroblocks, their rate per second and the peak rate.
H264Settings ChooseH264Settings(int width, int height, double framesPerSecond, int32_t averageBps);

// The profile's options for one task, name=value lines: 8-bit 4:2:0, the index at the
// front of the file, the settings above, and sound of at most two channels at 44.1 or
// 48 kHz (48 kHz unless the input already has one of them).
std::string PhoneH264Options(const TResolvedOutput& output);

}  // namespace velmora::core
