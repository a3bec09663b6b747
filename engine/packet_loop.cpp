// The packet loop: read from the input that is furthest behind, correct its time
// stamps, decode, and hand the result to every output stream it feeds.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "engine/custom_ffmpeg.h"
#include "engine/format_text.h"
#include "engine/run_state.h"
#include "engine/stage_pipeline.h"

namespace velmora {
namespace {

// Pts, NextPts, TsCorrection, the file offsets, StartTime and RecordingTime are all kept in this
// time base. Each av_rescale_q against it converts to or from microseconds.
constexpr AVRational kMicroseconds = {1, 1000000};

// Shifts both time stamps (those that are set) by the same amount.
void ShiftTimes(AVPacket* pkt, int64_t shift) {
  // Both callers return before this point when dts is unset, so dts needs no check here; an unset
  // pts stays unset.
  pkt->dts -= shift;
  if (pkt->pts != NoPts) pkt->pts -= shift;
}

// Packed 16-bit samples at the decoder's rate and channels (the unit of the sync
// arithmetic) in ist.AudioBuffer, volume applied. False when the frame gives none.
bool PackedS16Samples(InputStream& ist, const AVFrame* frame, int32_t volume, const uint8_t*& samples,
                      int& sampleBytes) {
  // A frame without channels gives no samples. The false return makes OutputDecoded drop the
  // frame.
  int channels = frame->ch_layout.nb_channels;
  if (channels <= 0) return false;
  // A stream may change its layout or rate midway: the converter follows each frame.
  if (!ist.ToS16 || channels != ist.S16Channels || frame->format != ist.S16Format ||
      frame->sample_rate != ist.S16Rate) {
    AVChannelLayout layout{};
    // When the copy fails or the order is unspecified, the default layout for the channel count is
    // used instead. Input and output share this layout and the same rate, so only the sample
    // format changes.
    if (lav::av_channel_layout_copy(&layout, &frame->ch_layout) < 0 || layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      lav::av_channel_layout_uninit(&layout);
      lav::av_channel_layout_default(&layout, channels);
    }
    SwrContext* swr = nullptr;
    int rc = lav::swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                                      static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    lav::av_channel_layout_uninit(&layout);
    // On failure the partly built context is freed before throwing. The previous converter and its
    // cached channels, format and rate stay as they were.
    if (rc < 0 || lav::swr_init(swr) < 0) {
      lav::swr_free(&swr);
      throw FFMpegException("Cannot convert decoded audio to 16-bit samples");
    }
    // These cached values are what the check above compares every later frame against.
    ist.ToS16.reset(swr);
    ist.S16Channels = channels;
    ist.S16Format = frame->format;
    ist.S16Rate = frame->sample_rate;
  }
  // Two bytes per sample per channel, so 1024 stereo samples need 1024*2*2 = 4096 bytes. The
  // buffer only grows and is reused for every frame.
  size_t bytes = static_cast<size_t>(frame->nb_samples) * channels * 2;
  if (ist.AudioBuffer.size() < bytes) ist.AudioBuffer.resize(bytes);
  uint8_t* out = ist.AudioBuffer.data();
  // Output room equals the input sample count, which matches the buffer sized above. got is the
  // number of samples per channel actually produced.
  int got = lav::swr_convert(ist.ToS16.get(), &out, frame->nb_samples,
                             const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  // A result of zero or an error leaves nothing to hand on, so the frame is dropped.
  if (got <= 0) return false;
  sampleBytes = got * channels * 2;
  samples = out;
  // Volume is a gain in 1/256 steps, and 256 leaves samples unchanged. Volume 512 turns 1000 into
  // (1000*512+128)>>8 = 2000, while 20000 would give 40000 and is clamped to 32767.
  if (volume != 256) {
    // The product is formed in 64 bits so the multiply cannot wrap before the clamp.
    auto* p = reinterpret_cast<int16_t*>(out);
    for (int i = 0; i < sampleBytes / 2; ++i)
      p[i] = static_cast<int16_t>(std::clamp<int64_t>((p[i] * int64_t{volume} + 128) >> 8, -32768, 32767));
  }
  return true;
}

// Read-rate emulation: waits until the wall clock reaches the stream's next frame. A
// stopped run waits for nothing: a stage may hold many units still to pace.
void WaitForReadRate(InputStream& ist, const std::atomic<bool>& stopped) {
  AVRational tb = ist.Stream->time_base;
  // Frame counts this stream's frames since Start. With time base 1/25 and Frame 50 this gives
  // 50*1000000/25 = 2,000,000 us, two seconds after Start.
  int64_t target = lav::av_rescale(int64_t{tb.num} * ist.Frame, 1000000, tb.den);
  int64_t elapsed = lav::av_gettime() - ist.Start;
  // The loop sleeps only when it is more than 50 ms ahead of the wall clock. The counter advances
  // whether or not it slept.
  if (target - elapsed > 50000 && !stopped) usleep(static_cast<useconds_t>(target - elapsed));
  ist.Frame++;
}

}  // namespace

// The loop runs until a stop is requested, NextInputFile finds nothing to read, or a read fails
// with Shortest set. Each of these ways out then flushes the decoders.
void TCustomFFmpeg::PacketLoop() {
  // The staged variant replaces this loop entirely, including the flush below.
  if (Staged) return StagedPacketLoop();
  EngineSettings& s = Settings;
  RunState& run = *Run;
  while (!StopRequested) {
    const int file = NextInputFile();
    if (file < 0) break;
    InputStream* failed = nullptr;
    // A failed read counts as end of file for that input, so ChooseInputFile leaves its streams
    // out from then on.
    if (!ReadAndDecode(file, failed)) {
      run.Files[file].EofReached = true;
      if (s.Shortest) break;
      continue;
    }
    // After a decode error no progress is reported for this packet. ReportDecodeError may throw
    // and end the run.
    if (failed) {
      ReportDecodeError(*failed);
      continue;
    }
    ReportProgressWhenDue();
  }
  // Each decoding stream gets a null packet, so frames the decoders still hold, and whatever
  // filters and encoders hold, reach the outputs.
  FlushDecoders();
}

// Returns -1 to end the loop in three cases: no file can be read, the output furthest behind has
// reached the recording time, or output file 0 has passed its size limit.
int TCustomFFmpeg::NextInputFile() const {
  const EngineSettings& s = Settings;
  double outputMin = 1e100;
  const int file = ChooseInputFile(outputMin);
  // RecordingTime is in microseconds and outputMin in seconds. With a limit of 10,000,000 us,
  // reading stops once every output still counted is at 10 s or later.
  if (file < 0 || static_cast<double>(s.RecordingTime) / 1000000.0 <= outputMin) return -1;
  AVIOContext* pb = s.OutputFiles[0].Context->pb;
  // Only output file 0 is checked, and its current write position stands for its size.
  if (s.LimitFileSize != 0 && pb && lav::avio_seek(pb, 0, SEEK_CUR) > s.LimitFileSize) return -1;
  return file;
}

// Returns false only when the read fails. A decode failure is passed back through failed instead,
// so the caller can tell end of file from a bad packet.
bool TCustomFFmpeg::ReadAndDecode(int file, InputStream*& failed) {
  const EngineSettings& s = Settings;
  const RunState& run = *Run;
  AVPacket* pkt = run.Packet.get();
  AVFormatContext* ic = s.InputFiles[file].Context;
  if (lav::av_read_frame(ic, pkt) < 0) return false;
  if (s.DoPktDump) lav::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, s.DoHexDump, ic->streams[pkt->stream_index]);
  const InputFileState& fs = run.Files[file];
  // A packet whose stream index lies beyond the streams recorded for the file gets no stream and
  // is only unreferenced.
  InputStream* ist = pkt->stream_index < fs.StreamCount ? &DecodingView(fs.FirstStream + pkt->stream_index) : nullptr;
  if (ist && !ist->Discard) {
    CorrectTimeStamps(*ist, file, pkt);
    if (OutputPacket(*ist, pkt) < 0) failed = ist;
  }
  // The shared packet is unreferenced after every successful read, used or not, so it is empty for
  // the next read.
  lav::av_packet_unref(pkt);
  return true;
}

void TCustomFFmpeg::ReportDecodeError(const InputStream& ist) {
  const EngineSettings& s = Settings;
  std::string message = FormatText("Error while decoding stream #%d.%d", ist.FileIndex, ist.Index);
  // With ExitOnError the error ends the run by exception. Otherwise it is only logged and the loop
  // goes on.
  if (s.ExitOnError) throw FFMpegException(message);
  if (s.Verbose >= 0 && LogEnabled()) Log(1, message);
}

void TCustomFFmpeg::ReportProgressWhenDue() {
  int64_t now = lav::av_gettime();
  // Both values come from av_gettime in microseconds. A call within ProgressIntervalUs of the last
  // report does nothing.
  if (now - Run->LastReportTime <= ProgressIntervalUs) return;
  Run->LastReportTime = now;
  PrintReport(false);
}

void TCustomFFmpeg::FlushDecoders() {
  // Copied streams are skipped. For the others a null packet drains the decoder, the filters and
  // the encoders.
  for (size_t i = 0; i < Run->InputStreams.size(); ++i)
    if (InputStream& ist = DecodingView(static_cast<int>(i)); ist.DecodingNeeded) OutputPacket(ist, nullptr);
}

// Picks the file whose stream feeds the output furthest behind: by output time by default, by
// input time with InputSync. outputMin receives the smallest output time in seconds. The result is
// -1 when any output has hit its frame cap, or when no output still short of its limit has an
// input that has not ended.
int TCustomFFmpeg::ChooseInputFile(double& outputMin) const {
  const EngineSettings& s = Settings;
  const RunState& run = *Run;
  double inputMin = 1e100;
  int file = -1;
  for (const auto& ost : run.OutputStreams) {
    // The media type indexes MaxFrames. Types outside 0..3 are clamped, so unknown (-1) uses slot
    // 0.
    int slot = std::clamp<int>(ost->Encoder->codec_type, 0, 3);
    // A single output at its frame cap ends reading for every stream.
    if (ost->FrameNumber >= s.MaxFrames[slot]) return -1;
    // Complete at the duration limit: the loop reads on for the streams still short of
    // it only (interleaved inputs carry one kind well ahead of the other).
    if (ReachedLimit(*ost)) continue;
    const InputStream& ist = *run.InputStreams[ost->SourceIndex];
    // Encoded streams by what was handed to their encoder (an encoder holds some back).
    const AVMediaType kind = ost->Encoder->codec_type;
    // Encoded audio and video count by SyncOpts in the encoder's time base; other outputs count by
    // EndPts in the stream's time base. SyncOpts 48000 at time base 1/48000 is 1.0 s.
    double outputTime = (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO) && ost->EncodingNeeded
                            ? ost->SyncOpts * av_q2d(ost->Encoder->time_base)
                            : ost->EndPts * av_q2d(ost->Stream->time_base);
    // ist.Pts is in microseconds and outputTime in seconds. Each is compared only with its own
    // minimum, never with the other.
    double inputTime = static_cast<double>(ist.Pts);
    // Streams whose input has ended take no part, so a finished file is never chosen again.
    if (!run.Files[ist.FileIndex].EofReached) {
      if (inputTime < inputMin) {
        inputMin = inputTime;
        if (s.InputSync) file = ist.FileIndex;
      }
      if (outputTime < outputMin) {
        outputMin = outputTime;
        if (!s.InputSync) file = ist.FileIndex;
      }
    }
  }
  return file;
}

// Turns the recording limit into encoder units: samples for audio, frames in the encoder's time
// base otherwise. INT64_MAX means there is no limit.
int64_t TCustomFFmpeg::UnitsBeforeLimit(const OutputStream& ost) const {
  const int64_t limitUs = Settings.RecordingTime;
  if (limitUs == INT64_MAX) return INT64_MAX;
  const AVCodecContext* c = ost.Encoder;
  // A limit of 2,500,000 us at 44100 Hz gives 110250 samples.
  if (c->codec_type == AVMEDIA_TYPE_AUDIO) return lav::av_rescale(limitUs, c->sample_rate, 1000000);
  // The frames that start before the limit; what rounding leaves of whole microseconds
  // does not make one more.
  const double frames = static_cast<double>(limitUs) / 1000000.0 / av_q2d(c->time_base);
  // A limit of 1,000,000 us at time base 1/30 gives 30.0 frames, so 30. A limit of 1,010,000 us
  // gives 30.3, so 31, counting the frame that starts at 1.0 s.
  return static_cast<int64_t>(std::ceil(frames - 1e-6));
}

bool TCustomFFmpeg::ReachedLimit(const OutputStream& ost) const {
  const AVMediaType kind = ost.Encoder->codec_type;
  // Copies and subtitles are never complete here; they are read until the recording time or the
  // end of their file.
  if (!ost.EncodingNeeded || (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO)) return false;
  // Samples still waiting in the audio FIFO count as handed over, so a stream is complete once
  // SyncOpts plus the queue reaches the limit.
  const int64_t waiting = kind == AVMEDIA_TYPE_AUDIO && ost.Fifo ? lav::av_audio_fifo_size(ost.Fifo.get()) : 0;
  return ost.SyncOpts + waiting >= UnitsBeforeLimit(ost);
}

// The steps run in order: the file offset, then the per-stream scale, then the stream's own
// correction, then the error and discontinuity checks. Because the scale comes after the offset,
// it scales the offset as well: dts 1000 with offset 500 and scale 2 becomes 3000.
void TCustomFFmpeg::CorrectTimeStamps(InputStream& ist, int file, AVPacket* pkt) {
  const EngineSettings& s = Settings;
  AVRational tb = ist.Stream->time_base;
  int64_t offset = lav::av_rescale_q(s.InputFileTsOffset[file], kMicroseconds, tb);
  // Stream indices beyond the table all share its last entry.
  double scale = s.InputTsScale[file][std::min(pkt->stream_index, MaxStreams - 1)];
  for (int64_t* ts : {&pkt->dts, &pkt->pts}) {
    if (*ts == NoPts) continue;
    *ts += offset;
    // A scale of 0 means no scaling.
    if (scale != 0.0) *ts = std::llrint(static_cast<double>(*ts) * scale);
  }
  // TsCorrection collects the shifts made by CorrectTimeStampError. It is added here so later
  // packets of the stream follow the same shift.
  if (ist.TsCorrection != 0) {
    int64_t shift = lav::av_rescale_q(ist.TsCorrection, kMicroseconds, tb);
    for (int64_t* ts : {&pkt->dts, &pkt->pts})
      if (*ts != NoPts) *ts += shift;
  }
  AVMediaType type = ist.Stream->codecpar->codec_type;
  // Only audio and video with a dts are checked. The discontinuity step below runs for every type.
  if (pkt->dts != NoPts && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO))
    CorrectTimeStampError(ist, file, pkt);
  FollowDiscontinuity(ist, file, pkt);
}

