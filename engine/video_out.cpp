// The video output path: frame-rate synchronisation (drop, duplicate, re-stamp),
// cropping, scaling, padding and encoding; and the optional per-stream filter graph.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/custom_ffmpeg.h"
#include "engine/format_text.h"
#include "engine/run_state.h"

namespace velmora {
namespace {

// Moves the plane pointers of an 8-bit planar picture to (top, left). False for
// formats where a sub-picture is not a pointer offset (packed, palette, hardware).
bool OffsetPlanes(AVFrame* f, int top, int left) {
  const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
    return false;
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    bool chroma = c == 1 || c == 2;
    int y = chroma ? top >> d->log2_chroma_h : top;
    int x = chroma ? left >> d->log2_chroma_w : left;
    // Planes shared by several components move once, by the first of them.
    bool first = true;
    for (int k = 0; k < c; ++k) first &= d->comp[k].plane != comp.plane;
    if (first) f->data[comp.plane] += static_cast<ptrdiff_t>(y) * f->linesize[comp.plane] + x * comp.step;
  }
  return true;
}

// Shrinking to half or less, each output pixel is the mean of the source area it covers:
// a filter of fixed width would skip source pixels and turn fine detail (stripes, text,
// fences) into moire. It is also cheaper than bicubic for such reductions.
int ScalerFlagsFor(int userFlags, int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  if (userFlags) return userFlags;
  return srcWidth >= 2 * dstWidth || srcHeight >= 2 * dstHeight ? SWS_AREA : SWS_BICUBIC;
}

// Paints everything outside the inner rectangle with the pad colour (Y, U, V).
bool PaintBorders(AVFrame* f, int top, int bottom, int left, int right, const std::array<int32_t, 3>& yuv) {
  const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->comp[0].depth != 8 || (d->flags & AV_PIX_FMT_FLAG_RGB))
    return false;
  for (int c = 0; c < std::min<int>(d->nb_components, 3); ++c) {
    int plane = d->comp[c].plane;
    int hs = c ? d->log2_chroma_w : 0, vs = c ? d->log2_chroma_h : 0;
    int width = AV_CEIL_RSHIFT(f->width, hs), height = AV_CEIL_RSHIFT(f->height, vs);
    int t = top >> vs, b = bottom >> vs, l = left >> hs, r = right >> hs;
    auto value = static_cast<uint8_t>(yuv[c]);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
      if (y < t || y >= height - b) {
        std::memset(row, value, static_cast<size_t>(width));
      } else {
        std::memset(row, value, static_cast<size_t>(l));
        std::memset(row + width - r, value, static_cast<size_t>(r));
      }
    }
  }
  return true;
}

// The encoder may still hold the previous picture: never draw into a shared buffer.
void EnsureWritable(AVFrame* f) {
  if (lav::av_frame_is_writable(f)) return;
  int format = f->format, width = f->width, height = f->height;
  lav::av_frame_unref(f);
  f->format = format;
  f->width = width;
  f->height = height;
  if (lav::av_frame_get_buffer(f, 0) < 0) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
}

// A reference to the part of the picture inside the crop bands. The bands are given in
// pixels of the full-size upright picture; a decoder that reduces the picture reduces
// them. An odd reduced top or left band leaves the colour half a colour sample off, less
// than half an output pixel after the scaler (the reduction leaves at least twice the
// output size); rounding the band instead moved the whole picture a pixel and cost 9 dB.
// False when the bands do not fit the picture.
bool CropReference(AVFrame* picture, const EngineSettings& s, int reduction, FramePtr& cropped) {
  auto band = [&](int pixels) { return (pixels + (1 << reduction >> 1)) >> reduction; };
  const int top = band(s.CropTop), left = band(s.CropLeft), bottom = band(s.CropBottom), right = band(s.CropRight);
  // The bands were checked against the size the input declared; a picture may be smaller.
  if (picture->width <= left + right || picture->height <= top + bottom) return false;
  cropped.reset(lav::av_frame_alloc());
  if (!cropped || lav::av_frame_ref(cropped.get(), picture) < 0 || !OffsetPlanes(cropped.get(), top, left))
    return false;
  cropped->width -= left + right;
  cropped->height -= top + bottom;
  return true;
}

