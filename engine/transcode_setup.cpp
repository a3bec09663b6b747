// The first phase of a run: stream tables, mapping, codec parameters, codec opening,
// metadata maps and headers.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cinttypes>
#include <cstring>

#include "engine/codec_lock.h"
#include "engine/custom_ffmpeg.h"
#include "engine/format_text.h"
#include "engine/run_state.h"
#include "engine/two_pass_stats.h"
#include "engine/value_parsing.h"

namespace velmora {
namespace {

AVDictionary* Dictionary(const std::vector<std::pair<std::string, std::string>>& entries) {
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : entries) lav::av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  return dict;
}

// The private options an encoder opens with. A name the common codec options have too
// ("profile=high" for libx264) goes only to encoders that have it as their own: the
// common option would refuse the value and fail every other encoder of the output.
AVDictionary* EncoderOptions(const AVCodec* codec, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto has = [](const AVClass* cls, const std::string& name) {
    return cls && lav::av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
  };
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : entries)
    if (!has(lav::avcodec_get_class(), name) || has(codec->priv_class, name))
      lav::av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  return dict;
}

// What an encoder would be opened with that no encoder can take: the zeros a decoder
// reports for what it has not learnt yet (a cut or damaged input). Empty when usable.
std::string UnusableEncoderParameters(const AVCodecContext* c) {
  if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (c->width <= 0 || c->height <= 0) return "the picture size is unknown";
    if (!lav::av_pix_fmt_desc_get(c->pix_fmt)) return "the pixel format is unknown";
    if (c->time_base.num <= 0 || c->time_base.den <= 0) return "the frame rate is unknown";
  } else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (c->sample_rate <= 0) return "the sample rate is unknown";
    if (c->ch_layout.nb_channels <= 0) return "the number of channels is unknown";
    if (c->sample_fmt <= AV_SAMPLE_FMT_NONE || c->sample_fmt >= AV_SAMPLE_FMT_NB) return "the sample format is unknown";
  }
  return "";
}

// With vsync=0 every picture keeps its own time and none is repeated or dropped: the
// output's clock must tick on each of the input's picture times, so its rate must be a
// whole multiple of the input's. Throws when it is not.
void CheckPassthroughRate(const OutputStream& ost, const InputStream& ist) {
  AVRational in = ist.Stream->r_frame_rate;
  if (in.num <= 0 || in.den <= 0) in = ist.Stream->avg_frame_rate;
  const AVRational clock = ost.Encoder->time_base;
  if (in.num <= 0 || in.den <= 0 || clock.num <= 0 || clock.den <= 0) return;  // the run checks each picture
  // Ticks per input picture: (1 / in) / clock = in.den * clock.den / (in.num * clock.num).
  const int64_t ticks = int64_t{in.den} * clock.den, per = int64_t{in.num} * clock.num;
  if (ticks % per == 0) return;
  throw FFMpegException(FormatText("vsync=0 keeps each picture at its own time, but the %.3f pictures a second of "
                                   "input stream #%d.%d do not fall on the %.3f a second of output stream #%d.%d "
                                   "(give an output rate that is a whole multiple of the input's)",
                                   av_q2d(in), ist.FileIndex, ist.Index, 1 / av_q2d(clock), ost.FileIndex, ost.Index));
}

void CheckEncoderParameters(const OutputStream& ost) {
  if (std::string why = UnusableEncoderParameters(ost.Encoder); !why.empty())
    throw FFMpegException(FormatText("Cannot encode output stream #%d.%d: ", ost.FileIndex, ost.Index) + why +
                          " (the input may be damaged or cut short)");
}

// Streams whose decoder reduces every picture: Motion JPEG of the usual (sequential DCT)
// kind and DV code each picture on its own. Predicted pictures (MPEG-1/2/4, H.263, WMV)
// would drift from the encoder's prediction until the next key picture (2 dB worse at
// phone rates, up to 13 dB at fine quantisers); lossless and progressive JPEG and JPEG
// 2000 refuse some or all reductions, which would lose every picture.
bool ReducesWell(const AVCodecContext* dec) {
  switch (dec->codec_id) {
    case AV_CODEC_ID_MJPEG:
      return dec->profile == FF_PROFILE_MJPEG_HUFFMAN_BASELINE_DCT ||
             dec->profile == FF_PROFILE_MJPEG_HUFFMAN_EXTENDED_SEQUENTIAL_DCT;
    case AV_CODEC_ID_DVVIDEO:
      return true;
    default:
      return false;
  }
}