void TCustomFFmpeg::CorrectTimeStampError(InputStream& ist, int file, AVPacket* pkt) {
  const EngineSettings& s = Settings;
  const AVFormatContext* ic = s.InputFiles[file].Context;
  const AVRational tb = ist.Stream->time_base;
  // The threshold is set in seconds and used in microseconds.
  const int64_t threshold = static_cast<int64_t>(s.DtsDeltaThreshold * 1000000.0);
  // A time no real file has: far from where the stream should be and beyond the
  // container's duration (a stream's first time against the file's start, where
  // the gap would be most of the duration). Kept times or not, the stream is put
  // back where it should be: filling such a gap would never end.
  int64_t pktDts = lav::av_rescale_q(pkt->dts, tb, kMicroseconds);
  int64_t delta = 0;
  if (ist.NextPts != NoPts) {
    delta = pktDts - ist.NextPts;
    if (std::llabs(delta) <= threshold || (ic->duration > 0 && std::llabs(delta) <= ic->duration)) delta = 0;
  } else if (ic->start_time != NoPts) {
    delta = pktDts - (ic->start_time + s.InputFileTsOffset[file]);
    // Example: threshold 10 s, no NextPts yet, file start 0, duration 60 s, first dts 3605 s. The
    // delta of 3600 s exceeds both the threshold and half the duration, so it is corrected.
    if (std::llabs(delta) <= threshold || (ic->duration > 0 && std::llabs(delta) <= ic->duration / 2)) delta = 0;
  }
  if (delta == 0) return;
  // Subtracting the delta makes CorrectTimeStamps shift every later packet of this stream by the
  // same amount.
  ist.TsCorrection -= delta;
  ShiftTimes(pkt, lav::av_rescale_q(delta, kMicroseconds, tb));
  if (!ist.TsErrorLogged && s.Verbose >= 0 && LogEnabled())
    Log(0, FormatText("Stream #%d.%d: time stamp error of %.3f s corrected", ist.FileIndex, ist.Index,
                      static_cast<double>(delta) / 1000000.0));
  // The flag is set even when nothing was logged, so only a stream's first correction can ever be
  // logged.
  ist.TsErrorLogged = true;
}

