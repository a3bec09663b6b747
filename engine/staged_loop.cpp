// The packet loop in stages (stage_pipeline.h): the decoding stage's thread hands each
// step of the loop on; the run's thread and the audio stage convert the units with the
// functions of the one-thread loop; the run's thread writes what they give out in the
// loop's order.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>

#include "engine/custom_ffmpeg.h"
#include "engine/stage_pipeline.h"

namespace velmora {
namespace {

constexpr AVRational kMicroseconds = {1, 1000000};

// Lists a stage's thread with the engine while the stage runs, so that what the libraries
// log on it reaches this task.
class StageThreadId {
 public:
  explicit StageThreadId(std::atomic<pid_t>& slot) : slot_(slot) { slot_ = gettid(); }
  ~StageThreadId() { slot_ = 0; }
  StageThreadId(const StageThreadId&) = delete;
  StageThreadId& operator=(const StageThreadId&) = delete;

 private:
  std::atomic<pid_t>& slot_;
};

// This thread's log lines and writes go to held (null: straight out) while in scope.
class HoldScope {
 public:
  explicit HoldScope(HeldOutput* held) : previous_(ThreadHeldOutput()) { ThreadHeldOutput() = held; }
  ~HoldScope() { ThreadHeldOutput() = previous_; }
  HoldScope(const HoldScope&) = delete;
  HoldScope& operator=(const HoldScope&) = delete;

