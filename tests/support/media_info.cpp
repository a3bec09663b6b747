/*
 * Reads media files back through the lav:: library functions, which must already be loaded. Open,
 * OpenDecoder and the unique_ptr deleters own every library object, so each early return frees
 * what was made. ReadMediaInfo records container and stream parameters, then reads every packet to
 * total counts, bytes, key times and the start and end of each stream. DecodePictures and
 * DecodeAudio open the first stream of their type and pass each decoded frame to a callback
 * through DecodeStream, which can stop early. TopLevelBoxes instead parses MP4 box headers
 * straight from the file without the library.
 */
#include "support/media_info.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include "medialib/functions.h"

namespace velmora::test {
namespace {

// Each deleter takes the pointer by value and passes its address, since the library's free
// functions take a pointer to the pointer and null it.
struct InputCloser {
  void operator()(AVFormatContext* ic) const { lav::avformat_close_input(&ic); }
};
struct DecoderFree {
  void operator()(AVCodecContext* c) const { lav::avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { lav::av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { lav::av_packet_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using DecoderPtr = std::unique_ptr<AVCodecContext, DecoderFree>;

// Returns null with error set on failure; once opened, the context is owned by input, so a failed
// stream probe still closes it.
InputPtr Open(const std::string& path, std::string& error) {
  AVFormatContext* ic = nullptr;
  if (lav::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
    error = "cannot open " + path;
    return nullptr;
  }
  InputPtr input(ic);
  if (lav::avformat_find_stream_info(ic, nullptr) < 0) {
    error = "no stream info in " + path;
    return nullptr;
  }
  return input;
}

// Index of the first stream of that type, or -1 when there is none.
int FirstStreamOf(AVFormatContext* ic, AVMediaType type) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
  return -1;
}

// Any failure returns null and DecoderPtr frees the half-made context. Setting pkt_timebase makes
// decoded timestamps follow the stream's time base, which the callers convert with st->time_base.
DecoderPtr OpenDecoder(const AVStream* st) {
  const AVCodec* codec = lav::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  DecoderPtr dec(lav::avcodec_alloc_context3(codec));
  if (!dec || lav::avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return nullptr;
  dec->pkt_timebase = st->time_base;
  if (lav::avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  return dec;
}

// Feeds every packet of one stream (then the drain) to the decoder; onFrame returns
// false to stop early.
template <typename OnFrame>
void DecodeStream(AVFormatContext* ic, int index, AVCodecContext* dec, OnFrame onFrame) {
  std::unique_ptr<AVPacket, PacketFree> pkt(lav::av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(lav::av_frame_alloc());
  // Pulls every frame the decoder has ready; receive_frame goes negative when it needs more input
  // or is finished. Each frame is unreferenced before the next, and false passes on the callback's
  // stop.
  auto drain = [&]() {
    while (lav::avcodec_receive_frame(dec, frame.get()) >= 0) {
      bool more = onFrame(frame.get());
      lav::av_frame_unref(frame.get());
      if (!more) return false;
    }
    return true;
  };
  while (lav::av_read_frame(ic, pkt.get()) >= 0) {
    // Packets of other streams are only unreferenced; the result of send_packet is not checked.
    bool mine = pkt->stream_index == index;
    if (mine) lav::avcodec_send_packet(dec, pkt.get());
    lav::av_packet_unref(pkt.get());
    if (mine && !drain()) return;
  }
  // A null packet puts the decoder into draining so it releases frames it still buffers.
  lav::avcodec_send_packet(dec, nullptr);
  drain();
}

// Multiplies in double before dividing: ts 90000 with time base 1/90000 gives 1.0 seconds.
double Seconds(int64_t ts, AVRational tb) { return static_cast<double>(ts) * tb.num / tb.den; }

}  // namespace

// The pointer is into streams and is valid only while that vector is unchanged.
const StreamInfo* MediaInfo::First(AVMediaType type) const {
  for (const auto& s : streams)
    if (s.type == type) return &s;
  return nullptr;
}

int MediaInfo::CountOf(AVMediaType type) const {
  return static_cast<int>(std::count_if(streams.begin(), streams.end(), [&](const auto& s) { return s.type == type; }));
}

MediaInfo ReadMediaInfo(const std::string& path) {
  MediaInfo info;
  InputPtr input = Open(path, info.error);
  // On an open failure only error is filled; every other field keeps its default.
  if (!input) return info;
  AVFormatContext* ic = input.get();
  info.container = ic->iformat->name;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so passing the previous entry
  // walks the whole dictionary.
  for (const AVDictionaryEntry* e = nullptr; (e = lav::av_dict_get(ic->metadata, "", e, AV_DICT_IGNORE_SUFFIX));)
    info.metadata[e->key] = e->value;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodecParameters* par = st->codecpar;
    StreamInfo s;
    s.type = par->codec_type;
    s.codec = lav::avcodec_get_name(par->codec_id);
    s.profile = par->profile;
    s.level = par->level;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (const char* name = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) s.pixelFormat = name;
      s.bitsPerSample = par->bits_per_raw_sample;
    }
    s.width = par->width;
    s.height = par->height;
    // A zero denominator means no declared rate; frameRate then stays 0.
    if (st->avg_frame_rate.den) s.frameRate = av_q2d(st->avg_frame_rate);
    s.sampleRate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    if (const AVDictionaryEntry* lang = lav::av_dict_get(st->metadata, "language", nullptr, 0)) s.language = lang->value;
    // The stream's own aspect wins; the codec parameters' aspect is used only when the stream's
    // numerator is 0, and either is kept only when both parts are positive.
    const AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) s.sampleAspect = av_q2d(sar);
    size_t matrixSize = 0;
    // Only whether a display matrix exists is recorded, not its content.
    s.displayMatrix = lav::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize) != nullptr;
    info.streams.push_back(s);
  }
  std::unique_ptr<AVPacket, PacketFree> pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(ic, pkt.get()) >= 0) {
    const AVStream* st = ic->streams[pkt->stream_index];
    StreamInfo& s = info.streams[static_cast<size_t>(pkt->stream_index)];
    bool key = pkt->flags & AV_PKT_FLAG_KEY;
    // Post-increment compares the old count, so only the very first packet sets firstPacketKey.
    if (s.packets++ == 0) s.firstPacketKey = key;
    s.keyPackets += key;
    s.bytes += pkt->size;
    // Falls back to dts; a packet with neither still counts toward packets and bytes but not
    // toward start, end or keyTimes.
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts != AV_NOPTS_VALUE) {
      double t = Seconds(ts, st->time_base);
      // Negative durations count as 0. Example: ts 1000, duration 40, time base 1/1000 gives t 1.0
      // and end 1.04.
      double end = Seconds(ts + std::max<int64_t>(pkt->duration, 0), st->time_base);
      // NaN marks no timestamp seen yet, so the first one always sets start and end.
      if (std::isnan(s.start) || t < s.start) s.start = t;
      if (std::isnan(s.end) || end > s.end) s.end = end;
      if (key) s.keyTimes.push_back(t);
    }
    lav::av_packet_unref(pkt.get());
  }
  return info;
}

// Each box begins with a big-endian 32-bit size and a four-character type. Example: 00 00 00 18
// "ftyp" gives size 24, so the next header is read at offset 24. An unreadable file gives a failed
// stream, so the list stays empty.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::vector<std::string> boxes;
  std::ifstream file(path, std::ios::binary);
  file.seekg(0, std::ios::end);
  const std::streamoff fileSize = file.tellg();
  // Stops once fewer than 8 bytes remain for a header.
  for (std::streamoff at = 0; file && at + 8 <= fileSize;) {
    unsigned char header[16];
    file.seekg(at);
    if (!file.read(reinterpret_cast<char*>(header), 8)) break;
    uint64_t size = uint64_t{header[0]} << 24 | uint64_t{header[1]} << 16 | uint64_t{header[2]} << 8 | header[3];
    // The type is recorded before its size is checked, so a box with a bad size is still listed as
    // the last one.
    boxes.emplace_back(reinterpret_cast<char*>(header) + 4, 4);
    if (size == 1) {  // a 64-bit size follows the type
      if (!file.read(reinterpret_cast<char*>(header) + 8, 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
    } else if (size == 0) {  // to the end of the file
      size = static_cast<uint64_t>(fileSize - at);
    }
    // A size under 8 could not cover its own header and would not move the walk forward, so the
    // walk ends there.
    if (size < 8) break;
    at += static_cast<std::streamoff>(size);
  }
  return boxes;
}

// The rectangle must lie inside the plane; chroma planes use width/2 as their row length, matching
// how DecodePictures packed them. An empty rectangle gives NaN.
double Picture::Mean(char plane, int x0, int y0, int x1, int y1) const {
  const std::vector<uint8_t>& p = plane == 'y' ? y : plane == 'u' ? u : v;
  int w = plane == 'y' ? width : width / 2;
  double sum = 0;
  int n = 0;
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx, ++n) sum += p[static_cast<size_t>(yy) * w + xx];
  return n ? sum / n : NAN;
}

std::vector<Picture> DecodePictures(const std::string& path, int maxFrames) {
  std::vector<Picture> pictures;
  std::string error;
  InputPtr input = Open(path, error);
  if (!input) return pictures;
  int index = FirstStreamOf(input.get(), AVMEDIA_TYPE_VIDEO);
  if (index < 0) return pictures;
  const AVStream* st = input->streams[index];
  DecoderPtr dec = OpenDecoder(st);
  if (!dec) return pictures;
  DecodeStream(input.get(), index, dec.get(), [&](AVFrame* f) {
    // A frame that is not 8-bit 4:2:0 stops decoding; the pictures gathered so far are kept.
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return false;
    Picture p;
    p.width = f->width;
    p.height = f->height;
    if (f->best_effort_timestamp != AV_NOPTS_VALUE) p.time = Seconds(f->best_effort_timestamp, st->time_base);
    // Copies row by row because linesize can exceed the visible width, so the source rows carry
    // padding the packed planes leave out.
    auto copy = [&](std::vector<uint8_t>& to, int plane, int w, int h) {
      to.resize(static_cast<size_t>(w) * h);
      for (int r = 0; r < h; ++r)
        std::copy_n(f->data[plane] + static_cast<ptrdiff_t>(r) * f->linesize[plane], w, to.begin() + r * w);
    };
    copy(p.y, 0, f->width, f->height);
    // Chroma sizes are halved with integer division, so an odd width or height drops the last
    // column or row.
    copy(p.u, 1, f->width / 2, f->height / 2);
    copy(p.v, 2, f->width / 2, f->height / 2);
    pictures.push_back(std::move(p));
    // The check follows the push, so maxFrames of 0 or less still yields one picture.
    return static_cast<int>(pictures.size()) < maxFrames;
  });
  return pictures;
}

// Times become sample indices relative to start, clamped to [0, size]. Example: start 0.5, rate
// 48000, from 1.0 gives index 24000. With nothing decoded (start NaN) or an empty range the peak
// is 0.
float DecodedAudio::Peak(double from, double to) const {
  float peak = 0;
  if (std::isnan(start)) return peak;
  auto at = [&](double t) {
    return static_cast<size_t>(std::clamp((t - start) * sampleRate, 0.0, static_cast<double>(samples.size())));
  };
  for (size_t i = at(from); i < at(to); ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

DecodedAudio DecodeAudio(const std::string& path) {
  DecodedAudio audio;
  std::string error;
  InputPtr input = Open(path, error);
  if (!input) return audio;
  int index = FirstStreamOf(input.get(), AVMEDIA_TYPE_AUDIO);
  if (index < 0) return audio;
  const AVStream* st = input->streams[index];
  DecoderPtr dec = OpenDecoder(st);
  if (!dec) return audio;
  audio.sampleRate = dec->sample_rate;
  DecodeStream(input.get(), index, dec.get(), [&](AVFrame* f) {
    // The first frame's timestamp sets start, or 0 when it has none.
    if (std::isnan(audio.start))
      audio.start = f->best_effort_timestamp != AV_NOPTS_VALUE ? Seconds(f->best_effort_timestamp, st->time_base) : 0.0;
    int channels = f->ch_layout.nb_channels;
    for (int i = 0; i < f->nb_samples; ++i) {
      float v = 0;
      switch (f->format) {
        // Planar formats keep channel 0 alone in data[0]; interleaved ones step by the channel
        // count to stay on channel 0. Integers are scaled by 2^15 or 2^31 into [-1, 1).
        case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(f->data[0])[i]; break;
        case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f->data[0])[i * channels]; break;
        case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(f->data[0])[i] / 32768.0f; break;
        case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(f->data[0])[i * channels] / 32768.0f; break;
        case AV_SAMPLE_FMT_S32P: v = static_cast<float>(reinterpret_cast<const int32_t*>(f->data[0])[i] / 2147483648.0); break;
        // Any other sample format stops decoding; samples already gathered stay.
        default: return false;
      }
      audio.samples.push_back(v);
    }
    return true;
  });
  return audio;
}

}  // namespace velmora::test