// Draws the picture into the stream's output picture: scaled into the inner rectangle
// (or copied when it fits) with the pad bands painted around it. False when padding fails.
bool ScaleAndPad(OutputStream& ost, const AVFrame* source, bool fits, int innerWidth, int innerHeight,
                 const std::array<int32_t, 3>& padColor) {
  AVFrame* tmp = ost.PictTmp.get();
  EnsureWritable(tmp);
  AVFrame inner = *tmp;
  if (ost.VideoPad && !OffsetPlanes(&inner, ost.PadTop, ost.PadLeft)) return false;
  if (!fits) {
    lav::sws_scale(ost.ImgResampleCtx, source->data, source->linesize, 0, source->height, inner.data,
                   inner.linesize);
  } else {
    lav::av_image_copy(inner.data, inner.linesize, const_cast<const uint8_t**>(source->data), source->linesize,
                       static_cast<AVPixelFormat>(tmp->format), innerWidth, innerHeight);
  }
  return !ost.VideoPad || PaintBorders(tmp, ost.PadTop, ost.PadBottom, ost.PadLeft, ost.PadRight, padColor);
}

// Puts the user's filter description between last and sink, or links them directly
// without one. False when the description does not parse or link.
bool LinkUserFilters(AVFilterGraph* graph, AVFilterContext* last, AVFilterContext* sink, const std::string& filters) {
  if (filters.empty()) return lav::avfilter_link(last, 0, sink, 0) >= 0;
  AVFilterInOut* outputs = lav::avfilter_inout_alloc();
  AVFilterInOut* inputs = lav::avfilter_inout_alloc();
  if (!outputs || !inputs) {
    lav::avfilter_inout_free(&outputs);
    lav::avfilter_inout_free(&inputs);
    return false;
  }
  outputs->name = lav::av_strdup("in");
  outputs->filter_ctx = last;
  inputs->name = lav::av_strdup("out");
  inputs->filter_ctx = sink;
  int rc = lav::avfilter_graph_parse_ptr(graph, filters.c_str(), &inputs, &outputs, nullptr);
  lav::avfilter_inout_free(&outputs);
  lav::avfilter_inout_free(&inputs);
  return rc >= 0;
}

}  // namespace

double TCustomFFmpeg::GetSyncIpts(const OutputStream& ost) const {
  return static_cast<double>(ost.SyncInput->Pts - Settings.StartTime) / 1000000.0;
}

namespace {

// The longest any one picture is repeated: past this, a gap in the input's times is
// left as a gap in the output's (the frame before it lasts longer) instead of being
// filled with copies.
constexpr double kMaxRepeatSeconds = 3.0;
// Times are whole microseconds turned into frames: ignore what rounding leaves.
constexpr double kSlack = 1e-6;

}  // namespace