// A damaged stream can leave part of a picture undecoded, which then shows what its
// buffer held before: an older picture that the decoder's pool recycled, and which one
// depends on how long the run's other stages keep earlier pictures. Painted black first,
// such a picture is the same however the run is threaded.
int BlackPictureBuffer(AVCodecContext* c, AVFrame* frame, int flags) {
  const int rc = lav::avcodec_default_get_buffer2(c, frame, flags);
  if (rc < 0) return rc;
  const ptrdiff_t linesizes[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
  if (lav::av_image_fill_black(frame->data, linesizes, static_cast<AVPixelFormat>(frame->format), AVCOL_RANGE_MPEG,
                               frame->width, frame->height) < 0)
    for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i]; ++i)
      std::memset(frame->buf[i]->data, 0, frame->buf[i]->size);
  return 0;
}

// Decoders that paint over whatever they could not decode from neighbouring and earlier
// pictures: theirs need no painting first, which cost a 1080p H.264 run 5 to 10% more CPU
// time (damaged H.264, MPEG-2 and MPEG-4 clips gave the same bytes without it, HEVC ones
// did not).
bool ConcealsErrors(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_H263I:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_WMV3:
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_RV10:
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_RV30:
    case AV_CODEC_ID_RV40:
      return true;
    default:
      return false;
  }
}

// The first pass's statistics for the second, in memory of the libraries (the encoder
// frees it).
char* ReadPassLog(const std::string& name) {
  FILE* f = std::fopen(name.c_str(), "r");
  if (!f) throw FFMpegException("creat open fail: " + name);
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  char* text = size >= 0 ? static_cast<char*>(lav::av_malloc(static_cast<size_t>(size) + 1)) : nullptr;
  if (!text) {
    std::fclose(f);
    throw FFMpegException("Could not allocate log buffer");
  }
  size_t read = std::fread(text, 1, static_cast<size_t>(size), f);
  std::fclose(f);
  text[read] = '\0';
  return text;
}

}  // namespace

int DecodeReduction(int maxReduction, int contentWidth, int contentHeight, int outputWidth, int outputHeight) {
  int reduction = 0;
  while (reduction < maxReduction && outputWidth > 0 && outputHeight > 0 &&
         contentWidth >> (reduction + 1) >= 2 * outputWidth && contentHeight >> (reduction + 1) >= 2 * outputHeight)
    ++reduction;
  return reduction;
}

// Big pictures are decoded at a half, quarter or eighth of their size where that is safe
// ("lowres", see ReducesWell), leaving the scaler less to do; every later step takes the
// decoded size, and crop bands are scaled where they are applied (video_out.cpp). The
// picture the stream declares stays twice the output size: the decoder keeps only each
// block's coarsest detail, and barely above the output size that cost 3 to 6 dB against
// averaging the full picture (twice over: less than 1 dB). Filters and hooks measure the
// picture in their own numbers (a box at 8,8), so they keep the full size. A "lowres" of
// the user's overrides all of this. width and height: the declared size, upright.
void TCustomFFmpeg::ChooseDecodeReduction(InputStream& ist, const OutputStream& ost, int width, int height) {
  const EngineSettings& s = Settings;
  AVCodecContext* dec = ist.Decoder;
  const int most = dec->codec ? dec->codec->max_lowres : 0;
  // Given after the input was opened, the user's value is not on the decoder yet.
  if (s.OptionGiven("lowres")) {
    int64_t asked = 0;
    lav::av_opt_get_int(s.CodecOptions[kVideo].get(), "lowres", 0, &asked);
    dec->lowres = static_cast<int>(std::clamp<int64_t>(asked, 0, most));
    return;
  }
  int reduction = 0;
  if (ReducesWell(dec) && s.VFilters.empty() && !s.UsingVHook && !CustomHookCallback) {
    const AVCodecContext* c = ost.Encoder;
    reduction = DecodeReduction(most, width - s.CropLeft - s.CropRight, height - s.CropTop - s.CropBottom,
                                c->width - s.PadLeft - s.PadRight, c->height - s.PadTop - s.PadBottom);
  }
  // One decoder feeding several outputs serves the largest of them.
  dec->lowres = ist.ReductionChosen ? std::min(dec->lowres, reduction) : reduction;
  ist.ReductionChosen = true;
}

