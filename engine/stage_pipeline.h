// One conversion in stages that run side by side. A decoding stage (reading, time stamp
// corrections, decoding) works on a thread of its own and hands on what the packet loop
// gives out; the run's own thread converts pictures, subtitles and copied packets and
// writes; where sound is encoded, an audio stage converts it. Every stage calls the very
// functions of the one-thread loop in the loop's order, and what the stages write or log
// is put back into that order before it reaches the muxer or the log, so a run in stages
// writes the same bytes as a run on one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/run_state.h"

namespace velmora {

struct SubtitleFree {
  void operator()(AVSubtitle* s) const {
    lav::avsubtitle_free(s);
    delete s;
  }
};
using SubtitlePtr = std::unique_ptr<AVSubtitle, SubtitleFree>;

// One step of the packet loop, in the loop's order.
struct StageEvent {
  enum Kind : uint8_t {
    IterationStart,  // a packet is about to be read
    Frame,           // a decoded picture or block of sound
    Subtitle,
    Copy,            // a packet of a stream that is not decoded
    StreamEnd,       // the stream's decoder is drained: filters and encoders give out the rest
    DecodeError,     // the iteration's packet could not be decoded
    LogLine,         // an engine log line of the decoding stage
    IterationEnd,
    FlushBegin,      // reading is over; the decoders are drained next
    Failure,         // an exception of the decoding stage
    Done,
  };
  Kind What = Done;
  int32_t Stream = -1;           // table index of the input stream
  int64_t Pts = 0, NextPts = 0;  // the stream's clock when the unit was handed on (us)
  bool Checked = false;          // IterationStart: the run's limits are judged before the read
  FramePtr Picture;              // Frame: picture or sound
  PacketPtr Packet;              // the packet the unit came from, where an output needs it
  SubtitlePtr Cue;
  int Level = 0;
  std::string Text;
  std::exception_ptr Error;
};

// What one piece of work gives the muxer and the log, held back until everything before
// it in the loop's order is written.
struct HeldOutput {
  std::vector<std::pair<OutputStream*, PacketPtr>> Packets;
  std::vector<std::pair<int, std::string>> Lines;
  std::exception_ptr Error;
  bool Audio = false;  // filled by the audio stage
  bool Ready = false;  // guarded by the pipeline's lock
};

// Where the engine's log lines and written packets go on this thread: a held output of
// the audio stage or of the run's thread, or (lines only) the decoding stage's events.
HeldOutput*& ThreadHeldOutput();
class StagePipeline;
StagePipeline*& ThreadDecodingStage();

class StagePipeline {
 public:
  // Decoded pictures queued between the decoding stage and the rest: each pins a full
  // picture of the decoder's pool, so their bytes are bounded, but never below a few
  // pictures (at 1080p 3 MB each). SD pictures get twice as many: the stages then even
  // out each other's slower pictures (SD MPEG-4 to H.263 took 0.90 of the time with 6-8
  // than with 3; more gained nothing, nor did more at 1080p). Events of other kinds are
  // small. The run's thread takes the whole queue at a time (so either side wakes the
  // other once per batch, not once per event): twice this many pictures at most wait.
  static constexpr int kLeastQueuedPictures = 3;
  static constexpr int kMostQueuedPictures = 8;
  static constexpr int64_t kQueuedPictureBytes = 3 << 20;
  static constexpr int kMaxQueuedEvents = 64;
  // Work of the audio stage waiting for its turn to be written; when this many wait, the
  // run's thread writes half of them before it hands on more.
  static constexpr int kMaxHeld = 48;
  // Jobs that wake an idle audio stage: fewer wait until the writer needs them.
  static constexpr int kAudioWakeJobs = 8;

  StagePipeline() = default;
  StagePipeline(const StagePipeline&) = delete;
  StagePipeline& operator=(const StagePipeline&) = delete;
  // Ends every wait and joins the threads.
  ~StagePipeline();

  void Start(std::function<void()> decoding, std::function<void()> audio);

  // The decoding stage's side. Push waits while the queue is full and raises StageClosed
  // once the run's thread has left.
  struct StageClosed {};
  void Push(StageEvent&& event);
  // Hands on the start of an iteration; a checked one waits until the run's thread has
  // judged the limits. False when the loop has ended instead.
  bool BeginIteration(bool checked);

  // The run's thread's side.
  StageEvent Pop();
  // The checked iteration handed on last may read its packet.
  void Grant();
  // The loop ends: the decoding stage reads nothing more and drains its decoders.
  void EndLoop();

  // Held outputs. The run's thread holds its own work only behind unwritten work of the
  // audio stage (null: write at once); the audio stage takes its jobs in order.
  HeldOutput* HoldForRunThread();
  void HandToAudio(StageEvent&& event);
  // The held outputs at the front that are ready, after waiting until the first `wait`
  // of them are (0: no wait).
  std::deque<std::unique_ptr<HeldOutput>> TakeReady(int wait);
  int HeldCount() const;
  struct AudioJob {
    StageEvent Event;
    HeldOutput* Held = nullptr;
  };
  std::optional<AudioJob> NextAudioJob();
  void AudioDone(HeldOutput* held);

  // Set before the threads start. The decoding stage's own: its copies of the input
  // streams (their clocks and corrections) and the latest time any unit it handed on
  // reaches (us). Read-only for all: which input streams the audio stage converts, whose
  // units carry their packet, how far ahead of that time an output may be.
  std::vector<std::unique_ptr<InputStream>> DecodingStreams;
  int64_t DeliveredUs = 0;
  std::vector<bool> AudioOwned;
  std::vector<bool> NeedsPacket;
  int64_t LimitMarginUs = 0;

 private:
  void Close();
  bool HasRoom(bool picture) const;

  // Guards everything below but batch_ (the run's thread's own).
  mutable std::mutex mutex_;
  std::condition_variable room_, arrived_, jobsArrived_, heldReady_;
  std::deque<StageEvent> events_;
  std::deque<StageEvent> batch_;
  int pictures_ = 0;
  int64_t pictureBytes_ = 0;
  bool closed_ = false, ended_ = false;
  bool producerWaiting_ = false, consumerWaiting_ = false, audioWaiting_ = false;
  uint64_t checkedBegun_ = 0, granted_ = 0;
  std::deque<std::unique_ptr<HeldOutput>> held_;
  std::deque<AudioJob> audioJobs_;
  const HeldOutput* awaited_ = nullptr;  // the audio job the writer waits for
  // Last: joined first, while everything above still exists.
  std::jthread decoding_, audio_;
};

}  // namespace velmora