// Unlike the error correction above, this moves the whole input: the gap is folded into the file
// offset, which CorrectTimeStamps applies to every stream of that file from then on.
void TCustomFFmpeg::FollowDiscontinuity(InputStream& ist, int file, AVPacket* pkt) {
  EngineSettings& s = Settings;
  if (pkt->dts == NoPts || ist.NextPts == NoPts) return;
  const AVRational tb = ist.Stream->time_base;
  const int64_t threshold = static_cast<int64_t>(s.DtsDeltaThreshold * 1000000.0);
  int64_t pktDts = lav::av_rescale_q(pkt->dts, tb, kMicroseconds);
  int64_t delta = pktDts - ist.NextPts;
  // Example: NextPts 10 s, Pts 9.96 s, packet at 4 s, threshold 10 s. The 6 s gap is within the
  // threshold, but the packet goes back before Pts, so the offset grows by 6 s.
  if (s.CopyTs || (std::llabs(delta) <= threshold && pktDts + 1 >= ist.Pts)) return;
  s.InputFileTsOffset[file] -= delta;
  if (s.Verbose > 2 && LogEnabled())
    Log(1, "timestamp discontinuity " + std::to_string(delta) + ", new offset= " +
               std::to_string(s.InputFileTsOffset[file]));
  // This packet already had the old offset applied, so it is shifted by the gap directly.
  ShiftTimes(pkt, lav::av_rescale_q(delta, kMicroseconds, tb));
}

