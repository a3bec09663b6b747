/*
 * Reads how a stream's display matrix turns or mirrors its picture, applies that to decoded
 * frames, and sizes the output around the picture's shown shape. StreamOrientation takes the
 * matrix from side data, and OrientationFromMatrix reduces it to entries of -1, 0 or 1, keeping
 * only quarter turns and flips. TurnedSize and OrientPicture apply the result to a size and to
 * each plane of a frame. StreamSampleAspect supplies the sample aspect that ComputeFit turns into
 * even pad or crop bands and FitInside turns into a scaled size inside a box.
 */
#include "engine/orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "medialib/functions.h"

namespace velmora {
namespace {

// A matrix entry of a quarter turn divided by its row's scale: -1, 0 or 1.
int Unit(double value, double scale) { return value > 0.5 * scale ? 1 : value < -0.5 * scale ? -1 : 0; }

// An even band total that leaves a multiple of four for both bands to be even and
// equal; the kept part is as near the ideal as that allows.
int EvenBands(int whole, double ideal) {
  // E.g. whole 1080, ideal 810: 270 / 4 rounds to 68, giving 272, under the cap of 1076, so each
  // band is 136 and 808 rows stay.
  int bands = 4 * static_cast<int>(std::lround((whole - ideal) / 4.0));
  return std::clamp(bands, 0, std::max(0, (whole - 2) / 4 * 4));
}

}  // namespace

// Only the 2x2 part is read; e.g. the 16.16 values 0, 65536, -65536, 0 give 0, 1, -1, 0, a quarter
// turn. A 45 degree turn, where all four entries round to 1 or -1, gives the default.
Orientation OrientationFromMatrix(const int32_t matrix[9]) {
  const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
  const double first = std::hypot(a, c), second = std::hypot(b, d);
  Orientation o;
  if (first == 0 || second == 0) return o;
  Orientation r{Unit(a, first), Unit(b, second), Unit(c, first), Unit(d, second)};
  const bool straight = r.a && r.d && !r.b && !r.c, quarter = r.b && r.c && !r.a && !r.d;
  return straight || quarter ? r : o;
}

Orientation StreamOrientation(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = stream ? lav::av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size) : nullptr;
  // A null stream or a missing or short matrix gives the default; the bytes are copied out instead
  // of read in place through an int32_t pointer.
  if (!data || size < 9 * sizeof(int32_t)) return {};
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof matrix);
  return OrientationFromMatrix(matrix);
}

void TurnedSize(const Orientation& o, int width, int height, int& turnedWidth, int& turnedHeight) {
  turnedWidth = o.SwapsAxes() ? height : width;
  turnedHeight = o.SwapsAxes() ? width : height;
}

bool OrientPicture(AVFrame* dst, const AVFrame* src, const Orientation& o) {
  const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM))) return false;
  // Packed formats with shared chroma (4:2:2 pairs) have no pixel to move on its own.
  if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && (d->log2_chroma_w || d->log2_chroma_h)) return false;
  // A quarter turn swaps a chroma plane's sides, so its subsampling must match both ways; e.g.
  // 4:2:2 planar (shifts 1 and 0) is refused.
  if (o.SwapsAxes() && d->log2_chroma_w != d->log2_chroma_h) return false;
  const bool rgb = d->flags & AV_PIX_FMT_FLAG_RGB;
  for (int p = 0; p < 4; ++p) {
    int step = 0;
    bool chroma = false;
    for (int c = 0; c < d->nb_components; ++c)
      if (d->comp[c].plane == p) {
        if (!step) step = d->comp[c].step;
        chroma |= !rgb && (c == 1 || c == 2);
      }
    if (!step || !src->data[p] || !dst->data[p]) continue;
    const int width = AV_CEIL_RSHIFT(src->width, chroma ? d->log2_chroma_w : 0);
    const int height = AV_CEIL_RSHIFT(src->height, chroma ? d->log2_chroma_h : 0);
    // The smallest offsets the mapping reaches, subtracted so every target position starts at 0;
    // e.g. entries 0, 1, -1, 0 give minX = -(height-1) and minY = 0, so source row y starts at
    // column height-1-y and each pixel steps one destination line down.
    const int minX = std::min(0, o.a * (width - 1)) + std::min(0, o.c * (height - 1));
    const int minY = std::min(0, o.b * (width - 1)) + std::min(0, o.d * (height - 1));
    const ptrdiff_t dstLine = dst->linesize[p];
    // Moving one stored pixel to the right moves the shown one by this many bytes.
    const ptrdiff_t across = static_cast<ptrdiff_t>(o.a) * step + o.b * dstLine;
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = src->data[p] + static_cast<ptrdiff_t>(y) * src->linesize[p];
      uint8_t* out = dst->data[p] + static_cast<ptrdiff_t>(o.c * y - minX) * step +
                     static_cast<ptrdiff_t>(o.d * y - minY) * dstLine;
      if (across == step) {
        std::memcpy(out, in, static_cast<size_t>(width) * step);
      } else if (step == 1) {
        for (int x = 0; x < width; ++x, out += across) *out = in[x];
      } else {
        for (int x = 0; x < width; ++x, out += across) std::memcpy(out, in + x * step, static_cast<size_t>(step));
      }
    }
  }
  return true;
}