void TCustomFFmpeg::DoVideoOut(OutputStream& ost, InputStream& ist, AVFrame* picture, int& frameSize) {
  EngineSettings& s = Settings;
  AVCodecContext* c = ost.Encoder;
  frameSize = 0;
  const double tb = av_q2d(c->time_base);
  if (s.VideoSyncMethod == 1 || (s.VideoSyncMethod < 0 && tb > 0.001)) {
    // Constant rate. Output frame k shows the picture on screen at time k, or the next
    // one when that starts within half a frame of k and nearer to it than the shown one
    // started. Which frames a picture fills is known once the next picture's time is:
    // until then it is held.
    const double time = GetSyncIpts(ost) / tb;
    if (!ost.HeldPicture) ost.HeldPicture.reset(lav::av_frame_alloc());
    if (!ost.HeldPicture) throw FFMpegException("av_malloc fail");
    if (ost.HeldPicture->data[0]) {
      const double held = ost.HeldTime;
      // The first frame the new picture takes: at or after its own time, or from half a
      // frame before it where it is the nearer of the two (the held one on a tie).
      const double middle = (held + time) / 2;
      int64_t end = std::min(static_cast<int64_t>(std::ceil(time - kSlack)),
                             std::max(static_cast<int64_t>(std::ceil(time - 0.5 - kSlack)),
                                      static_cast<int64_t>(std::floor(middle + kSlack)) + 1));
      ost.HeldSpacing = time - held;
      WriteHeld(ost, ost.HeldPicture.get(), end, frameSize);
      lav::av_frame_unref(ost.HeldPicture.get());
    }
    if (lav::av_frame_ref(ost.HeldPicture.get(), picture) < 0) throw FFMpegException("av_malloc fail");
    ost.HeldTime = time;
    return;
  }
  int64_t n = 1;
  if (s.VideoSyncMethod == 2) {
    // Variable rate: a picture that would land on a time already written is dropped.
    double vdelta = GetSyncIpts(ost) / tb - static_cast<double>(ost.SyncOpts);
    if (vdelta < -1.1)
      n = 0;
    else
      ost.SyncOpts = std::max<int64_t>(ost.SyncOpts, std::llrint(GetSyncIpts(ost) / tb));
    if (n == 0) {
      s.FramesDrop++;
      if (s.Verbose > 2 && LogEnabled()) Log(1, "*** drop!");
    }
  } else {
    // Re-stamped from the input clock, but never back onto a time already written:
    // two pictures half a frame apart would round to the same stamp.
    const double exact = GetSyncIpts(ost) / tb;
    // Asked for by name, passthrough moves no picture by a whole frame: pictures pushed
    // that far behind their times would stretch everything after them. (Less is the
    // rounding of times that lie between two of the output's.)
    if (s.VideoSyncMethod == 0 && ost.FrameNumber > 0 && static_cast<double>(ost.SyncOpts) - exact >= 1 - kSlack)
      throw FFMpegException(FormatText("vsync=0 keeps each picture at its own time, but the picture of input stream "
                                       "#%d.%d at %.3f s would be shown a frame or more later on output stream "
                                       "#%d.%d (%.3f pictures a second)",
                                       ist.FileIndex, ist.Index, GetSyncIpts(ost), ost.FileIndex, ost.Index, 1 / tb));
    ost.SyncOpts = std::max<int64_t>(ost.SyncOpts, std::llrint(exact));
  }
  WritePicture(ost, picture, n, frameSize);
}

// The held picture fills the frames from the next one to write up to (not including)
// end; none when end is not past it (dropped).
void TCustomFFmpeg::WriteHeld(OutputStream& ost, AVFrame* picture, int64_t end, int& frameSize) {
  EngineSettings& s = Settings;
  const double tb = av_q2d(ost.Encoder->time_base);
  // From the duration limit on the stream is complete: nothing is written, nothing
  // counts as dropped.
  if (ReachedLimit(ost)) return;
  end = std::min(end, UnitsBeforeLimit(ost));
  int64_t n = std::max<int64_t>(end - ost.SyncOpts, 0);
  const auto most = std::max<int64_t>(1, std::llrint(kMaxRepeatSeconds / tb));
  if (n == 0) {
    s.FramesDrop++;
    if (s.Verbose > 2 && LogEnabled()) Log(1, "*** drop!");
    return;
  }
  if (n > most) {
    if (s.Verbose > 1 && LogEnabled())
      Log(1, "video gap of " + std::to_string((n - 1) * tb) + " s kept: no picture is repeated to fill it");
    WritePicture(ost, picture, most, frameSize);
    s.FramesDup += static_cast<int32_t>(most - 1);
    ost.SyncOpts = std::max(ost.SyncOpts, end);
    return;
  }
  if (n > 1) {
    s.FramesDup += static_cast<int32_t>(n - 1);
    if (s.Verbose > 2 && LogEnabled()) Log(1, "*** " + std::to_string(n - 1) + " dup!");
  }
  WritePicture(ost, picture, n, frameSize);
}

void TCustomFFmpeg::FlushHeldPicture(OutputStream& ost, InputStream& ist) {
  if (!ost.HeldPicture || !ost.HeldPicture->data[0]) return;
  EngineSettings& s = Settings;
  const double tb = av_q2d(ost.Encoder->time_base);
  // The last picture lasts as long as the one before it did, or as its packet says.
  double spacing = ost.HeldSpacing;
  if (spacing <= 0 && ist.NextPts > ist.Pts) spacing = static_cast<double>(ist.NextPts - ist.Pts) / 1000000.0 / tb;
  if (spacing <= 0) spacing = 1;
  // Frames whose time is before the picture's end by at least half a frame: the
  // count is the duration times the rate, rounded.
  const double last = ost.HeldTime + spacing;
  auto end = static_cast<int64_t>(std::floor(last - 0.5 + kSlack)) + 1;
  int frameSize = 0;
  WriteHeld(ost, ost.HeldPicture.get(), end, frameSize);
  lav::av_frame_unref(ost.HeldPicture.get());
  if (!s.VStatsFileName.empty() && frameSize) WriteVideoStats(ost, frameSize);
}