 private:
  HeldOutput* previous_;
};

StageEvent Marker(StageEvent::Kind kind, int32_t stream = -1) {
  StageEvent event;
  event.What = kind;
  event.Stream = stream;
  return event;
}

// The decoding stage's copy of a stream: the fields reading and decoding use.
std::unique_ptr<InputStream> DecodingCopy(const InputStream& ist) {
  auto copy = std::make_unique<InputStream>();
  copy->TableIndex = ist.TableIndex;
  copy->FileIndex = ist.FileIndex;
  copy->Index = ist.Index;
  copy->Stream = ist.Stream;
  copy->Decoder = ist.Decoder;
  copy->Discard = ist.Discard;
  copy->DecodingNeeded = ist.DecodingNeeded;
  copy->Pts = ist.Pts;
  copy->NextPts = ist.NextPts;
  copy->TsCorrection = ist.TsCorrection;
  copy->TsErrorLogged = ist.TsErrorLogged;
  return copy;
}

}  // namespace

void TCustomFFmpeg::StagedPacketLoop() {
  struct Detach {
    TCustomFFmpeg& engine;
    ~Detach() { engine.Pipeline = nullptr; }
  } detach{*this};
  StagePipeline pipeline;  // joins its threads before Detach lets go of it
  Pipeline = &pipeline;
  PreparePipeline(pipeline);
  const bool audio = std::find(pipeline.AudioOwned.begin(), pipeline.AudioOwned.end(), true) !=
                     pipeline.AudioOwned.end();
  pipeline.Start([this] { RunDecodingStage(); }, audio ? std::function<void()>([this] { RunAudioStage(); }) : nullptr);
  if (!UseIterations()) {
    pipeline.EndLoop();
    for (StageEvent e = pipeline.Pop(); e.What != StageEvent::FlushBegin; e = pipeline.Pop()) {
      // Read ahead of where the loop ended: none of it was the run's.
    }
  }
  for (StageEvent e = pipeline.Pop(); e.What != StageEvent::Done; e = pipeline.Pop()) UseEvent(e);
  WriteHeld(true);
}

void TCustomFFmpeg::PreparePipeline(StagePipeline& pipeline) const {
  const RunState& run = *Run;
  // The audio stage pays where sound is encoded. It then takes every sound stream, the
  // copied ones too: the sound's running totals stay with one thread.
  bool encodesSound = false;
  for (const auto& ost : run.OutputStreams)
    encodesSound |= ost->EncodingNeeded && ost->Encoder->codec_type == AVMEDIA_TYPE_AUDIO;
  for (const auto& ist : run.InputStreams) {
    pipeline.DecodingStreams.push_back(DecodingCopy(*ist));
    bool usesPacket = false;
    for (const auto& ost : run.OutputStreams)
      if (ost->SourceIndex == ist->TableIndex)
        usesPacket |= !ost->EncodingNeeded || ost->Encoder->codec_type == AVMEDIA_TYPE_SUBTITLE;
    pipeline.AudioOwned.push_back(encodesSound && ist->Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO);
    pipeline.NeedsPacket.push_back(usesPacket);
  }
  // How far an output can be ahead of the latest unit handed on when it reaches the
  // duration limit: two frames of a picture clock (a held picture fills the frames up to
  // the next one), sound drift left uncorrected, and a second for rounding.
  int64_t margin = 1000000 + static_cast<int64_t>(Settings.AudioDriftThreshold * 1000000.0);
  int64_t frames = 0;
  for (const auto& ost : run.OutputStreams)
    if (ost->Encoder->codec_type == AVMEDIA_TYPE_VIDEO && ost->Encoder->time_base.den > 0)
      frames = std::max(frames, lav::av_rescale_q(2, ost->Encoder->time_base, kMicroseconds));
  pipeline.LimitMarginUs = margin + frames;
}

InputStream& TCustomFFmpeg::StageDecodingView(int tableIndex) { return *Pipeline->DecodingStreams[tableIndex]; }

// ---- The decoding stage ----

void TCustomFFmpeg::RunDecodingStage() {
  StagePipeline& p = *Pipeline;
  StageThreadId id(StageThreads[0]);
  ThreadDecodingStage() = &p;
  try {
    HandOnFailure([this] { ReadPackets(); });
    // After a failure too: the run's thread raises it if its loop gets that far, and
    // drains the decoders as after any other end of the loop if not.
    p.Push(Marker(StageEvent::FlushBegin));
    HandOnFailure([this] { FlushDecoders(); });
    p.Push(Marker(StageEvent::Done));
  } catch (const StagePipeline::StageClosed&) {
    // The run's thread has left: nothing more is wanted.
  }
  ThreadDecodingStage() = nullptr;
}

void TCustomFFmpeg::HandOnFailure(const std::function<void()>& step) {
  try {
    step();
  } catch (const StagePipeline::StageClosed&) {
    throw;
  } catch (...) {
    StageEvent failure = Marker(StageEvent::Failure);
    failure.Error = std::current_exception();
    Pipeline->Push(std::move(failure));
  }
}

void TCustomFFmpeg::ReadPackets() {
  StagePipeline& p = *Pipeline;
  const int64_t limit = Settings.RecordingTime;
  while (!StopRequested) {
    // Far from the duration limit no output can have reached it, so the loop goes on
    // whatever the outputs say; near it, the run's thread judges each read first.
    const bool checked = limit != INT64_MAX && p.DeliveredUs >= limit - p.LimitMarginUs;
    if (!p.BeginIteration(checked)) return;
    InputStream* failed = nullptr;
    if (!ReadAndDecode(0, failed)) return;
    if (failed) p.Push(Marker(StageEvent::DecodeError, failed->TableIndex));
    p.Push(Marker(StageEvent::IterationEnd));
  }
}

StageEvent TCustomFFmpeg::UnitEvent(int kind, const InputStream& ist, const AVPacket* pkt) {
  StageEvent event = Marker(static_cast<StageEvent::Kind>(kind), ist.TableIndex);
  event.Pts = ist.Pts;
  event.NextPts = ist.NextPts;
  if (pkt && Pipeline->NeedsPacket[ist.TableIndex]) {
    event.Packet.reset(lav::av_packet_alloc());
    if (!event.Packet || lav::av_packet_ref(event.Packet.get(), pkt) < 0) throw FFMpegException("av_malloc fail");
  }
  return event;
}

void TCustomFFmpeg::HandOnFrame(InputStream& ist, AVFrame* frame, AVPacket* pkt) {
  StageEvent event = UnitEvent(StageEvent::Frame, ist, pkt);
  event.Picture.reset(lav::av_frame_alloc());
  if (!event.Picture || lav::av_frame_ref(event.Picture.get(), frame) < 0) throw FFMpegException("av_malloc fail");
  StagePipeline& p = *Pipeline;
  p.DeliveredUs = std::max({p.DeliveredUs, ist.Pts, ist.NextPts});
  p.Push(std::move(event));
}

void TCustomFFmpeg::HandOnSubtitle(InputStream& ist, AVSubtitle& subtitle, AVPacket* pkt) {
  SubtitlePtr cue(new AVSubtitle(subtitle));
  subtitle = AVSubtitle{};
  StageEvent event = UnitEvent(StageEvent::Subtitle, ist, pkt);
  if (pkt && pkt->pts != NoPts) {
    StagePipeline& p = *Pipeline;
    const int64_t start = lav::av_rescale_q(pkt->pts, ist.Stream->time_base, kMicroseconds);
    p.DeliveredUs = std::max(p.DeliveredUs, start + int64_t{1000} * cue->end_display_time);
  }
  event.Cue = std::move(cue);
  Pipeline->Push(std::move(event));
}

void TCustomFFmpeg::HandOnCopy(InputStream& ist, AVPacket* pkt) {
  StageEvent event = UnitEvent(StageEvent::Copy, ist, pkt);
  StagePipeline& p = *Pipeline;
  for (int64_t ts : {pkt->pts, pkt->dts})
    if (ts != NoPts)
      p.DeliveredUs = std::max(p.DeliveredUs, lav::av_rescale_q(ts + std::max<int64_t>(pkt->duration, 0),
                                                                ist.Stream->time_base, kMicroseconds));
  p.Push(std::move(event));
}

void TCustomFFmpeg::HandOnStreamEnd(InputStream& ist) { Pipeline->Push(UnitEvent(StageEvent::StreamEnd, ist, nullptr)); }

// ---- The run's thread ----

bool TCustomFFmpeg::UseIterations() {
  StagePipeline& p = *Pipeline;
  bool reportDue = false;
  for (;;) {
    StageEvent e = p.Pop();
    switch (e.What) {
      case StageEvent::IterationStart:
        if (StopRequested) return false;
        if (e.Checked) {
          // The limits are judged on everything written so far, as on one thread.
          WriteHeld(true);
          if (NextInputFile() < 0) return false;
          p.Grant();
        }
        reportDue = true;
        break;
      case StageEvent::IterationEnd:
        // A report shows every stream as far as this packet took it, as on one thread.
        WriteHeld(reportDue && lav::av_gettime() - Run->LastReportTime > ProgressIntervalUs);
        if (reportDue) ReportProgressWhenDue();
        break;
      case StageEvent::FlushBegin:
        return true;
      case StageEvent::DecodeError:
        reportDue = false;
        UseEvent(e);
        break;
      default:
        UseEvent(e);
    }
  }
}

void TCustomFFmpeg::UseEvent(StageEvent& e) {
  switch (e.What) {
    case StageEvent::Frame:
    case StageEvent::Subtitle:
    case StageEvent::Copy:
    case StageEvent::StreamEnd:
      if (Pipeline->AudioOwned[e.Stream]) return HandToAudioStage(std::move(e));
      return OnRunThread([&] { UseUnit(e); });
    case StageEvent::DecodeError:
      return OnRunThread([&] { ReportDecodeError(*Run->InputStreams[e.Stream]); });
    case StageEvent::LogLine:
      return OnRunThread([&] { Log(e.Level, e.Text); });
    case StageEvent::Failure:
      return OnRunThread([&] { std::rethrow_exception(e.Error); });
    default:
      return;
  }
}

void TCustomFFmpeg::UseUnit(StageEvent& e) {
  InputStream& ist = *Run->InputStreams[e.Stream];
  ist.Pts = e.Pts;
  ist.NextPts = e.NextPts;
  AVPacket* pkt = e.Packet.get();
  switch (e.What) {
    case StageEvent::Frame:
      return UseFrame(ist, e.Picture.get(), pkt);
    case StageEvent::Subtitle:
      return OutputDecoded(ist, nullptr, e.Cue.get(), pkt);
    case StageEvent::Copy:
      return OutputDecoded(ist, nullptr, nullptr, pkt);
    case StageEvent::StreamEnd:
      return UseStreamEnd(ist);
    default:
      return;
  }
}

void TCustomFFmpeg::OnRunThread(const std::function<void()>& work) {
  HeldOutput* held = Pipeline->HoldForRunThread();
  try {
    HoldScope scope(held);
    work();
  } catch (...) {
    // What came before is written first; a failure of the audio stage there comes
    // first too.
    WriteHeld(true);
    throw;
  }
  WriteHeld(false);
}

void TCustomFFmpeg::HandToAudioStage(StageEvent&& e) {
  StagePipeline& p = *Pipeline;
  if (p.HeldCount() >= StagePipeline::kMaxHeld)
    for (auto& held : p.TakeReady(StagePipeline::kMaxHeld / 2)) WriteHeldOutput(*held);
  p.HandToAudio(std::move(e));
}

void TCustomFFmpeg::WriteHeld(bool all) {
  for (auto& held : Pipeline->TakeReady(all ? INT_MAX : 0)) WriteHeldOutput(*held);
}

void TCustomFFmpeg::WriteHeldOutput(HeldOutput& held) {
  for (auto& [ost, pkt] : held.Packets) WriteFrame(*ost, pkt.get());
  for (const auto& [level, text] : held.Lines) Log(level, text);
  if (held.Error) std::rethrow_exception(held.Error);
}

// ---- The audio stage ----

void TCustomFFmpeg::RunAudioStage() {
  StagePipeline& p = *Pipeline;
  StageThreadId id(StageThreads[1]);
  bool failed = false;
  while (std::optional<StagePipeline::AudioJob> job = p.NextAudioJob()) {
    // After a failure nothing more is converted: the run ends when it is written.
    if (!failed) {
      HoldScope scope(job->Held);
      try {
        UseUnit(job->Event);
      } catch (...) {
        job->Held->Error = std::current_exception();
        failed = true;
      }
    }
    p.AudioDone(job->Held);
  }
}

}  // namespace velmora
