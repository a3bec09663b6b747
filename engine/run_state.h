// The tables of one transcode run: which input stream feeds which output stream, the
// clocks, and the per-stream conversion state. Created by Transcode, freed by
// ReleaseRunState; everything here belongs to the engine's worker thread, except that
// a run in stages (stage_pipeline.h) hands each input stream's conversion state to the
// one stage that converts it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/engine_settings.h"
#include "engine/orientation.h"
#include "medialib/functions.h"

namespace velmora {

struct FrameFree {
  void operator()(AVFrame* f) const { lav::av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { lav::av_packet_free(&p); }
};
struct ResamplerFree {
  void operator()(SwrContext* s) const { lav::swr_free(&s); }
};
struct AudioFifoFree {
  void operator()(AVAudioFifo* f) const { lav::av_audio_fifo_free(f); }
};
struct FilterGraphFree {
  void operator()(AVFilterGraph* g) const { lav::avfilter_graph_free(&g); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFree>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphFree>;

struct InputFileState {
  bool EofReached = false;
  int32_t FirstStream = 0;
  int32_t StreamCount = 0;
};

struct InputStream {
  int32_t TableIndex = 0;  // position in RunState::InputStreams
  int32_t FileIndex = 0;
  int32_t Index = 0;
  AVStream* Stream = nullptr;
  AVCodecContext* Decoder = nullptr;  // owned by the InputFile; null without a decoder
  bool Discard = true;
  bool DecodingNeeded = false;
  bool RateEmu = false;
  int64_t Start = 0;  // wall clock at the start, for read-rate emulation
  uint32_t Frame = 0;
  int64_t NextPts = NoPts;  // microseconds
  int64_t Pts = 0;
  // Added to this stream's times after a time stamp error (a jump no real file has):
  // microseconds. The error is logged once per stream.
  int64_t TsCorrection = 0;
  bool TsErrorLogged = false;
  bool IsStart = true;
  // Pictures are turned upright (display matrix) before anything else sees their size.
  Orientation Turn;
  bool ReductionChosen = false;  // the decoder's "lowres" is set for the outputs it feeds
  int Reduction = 0;  // the open decoder's "lowres", read without touching the decoder
  // Decoded audio as packed 16-bit samples at the decoder's rate and channels: the
  // clock and sync arithmetic count in these bytes.
  ResamplerPtr ToS16;
  int S16Channels = 0, S16Format = -1, S16Rate = 0;  // what ToS16 was made for
  std::vector<uint8_t> AudioBuffer;
  std::vector<uint8_t> PaddedBlock;  // silence and a block after it; grows only
  // Filter graph end points ("src", "out") of the output stream this input feeds.
  AVFilterContext* InputVideoFilter = nullptr;
  AVFilterContext* OutVideoFilter = nullptr;
  FilterGraphPtr FilterGraph;
};

struct OutputStream {
  int32_t FileIndex = 0;
  int32_t Index = 0;
  int32_t SourceIndex = 0;
  AVStream* Stream = nullptr;
  AVCodecContext* Encoder = nullptr;  // owned by the OutputFile
  const AVCodec* Codec = nullptr;
  bool EncodingNeeded = false;
  int32_t FrameNumber = 0;
  InputStream* SyncInput = nullptr;
  int64_t SyncOpts = 0;  // encoder time-base units: frames or samples
  int64_t EndPts = 0;    // end of the last written packet, stream time base
  int64_t PacketsWritten = 0;
  // Constant-rate video: the newest picture waits for the next one, whose time decides
  // which output frames it fills (one frame kept for the stream's life, empty when
  // nothing is held). Times in encoder frames.
  FramePtr HeldPicture;
  double HeldTime = 0;
  double HeldSpacing = 0;  // from the picture before it; 0 when unknown
  float Quality = 0.0f;  // fixed quantiser lambda

  // Video geometry.
  bool VideoResample = false;
  bool VideoCrop = false;
  bool VideoPad = false;
  int32_t PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  FramePtr PictTmp;  // output size and format: scaling and padding target
  SwsContext* ImgResampleCtx = nullptr;
  int ScalerFlags = 0;  // the user's sws_flags; 0 when the engine chooses
  int ScalerSourceWidth = 0, ScalerSourceHeight = 0, ScalerSourceFormat = -1;  // what the scaler takes
  // What the encoder said of its last picture (quality side data of the packets).
  int32_t LastQuality = 0;
  char LastPictType = '?';
  std::array<uint64_t, 3> LastError{};
  PacketPtr Encoded;  // what the encoder gives out, made on first use

  // Audio.
  ResamplerPtr Resampler;  // packed s16 at the decoder's rate -> encoder format and rate
  int ResamplerInChannels = 0, ResamplerInRate = 0;
  AudioFifoPtr Fifo;       // encoder-format samples waiting for a whole frame
  FramePtr AudioFrame;     // one encoder frame, reused while the encoder lets go of it
  uint8_t** ConvertData = nullptr;  // resampler output planes
  int ConvertCapacity = 0;          // in samples per channel
  FILE* LogFile = nullptr; // first-pass statistics
};

// What one decoded packet gives the output streams its input feeds: a picture, packed
// 16-bit samples or a subtitle, and the packet itself for the streams that copy it.
struct DecodedUnit {
  AVFrame* Picture = nullptr;
  const uint8_t* Samples = nullptr;
  int SampleBytes = 0;
  AVSubtitle* Subtitle = nullptr;
  AVPacket* Packet = nullptr;
};

// Working pictures of the video pre-processing: the copy the hooks and the
// deinterlacer write, the picture turned upright, and the blue-green-red version
// for the custom hook.
struct HookState {
  FramePtr Copy;
  FramePtr Upright;
  FramePtr Rgb;
  SwsContext* ToRgb = nullptr;
  SwsContext* FromRgb = nullptr;
  ~HookState() {
    lav::sws_freeContext(ToRgb);
    lav::sws_freeContext(FromRgb);
  }
};

struct RunState {
  HookState Hooks;
  std::vector<InputFileState> Files;
  std::vector<std::unique_ptr<InputStream>> InputStreams;
  std::vector<std::unique_ptr<OutputStream>> OutputStreams;
  std::vector<uint8_t> Scratch;  // subtitle encoding output, grows only
  FramePtr DecodedFrame;
  FramePtr EncodeFrame;
  PacketPtr Packet;         // the packet being demuxed
  int64_t RunStartTime = 0;
  int64_t LastReportTime = 0;
};

}  // namespace velmora
