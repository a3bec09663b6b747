// The audio output path: keep the output in step with its sync clock (drop, insert
// silence, stretch), convert channels, rate and sample format, and encode whole
// encoder frames through the stream's FIFO.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/custom_ffmpeg.h"
#include "engine/format_text.h"
#include "engine/run_state.h"

namespace velmora {
namespace {

// The largest block after inserting silence, in bytes of packed 16-bit samples.
constexpr int64_t kMaxPaddedBlock = 131072;
// Below this many samples a drift is noise: correcting it would only click.
constexpr double kSyncDeadBand = 50;

// Converts packed 16-bit samples of the decoder's channels and rate to the encoder's
// format, rate and layout; made again whenever the decoder's side changes.
void MakeResampler(OutputStream& ost, int decChannels, int decRate) {
  AVCodecContext* c = ost.Encoder;
  const int rate = c->sample_rate;
  SwrContext* swr = nullptr;
  AVChannelLayout in{};
  lav::av_channel_layout_default(&in, decChannels);
  int rc = lav::swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, rate, &in, AV_SAMPLE_FMT_S16, decRate, 0,
                                    nullptr);
  lav::av_channel_layout_uninit(&in);
  if (rc < 0 || lav::swr_init(swr) < 0) {
    lav::swr_free(&swr);
    throw FFMpegException(FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", decChannels,
                                     decRate, c->ch_layout.nb_channels, rate));
  }
  ost.Resampler.reset(swr);
  ost.ResamplerInChannels = decChannels;
  ost.ResamplerInRate = decRate;
  if (!ost.Fifo)
    ost.Fifo.reset(lav::av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, std::max(c->frame_size, 1024)));
  if (!ost.Fifo) throw FFMpegException("av_fifo_init fail");
}

// Room in ost.ConvertData for samples per channel; it grows only.
void GrowConvertBuffer(OutputStream& ost, int samples) {
  if (samples <= ost.ConvertCapacity) return;
  const AVCodecContext* c = ost.Encoder;
  if (ost.ConvertData) lav::av_freep(&ost.ConvertData[0]);
  lav::av_freep(&ost.ConvertData);
  if (lav::av_samples_alloc_array_and_samples(&ost.ConvertData, nullptr, c->ch_layout.nb_channels, samples,
                                              c->sample_fmt, 0) < 0)
    throw FFMpegException("av_malloc failed");
  ost.ConvertCapacity = samples;
}

}  // namespace

int64_t TCustomFFmpeg::RoomBeforeLimit(const OutputStream& ost) const {
  const int64_t limit = UnitsBeforeLimit(ost);
  if (limit == INT64_MAX) return INT64_MAX;
  return std::max<int64_t>(limit - ost.SyncOpts - lav::av_audio_fifo_size(ost.Fifo.get()), 0);
}

void TCustomFFmpeg::DoAudioOut(OutputStream& ost, InputStream& ist, const uint8_t* samples, int size) {
  AVCodecContext* c = ost.Encoder;
  // The samples are as the input stream last converted them, which follows the decoder
  // frame by frame.
  const int decChannels = ist.S16Channels, decRate = ist.S16Rate;
  const int rate = c->sample_rate;
  if (decChannels <= 0 || decRate <= 0 || rate <= 0) return;
  if (!ost.Resampler || ost.ResamplerInChannels != decChannels || ost.ResamplerInRate != decRate)
    MakeResampler(ost, decChannels, decRate);
  // Sound read after the stream reached the duration limit is not its own; its clock
  // stays where the sound ends.
  if (ReachedLimit(ost)) return;
  if (!SyncAudioClock(ost, ist, samples, size)) return;

  int got = ConvertAudio(ost, samples, size / (2 * decChannels));
  if (got < 0) return;
  got = static_cast<int>(std::min<int64_t>(got, RoomBeforeLimit(ost)));
  if (lav::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(ost.ConvertData), got) < got)
    throw FFMpegException("av_fifo_realloc2() failed");
  EncodeFifoFrames(ost);
}

bool TCustomFFmpeg::SyncAudioClock(OutputStream& ost, InputStream& ist, const uint8_t*& samples, int& size) {
  const EngineSettings& s = Settings;
  SwrContext* swr = ost.Resampler.get();
  const int rate = ost.Encoder->sample_rate;
  double fifo = lav::av_audio_fifo_size(ost.Fifo.get()) + static_cast<double>(lav::swr_get_delay(swr, rate));
  if (s.AudioSyncMethod == 0) {
    // Follows the input clock, but never back onto samples already stamped: an input
    // whose time jumps back (kept with copyts) would give the muxer times out of order.
    ost.SyncOpts = std::max<int64_t>(ost.SyncOpts, std::llrint(GetSyncIpts(ost) * rate - fifo));
    return true;
  }
  double delta = GetSyncIpts(ost) * rate - static_cast<double>(ost.SyncOpts) - fifo;
  if (std::fabs(delta) > kSyncDeadBand) {
    if (ist.IsStart || std::fabs(delta) > s.AudioDriftThreshold * rate) {
      double idelta = delta * ist.S16Rate / rate;
      int64_t byteDelta = static_cast<int64_t>(idelta) * (2 * ist.S16Channels);
      return ShiftAudioBlock(ist, delta, byteDelta, samples, size);
    }
    if (s.AudioSyncMethod > 1) {
      int comp = static_cast<int>(std::clamp<double>(std::trunc(delta), -s.AudioSyncMethod, s.AudioSyncMethod));
      if (s.Verbose > 2 && LogEnabled())
        Log(1, FormatText("compensating audio timestamp drift:%f compensation:%d in:%d", delta, comp, rate));
      lav::swr_set_compensation(swr, comp, rate);
    }
  }
  return true;
}

