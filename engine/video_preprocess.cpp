// What happens to a decoded picture before the output streams see it: deinterlacing,
// the decision whether the hook modules run on it, the custom bitmap hook, and the
// modules themselves. Failures here are logged and never end the run.
#include <algorithm>
#include <cstring>

#include "engine/custom_ffmpeg.h"
#include "engine/deinterlace.h"
#include "engine/run_state.h"

namespace velmora {
namespace {

// Packed blue-green-red in a single plane, so the bitmap handed to the custom hook is just data[0]
// with linesize[0].
constexpr AVPixelFormat kHookPixelFormat = AV_PIX_FMT_BGR24;

// A picture of the given format and size that nobody else references.
bool Prepare(FramePtr& frame, int format, int width, int height) {
  if (!frame) frame.reset(lav::av_frame_alloc());
  if (!frame) return false;
  // The buffer is reused only when format, size and sole ownership all match; otherwise the old
  // reference is dropped and a new buffer allocated, so the caller can always draw into the
  // result.
  if (frame->format == format && frame->width == width && frame->height == height && lav::av_frame_is_writable(frame.get()))
    return true;
  lav::av_frame_unref(frame.get());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  return lav::av_frame_get_buffer(frame.get(), 0) >= 0;
}

}  // namespace

// Every odd line comes from its neighbours through the (-1 4 2 4 -1)/8 filter.
bool DeinterlacePicture(AVFrame* dst, const AVFrame* src) {
  const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
  if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
      d->comp[0].depth != 8)
    return false;
  // Walks the planes up to the first empty pointer, at most four; planes 1 and 2 use the
  // chroma-subsampled width and height.
  for (int p = 0; p < 4 && src->data[p]; ++p) {
    bool chroma = p == 1 || p == 2;
    int width = AV_CEIL_RSHIFT(src->width, chroma ? d->log2_chroma_w : 0);
    int height = AV_CEIL_RSHIFT(src->height, chroma ? d->log2_chroma_h : 0);
    // Rows outside the plane clamp to the nearest edge row: for y = 1, the row two above (-1)
    // reads row 0.
    auto row = [&](int y) { return src->data[p] + static_cast<ptrdiff_t>(std::clamp(y, 0, height - 1)) * src->linesize[p]; };
    for (int y = 0; y < height; ++y) {
      uint8_t* out = dst->data[p] + static_cast<ptrdiff_t>(y) * dst->linesize[p];
      if (y % 2 == 0) {
        std::memcpy(out, row(y), static_cast<size_t>(width));
        continue;
      }
      const uint8_t *a = row(y - 2), *b = row(y - 1), *c = row(y), *e = row(y + 1), *f = row(y + 2);
      // The taps sum to 8, and +4 rounds before the shift: five samples of 100 give 804 >> 3 =
      // 100. Sharp edges overshoot, so the result is clamped: 0, 255, 255, 255, 0 gives 2554 >> 3
      // = 319, stored as 255.
      for (int x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>(std::clamp((-a[x] + 4 * b[x] + 2 * c[x] + 4 * e[x] - f[x] + 4) >> 3, 0, 255));
    }
  }
  return true;
}

AVFrame* TCustomFFmpeg::PreProcessVideoFrame(InputStream& ist, AVFrame* picture) {
  const EngineSettings& s = Settings;
  HookState& hooks = Run->Hooks;
  // Counts every decoded picture, whether or not any hook runs on it; the custom hook receives
  // this count.
  ++HookFrameNumber;
  const int64_t pts = ist.Pts;
  // The range or callback decision only gates the modules; a custom hook callback runs on every
  // picture while it is set.
  if (!CustomHookCallback && s.UsingVHook) DecideHookAction(pts);

  const bool runModules = s.UsingVHook && HookAction == haContinue;
  // With nothing to deinterlace or draw, no copy is made and the decoder's picture is only turned
  // upright.
  if (!s.DoDeinterlace && !CustomHookCallback && !runModules) return TurnUpright(ist, picture);
  // Deinterlacing and hooks write into this private copy and never into the decoder's picture; if
  // the copy cannot be allocated, this picture skips both.
  if (!Prepare(hooks.Copy, picture->format, picture->width, picture->height)) {
    if (LogEnabled()) Log(0, "hook buf malloc error.");
    return TurnUpright(ist, picture);
  }
  AVFrame* copy = hooks.Copy.get();
  lav::av_frame_copy_props(copy, picture);
  // When deinterlacing is off or its format test rejects the picture, a plain copy is made, so the
  // copy always holds the image.
  if (!s.DoDeinterlace || !DeinterlacePicture(copy, picture)) {
    if (s.DoDeinterlace && LogEnabled()) Log(0, "Deinterlacing failed.");
    lav::av_frame_copy(copy, picture);
  }
  // Turned after deinterlacing (fields are stored rows) and before the hooks, which
  // draw on the picture as it is shown.
  copy = TurnUpright(ist, copy);

  if (CustomHookCallback) {
    RunCustomHook(copy, pts);
  } else if (runModules) {
    VelmoraPicture view;
    // Modules get a four-plane view of the copy's own buffers, so they draw into it directly.
    for (int i = 0; i < 4; ++i) view.data[i] = copy->data[i], view.linesize[i] = copy->linesize[i];
    medialib::ProcessFrameHooks(FrameHookList, &view, copy->format, copy->width, copy->height, pts);
  }
  return copy;
}

// A before-hook callback, when set, decides alone, and a throw counts as stop. Otherwise the
// search starts at HookRangeIndex: with ranges [0,100] and [200,300], pts 150 is ignored and pts
// 350 stops.
void TCustomFFmpeg::DecideHookAction(int64_t pts) {
  EngineSettings& s = Settings;
  if (BeforeHookCallback) {
    try {
      BeforeHookCallback(*this, pts, HookAction);
    } catch (const std::exception& e) {
      if (LogEnabled()) Log(0, std::string("Error occurs OnBeforeHook: ") + e.what());
      HookAction = haStop;
    }
    // Clearing UsingVHook keeps DecideHookAction from being called again for later pictures.
    if (HookAction == haStop) s.UsingVHook = false;
    return;
  }
  if (HookRanges.empty()) return;
  HookAction = haIgnore;
  for (size_t i = static_cast<size_t>(HookRangeIndex); i < HookRanges.size(); ++i) {
    if (HookRanges[i].first <= pts && pts <= HookRanges[i].second) {
      HookRangeIndex = static_cast<int32_t>(i);
      HookAction = haContinue;
      break;
    }
    if (i + 1 == HookRanges.size() && HookRanges[i].second < pts) {
      HookAction = haStop;
      s.UsingVHook = false;
    }
  }
}

AVFrame* TCustomFFmpeg::TurnUpright(InputStream& ist, AVFrame* stored) {
  if (ist.Turn.Identity()) return stored;
  HookState& hooks = Run->Hooks;
  int w = 0, h = 0;
  TurnedSize(ist.Turn, stored->width, stored->height, w, h);
  if (!Prepare(hooks.Upright, stored->format, w, h) || !OrientPicture(hooks.Upright.get(), stored, ist.Turn)) {
    if (LogEnabled()) Log(0, "Cannot turn the picture upright; it is kept as stored.");
    // The stream's turn is cleared, so later pictures pass through as stored and are not retried
    // and logged one by one.
    ist.Turn = Orientation{};
    return stored;
  }
  lav::av_frame_copy_props(hooks.Upright.get(), stored);
  return hooks.Upright.get();
}

void TCustomFFmpeg::RunCustomHook(AVFrame* copy, int64_t pts) {
  HookState& hooks = Run->Hooks;
  bool failed = false, stop = false;
  const int w = copy->width, h = copy->height;
  AVFrame* rgb = copy;
  // Conversion happens only when needed; a picture already in the hook format is drawn on in
  // place.
  if (copy->format != kHookPixelFormat) {
    hooks.ToRgb = lav::sws_getCachedContext(hooks.ToRgb, w, h, static_cast<AVPixelFormat>(copy->format), w, h,
                                            kHookPixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!hooks.ToRgb || !Prepare(hooks.Rgb, kHookPixelFormat, w, h)) {
      if (LogEnabled()) Log(0, "Cannot initialize the toRGB conversion context");
      failed = true;
    } else {
      rgb = hooks.Rgb.get();
      lav::sws_scale(hooks.ToRgb, copy->data, copy->linesize, 0, h, rgb->data, rgb->linesize);
    }
  }
  if (!failed) {
    // The hook draws straight into the blue-green-red picture.
    TBitmap24 bitmap{w, h, rgb->linesize[0], rgb->data[0]};
    // The hook can clear update to keep its drawing from being copied back. A throw clears it as
    // well, so a half-finished drawing is discarded.
    bool update = true;
    try {
      CustomHookCallback(*this, bitmap, HookFrameNumber, pts, update, stop);
    } catch (const std::exception& e) {
      if (LogEnabled()) Log(0, std::string("Error occurs OnCustomHook: ") + e.what());
      update = false;
    }
    // Converting back is needed only when a separate blue-green-red picture was drawn on. The
    // sizes match, so only the format changes.
    if (update && rgb != copy) {
      hooks.FromRgb = lav::sws_getCachedContext(hooks.FromRgb, w, h, kHookPixelFormat, w, h,
                                                static_cast<AVPixelFormat>(copy->format), SWS_BICUBIC, nullptr,
                                                nullptr, nullptr);
      if (!hooks.FromRgb) {
        if (LogEnabled()) Log(0, "Cannot initialize the fromRGB conversion context");
        failed = true;
      } else {
        lav::sws_scale(hooks.FromRgb, rgb->data, rgb->linesize, 0, h, copy->data, copy->linesize);
      }
    }
  }
  // A failed conversion, or a stop from the hook, turns off both the custom hook and the modules
  // for the rest of the run.
  if (stop || failed) {
    CustomHookCallback = nullptr;
    HookAction = haStop;
    Settings.UsingVHook = false;
  }
}

}  // namespace velmora
