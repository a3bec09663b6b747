// The deinterlacer of the video pre-processing, on its own for testing.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

namespace velmora {

// Rebuilds the odd lines of src from their neighbours into dst (same format and size,
// planar 8-bit only): one picture out per picture in, no delay. False for other formats.
bool DeinterlacePicture(AVFrame* dst, const AVFrame* src);

}  // namespace velmora