bool TCustomFFmpeg::ShiftAudioBlock(InputStream& ist, double delta, int64_t byteDelta, const uint8_t*& samples,
                                    int& size) {
  const EngineSettings& s = Settings;
  if (byteDelta < 0) {
    byteDelta = std::max<int64_t>(byteDelta, -size);
    samples += -byteDelta;
    size += static_cast<int>(byteDelta);
    if (s.Verbose > 2 && LogEnabled())
      Log(1, "discarding " + std::to_string(static_cast<int64_t>(-delta)) + " audio samples");
    if (size <= 0) return false;
    ist.IsStart = false;
    return true;
  }
  const int frameBytes = 2 * ist.S16Channels;
  if (byteDelta + size <= kMaxPaddedBlock)
    ist.IsStart = false;
  else
    byteDelta = std::max<int64_t>(0, (kMaxPaddedBlock - size) / frameBytes * frameBytes);
  std::vector<uint8_t>& scratch = ist.PaddedBlock;
  if (scratch.size() < static_cast<size_t>(byteDelta + size)) scratch.resize(static_cast<size_t>(byteDelta + size));
  std::memset(scratch.data(), 0, static_cast<size_t>(byteDelta));
  std::memcpy(scratch.data() + byteDelta, samples, static_cast<size_t>(size));
  samples = scratch.data();
  size += static_cast<int>(byteDelta);
  if (s.Verbose > 2 && LogEnabled())
    Log(1, "adding " + std::to_string(static_cast<int64_t>(delta)) + " audio samples of silence");
  return true;
}

int TCustomFFmpeg::ConvertAudio(OutputStream& ost, const uint8_t* samples, int inSamples) {
  SwrContext* swr = ost.Resampler.get();
  GrowConvertBuffer(ost, lav::swr_get_out_samples(swr, inSamples));
  int got = lav::swr_convert(swr, ost.ConvertData, ost.ConvertCapacity, &samples, inSamples);
  if (got < 0) {
    if (Settings.ExitOnError) throw FFMpegException("av_audio_convert() failed");
    if (LogEnabled()) Log(0, "av_audio_convert() failed");
  }
  return got;
}

void TCustomFFmpeg::EncodeFifoFrames(OutputStream& ost) {
  const AVCodecContext* c = ost.Encoder;
  const bool wholeFrames = c->frame_size > 1;
  int chunk = wholeFrames ? c->frame_size : lav::av_audio_fifo_size(ost.Fifo.get());
  while (chunk > 0 && lav::av_audio_fifo_size(ost.Fifo.get()) >= chunk) {
    if (!ost.AudioFrame) ost.AudioFrame.reset(lav::av_frame_alloc());
    AVFrame* frame = ost.AudioFrame.get();
    if (!frame) throw FFMpegException("av_malloc failed");
    if (frame->nb_samples != chunk || !lav::av_frame_is_writable(frame)) {
      lav::av_frame_unref(frame);
      frame->nb_samples = chunk;
      frame->format = c->sample_fmt;
      frame->sample_rate = c->sample_rate;
      if (lav::av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) < 0 || lav::av_frame_get_buffer(frame, 0) < 0)
        throw FFMpegException("av_malloc failed");
    }
    lav::av_audio_fifo_read(ost.Fifo.get(), reinterpret_cast<void**>(frame->extended_data), chunk);
    frame->pts = ost.SyncOpts;
    EncodeAndWrite(ost, frame);
    ost.SyncOpts += chunk;
    if (!wholeFrames) break;
  }
}

void TCustomFFmpeg::FlushAudioFifo(OutputStream& ost) {
  if (!ost.Resampler) return;
  AVCodecContext* c = ost.Encoder;
  // What the resampler still holds belongs at the end of the stream.
  for (;;) {
    int got = ost.ConvertData ? lav::swr_convert(ost.Resampler.get(), ost.ConvertData, ost.ConvertCapacity, nullptr, 0) : 0;
    if (got <= 0) break;
    got = static_cast<int>(std::min<int64_t>(got, RoomBeforeLimit(ost)));
    lav::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(ost.ConvertData), got);
  }
  int frameSize = c->frame_size > 1 ? c->frame_size : 0;
  while (lav::av_audio_fifo_size(ost.Fifo.get()) > 0) {
    int left = lav::av_audio_fifo_size(ost.Fifo.get());
    int chunk = frameSize ? std::min(left, frameSize) : left;
    // A short last frame only where the encoder takes one; otherwise pad it with silence
    // so the tail is not lost.
    bool shortOk = !frameSize || (ost.Codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    int samples = shortOk ? chunk : frameSize;
    FramePtr frame(lav::av_frame_alloc());
    if (!frame) throw FFMpegException("av_malloc failed");
    frame->nb_samples = samples;
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    if (lav::av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) < 0 || lav::av_frame_get_buffer(frame.get(), 0) < 0)
      throw FFMpegException("av_malloc failed");
    lav::av_samples_set_silence(frame->extended_data, 0, samples, c->ch_layout.nb_channels, c->sample_fmt);
    lav::av_audio_fifo_read(ost.Fifo.get(), reinterpret_cast<void**>(frame->extended_data), chunk);
    frame->pts = ost.SyncOpts;
    EncodeAndWrite(ost, frame.get());
    ost.SyncOpts += chunk;
  }
}

}  // namespace velmora
