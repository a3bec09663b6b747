// Subtitle output and the end of a run: trailers, the final report, codec closes and
// putting every completed output under its final name.
#include <algorithm>
#include <cstring>

#include "engine/codec_lock.h"
#include "engine/custom_ffmpeg.h"
#include "engine/run_state.h"

namespace velmora {

void TCustomFFmpeg::DoSubtitleOut(OutputStream& ost, InputStream& ist, AVSubtitle* subtitle, int64_t pts) {
  EngineSettings& s = Settings;
  if (pts == NoPts) {
    if (s.ExitOnError) throw FFMpegException("Subtitle packets must have a pts");
    if (LogEnabled()) Log(0, "Subtitle packets must have a pts");
    return;
  }
  static constexpr int kBufferSize = 65536;
  std::vector<uint8_t>& buffer = Run->Scratch;
  if (buffer.size() < kBufferSize) buffer.resize(kBufferSize);
  // DVB subtitles are written twice: the first packet shows them, the second clears them.
  bool dvb = ost.Encoder->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  AVRational from = ist.Stream->time_base, to = ost.Stream->time_base;
  for (int i = 0; i < (dvb ? 2 : 1); ++i) {
    int size = lav::avcodec_encode_subtitle(ost.Encoder, buffer.data(), kBufferSize, subtitle);
    if (size < 0) {
      if (s.ExitOnError) throw FFMpegException("Subtitle encoding failed");
      if (LogEnabled()) Log(0, "Subtitle encoding failed");
      return;
    }
    PacketPtr pkt(lav::av_packet_alloc());
    if (!pkt || lav::av_new_packet(pkt.get(), size) < 0) throw FFMpegException("av_malloc fail");
    std::memcpy(pkt->data, buffer.data(), static_cast<size_t>(size));
    pkt->stream_index = ost.Index;
    pkt->pts = lav::av_rescale_q(pts, from, to);
    if (dvb) pkt->pts += 90 * static_cast<int64_t>(i == 0 ? subtitle->start_display_time : subtitle->end_display_time);
    pkt->dts = pkt->pts;
    pkt->duration = lav::av_rescale_q(subtitle->end_display_time - subtitle->start_display_time, {1, 1000}, to);
    WriteFrame(ost, pkt.get());
  }
  ost.FrameNumber++;
}

void TCustomFFmpeg::EndRun() {
  EngineSettings& s = Settings;
  RunState& run = *Run;
  std::string failure;
  std::vector<bool> complete(static_cast<size_t>(s.OutputFileCount));
  for (auto& ost : run.OutputStreams)
    if (!s.BitstreamFilters[ost->FileIndex][ost->Index].empty()) WriteFrame(*ost, nullptr);
  for (int f = 0; f < s.OutputFileCount; ++f) {
    AVFormatContext* oc = s.OutputFiles[f].Context;
    int rc = lav::av_write_trailer(oc);
    // A file whose trailer did not reach the disk is not a conversion result.
    complete[f] = rc >= 0 && !(oc->pb && oc->pb->error < 0);
    if (!complete[f] && failure.empty())
      failure = WriteErrorText("Could not write trailer for output file #" + std::to_string(f),
                          rc < 0 ? rc : oc->pb->error);
  }
  // A damaged or cut input can give nothing decodable for a stream: an output with a
  // picture or sound stream that never got a packet is no conversion result.
  if (!StopRequested) {
    for (const auto& ost : run.OutputStreams) {
      AVMediaType type = ost->Stream->codecpar->codec_type;
      if (ost->PacketsWritten > 0 || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)) continue;
      complete[ost->FileIndex] = false;
      if (!failure.empty()) continue;
      const InputStream& src = *run.InputStreams[ost->SourceIndex];
      failure = std::string(type == AVMEDIA_TYPE_VIDEO ? "No picture" : "No sound") +
                " could be decoded from input stream #" + std::to_string(src.FileIndex) + "." +
                std::to_string(src.Index) + " (the input may be damaged or cut short)";
    }
  }
  PrintReport(true);
  for (auto& ost : run.OutputStreams) {
    if (!ost->EncodingNeeded) continue;
    lav::av_freep(&ost->Encoder->stats_in);
    {
      std::lock_guard lock(CodecLock());
      lav::avcodec_close(ost->Encoder);
    }
    std::erase(OpenEncoders, ost->Encoder);
  }
  for (auto& ist : run.InputStreams) {
    if (!ist->DecodingNeeded) continue;
    {
      std::lock_guard lock(CodecLock());
      lav::avcodec_close(ist->Decoder);
    }
    std::erase(OpenDecoders, ist->Decoder);
  }
  Finished = !StopRequested;
  ReleaseRunState();
  // A stopped run is cut short: it is discarded with the release of its outputs, and a
  // file that stood under the final name stays as it was.
  if (Finished && !s.DiscardOutputs)
    for (int f = 0; f < s.OutputFileCount; ++f)
      if (complete[f] && !CommitOutputFile(f) && failure.empty()) failure = LastError;
  if (!failure.empty()) {
    Finished = false;
    throw FFMpegException(failure);
  }
}

}  // namespace velmora