void TCustomFFmpeg::Transcode() {
  try {
    SetupRun();
    PacketLoop();
    EndRun();
  } catch (...) {
    ReleaseRunState();
    throw;
  }
}

void TCustomFFmpeg::SetupRun() {
  EngineSettings& s = Settings;
  Run = std::make_unique<RunState>();
  RunState& run = *Run;
  s.VideoSize = s.AudioSize = s.ExtraSize = 0;
  s.FramesDup = s.FramesDrop = 0;
  run.DecodedFrame.reset(lav::av_frame_alloc());
  run.EncodeFrame.reset(lav::av_frame_alloc());
  run.Packet.reset(lav::av_packet_alloc());
  if (!run.DecodedFrame || !run.EncodeFrame || !run.Packet)
    throw FFMpegException("av_mallocz fail");

  BuildInputTables();
  MapStreams();
  for (size_t i = 0; i < run.OutputStreams.size(); ++i) PrepareStream(*run.OutputStreams[i], static_cast<int>(i));
  Staged = StagesFit();
  // The outputs are described once their encoders are open: only then do the streams
  // carry the codec, size and sound parameters; a failed open still shows what was built.
  try {
    OpenCodecs();
  } catch (...) {
    DescribeOutputs();
    throw;
  }
  DescribeOutputs();
  for (auto& ist : run.InputStreams) {
    ist->Pts = 0;
    ist->NextPts = NoPts;
    ist->IsStart = true;
  }
  CopyMetadataMaps();
  // Only now, with every codec open, does anything appear on disk.
  for (int f = 0; f < s.OutputFileCount; ++f) CreateOutputIo(f);
  WriteHeaders();
  run.RunStartTime = run.LastReportTime = lav::av_gettime();
}

