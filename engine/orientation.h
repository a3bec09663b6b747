// How a stream's pictures are turned for display, and how a picture is shaped to fit
// an output size. A display matrix is rounded to one of the eight quarter turns and
// mirrorings; anything else is shown as stored.
#pragma once

#include <cstdint>

#include "engine/fit_mode.h"
#include "medialib/ffmpeg_headers.h"

namespace velmora {

struct Orientation {
  // A stored pixel (x, y) is shown at (a*x + c*y, b*x + d*y), moved back into the picture.
  int a = 1, b = 0, c = 0, d = 1;
  bool Identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  bool SwapsAxes() const { return a == 0; }
};

Orientation OrientationFromMatrix(const int32_t matrix[9]);
// The stream's display matrix (side data), or upright when it has none.
Orientation StreamOrientation(const AVStream* stream);

// The size of a picture of width x height once turned.
void TurnedSize(const Orientation& o, int width, int height, int& turnedWidth, int& turnedHeight);

// Writes src turned into dst, which has src's format and the turned size. False for
// formats the copy cannot handle (hardware, palette, bit-packed, and a quarter turn
// of chroma subsampled differently across and down).
bool OrientPicture(AVFrame* dst, const AVFrame* src, const Orientation& o);

// The shape of a stream's stored pixels: its container's, else its codec's, else square.
AVRational StreamSampleAspect(const AVStream* stream);

// Bands that fit a source picture (its size and sample aspect as shown, after any
// turn) into an output of width x height with square pixels. Pad bands are output
// pixels around the scaled picture; crop bands are source pixels. Every band is
// even and opposite bands are equal.
struct FitBands {
  int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
};
FitBands ComputeFit(FitMode mode, int sourceWidth, int sourceHeight, AVRational sourceAspect, int width, int height);

// The size of a source picture (its size and sample aspect as shown, after any turn)
// put inside a box of boxWidth x boxHeight turned to the picture's way round (a box of
// 1280x720 holds a tall picture in 720x1280): the shape kept with square pixels, never
// larger than the source is shown, even sides of at least 2.
void FitInside(int sourceWidth, int sourceHeight, AVRational sourceAspect, int boxWidth, int boxHeight, int& width,
               int& height);

}  // namespace velmora