// The stream must not be null; its own ratio wins over its codec parameters.
AVRational StreamSampleAspect(const AVStream* stream) {
  auto valid = [](AVRational r) { return r.num > 0 && r.den > 0; };
  if (valid(stream->sample_aspect_ratio)) return stream->sample_aspect_ratio;
  if (valid(stream->codecpar->sample_aspect_ratio)) return stream->codecpar->sample_aspect_ratio;
  return {1, 1};
}

// Pad bands go on the output's short sides, crop bands on the source's long ones; e.g. 16:9 into
// 640x480 pads, ideal height 640 / 1.78 = 360, so 60 rows top and bottom.
FitBands ComputeFit(FitMode mode, int sourceWidth, int sourceHeight, AVRational sourceAspect, int width, int height) {
  FitBands f;
  if (mode == FitMode::Stretch || sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return f;
  const double sar = sourceAspect.num > 0 && sourceAspect.den > 0 ? av_q2d(sourceAspect) : 1.0;
  const double source = sourceWidth * sar / sourceHeight, output = static_cast<double>(width) / height;
  if (std::fabs(source / output - 1) < 1e-3) return f;
  if (mode == FitMode::Pad) {
    if (source > output) {
      f.PadTop = f.PadBottom = EvenBands(height, width / source) / 2;
    } else {
      f.PadLeft = f.PadRight = EvenBands(width, height * source) / 2;
    }
  } else if (source > output) {
    f.CropLeft = f.CropRight = EvenBands(sourceWidth, sourceHeight * output / sar) / 2;
  } else {
    f.CropTop = f.CropBottom = EvenBands(sourceHeight, sourceWidth * sar / output) / 2;
  }
  return f;
}

void FitInside(int sourceWidth, int sourceHeight, AVRational sourceAspect, int boxWidth, int boxHeight, int& width,
               int& height) {
  const double sar = sourceAspect.num > 0 && sourceAspect.den > 0 ? av_q2d(sourceAspect) : 1.0;
  const double shownWidth = std::max(1, sourceWidth) * sar, shownHeight = std::max(1, sourceHeight);
  const bool tall = shownHeight > shownWidth;
  const int longSide = std::max(boxWidth, boxHeight), shortSide = std::min(boxWidth, boxHeight);
  const double limitWidth = tall ? shortSide : longSide, limitHeight = tall ? longSide : shortSide;
  // The box is turned to match the source's shape, and the scale never exceeds 1; e.g. a 1920x1080
  // source in a 720x1280 box gets 1280x720.
  const double scale = std::min({1.0, limitWidth / shownWidth, limitHeight / shownHeight});
  // The nearest even size, stepped down where rounding up would cross the box or the
  // source (never enlarged, not even by a pixel).
  auto even = [](double exact, double limit) {
    int side = 2 * static_cast<int>(std::lround(exact / 2));
    // E.g. 853.3 rounds to 854, over the limit, so 852.
    if (side > limit + 1e-9) side -= 2;
    return std::max(2, side);
  };
  width = even(shownWidth * scale, std::min(limitWidth, shownWidth));
  height = even(shownHeight * scale, std::min(limitHeight, shownHeight));
}

}  // namespace velmora