void TCustomFFmpeg::BuildInputTables() {
  const EngineSettings& s = Settings;
  RunState& run = *Run;
  // Stream s of file f sits at Files[f].FirstStream + s.
  for (int f = 0; f < s.InputFileCount; ++f) {
    const InputFile& in = s.InputFiles[f];
    InputFileState state;
    state.FirstStream = static_cast<int32_t>(run.InputStreams.size());
    state.StreamCount = static_cast<int32_t>(in.Context->nb_streams);
    run.Files.push_back(state);
    for (unsigned i = 0; i < in.Context->nb_streams; ++i) {
      auto ist = std::make_unique<InputStream>();
      ist->TableIndex = static_cast<int32_t>(run.InputStreams.size());
      ist->FileIndex = f;
      ist->Index = static_cast<int32_t>(i);
      ist->Stream = in.Context->streams[i];
      ist->Decoder = in.Decoders[i].get();
      if (ist->Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ist->Turn = StreamOrientation(ist->Stream);
      ist->RateEmu = in.RateEmu;
      if (ist->RateEmu) ist->Start = lav::av_gettime();
      run.InputStreams.push_back(std::move(ist));
    }
  }
}

void TCustomFFmpeg::DescribeOutputs() {
  const EngineSettings& s = Settings;
  for (int f = 0; f < s.OutputFileCount; ++f)
    lav::av_dump_format(s.OutputFiles[f].Context, f, s.OutputFiles[f].Context->url, 1);
  if (s.Verbose < 0 || !LogEnabled()) return;
  Log(1, "Stream mapping:");
  for (const auto& ost : Run->OutputStreams) {
    const InputStream& src = *Run->InputStreams[ost->SourceIndex];
    Log(1, FormatText("  Stream #%d.%d -> #%d.%d", src.FileIndex, src.Index, ost->FileIndex, ost->Index));
    if (ost->SyncInput != &src)
      Log(1, FormatText(" [sync #%d.%d]", ost->SyncInput->FileIndex, ost->SyncInput->Index));
  }
}

void TCustomFFmpeg::CopyMetadataMaps() {
  EngineSettings& s = Settings;
  for (const MetaDataMap& map : s.MetaDataMaps) {
    if (map.OutFile < 0 || map.OutFile >= s.OutputFileCount)
      throw FFMpegException(FormatText("Invalid output file index %d map_meta_data(%d,%d)", map.OutFile,
                                       map.OutFile, map.InFile));
    if (map.InFile < 0 || map.InFile >= s.InputFileCount)
      throw FFMpegException(FormatText("Invalid input file index %d map_meta_data(%d,%d)", map.InFile,
                                       map.OutFile, map.InFile));
    AVDictionary*& out = s.OutputFiles[map.OutFile].Context->metadata;
    const AVDictionary* in = s.InputFiles[map.InFile].Context->metadata;
    for (const char* key : {"title", "author", "artist", "copyright", "comment", "album", "date", "track", "genre"})
      if (const AVDictionaryEntry* e = lav::av_dict_get(in, key, nullptr, 0)) lav::av_dict_set(&out, key, e->value, 0);
  }
}

void TCustomFFmpeg::MapStreams() {
  EngineSettings& s = Settings;
  RunState& run = *Run;
  CheckStreamMaps();
  int n = 0;
  for (int f = 0; f < s.OutputFileCount; ++f) {
    OutputFile& file = s.OutputFiles[f];
    for (size_t i = 0; i < file.Streams.size(); ++i, ++n) {
      auto ost = std::make_unique<OutputStream>();
      OutputStreamSetup& setup = file.Streams[i];
      ost->FileIndex = f;
      ost->Index = static_cast<int32_t>(i);
      ost->Stream = setup.Stream;
      ost->Encoder = setup.Encoder.get();
      ost->Codec = setup.Codec;
      ost->Quality = setup.Quality;
      AVMediaType type = setup.Encoder->codec_type;
      int source = -1;
      if (!s.StreamMaps.empty()) {
        const StreamMap& m = s.StreamMaps[n];
        source = run.Files[m.FileIndex].FirstStream + m.StreamIndex;
        if (run.InputStreams[source]->Stream->codecpar->codec_type != type) {
          lav::av_dump_format(file.Context, f, file.Context->url, 1);
          throw FFMpegException(FormatText("Codec type mismatch for mapping #%d.%d -> #%d.%d", m.FileIndex,
                                           m.StreamIndex, f, static_cast<int>(i)));
        }
        ost->SyncInput = run.InputStreams[run.Files[m.SyncFileIndex].FirstStream + m.SyncStreamIndex].get();
      } else {
        source = FindSourceStream(type);
        if (source < 0) {
          lav::av_dump_format(file.Context, f, file.Context->url, 1);
          throw FFMpegException(FormatText("Could not find input stream matching output stream #%d.%d", f,
                                           static_cast<int>(i)));
        }
        ost->SyncInput = run.InputStreams[source].get();
      }
      ost->SourceIndex = source;
      run.InputStreams[source]->Discard = false;
      run.OutputStreams.push_back(std::move(ost));
    }
  }
}

void TCustomFFmpeg::CheckStreamMaps() const {
  const EngineSettings& s = Settings;
  const RunState& run = *Run;
  int total = 0;
  for (int f = 0; f < s.OutputFileCount; ++f) {
    if (s.OutputFiles[f].Streams.empty()) throw FFMpegException("Output file does not contain any stream");
    total += static_cast<int>(s.OutputFiles[f].Streams.size());
  }
  if (!s.StreamMaps.empty() && static_cast<int>(s.StreamMaps.size()) != total)
    throw FFMpegException("Number of stream maps must match number of output streams");
  auto exists = [&](int file, int stream) {
    return file >= 0 && file < s.InputFileCount && stream >= 0 && stream < run.Files[file].StreamCount;
  };
  for (const StreamMap& m : s.StreamMaps) {
    if (!exists(m.FileIndex, m.StreamIndex))
      throw FFMpegException(FormatText("Could not find input stream #%d.%d", m.FileIndex, m.StreamIndex));
    if (!exists(m.SyncFileIndex, m.SyncStreamIndex))
      throw FFMpegException(FormatText("Could not find sync stream #%d.%d", m.SyncFileIndex, m.SyncStreamIndex));
  }
}

int TCustomFFmpeg::FindSourceStream(AVMediaType type) const {
  const EngineSettings& s = Settings;
  const RunState& run = *Run;
  auto fits = [&](int k) { return run.InputStreams[k]->Stream->codecpar->codec_type == type; };
  int source = -1;
  if (s.ProgramId != 0) {
    for (int fi = 0; fi < s.InputFileCount && source < 0; ++fi) {
      const AVFormatContext* ic = s.InputFiles[fi].Context;
      for (unsigned p = 0; p < ic->nb_programs && source < 0; ++p) {
        if (ic->programs[p]->id != s.ProgramId) continue;
        for (unsigned j = 0; j < ic->programs[p]->nb_stream_indexes && source < 0; ++j) {
          int k = run.Files[fi].FirstStream + static_cast<int>(ic->programs[p]->stream_index[j]);
          if (run.InputStreams[k]->Discard && fits(k)) source = k;
        }
      }
    }
    return source;
  }
  for (size_t k = 0; k < run.InputStreams.size() && source < 0; ++k)
    if (run.InputStreams[k]->Discard && fits(static_cast<int>(k))) source = static_cast<int>(k);
  // Nothing free: reuse the last stream of the kind, so one input feeds several outputs.
  for (int k = static_cast<int>(run.InputStreams.size()) - 1; k >= 0 && source < 0; --k)
    if (fits(k)) source = k;
  return source;
}

void TCustomFFmpeg::PrepareStream(OutputStream& ost, int tableIndex) {
  InputStream& ist = *Run->InputStreams[ost.SourceIndex];
  AVStream* st = ost.Stream;
  AVCodecContext* c = ost.Encoder;
  const AVCodecParameters* ipar = ist.Stream->codecpar;

  if (!lav::av_dict_get(st->metadata, "language", nullptr, 0))
    if (const AVDictionaryEntry* lang = lav::av_dict_get(ist.Stream->metadata, "language", nullptr, 0))
      lav::av_dict_set(&st->metadata, "language", lang->value, 0);
  st->disposition = ist.Stream->disposition;

  if (Settings.OutputFiles[ost.FileIndex].Streams[ost.Index].StreamCopy) {
    PrepareStreamCopy(ost, ist);
    return;
  }
  if (!ist.Decoder) {
    throw FFMpegException(FormatText("Unsupported codec (id=%d) for input stream #%d.%d", ipar->codec_id,
                                     ist.FileIndex, ist.Index));
  }
  CheckEncoderParameters(ost);
  switch (c->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_SUBTITLE:
      break;
    case AVMEDIA_TYPE_VIDEO:
      PrepareVideoEncoding(ost, ist);
      break;
    default:
      throw FFMpegException("invalid codec_type of output stream");
  }
  ost.EncodingNeeded = true;
  ist.DecodingNeeded = true;
  if (c->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) OpenPassLog(ost, tableIndex);
}

void TCustomFFmpeg::PrepareStreamCopy(OutputStream& ost, const InputStream& ist) {
  EngineSettings& s = Settings;
  AVStream* st = ost.Stream;
  const AVCodecParameters* ipar = ist.Stream->codecpar;
  if (ipar->codec_type == AVMEDIA_TYPE_AUDIO && s.AudioVolume != 256)
    throw FFMpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
  if (ipar->codec_type == AVMEDIA_TYPE_VIDEO && CustomHookCallback)
    throw FFMpegException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
  if (ipar->codec_type == AVMEDIA_TYPE_VIDEO && s.UsingVHook)
    throw FFMpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
  if (ipar->codec_type != AVMEDIA_TYPE_AUDIO && ipar->codec_type != AVMEDIA_TYPE_VIDEO &&
      ipar->codec_type != AVMEDIA_TYPE_SUBTITLE)
    throw FFMpegException("invalid codec_type of output stream");
  const AVOutputFormat* format = s.OutputFiles[ost.FileIndex].Context->oformat;
  if (lav::avformat_query_codec(format, ipar->codec_id, FF_COMPLIANCE_NORMAL) == 0)
    throw FFMpegException(FormatText("The %s format cannot hold the copied %s stream (input stream #%d.%d): "
                                     "convert it instead",
                                     format->name, lav::avcodec_get_name(ipar->codec_id), ist.FileIndex, ist.Index));
  uint32_t wantedTag = ost.Encoder->codec_tag;
  if (lav::avcodec_parameters_copy(st->codecpar, ipar) < 0) throw FFMpegException("av_mallocz fail");
  const AVCodecTag* const* tags = format->codec_tag;
  if (!wantedTag && (!tags || lav::av_codec_get_id(tags, ipar->codec_tag) != AV_CODEC_ID_NONE ||
                     lav::av_codec_get_tag(tags, ipar->codec_id) == 0))
    wantedTag = ipar->codec_tag;
  st->codecpar->codec_tag = wantedTag;
  AVRational codecTb = lav::av_stream_get_codec_timebase(ist.Stream);
  double streamTb = av_q2d(ist.Stream->time_base);
  st->time_base = (codecTb.den && streamTb < av_q2d(codecTb) && streamTb < 0.001) ? codecTb : ist.Stream->time_base;
  if (ipar->codec_type == AVMEDIA_TYPE_AUDIO) {
    if ((st->codecpar->block_align == 1 && ipar->codec_id == AV_CODEC_ID_MP3) || ipar->codec_id == AV_CODEC_ID_AC3)
      st->codecpar->block_align = 0;
  } else if (ipar->codec_type == AVMEDIA_TYPE_VIDEO) {
    // The pictures' own shape, the same in the container as in the codec's parameters
    // (muxers refuse two that differ).
    st->sample_aspect_ratio = st->codecpar->sample_aspect_ratio = StreamSampleAspect(ist.Stream);
    st->avg_frame_rate = ist.Stream->avg_frame_rate;
    s.BitBufferSize = static_cast<int32_t>(std::clamp<int64_t>(4 * int64_t{ipar->width} * ipar->height, s.BitBufferSize, INT32_MAX));
  }
}

void TCustomFFmpeg::PrepareVideoEncoding(OutputStream& ost, InputStream& ist) {
  EngineSettings& s = Settings;
  const AVCodecContext* c = ost.Encoder;
  const AVCodecContext* ic = ist.Decoder;
  int width = 0, height = 0;
  TurnedSize(ist.Turn, ic->width, ic->height, width, height);
  ost.VideoCrop = s.CropTop + s.CropBottom + s.CropLeft + s.CropRight != 0;
  ost.VideoPad = s.PadTop + s.PadBottom + s.PadLeft + s.PadRight != 0;
  ost.VideoResample = c->width != width + s.PadLeft + s.PadRight - s.CropLeft - s.CropRight ||
                      c->height != height + s.PadTop + s.PadBottom - s.CropTop - s.CropBottom ||
                      c->pix_fmt != ic->pix_fmt;
  ChooseDecodeReduction(ist, ost, width, height);
  if (s.VideoSyncMethod == 0) CheckPassthroughRate(ost, ist);
  if (ost.VideoPad) {
    ost.PadTop = s.PadTop, ost.PadBottom = s.PadBottom, ost.PadLeft = s.PadLeft, ost.PadRight = s.PadRight;
  }
  // Without flags of the user's the scaler is chosen per picture size (video_out.cpp).
  int64_t flags = 0;
  if (s.OptionGiven("sws_flags")) lav::av_opt_get_int(s.ScalerOptions.get(), "sws_flags", 0, &flags);
  ost.ScalerFlags = static_cast<int>(flags);
  LastError.clear();
  if (s.UsingVFilters && SetupFilters(ist, ost) != 0)
    throw FFMpegException(LastError.empty() ? "Error opening filters!" : "Error opening filters: " + LastError);
  // After the filters: they may set the encoder's size.
  if ((ost.VideoPad || ost.VideoResample) && !PrepareOutputPicture(ost))
    throw FFMpegException(ost.VideoResample ? "Cannot allocate temp picture, check pix fmt" : "avpicture_alloc fail");
  // The scaler is made from the first decoded picture (video_out.cpp): until then the
  // decoder's size and pixel format may be unknown (a damaged or cut input), and the
  // scaler library aborts on a format it does not know.
  s.BitBufferSize = static_cast<int32_t>(std::clamp<int64_t>(4 * int64_t{c->width} * c->height, s.BitBufferSize, INT32_MAX));
}

void TCustomFFmpeg::CheckSecondPassRate(OutputStream& ost) const {
  AVCodecContext* c = ost.Encoder;
  if (!(c->flags & AV_CODEC_FLAG_PASS2) || !c->stats_in || c->time_base.num <= 0) return;
  const double fps = static_cast<double>(c->time_base.den) / c->time_base.num;
  const int64_t least = LeastSecondPassRate(c->stats_in, fps);
  if (least <= 0 || c->bit_rate >= least) return;
  lav::av_freep(&c->stats_in);
  throw FFMpegException(FormatText("Video bit rate %lld kbit/s is too low for a second pass over these pictures: "
                                   "at least %lld kbit/s is needed",
                                   static_cast<long long>(c->bit_rate / 1000), static_cast<long long>((least + 999) / 1000)));
}

void TCustomFFmpeg::OpenPassLog(OutputStream& ost, int tableIndex) {
  const EngineSettings& s = Settings;
  AVCodecContext* c = ost.Encoder;
  std::string name = (s.PassLogFileName.empty() ? std::string("ffmpeg2pass") : s.PassLogFileName) + "-" +
                     std::to_string(tableIndex) + ".log";
  name = name.substr(0, 1023);
  if (c->flags & AV_CODEC_FLAG_PASS1) {
    ost.LogFile = std::fopen(name.c_str(), "w");
    if (!ost.LogFile) throw FFMpegException("creat file fail: " + name);
  } else {
    c->stats_in = ReadPassLog(name);
  }
}

void TCustomFFmpeg::OpenDecoder(InputStream& ist) {
  if (lav::avcodec_is_open(ist.Decoder)) return;
  // Frame or slice threads, whichever the decoder has: pictures are timed by their own
  // time stamps, so the thread count changes no time.
  ist.Decoder->thread_count = DecoderThreads(ist);
  ist.Decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (ist.Decoder->codec_type == AVMEDIA_TYPE_VIDEO && !ConcealsErrors(ist.Decoder->codec_id))
    ist.Decoder->get_buffer2 = BlackPictureBuffer;
  int rc;
  {
    std::lock_guard lock(CodecLock());
    rc = lav::avcodec_open2(ist.Decoder, ist.Decoder->codec, nullptr);
  }
  if (rc < 0)
    throw FFMpegException(FormatText("Error while opening codec for input stream #%d.%d", ist.FileIndex, ist.Index));
  OpenDecoders.push_back(ist.Decoder);
  ist.Reduction = ist.Decoder->lowres;
  if (const int reduction = ist.Decoder->lowres; reduction > 0 && Settings.Verbose > 0 && LogEnabled()) {
    const AVCodecParameters* par = ist.Stream->codecpar;
    char line[160];
    std::snprintf(line, sizeof line, "Input stream #%d.%d is decoded at 1/%d of its size: %dx%d.", ist.FileIndex,
                  ist.Index, 1 << reduction, AV_CEIL_RSHIFT(par->width, reduction),
                  AV_CEIL_RSHIFT(par->height, reduction));
    Log(1, line);
  }
}

void TCustomFFmpeg::OpenCodecs() {
  EngineSettings& s = Settings;
  RunState& run = *Run;
  for (auto& ost : run.OutputStreams) {
    if (!ost->EncodingNeeded) continue;
    if (ost->Encoder->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      // Text subtitle encoders start from the style header their decoder makes.
      InputStream& ist = *run.InputStreams[ost->SourceIndex];
      OpenDecoder(ist);
      if (ist.Decoder->subtitle_header && !ost->Encoder->subtitle_header) {
        ost->Encoder->subtitle_header = static_cast<uint8_t*>(lav::av_mallocz(ist.Decoder->subtitle_header_size + 1));
        if (!ost->Encoder->subtitle_header) throw FFMpegException("av_malloc fail");
        std::memcpy(ost->Encoder->subtitle_header, ist.Decoder->subtitle_header, ist.Decoder->subtitle_header_size);
        ost->Encoder->subtitle_header_size = ist.Decoder->subtitle_header_size;
      }
    }
    if (!ost->Codec)
      throw FFMpegException(FormatText("Unsupported codec for output stream #%d.%d", ost->FileIndex, ost->Index));
    CheckEncoderParameters(*ost);
    CheckSecondPassRate(*ost);
    ost->Encoder->thread_count = EncoderThreads(*ost);
    AVDictionary* options = EncoderOptions(ost->Codec, s.PrivateCodecOptions);
    int rc;
    {
      std::lock_guard lock(CodecLock());
      rc = lav::avcodec_open2(ost->Encoder, ost->Codec, &options);
    }
    lav::av_dict_free(&options);
    if (rc < 0) lav::av_freep(&ost->Encoder->stats_in);  // only opened encoders are closed later
    if (rc < 0)
      throw FFMpegException(FormatText("Error while opening codec for output stream #%d.%d - maybe incorrect "
                                       "parameters such as bit_rate, rate, width or height",
                                       ost->FileIndex, ost->Index));
    OpenEncoders.push_back(ost->Encoder);
    s.ExtraSize += ost->Encoder->extradata_size;
    if (lav::avcodec_parameters_from_context(ost->Stream->codecpar, ost->Encoder) < 0)
      throw FFMpegException("av_mallocz fail");
    ost->Stream->time_base = ost->Encoder->time_base;
    if (ost->Encoder->codec_type == AVMEDIA_TYPE_VIDEO)
      ost->Stream->avg_frame_rate = {ost->Encoder->time_base.den, ost->Encoder->time_base.num};
  }
  for (auto& ist : run.InputStreams)
    if (ist->DecodingNeeded) OpenDecoder(*ist);
}

void TCustomFFmpeg::WriteHeaders() {
  EngineSettings& s = Settings;
  // Bitstream filters see the stream as it will be written; their output replaces it.
  for (auto& ost : Run->OutputStreams) {
    const AVCodecParameters* par = ost->Stream->codecpar;
    AVRational tb = ost->Stream->time_base;
    for (auto& bsf : s.BitstreamFilters[ost->FileIndex][ost->Index]) {
      if (lav::avcodec_parameters_copy(bsf->par_in, par) < 0) throw FFMpegException("av_mallocz fail");
      bsf->time_base_in = tb;
      if (lav::av_bsf_init(bsf.get()) < 0)
        throw FFMpegException(std::string("Error initializing bitstream filter: ") + bsf->filter->name);
      par = bsf->par_out;
      tb = bsf->time_base_out;
    }
    if (par != ost->Stream->codecpar) {
      lav::avcodec_parameters_copy(ost->Stream->codecpar, par);
      ost->Stream->time_base = tb;
    }
  }
  bool allRtp = true;
  for (int f = 0; f < s.OutputFileCount; ++f) {
    OutputFile& file = s.OutputFiles[f];
    AVDictionary* options = Dictionary(file.MuxerOptions);
    int rc = lav::avformat_write_header(file.Context, &options);
    lav::av_dict_free(&options);
    if (rc < 0)
      throw FFMpegException(FormatText("Could not write header for output file #%d (incorrect codec parameters ?)", f));
    allRtp &= std::strcmp(file.Context->oformat->name, "rtp") == 0;
  }
  if (allRtp && LogEnabled()) {
    std::vector<AVFormatContext*> contexts;
    for (int f = 0; f < s.OutputFileCount; ++f) contexts.push_back(s.OutputFiles[f].Context);
    char sdp[2048];
    lav::av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp, sizeof sdp);
    Log(1, "SDP: " + TrimControl(sdp));
  }
}

void TCustomFFmpeg::CloseOpenEncoders() {
  for (AVCodecContext* c : OpenEncoders) {
    lav::av_freep(&c->stats_in);
    std::lock_guard lock(CodecLock());
    lav::avcodec_close(c);
  }
  OpenEncoders.clear();
}

void TCustomFFmpeg::CloseOpenDecoders() {
  for (AVCodecContext* c : OpenDecoders) {
    std::lock_guard lock(CodecLock());
    lav::avcodec_close(c);
  }
  OpenDecoders.clear();
}

void TCustomFFmpeg::ReleaseRunState() {
  if (!Run) return;
  for (auto& ost : Run->OutputStreams) {
    if (ost->LogFile) std::fclose(ost->LogFile);
    if (ost->ImgResampleCtx) lav::sws_freeContext(ost->ImgResampleCtx);
    if (ost->ConvertData) lav::av_freep(&ost->ConvertData[0]);
    lav::av_freep(&ost->ConvertData);
  }
  Run.reset();
}

}  // namespace velmora