// Updates the stream clock from the packet, then copies or decodes it; a null pkt means end of
// stream. Returns -1 only for a failure on a real packet. Failures while draining return 0.
int TCustomFFmpeg::OutputPacket(InputStream& ist, AVPacket* pkt) {
  // The first call starts NextPts from Pts.
  if (ist.NextPts == NoPts) ist.NextPts = ist.Pts;
  // A set dts resets both clocks in microseconds. Decoded frames then advance NextPts from this
  // point.
  if (pkt && pkt->dts != NoPts)
    ist.Pts = ist.NextPts = lav::av_rescale_q(pkt->dts, ist.Stream->time_base, kMicroseconds);

  if (!ist.DecodingNeeded) {
    // Copied streams have nothing to drain at the end.
    if (!pkt) return 0;
    AdvanceCopiedStream(ist, pkt);
    DeliverCopy(ist, pkt);
    return 0;
  }
  AVCodecContext* dec = ist.Decoder;
  if (dec->codec_type == AVMEDIA_TYPE_SUBTITLE) return DecodeSubtitle(ist, pkt);
  // Decoders of any other type count as decode errors.
  if (dec->codec_type != AVMEDIA_TYPE_AUDIO && dec->codec_type != AVMEDIA_TYPE_VIDEO) return -1;

  int rc = lav::avcodec_send_packet(dec, pkt);
  // EOF from sending means the decoder was already drained, and frames are still fetched. When
  // draining, a send error is ignored so that the end-of-stream step below still runs.
  if (rc < 0 && rc != AVERROR_EOF && pkt) return -1;
  const bool failed = !ReceiveFrames(ist, pkt);
  if (!pkt) {
    // The end of the stream, even after a decoding error: what the filters and the
    // encoders still hold belongs to the output.
    DeliverStreamEnd(ist);
  }
  return failed && pkt ? -1 : 0;
}

