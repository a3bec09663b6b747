// The stream constructors: each turns the pending settings of its kind into a new
// output stream with an encoder context of the engine's own, then clears them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/custom_ffmpeg.h"
#include "medialib/functions.h"

namespace velmora {
namespace {

AVRational SampleAspect(float frameAspect, int width, int height) {
  double value = width != 0 && height != 0 ? static_cast<double>(frameAspect) * height / width
                                     : static_cast<double>(frameAspect) * 3 / 4;
  // Players multiply the width by it: a shape that is not above 0 is written as none
  // (square) rather than as a negative or empty picture.
  if (!(value > 0) || !std::isfinite(value)) return {0, 1};
  return lav::av_d2q(value, 255);
}

// "start,end,q/start,end,q...": q > 0 a fixed quantiser, q <= 0 a quality factor of -q %.
std::vector<RcOverride> ParseRcOverride(const std::string& text) {
  std::vector<RcOverride> entries;
  const char* p = text.c_str();
  while (*p) {
    RcOverride entry{};
    char* end = nullptr;
    entry.start_frame = static_cast<int>(std::strtol(p, &end, 10));
    if (!*end) throw FFMpegException("error parsing rc_override");
    p = end + 1;
    entry.end_frame = static_cast<int>(std::strtol(p, &end, 10));
    if (!*end) throw FFMpegException("error parsing rc_override");
    p = end + 1;
    int q = static_cast<int>(std::strtol(p, &end, 10));
    p = end;
    if (q > 0) {
      entry.qscale = q;
      entry.quality_factor = 1.0f;
    } else {
      entry.qscale = 0;
      entry.quality_factor = -q / 100.0f;
    }
    entries.push_back(entry);
    p = std::strchr(p, '/');
    if (!p) break;
    ++p;
  }
  return entries;
}

// Sets the encoder's quantiser overrides of frame ranges (see ParseRcOverride).
void SetRateOverrides(AVCodecContext* c, const std::string& text) {
  std::vector<RcOverride> overrides = ParseRcOverride(text);
  if (overrides.empty()) return;
  c->rc_override = static_cast<RcOverride*>(lav::av_malloc(sizeof(RcOverride) * overrides.size()));
  if (!c->rc_override) throw FFMpegException("Out of memory");
  std::memcpy(c->rc_override, overrides.data(), sizeof(RcOverride) * overrides.size());
  c->rc_override_count = static_cast<int>(overrides.size());
}

// The encoder's time base for the rate: of the nearest rate the encoder supports, when
// it has a list.
AVRational EncoderTimeBase(const AVCodec* codec, AVRational fps) {
  if (!codec || !codec->supported_framerates) return {fps.den, fps.num};
  const AVRational* best = nullptr;
  double target = static_cast<double>(fps.num) / fps.den, bestDistance = 0;
  for (const AVRational* r = codec->supported_framerates; r->den; ++r) {
    double distance = std::fabs(static_cast<double>(r->num) / r->den - target);
    if (!best || distance < bestDistance) best = r, bestDistance = distance;
  }
  return {best->den, best->num};
}

// The wanted pixel format when the encoder takes it (or has no list), else its first one.
AVPixelFormat SupportedPixelFormat(const AVCodec* codec, AVPixelFormat wanted) {
  if (!codec || !codec->pix_fmts) return wanted;
  const AVPixelFormat* f = codec->pix_fmts;
  while (*f != AV_PIX_FMT_NONE && *f != wanted) ++f;
  return *f == AV_PIX_FMT_NONE ? codec->pix_fmts[0] : wanted;
}

// The video stream a copy takes unless the stream maps say otherwise: the inputs' first.
const AVStream* FirstInputVideo(const EngineSettings& s) {
  for (int i = 0; i < s.InputFileCount; ++i) {
    const AVFormatContext* ic = s.InputFiles[i].Context;
    for (unsigned j = 0; ic && j < ic->nb_streams; ++j)
      if (ic->streams[j]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return ic->streams[j];
  }
  return nullptr;
}

uint16_t* LibraryMatrix(const QuantMatrix& matrix) {
  auto* copy = static_cast<uint16_t*>(lav::av_malloc(sizeof(uint16_t) * 64));
  if (!copy) throw FFMpegException("Out of memory");
  std::memcpy(copy, matrix.data(), sizeof(uint16_t) * 64);
  return copy;
}

}  // namespace

// A chosen video rate is a limit people size files and messages by. Given as an average
// only, the encoders' rate control lets busy pictures (scrolling, fine detail) run to
// three times it; a peak rate equal to it with a half-second buffer keeps the whole
// file within a few percent (a whole second let short clips run 10% over). The average
// the rate control aims at then sits 5% below that peak: one equal to it would leave no
// room for a key picture, which the encoders warn of ("impossible bitrate constraints").
// The peak decides the size either way (a busy 640x480 clip at 120 kbit/s: 125.1 ->
// 124.5 kbit/s). Only what the user left open is filled in, and a fixed quantiser has no
// rate to keep.
void TCustomFFmpeg::LimitVideoRate(AVCodecContext* c) const {
  auto set = [&](const char* name) { return Settings.OptionGiven(name); };
  // "b" is on the list for an audio rate too ("ab"): the video's own differs from the default.
  const AVOption* rate = lav::av_opt_find(c, "b", nullptr, 0, 0);
  if (!set("b") || !rate || c->bit_rate == rate->default_val.i64) return;
  if (c->bit_rate <= 0 || (c->flags & AV_CODEC_FLAG_QSCALE)) return;
  if (!set("maxrate") && !set("bufsize")) {
    c->rc_max_rate = c->bit_rate;
    // At least two pictures' worth: the encoders refuse a buffer smaller than one.
    int64_t twoFrames = c->time_base.den > 0 ? 2 * c->bit_rate * c->time_base.num / c->time_base.den : 0;
    c->rc_buffer_size = static_cast<int>(std::min<int64_t>(std::max(c->bit_rate / 2, twoFrames), INT_MAX));
    if (!set("rc_init_occupancy")) c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    c->bit_rate = c->rc_max_rate / 20 * 19;
  }
}

int64_t TCustomFFmpeg::AskedVideoBitRate() const {
  AVCodecContext* holder = Settings.CodecOptions[kVideo].get();
  const AVOption* rate = holder ? lav::av_opt_find(holder, "b", nullptr, 0, 0) : nullptr;
  int64_t asked = 0;
  if (!rate || !Settings.OptionGiven("b") || lav::av_opt_get_int(holder, "b", 0, &asked) < 0) return 0;
  // "b" is on the list for an audio rate too ("ab"): the video's own differs from the default.
  return asked != rate->default_val.i64 && asked > 0 ? asked : 0;
}

const AVCodec* TCustomFFmpeg::ChooseEncoder(AVMediaType type, const std::string& name, const AVFormatContext* oc,
                                            AVCodecID& id) {
  if (name.empty())
    id = lav::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
  else if (!FindCodec(name.c_str(), type, true, id))
    throw FFMpegException(LastError);
  return lav::avcodec_find_encoder(id);
}

OutputStreamSetup& TCustomFFmpeg::AddOutputStream(int fileIndex, const AVCodec* codec, AVMediaType type) {
  OutputFile& file = Settings.OutputFiles[fileIndex];
  if (file.Context->nb_streams >= MaxStreams)
    throw FFMpegException("stream index over MAX_STREAMS(" + std::to_string(MaxStreams) + ")");
  medialib::CodecContextPtr encoder(lav::avcodec_alloc_context3(codec));
  AVStream* st = encoder ? lav::avformat_new_stream(file.Context, nullptr) : nullptr;
  if (!st) throw FFMpegException("Could not alloc stream");
  // A queued task keeps no encoder state (the AAC encoder's alone is over half a
  // megabyte); opening the encoder makes it again with its defaults, and private
  // options are handed over only then.
  if (codec && codec->priv_class && encoder->priv_data) lav::av_opt_free(encoder->priv_data);
  lav::av_freep(&encoder->priv_data);
  encoder->codec_type = type;
  st->codecpar->codec_type = type;
  OutputStreamSetup& setup = file.Streams.emplace_back();
  setup.Stream = st;
  setup.Encoder = std::move(encoder);
  setup.Codec = codec;
  BsfChain& pending = type == AVMEDIA_TYPE_VIDEO   ? Settings.PendingVideoBsf
                      : type == AVMEDIA_TYPE_AUDIO ? Settings.PendingAudioBsf
                                                   : Settings.PendingSubtitleBsf;
  Settings.BitstreamFilters[fileIndex][st->index] = std::move(pending);
  pending.clear();
  // One thread until the run chooses (EncoderThreads).
  setup.Encoder->thread_count = 1;
  return setup;
}

void TCustomFFmpeg::NewVideoStream(int fileIndex) {
  EngineSettings& s = Settings;
  struct Consume {
    EngineSettings& s;
    ~Consume() { s.VideoDisable = 0, s.VideoCodecName.clear(), s.VideoStreamCopy = 0; }
  } consume{s};
  AVFormatContext* oc = s.OutputFiles[fileIndex].Context;

  AVCodecID id = AV_CODEC_ID_NONE;
  const AVCodec* codec = s.VideoStreamCopy ? nullptr : ChooseEncoder(AVMEDIA_TYPE_VIDEO, s.VideoCodecName, oc, id);
  OutputStreamSetup& out = AddOutputStream(fileIndex, codec, AVMEDIA_TYPE_VIDEO);
  AVCodecContext* c = out.Encoder.get();
  AVCodecContext* holder = s.CodecOptions[kVideo].get();
  if (s.VideoCodecTag) c->codec_tag = static_cast<unsigned>(s.VideoCodecTag);
  if ((s.VideoGlobalHeader & 1) || (s.VideoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER))) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (s.VideoGlobalHeader & 2) {
    c->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    holder->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }
  if (s.VideoStreamCopy) {
    // Copied pictures keep their own size and shape: the frame size asked for (and the
    // aspect that came with it) belongs to encoded pictures only.
    out.StreamCopy = true;
    const AVStream* source = FirstInputVideo(s);
    out.Stream->sample_aspect_ratio = source ? StreamSampleAspect(source) : AVRational{0, 1};
    return;
  }