void TCustomFFmpeg::WritePicture(OutputStream& ost, AVFrame* picture, int64_t n, int& frameSize) {
  const EngineSettings& s = Settings;
  AVCodecContext* c = ost.Encoder;
  n = std::min<int64_t>(n, s.MaxFrames[kVideo] - ost.FrameNumber);
  n = std::min(n, UnitsBeforeLimit(ost) - ost.SyncOpts);
  if (n <= 0) return;

  FramePtr cropped;
  AVFrame* formatted = picture;
  if (!s.UsingVFilters && ost.VideoCrop) {
    const int reduction = Run->InputStreams[ost.SourceIndex]->Reduction;
    if (!CropReference(picture, s, reduction, cropped)) return PictureFailed("error cropping picture");
    formatted = cropped.get();
  }
  // The inner rectangle of the output picture, inside the pad bands.
  const int innerWidth = c->width - ost.PadLeft - ost.PadRight, innerHeight = c->height - ost.PadTop - ost.PadBottom;
  const bool fits = formatted->width == innerWidth && formatted->height == innerHeight && formatted->format == c->pix_fmt;
  if (!fits && !FollowScalerSource(ost, formatted, innerWidth, innerHeight))
    return PictureFailed("Cannot get resampling context");
  AVFrame* final = formatted;
  if (ost.VideoPad || !fits) {
    if (!ScaleAndPad(ost, formatted, fits, innerWidth, innerHeight, s.PadColor))
      return PictureFailed("error padding picture");
    final = ost.PictTmp.get();
  }

  AVFrame* frame = Run->EncodeFrame.get();
  for (int64_t i = 0; i < n && !StopRequested; ++i) {
    if (lav::av_frame_ref(frame, final) < 0) throw FFMpegException("Video encoding failed");
    frame->interlaced_frame = picture->interlaced_frame;
    if (s.CodecOptions[kVideo]->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
      frame->top_field_first = s.TopFieldFirst == -1 ? picture->top_field_first : s.TopFieldFirst;
    frame->quality = static_cast<int>(std::nearbyint(ost.Quality));
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->pts = ost.SyncOpts;
    int size = EncodeAndWrite(ost, frame);
    lav::av_frame_unref(frame);
    if (size > 0) frameSize = size;
    ost.SyncOpts++;
    ost.FrameNumber++;
  }
}

void TCustomFFmpeg::PictureFailed(const char* message) {
  if (Settings.ExitOnError) throw FFMpegException(message);
  if (LogEnabled()) Log(0, message);
}

bool TCustomFFmpeg::FollowScalerSource(OutputStream& ost, const AVFrame* source, int innerWidth, int innerHeight) {
  if (ost.ImgResampleCtx && source->width == ost.ScalerSourceWidth && source->height == ost.ScalerSourceHeight &&
      source->format == ost.ScalerSourceFormat)
    return true;
  ost.ImgResampleCtx = lav::sws_getCachedContext(
      ost.ImgResampleCtx, source->width, source->height, static_cast<AVPixelFormat>(source->format), innerWidth,
      innerHeight, ost.Encoder->pix_fmt,
      ScalerFlagsFor(ost.ScalerFlags, source->width, source->height, innerWidth, innerHeight), nullptr, nullptr,
      nullptr);
  if (!ost.ImgResampleCtx || (!ost.PictTmp && !PrepareOutputPicture(ost))) return false;
  ost.ScalerSourceWidth = source->width;
  ost.ScalerSourceHeight = source->height;
  ost.ScalerSourceFormat = source->format;
  return true;
}

bool TCustomFFmpeg::PrepareOutputPicture(OutputStream& ost) {
  ost.PictTmp.reset(lav::av_frame_alloc());
  if (!ost.PictTmp) return false;
  ost.PictTmp->format = ost.Encoder->pix_fmt;
  ost.PictTmp->width = ost.Encoder->width;
  ost.PictTmp->height = ost.Encoder->height;
  return ost.Encoder->pix_fmt >= 0 && lav::av_frame_get_buffer(ost.PictTmp.get(), 0) >= 0;
}

int TCustomFFmpeg::SetupFilters(InputStream& ist, OutputStream& ost) {
  EngineSettings& s = Settings;
  if (s.CropTop || s.CropBottom || s.CropLeft || s.CropRight) {
    LastError = "Cannot enable crop options and filters at the same time.";
    return -1;
  }
  const AVCodecContext* dec = ist.Decoder;
  AVCodecContext* c = ost.Encoder;
  // The graph's source takes the decoder's size and format, which a damaged or cut
  // input may never have given.
  if (dec->width <= 0 || dec->height <= 0 || !lav::av_pix_fmt_desc_get(dec->pix_fmt)) {
    LastError = "the input's picture size or pixel format is unknown (it may be damaged or cut short)";
    return -1;
  }
  ist.FilterGraph.reset(lav::avfilter_graph_alloc());
  AVFilterGraph* graph = ist.FilterGraph.get();
  if (!graph) return -1;
  // The graph is fed pictures already turned upright (video_preprocess.cpp), at the size
  // the decoder will give (it is not open yet: its size is still the stream's).
  int width = 0, height = 0;
  TurnedSize(ist.Turn, AV_CEIL_RSHIFT(dec->width, dec->lowres), AV_CEIL_RSHIFT(dec->height, dec->lowres), width,
             height);
  if (!MakeFilterEnds(ist, c->pix_fmt, width, height)) return -1;
  AVFilterContext* last = ist.InputVideoFilter;
  if (width + s.PadLeft + s.PadRight != c->width || height + s.PadTop + s.PadBottom != c->height) {
    const int innerWidth = c->width - s.PadLeft - s.PadRight, innerHeight = c->height - s.PadTop - s.PadBottom;
    char args[256];
    std::snprintf(args, sizeof args, "%d:%d:flags=%d", innerWidth, innerHeight,
                  ScalerFlagsFor(ost.ScalerFlags, width, height, innerWidth, innerHeight));
    AVFilterContext* scale = nullptr;
    if (lav::avfilter_graph_create_filter(&scale, lav::avfilter_get_by_name("scale"), nullptr, args, nullptr,
                                          graph) < 0 ||
        lav::avfilter_link(last, 0, scale, 0) < 0)
      return -1;
    last = scale;
  }
  if (!LinkUserFilters(graph, last, ist.OutVideoFilter, s.VFilters)) return -1;
  if (lav::avfilter_graph_config(graph, nullptr) < 0) return -1;
  int w = lav::av_buffersink_get_w(ist.OutVideoFilter), h = lav::av_buffersink_get_h(ist.OutVideoFilter);
  if ((s.PadTop | s.PadBottom | s.PadLeft | s.PadRight) == 0 || (w == s.FrameWidth && h == s.FrameHeight)) {
    c->width = w + s.PadLeft + s.PadRight;
    c->height = h + s.PadTop + s.PadBottom;
    return 0;
  }
  LastError = "Cannot enable pad options and the filters which resize frame at the same time. "
              "(crop, rotate, scale, transpose, etc.)";
  return -1;
}

bool TCustomFFmpeg::MakeFilterEnds(InputStream& ist, AVPixelFormat outputFormat, int width, int height) {
  const AVCodecContext* dec = ist.Decoder;
  AVFilterGraph* graph = ist.FilterGraph.get();
  AVRational sar = dec->sample_aspect_ratio.num ? dec->sample_aspect_ratio : AVRational{0, 1};
  if (ist.Turn.SwapsAxes() && sar.num) sar = AVRational{sar.den, sar.num};
  char args[256];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d",
                width, height, dec->pix_fmt, sar.num, sar.den);
  if (lav::avfilter_graph_create_filter(&ist.InputVideoFilter, lav::avfilter_get_by_name("buffer"), "src", args,
                                        nullptr, graph) < 0 ||
      lav::avfilter_graph_create_filter(&ist.OutVideoFilter, lav::avfilter_get_by_name("buffersink"), "out",
                                        nullptr, nullptr, graph) < 0)
    return false;
  const AVPixelFormat formats[] = {outputFormat, AV_PIX_FMT_NONE};
  return lav::av_opt_set_bin(ist.OutVideoFilter, "pix_fmts", reinterpret_cast<const uint8_t*>(formats),
                             sizeof(AVPixelFormat), AV_OPT_SEARCH_CHILDREN) >= 0;
}

}  // namespace velmora