// Steps NextPts by the packet's duration. Without one it steps by one audio frame of frame_size
// samples (1024 at 48000 Hz adds 21333 us) or by one codec tick for video.
void TCustomFFmpeg::AdvanceCopiedStream(InputStream& ist, const AVPacket* pkt) {
  const AVCodecParameters* par = ist.Stream->codecpar;
  ist.Pts = ist.NextPts;
  if (pkt->duration > 0) {
    ist.NextPts += lav::av_rescale_q(pkt->duration, ist.Stream->time_base, kMicroseconds);
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
    ist.NextPts += int64_t{1000000} * par->frame_size / par->sample_rate;
  } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    AVRational tb = lav::av_stream_get_codec_timebase(ist.Stream);
    if (tb.num > 0 && tb.den > 0) ist.NextPts += int64_t{1000000} * tb.num / tb.den;
  }
}

int TCustomFFmpeg::DecodeSubtitle(InputStream& ist, AVPacket* pkt) {
  if (!pkt) return 0;  // subtitle decoders hold nothing back
  AVSubtitle subtitle{};
  int got = 0;
  // A failed decode returns -1 for the loop to report.
  if (lav::avcodec_decode_subtitle2(ist.Decoder, &subtitle, &got, pkt) < 0) return -1;
  ist.Pts = ist.NextPts;
  // Only a completed subtitle is delivered. The direct path frees it after output.
  if (got) DeliverSubtitle(ist, subtitle, pkt);
  return 0;
}

// Drains every frame the decoder has ready. Returns false on a receive error or on an audio frame
// with no rate, and true once the decoder needs input or has ended.
bool TCustomFFmpeg::ReceiveFrames(InputStream& ist, AVPacket* pkt) {
  AVCodecContext* dec = ist.Decoder;
  AVFrame* frame = Run->DecodedFrame.get();
  int frames = 0;
  for (;;) {
    int rc = lav::avcodec_receive_frame(dec, frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    // Audio without a rate cannot be timed: it counts as undecodable.
    if (rc < 0 || (dec->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate <= 0)) {
      lav::av_frame_unref(frame);
      return false;
    }
    // The message is logged once per packet, at its second frame.
    if (++frames == 2 && pkt && Settings.Verbose > 0 && LogEnabled())
      Log(0, "Multiple frames in a packet from stream " + std::to_string(pkt->stream_index));
    // Pts becomes the frame's start. For video, TimeDecodedPicture may then replace it with the
    // picture's own time.
    ist.Pts = ist.NextPts;
    if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
      TimeDecodedPicture(ist, frame);
    } else {
      // Audio advances by its sample count: 1024 samples at 44100 Hz add 1024000000/44100 = 23219
      // us.
      ist.NextPts += int64_t{1000000} * frame->nb_samples / frame->sample_rate;
    }
    DeliverFrame(ist, frame, pkt);
    // The shared frame is unreferenced so it is empty for the next receive.
    lav::av_frame_unref(frame);
  }
}

void TCustomFFmpeg::TimeDecodedPicture(InputStream& ist, const AVFrame* frame) {
  // A picture's own time, not that of the packet that let it out: decoders on
  // several threads hand pictures out some packets later.
  if (frame->best_effort_timestamp != NoPts)
    ist.Pts = ist.NextPts = lav::av_rescale_q(frame->best_effort_timestamp, ist.Stream->time_base, kMicroseconds);
  int64_t duration = frame->pkt_duration > 0
                         ? lav::av_rescale_q(frame->pkt_duration, ist.Stream->time_base, kMicroseconds)
                         : 0;
  // Without a packet duration, a picture lasts one codec tick times ticks_per_frame, taken as at
  // least 1. Time base 1/50 with 2 ticks gives 1000000*2/50 = 40000 us.
  if (duration <= 0) {
    AVRational tb = lav::av_stream_get_codec_timebase(ist.Stream);
    if (tb.num > 0 && tb.den > 0)
      duration = int64_t{1000000} * tb.num * std::max(ist.Decoder->ticks_per_frame, 1) / tb.den;
  }
  // Pts stays at the picture's start; only NextPts moves on to where the next picture is expected.
  ist.NextPts += duration;
}

