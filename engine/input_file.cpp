// Opening an input: probe it, record it with its time-stamp offset, and copy what it
// holds back into the pending settings so outputs default to the input's formats.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "engine/codec_lock.h"
#include "engine/custom_ffmpeg.h"
#include "engine/file_identity.h"
#include "engine/format_text.h"
#include "engine/orientation.h"
#include "medialib/functions.h"

namespace velmora {
namespace {

const char* KindName(bool encoding) { return encoding ? "encoder" : "decoder"; }

std::string LowerExtension(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = fileName.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// What the old format-parameter record carried, as options of the forced demuxer; only
// the names that demuxer has, since a probed demuxer never read them.
AVDictionary* DemuxerOptions(const EngineSettings& s) {
  AVDictionary* options = nullptr;
  const AVClass* cls = s.InputFormat ? s.InputFormat->priv_class : nullptr;
  auto known = [&](const char* name) {
    const AVClass* c = cls;
    return c && lav::av_opt_find(&c, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  };
  auto add = [&](const char* name, const std::string& value) {
    if (known(name)) lav::av_dict_set(&options, name, value.c_str(), 0);
  };
  if (s.FrameRate.num > 0 && s.FrameRate.den > 0)
    add("framerate", std::to_string(s.FrameRate.num) + "/" + std::to_string(s.FrameRate.den));
  int w = s.FrameWidth + s.PadLeft + s.PadRight, h = s.FrameHeight + s.PadTop + s.PadBottom;
  if (w > 0 && h > 0) add("video_size", std::to_string(w) + "x" + std::to_string(h));
  if (s.FramePixFmt >= 0)
    if (const char* name = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(s.FramePixFmt)))
      add("pixel_format", name);
  if (s.AudioSampleRate > 0) add("sample_rate", std::to_string(s.AudioSampleRate));
  if (s.AudioChannels > 0) add("channels", std::to_string(s.AudioChannels));
  for (const auto& [name, value] : s.PrivateFormatOptions) add(name.c_str(), value);
  return options;
}

// The path on disk behind an input name the file protocol reads; empty for other
// protocols and for numbered image sequences, which the libraries open themselves.
std::string LocalInputPath(const std::string& fileName) {
  std::string path = LocalPath(fileName);
  if (path.empty()) return "";
  struct stat info {};
  // A name that is not there may be a pattern ("img%03d.png") the libraries expand.
  if (stat(path.c_str(), &info) != 0 && path.find('%') != std::string::npos) return "";
  return path;
}

// The stream's decoder, set up from its parameters but not opened; null when no decoder
// of the libraries reads the stream. False when out of memory.
bool MakeDecoder(const AVStream* st, medialib::CodecContextPtr& decoder) {
  if (const AVCodec* codec = lav::avcodec_find_decoder(st->codecpar->codec_id)) {
    decoder.reset(lav::avcodec_alloc_context3(codec));
    if (!decoder || lav::avcodec_parameters_to_context(decoder.get(), st->codecpar) < 0) return false;
    decoder->pkt_timebase = st->time_base;
  }
  return true;
}

}  // namespace

// A faster source is divided evenly, so every output picture is one of the input's and
// motion stays even: at a cap of 30, 60 -> 30, 50 -> 25, 59.94 -> 29.97 (H.263 keeps
// its 30000/1001 clock). A variable-rate source whose base rate is only a guess from a
// fine time base (1000/1, 90000/1) takes its average instead.
Rational PlayableRate(AVRational real, AVRational average, int maxRate) {
  constexpr int kPlausible = 240;
  const int64_t cap = std::max(1, maxRate);
  auto valid = [](AVRational r) { return r.num > 0 && r.den > 0; };
  auto above = [](AVRational r, int limit) { return int64_t{r.num} > int64_t{limit} * r.den; };
  AVRational rate = real;
  if (!valid(rate) || (above(rate, kPlausible) && valid(average))) rate = average;
  if (!valid(rate)) return {real.num, real.den};
  int64_t num = rate.num, den = rate.den;
  // The smallest whole divisor that brings the rate to at most the cap.
  int64_t divisor = (num + cap * den - 1) / (cap * den);
  if (divisor > 1) den *= divisor;
  int64_t g = std::gcd(num, den);
  num /= g, den /= g;
  while (num > INT32_MAX || den > INT32_MAX) num /= 2, den /= 2;
  return {static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

void TCustomFFmpeg::ParkInputs() {
  for (int i = 0; i < Settings.InputFileCount; ++i)
    if (Settings.InputFiles[i].Source) Settings.InputFiles[i].Source->Park();
}

bool TCustomFFmpeg::FindCodec(const char* name, AVMediaType type, bool encoding, AVCodecID& id) {
  id = AV_CODEC_ID_NONE;
  if (!name || !*name) return true;
  const AVCodec* codec = encoding ? lav::avcodec_find_encoder_by_name(name)
                                  : lav::avcodec_find_decoder_by_name(name);
  if (!codec) {
    LastError = std::string("Unknown ") + KindName(encoding) + " '" + name + "'";
    return false;
  }
  if (codec->type != type) {
    LastError = std::string("Invalid ") + KindName(encoding) + " type '" + name + "'";
    return false;
  }
  id = codec->id;
  return true;
}

void TCustomFFmpeg::CheckInputKinds(bool& hasVideo, bool& hasAudio, bool& hasSubtitle) const {
  hasVideo = hasAudio = hasSubtitle = false;
  for (int i = 0; i < Settings.InputFileCount; ++i) {
    const AVFormatContext* ic = Settings.InputFiles[i].Context;
    for (unsigned j = 0; j < ic->nb_streams; ++j) {
      int type = ic->streams[j]->codecpar->codec_type;
      if (type < AVMEDIA_TYPE_UNKNOWN || type >= AVMEDIA_TYPE_NB)
        throw FFMpegException("invalid codec_type of input file");
      hasVideo |= type == AVMEDIA_TYPE_VIDEO;
      hasAudio |= type == AVMEDIA_TYPE_AUDIO;
      hasSubtitle |= type == AVMEDIA_TYPE_SUBTITLE;
    }
  }
}

bool TCustomFFmpeg::OpenInputFile(const std::string& fileName) {
  EngineSettings& s = Settings;
  AVFormatContext* ic = nullptr;
  AVDictionary* options = nullptr;
  InputFile entry;
  // Per-input settings are consumed whatever the outcome.
  auto consumePerInput = [&] {
    ConsumePerInputSettings();
    lav::av_dict_free(&options);
  };
  auto fail = [&](std::string message) {
    LastError = std::move(message);
    entry.Decoders.clear();
    lav::avformat_close_input(&ic);  // also frees a context that was never opened
    entry.Source.reset();
    consumePerInput();
    return false;
  };

  if (s.InputFileCount >= MaxFiles)
    return fail("Too many input files (at most " + std::to_string(MaxFiles) + ")");
  if (!OpenDemuxer(fileName, entry, ic, options) || !ProbeInputStreams(fileName, ic)) return fail(LastError);

  int64_t timestamp = s.StartTime;
  if (ic->start_time != NoPts) timestamp += ic->start_time;
  if (s.StartTime != 0) {
    lav::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD);
    s.StartTime = 0;
  }

  const std::string extension = LowerExtension(fileName);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    if (st->codecpar->codec_type < AVMEDIA_TYPE_UNKNOWN || st->codecpar->codec_type >= AVMEDIA_TYPE_NB) {
      fail("invalid codec_type");
      throw FFMpegException("invalid codec_type");
    }
    medialib::CodecContextPtr decoder;
    if (!MakeDecoder(st, decoder)) return fail(ErrorText(fileName, AVERROR(ENOMEM)));
    TakeStreamSettings(st, static_cast<int>(i), extension, decoder.get());
    entry.Decoders.push_back(std::move(decoder));
  }
  RecordInput(fileName, ic, std::move(entry), timestamp);
  ic = nullptr;
  consumePerInput();
  return true;
}

void TCustomFFmpeg::ConsumePerInputSettings() {
  EngineSettings& s = Settings;
  s.VideoCodecName.clear();
  s.AudioCodecName.clear();
  s.SubtitleCodecName.clear();
  s.InputFormat = nullptr;
  s.OutputFormat = nullptr;
  s.VideoChannel = 0;
  s.RateEmu = 0;
}

bool TCustomFFmpeg::OpenDemuxer(const std::string& fileName, InputFile& entry, AVFormatContext*& ic,
                                AVDictionary*& options) {
  const EngineSettings& s = Settings;
  AVCodecID videoId, audioId, subtitleId;
  if (!FindCodec(s.VideoCodecName.c_str(), AVMEDIA_TYPE_VIDEO, false, videoId) ||
      !FindCodec(s.AudioCodecName.c_str(), AVMEDIA_TYPE_AUDIO, false, audioId) ||
      !FindCodec(s.SubtitleCodecName.c_str(), AVMEDIA_TYPE_SUBTITLE, false, subtitleId))
    return false;
  if (s.PgmYuvCompatibility) videoId = AV_CODEC_ID_PGMYUV;

  // A local file is read through a reader of our own, which a queued task can let
  // go of; paths that are not regular files are refused here, before the libraries
  // could block on a pipe or read a device without end.
  if (const std::string path = LocalInputPath(fileName); !path.empty()) {
    std::string problem;
    entry.Source = FileSource::Open(path, problem);
    if (!entry.Source) {
      LastError = problem == std::strerror(ENOENT) ? ErrorText(fileName, AVERROR(ENOENT)) : fileName + ": " + problem;
      return false;
    }
  }
  ic = lav::avformat_alloc_context();
  if (!ic) {
    LastError = ErrorText(fileName, AVERROR(ENOMEM));
    return false;
  }
  if (entry.Source) ic->pb = entry.Source->Io();
  ApplyOptNames(ic, s.FormatOptions.get(), AV_OPT_FLAG_DECODING_PARAM);
  // A stop request also ends a read that waits for data (a pipe, a network source).
  ic->interrupt_callback = {[](void* engine) { return static_cast<TCustomFFmpeg*>(engine)->StopRequested ? 1 : 0; },
                            this};
  ic->video_codec_id = videoId;
  ic->audio_codec_id = audioId;
  ic->subtitle_codec_id = subtitleId;
  options = DemuxerOptions(s);
  int rc = lav::avformat_open_input(&ic, fileName.c_str(), s.InputFormat, &options);
  if (rc < 0) {
    LastError = ErrorText(fileName, rc);
    return false;
  }
  return true;
}

bool TCustomFFmpeg::ProbeInputStreams(const std::string& fileName, AVFormatContext* ic) {
  const EngineSettings& s = Settings;
  if (s.ProgramId != 0)
    for (unsigned i = 0; i < ic->nb_programs; ++i)
      if (ic->programs[i]->id != s.ProgramId) ic->programs[i]->discard = AVDISCARD_ALL;
  // Only readers of pictures (image sequences) can start over: anything else would
  // take the option and read the input once.
  if (s.LoopInput && lav::av_opt_set_int(ic, "loop", s.LoopInput, AV_OPT_SEARCH_CHILDREN) < 0) {
    LastError = fileName + ": loop_input: the " + ic->iformat->name + " reader cannot loop its input";
    return false;
  }

  int rc;
  {
    std::lock_guard lock(CodecLock());
    rc = lav::avformat_find_stream_info(ic, nullptr);
  }
  if (rc < 0 && s.Verbose >= 0) {
    LastError = fileName + ": could not find codec parameters";
    return false;
  }
  bool mediaStream = false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    int type = ic->streams[i]->codecpar->codec_type;
    mediaStream |= type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE;
  }
  // Data the probe could not make sense of: nothing in it could be converted.
  if (!mediaStream) LastError = ErrorText(fileName, AVERROR_INVALIDDATA);
  return mediaStream;
}

void TCustomFFmpeg::TakeStreamSettings(AVStream* st, int index, const std::string& extension,
                                       AVCodecContext* decoder) {
  EngineSettings& s = Settings;
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (decoder) ApplyOptNames(decoder, s.CodecOptions[kVideo].get(), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    TakeVideoStreamSettings(st, index, extension, decoder);
    if (s.VideoDisable)
      st->discard = AVDISCARD_ALL;
    else if (s.VideoDiscard != 0)
      st->discard = static_cast<AVDiscard>(s.VideoDiscard);
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (decoder) ApplyOptNames(decoder, s.CodecOptions[kAudio].get(), AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    s.AudioChannels = par->ch_layout.nb_channels;
    s.AudioSampleRate = par->sample_rate;
    s.AudioSampleFmt = par->format;
    if (s.AudioDisable) st->discard = AVDISCARD_ALL;
  } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    if (s.SubtitleDisable) st->discard = AVDISCARD_ALL;
  }
}

void TCustomFFmpeg::TakeVideoStreamSettings(AVStream* st, int index, const std::string& extension,
                                            AVCodecContext* decoder) {
  EngineSettings& s = Settings;
  AVCodecParameters* par = st->codecpar;
  // The picture as shown: pictures are turned upright before they are scaled.
  const Orientation turn = StreamOrientation(st);
  TurnedSize(turn, par->width, par->height, s.FrameWidth, s.FrameHeight);
  AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
  double ratio = sar.den && sar.num ? static_cast<double>(sar.num) / sar.den : 0.0;
  if (ratio != 0 && turn.SwapsAxes()) ratio = 1 / ratio;
  if (par->width * par->height != 0)
    s.FrameAspectRatio = static_cast<float>(ratio != 0 ? ratio * s.FrameWidth / s.FrameHeight
                                                       : static_cast<double>(s.FrameWidth) / s.FrameHeight);
  else
    s.FrameAspectRatio = static_cast<float>(ratio != 0 ? ratio : 4.0 / 3.0);
  // RealMedia decoders may report no pixel format until the first picture.
  if (par->format < 0 && !extension.empty() && std::string(".rmvb").rfind(extension, 0) == 0) {
    par->format = AV_PIX_FMT_YUV420P;
    if (decoder) decoder->pix_fmt = AV_PIX_FMT_YUV420P;
  }
  s.FramePixFmt = par->format;
  AVRational codecTb = lav::av_stream_get_codec_timebase(st);
  AVRational real = st->r_frame_rate;
  if ((codecTb.den != real.num || codecTb.num != real.den) && s.Verbose > 0 && LogEnabled() &&
      codecTb.num && real.den)
    Log(1, FormatText("Seems stream %d codec frame rate differs from container frame rate: "
                      "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                      index, static_cast<double>(codecTb.den) / codecTb.num, codecTb.den, codecTb.num,
                      static_cast<double>(real.num) / real.den, real.num, real.den));
  s.FrameRate = PlayableRate(real, st->avg_frame_rate, kDefaultMaxAutoRate);
}

void TCustomFFmpeg::RecordInput(const std::string& fileName, AVFormatContext* ic, InputFile&& entry,
                                int64_t timestamp) {
  EngineSettings& s = Settings;
  if (ic->duration != NoPts) {
    int64_t ms = std::min<int64_t>(ic->duration / 1000, INT32_MAX);
    if (ms > s.TotalOutputDuration) s.TotalOutputDuration = static_cast<int32_t>(ms);
  }
  int index = s.InputFileCount;
  s.InputFileTsOffset[index] = s.CopyTs ? s.InputTsOffset : s.InputTsOffset - timestamp;
  if (s.Verbose >= 0) lav::av_dump_format(ic, index, fileName.c_str(), 0);
  entry.Context = ic;
  entry.RateEmu = s.RateEmu != 0;
  s.InputFiles[index] = std::move(entry);
  s.InputFileCount = index + 1;
}

}  // namespace velmora