  AVRational fps = s.FrameRate.num ? AVRational{s.FrameRate.num, s.FrameRate.den} : AVRational{25, 1};
  c->codec_id = id;
  ApplyOptNames(c, holder, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  c->time_base = EncoderTimeBase(codec, fps);
  c->width = s.FrameWidth + s.PadLeft + s.PadRight;
  c->height = s.FrameHeight + s.PadTop + s.PadBottom;
  c->sample_aspect_ratio = SampleAspect(s.FrameAspectRatio, c->width, c->height);
  out.Stream->sample_aspect_ratio = c->sample_aspect_ratio;
  c->pix_fmt = SupportedPixelFormat(codec, static_cast<AVPixelFormat>(s.FramePixFmt));
  if (s.IntraOnly) c->gop_size = 0;
  if (s.VideoQScale != 0 || s.SameQuality) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    out.Quality = FF_QP2LAMBDA * s.VideoQScale;
    c->global_quality = static_cast<int>(out.Quality);
  }
  if (s.IntraMatrix) c->intra_matrix = LibraryMatrix(*s.IntraMatrix);
  if (s.InterMatrix) c->inter_matrix = LibraryMatrix(*s.InterMatrix);
  SetRateOverrides(c, s.VideoRcOverride);
  LimitVideoRate(c);
  if (c->rc_initial_buffer_occupancy == 0) c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
  c->intra_dc_precision = s.IntraDcPrecision - 8;
  if (s.DoPsnr) c->flags |= AV_CODEC_FLAG_PSNR;
  if (s.DoPass == 1) c->flags |= AV_CODEC_FLAG_PASS1;
  if (s.DoPass == 2) c->flags |= AV_CODEC_FLAG_PASS2;
}

void TCustomFFmpeg::NewAudioStream(int fileIndex) {
  EngineSettings& s = Settings;
  struct Consume {
    EngineSettings& s;
    ~Consume() { s.AudioDisable = 0, s.AudioCodecName.clear(), s.AudioStreamCopy = 0; }
  } consume{s};
  AVFormatContext* oc = s.OutputFiles[fileIndex].Context;

  AVCodecID id = AV_CODEC_ID_NONE;
  const AVCodec* codec = s.AudioStreamCopy ? nullptr : ChooseEncoder(AVMEDIA_TYPE_AUDIO, s.AudioCodecName, oc, id);
  OutputStreamSetup& out = AddOutputStream(fileIndex, codec, AVMEDIA_TYPE_AUDIO);
  AVCodecContext* c = out.Encoder.get();
  if (s.AudioCodecTag) c->codec_tag = static_cast<unsigned>(s.AudioCodecTag);
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    s.CodecOptions[kAudio]->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  lav::av_channel_layout_uninit(&c->ch_layout);
  lav::av_channel_layout_default(&c->ch_layout, s.AudioChannels);
  if (s.AudioStreamCopy) {
    out.StreamCopy = true;
  } else {
    c->codec_id = id;
    ApplyOptNames(c, s.CodecOptions[kAudio].get(), AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    if (s.AudioQScale > -99999.0f) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      out.Quality = FF_QP2LAMBDA * s.AudioQScale;
      c->global_quality = static_cast<int>(out.Quality);
    }
    c->sample_fmt = static_cast<AVSampleFormat>(s.AudioSampleFmt);
    if (codec && codec->sample_fmts) {
      const AVSampleFormat* f = codec->sample_fmts;
      while (*f != AV_SAMPLE_FMT_NONE && *f != c->sample_fmt) ++f;
      if (*f == AV_SAMPLE_FMT_NONE) c->sample_fmt = codec->sample_fmts[0];
    }
  }
  c->sample_rate = s.AudioSampleRate;
  c->time_base = {1, s.AudioSampleRate};
  if (!s.AudioLanguage.empty()) {
    lav::av_dict_set(&out.Stream->metadata, "language", s.AudioLanguage.substr(0, 3).c_str(), 0);
    s.AudioLanguage.clear();
  }
}

void TCustomFFmpeg::NewSubtitleStream(int fileIndex) {
  EngineSettings& s = Settings;
  struct Consume {
    EngineSettings& s;
    ~Consume() { s.SubtitleDisable = 0, s.SubtitleCodecName.clear(), s.SubtitleStreamCopy = 0; }
  } consume{s};
  AVFormatContext* oc = s.OutputFiles[fileIndex].Context;

  AVCodecID id = AV_CODEC_ID_NONE;
  // Without a name, subtitles too take the container's own codec: a stream without any
  // codec could never be written.
  const AVCodec* codec =
      s.SubtitleStreamCopy ? nullptr : ChooseEncoder(AVMEDIA_TYPE_SUBTITLE, s.SubtitleCodecName, oc, id);
  OutputStreamSetup& out = AddOutputStream(fileIndex, codec, AVMEDIA_TYPE_SUBTITLE);
  out.StreamCopy = s.SubtitleStreamCopy != 0;
  if (!out.StreamCopy) {
    out.Encoder->codec_id = id;
    out.Encoder->time_base = {1, 1000};  // subtitle times are milliseconds
    ApplyOptNames(out.Encoder.get(), s.CodecOptions[kSubtitle].get(),
                  AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  }
  if (!s.SubtitleLanguage.empty()) {
    lav::av_dict_set(&out.Stream->metadata, "language", s.SubtitleLanguage.substr(0, 3).c_str(), 0);
    s.SubtitleLanguage.clear();
  }
}

}  // namespace velmora