// Staged runs see each stream through the stage's view; otherwise the run's own table entry is
// used.
InputStream& TCustomFFmpeg::DecodingView(int tableIndex) {
  return Staged ? StageDecodingView(tableIndex) : *Run->InputStreams[tableIndex];
}

// Each Deliver method sends the staged path to its HandOn counterpart and otherwise outputs
// directly on this thread.
void TCustomFFmpeg::DeliverFrame(InputStream& ist, AVFrame* frame, AVPacket* pkt) {
  if (Staged) return HandOnFrame(ist, frame, pkt);
  UseFrame(ist, frame, pkt);
}

void TCustomFFmpeg::DeliverSubtitle(InputStream& ist, AVSubtitle& subtitle, AVPacket* pkt) {
  if (Staged) return HandOnSubtitle(ist, subtitle, pkt);
  OutputDecoded(ist, nullptr, &subtitle, pkt);
  lav::avsubtitle_free(&subtitle);
}

void TCustomFFmpeg::DeliverCopy(InputStream& ist, AVPacket* pkt) {
  if (Staged) return HandOnCopy(ist, pkt);
  OutputDecoded(ist, nullptr, nullptr, pkt);
}

void TCustomFFmpeg::DeliverStreamEnd(InputStream& ist) {
  if (Staged) return HandOnStreamEnd(ist);
  UseStreamEnd(ist);
}

// For video, the frame returned by PreProcessVideoFrame is what gets output.
void TCustomFFmpeg::UseFrame(InputStream& ist, AVFrame* frame, AVPacket* pkt) {
  if (ist.Decoder->codec_type == AVMEDIA_TYPE_VIDEO) frame = PreProcessVideoFrame(ist, frame);
  OutputDecoded(ist, frame, nullptr, pkt);
}

void TCustomFFmpeg::UseStreamEnd(InputStream& ist) {
  // The filter graph is fed its end before the encoders are flushed, so pictures it still holds
  // reach the encoders first.
  if (ist.FilterGraph) OutputDecoded(ist, nullptr, nullptr, nullptr);
  FlushEncoders(ist);
}

// Turns a decoded unit into what FeedOutputs takes: audio is packed to 16 bits and video may pass
// through the filter graph. Copies and subtitles pass unchanged. Pacing comes first, then units
// that start before StartTime are dropped.
void TCustomFFmpeg::OutputDecoded(InputStream& ist, AVFrame* frame, AVSubtitle* subtitle, AVPacket* pkt) {
  const EngineSettings& s = Settings;
  const uint8_t* samples = nullptr;
  int sampleBytes = 0;
  if (frame && ist.Decoder->codec_type == AVMEDIA_TYPE_AUDIO &&
      !PackedS16Samples(ist, frame, s.AudioVolume, samples, sampleBytes))
    return;
  if (ist.RateEmu) WaitForReadRate(ist, StopRequested);
  // StartTime 0 turns the check off. Dropped units have still been decoded and paced.
  if (s.StartTime != 0 && ist.Pts < s.StartTime) return;

  if (ist.FilterGraph && ist.Decoder->codec_type == AVMEDIA_TYPE_VIDEO && (frame || !pkt)) {
    // Without a picture: the end of the stream, so that filters with a delay give out the rest.
    if (frame) frame->pts = ist.Pts;
    // With KEEP_REF the caller keeps its reference to the frame and unreferences it after delivery
    // returns.
    if (lav::av_buffersrc_add_frame_flags(ist.InputVideoFilter, frame, frame ? AV_BUFFERSRC_FLAG_KEEP_REF : 0) < 0)
      throw FFMpegException("Error while feeding the filter graph");
    FramePtr filtered(lav::av_frame_alloc());
    if (!filtered) throw FFMpegException("av_malloc fail");
    // One input picture may give none or several filtered pictures.
    while (lav::av_buffersink_get_frame(ist.OutVideoFilter, filtered.get()) >= 0) {
      // Each filtered picture resets Pts from the sink's time base, so the outputs see the
      // filtered time.
      ist.Pts = lav::av_rescale_q(filtered->pts, lav::av_buffersink_get_time_base(ist.OutVideoFilter), kMicroseconds);
      FeedOutputs(ist, {filtered.get(), samples, sampleBytes, subtitle, pkt});
      lav::av_frame_unref(filtered.get());
    }
    return;
  }
  // Only video frames are passed on as pictures; audio reaches the outputs only as packed samples.
  FeedOutputs(ist, {frame && ist.Decoder->codec_type == AVMEDIA_TYPE_VIDEO ? frame : nullptr, samples, sampleBytes,
                    subtitle, pkt});
}

// Hands the unit to every output stream fed by this input. Copies take the demuxed packet and
// encoders take the part that matches their type; a missing part is skipped.
void TCustomFFmpeg::FeedOutputs(InputStream& ist, const DecodedUnit& unit) {
  for (auto& ost : Run->OutputStreams) {
    if (ost->SourceIndex != ist.TableIndex) continue;
    if (!ost->EncodingNeeded) {
      if (unit.Packet) CopyPacket(*ost, ist, unit.Packet);
      continue;
    }
    switch (ost->Encoder->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (unit.Samples) DoAudioOut(*ost, ist, unit.Samples, unit.SampleBytes);
        break;
      case AVMEDIA_TYPE_VIDEO: {
        if (!unit.Picture) break;
        int frameSize = 0;
        DoVideoOut(*ost, ist, unit.Picture, frameSize);
        // Stats are written only when a stats file is named and the encoder produced bytes.
        if (!Settings.VStatsFileName.empty() && frameSize) WriteVideoStats(*ost, frameSize);
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        if (unit.Subtitle) DoSubtitleOut(*ost, ist, unit.Subtitle, unit.Packet ? unit.Packet->pts : NoPts);
        break;
      default:
        // An output of any other type ends the run.
        throw FFMpegException("invalid codec_type");
    }
  }
}

void TCustomFFmpeg::CopyPacket(OutputStream& ost, InputStream& ist, const AVPacket* pkt) {
  EngineSettings& s = Settings;
  // A copy starts at a key frame: what comes before it cannot be decoded.
  if (ost.FrameNumber == 0 && !(pkt->flags & AV_PKT_FLAG_KEY)) return;
  AVMediaType type = ist.Stream->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO) s.AudioSize += pkt->size;
  if (type == AVMEDIA_TYPE_VIDEO) {
    s.VideoSize += pkt->size;
    // SyncOpts counts copied video frames, although ChooseInputFile measures copies by EndPts.
    ost.SyncOpts++;
  }
  PacketPtr out(lav::av_packet_alloc());
  if (!out || lav::av_packet_ref(out.get(), pkt) < 0) throw FFMpegException("av_malloc fail");
  AVRational from = ist.Stream->time_base, to = ost.Stream->time_base;
  out->stream_index = ost.Index;
  out->pts = pkt->pts != NoPts ? lav::av_rescale_q(pkt->pts, from, to) : NoPts;
  // A missing dts falls back to the stream clock, so the muxer always receives a dts.
  out->dts = pkt->dts != NoPts ? lav::av_rescale_q(pkt->dts, from, to)
                               : lav::av_rescale_q(ist.Pts, kMicroseconds, to);
  out->duration = lav::av_rescale_q(pkt->duration, from, to);
  WriteFrame(ost, out.get());
  // The counter grows only after a write, so the key-frame check holds back packets only until the
  // first one is written.
  ost.FrameNumber++;
}

// Sends one frame, or null to drain, then writes every packet the encoder gives out. Returns the
// size of the last packet, or 0 when there was none.
int TCustomFFmpeg::EncodeAndWrite(OutputStream& ost, const AVFrame* frame) {
  EngineSettings& s = Settings;
  AVCodecContext* c = ost.Encoder;
  int rc = lav::avcodec_send_frame(c, frame);
  // EOF on send means the encoder was already drained, so there is nothing more to write.
  if (rc == AVERROR_EOF) return 0;
  const char* failure = c->codec_type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed";
  if (rc < 0) throw FFMpegException(failure);
  // One output packet is allocated per stream and reused.
  if (!ost.Encoded) ost.Encoded.reset(lav::av_packet_alloc());
  if (!ost.Encoded) throw FFMpegException("av_malloc fail");
  AVPacket* pkt = ost.Encoded.get();  // the demuxed packet may still be in use
  int lastSize = 0;
  for (;;) {
    rc = lav::avcodec_receive_packet(c, pkt);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) throw FFMpegException(failure);
    lastSize = pkt->size;
    if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.VideoSize += pkt->size;
      size_t statsSize = 0;
      if (const uint8_t* q = lav::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &statsSize);
          q && statsSize >= 6) {
        // The quality data is read little-endian: a 32-bit quality at byte 0, the picture type at
        // byte 4, an error count at byte 5, then from byte 8 up to three 64-bit errors, each read
        // only when the data is long enough.
        ost.LastQuality = static_cast<int32_t>(q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24);
        ost.LastPictType = lav::av_get_picture_type_char(static_cast<AVPictureType>(q[4]));
        for (int i = 0; i < std::min<int>(q[5], 3) && statsSize >= 8 + 8u * (i + 1); ++i) {
          uint64_t e = 0;
          for (int b = 7; b >= 0; --b) e = e << 8 | q[8 + 8 * i + b];
          ost.LastError[i] = e;
        }
      }
      if (ost.LogFile && c->stats_out) std::fprintf(ost.LogFile, "%s", c->stats_out);
    } else {
      s.AudioSize += pkt->size;
    }
    // Encoder time base to stream time base, as the muxer expects.
    lav::av_packet_rescale_ts(pkt, c->time_base, ost.Stream->time_base);
    pkt->stream_index = ost.Index;
    WriteFrame(ost, pkt);
  }
  return lastSize;
}

// Per encoded output of this stream, the audio FIFO or held picture is encoded first, then a null
// frame drains the encoder, so the last queued data is out before the drain.
void TCustomFFmpeg::FlushEncoders(InputStream& ist) {
  RunState& run = *Run;
  for (auto& ost : run.OutputStreams) {
    if (!ost->EncodingNeeded || ost->SourceIndex != ist.TableIndex) continue;
    AVMediaType type = ost->Encoder->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO) FlushAudioFifo(*ost);
    if (type == AVMEDIA_TYPE_VIDEO) FlushHeldPicture(*ost, ist);
    if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) EncodeAndWrite(*ost, nullptr);
  }
}

void TCustomFFmpeg::WriteFrame(OutputStream& ost, AVPacket* pkt) {
  // With a held output on this thread, the packet is queued with its reference moved out of pkt; a
  // null packet is queued as an empty entry.
  if (HeldOutput* held = ThreadHeldOutput()) {
    // Written when everything before it in the loop's order is.
    PacketPtr kept;
    if (pkt) {
      kept.reset(lav::av_packet_alloc());
      if (!kept) throw FFMpegException("av_malloc fail");
      lav::av_packet_move_ref(kept.get(), pkt);
    }
    held->Packets.emplace_back(&ost, std::move(kept));
    return;
  }
  EngineSettings& s = Settings;
  AVFormatContext* oc = s.OutputFiles[ost.FileIndex].Context;
  BsfChain& chain = s.BitstreamFilters[ost.FileIndex][ost.Index];
  auto write = [&](AVPacket* p) {
    // EndPts tracks the furthest end in stream time base: pts (else dts) plus a non-negative
    // duration. ChooseInputFile reads it for copied outputs.
    if (p->pts != NoPts) ost.EndPts = std::max(ost.EndPts, p->pts + std::max<int64_t>(p->duration, 0));
    else if (p->dts != NoPts) ost.EndPts = std::max(ost.EndPts, p->dts + std::max<int64_t>(p->duration, 0));
    int rc = lav::av_interleaved_write_frame(oc, p);
    if (rc < 0) throw FFMpegException(WriteErrorText("Could not write output file #" + std::to_string(ost.FileIndex), rc));
    ost.PacketsWritten++;
  };
  if (chain.empty()) {
    // Without filters, a null packet has nothing to drain.
    if (pkt) write(pkt);
    return;
  }

  // Each filter may turn one packet into zero or more; feed them through in order.
  // Without a packet the chain is at the end of the stream: each filter gives out what
  // it still holds.
  std::vector<PacketPtr> stage;
  if (pkt) {
    stage.emplace_back(lav::av_packet_alloc());
    if (!stage.back()) throw FFMpegException("av_malloc fail");
    // The packet is moved out, so the caller's pkt is left empty.
    lav::av_packet_move_ref(stage.back().get(), pkt);
  }
  for (auto& bsf : chain) {
    std::vector<PacketPtr> next;
    auto feed = [&](AVPacket* in) {
      int rc = lav::av_bsf_send_packet(bsf.get(), in);
      for (; rc >= 0;) {
        PacketPtr out(lav::av_packet_alloc());
        if (!out) throw FFMpegException("av_malloc fail");
        rc = lav::av_bsf_receive_packet(bsf.get(), out.get());
        if (rc >= 0) next.push_back(std::move(out));
      }
      // EAGAIN and EOF are the normal ends of receiving. Any other code is a filter error, fatal
      // only with ExitOnError; packets already received still go on.
      if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        std::string message = ErrorText(std::string(bsf->filter->name) + " failed for stream " +
                                            std::to_string(ost.Index) + ", codec " +
                                            (ost.Codec ? ost.Codec->name : "copy"), rc);
        if (s.ExitOnError) throw FFMpegException(message);
        if (LogEnabled()) Log(0, message);
      }
    };
    for (auto& in : stage) feed(in.get());
    // At the end of the stream each filter is drained after taking the packets from the filter
    // before it.
    if (!pkt) feed(nullptr);
    stage = std::move(next);
  }
  // Only packets that come out of the last filter are written.
  for (auto& p : stage) write(p.get());
}

}  // namespace velmora
