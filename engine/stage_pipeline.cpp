#include "engine/stage_pipeline.h"

namespace velmora {
namespace {

// Decoded pictures count against their own bound; sound blocks are small.
bool HoldsPicture(const StageEvent& event) {
  return event.What == StageEvent::Frame && event.Picture && event.Picture->nb_samples == 0;
}

// The memory a queued picture keeps from its decoder's pool.
int64_t PictureBytes(const AVFrame& picture) {
  int64_t bytes = 0;
  for (const AVBufferRef* buffer : picture.buf)
    if (buffer) bytes += static_cast<int64_t>(buffer->size);
  return bytes;
}

// Events the run's thread has a decision for wake it; plain units of work (pictures, sound,
// cues, copied packets), iteration marks and log lines wait until the queue is full, so it
// takes them in batches. A fast run's thread woken for every picture cost 5% more CPU on
// SD MPEG-4 and gained no time.
bool WakesRunThread(const StageEvent& event) {
  switch (event.What) {
    case StageEvent::IterationStart:
      return event.Checked;
    case StageEvent::Frame:
    case StageEvent::Subtitle:
    case StageEvent::Copy:
    case StageEvent::IterationEnd:
    case StageEvent::LogLine:
      return false;
    default:
      return true;
  }
}

}  // namespace

HeldOutput*& ThreadHeldOutput() {
  thread_local HeldOutput* held = nullptr;
  return held;
}

StagePipeline*& ThreadDecodingStage() {
  thread_local StagePipeline* stage = nullptr;
  return stage;
}

StagePipeline::~StagePipeline() { Close(); }

void StagePipeline::Start(std::function<void()> decoding, std::function<void()> audio) {
  decoding_ = std::jthread(std::move(decoding));
  if (audio) audio_ = std::jthread(std::move(audio));
}

void StagePipeline::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = ended_ = true;
  }
  room_.notify_all();
  jobsArrived_.notify_all();
}

bool StagePipeline::HasRoom(bool picture) const {
  if (static_cast<int>(events_.size()) >= kMaxQueuedEvents) return false;
  return !picture || pictures_ < kLeastQueuedPictures ||
         (pictures_ < kMostQueuedPictures && pictureBytes_ < kQueuedPictureBytes);
}

void StagePipeline::Push(StageEvent&& event) {
  const bool picture = HoldsPicture(event);
  const int64_t bytes = picture ? PictureBytes(*event.Picture) : 0;
  std::unique_lock lock(mutex_);
  if (!closed_ && !HasRoom(picture)) {
    producerWaiting_ = true;
    room_.wait(lock, [&] { return closed_ || HasRoom(picture); });
    producerWaiting_ = false;
  }
  if (closed_) throw StageClosed{};
  const bool urgent = WakesRunThread(event);
  pictures_ += picture;
  pictureBytes_ += bytes;
  events_.push_back(std::move(event));
  const bool wake = consumerWaiting_ && (urgent || !HasRoom(true));
  lock.unlock();
  if (wake) arrived_.notify_one();
}

bool StagePipeline::BeginIteration(bool checked) {
  StageEvent start;
  start.What = StageEvent::IterationStart;
  start.Checked = checked;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
  }
  Push(std::move(start));
  std::unique_lock lock(mutex_);
  if (checked) {
    // The run's thread grants checked iterations one by one, in the same order.
    const uint64_t iteration = ++checkedBegun_;
    producerWaiting_ = true;
    room_.wait(lock, [&] { return ended_ || granted_ >= iteration; });
    producerWaiting_ = false;
  }
  if (closed_) throw StageClosed{};
  return !ended_;
}

StageEvent StagePipeline::Pop() {
  if (batch_.empty()) {
    std::unique_lock lock(mutex_);
    if (events_.empty()) {
      consumerWaiting_ = true;
      arrived_.wait(lock, [&] { return !events_.empty(); });
      consumerWaiting_ = false;
    }
    batch_.swap(events_);
    pictures_ = 0;
    pictureBytes_ = 0;
    const bool wake = producerWaiting_;
    lock.unlock();
    if (wake) room_.notify_one();
  }
  StageEvent event = std::move(batch_.front());
  batch_.pop_front();
  return event;
}

void StagePipeline::Grant() {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    ++granted_;
    wake = producerWaiting_;
  }
  if (wake) room_.notify_one();
}

void StagePipeline::EndLoop() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  room_.notify_all();
}

HeldOutput* StagePipeline::HoldForRunThread() {
  std::lock_guard lock(mutex_);
  if (held_.empty()) return nullptr;
  if (!held_.back()->Audio) return held_.back().get();
  held_.push_back(std::make_unique<HeldOutput>());
  held_.back()->Ready = true;
  return held_.back().get();
}

void StagePipeline::HandToAudio(StageEvent&& event) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    held_.push_back(std::make_unique<HeldOutput>());
    held_.back()->Audio = true;
    audioJobs_.push_back({std::move(event), held_.back().get()});
    wake = audioWaiting_ && static_cast<int>(audioJobs_.size()) >= kAudioWakeJobs;
  }
  if (wake) jobsArrived_.notify_one();
}

std::deque<std::unique_ptr<HeldOutput>> StagePipeline::TakeReady(int wait) {
  std::unique_lock lock(mutex_);
  // Audio jobs are done in order and the run thread's own work is ready at once: the
  // first `wait` are ready when the last audio job among them is.
  awaited_ = nullptr;
  for (int i = 0; i < std::min<int>(wait, static_cast<int>(held_.size())); ++i)
    if (held_[i]->Audio && !held_[i]->Ready) awaited_ = held_[i].get();
  if (awaited_) {
    const bool wake = audioWaiting_ && !audioJobs_.empty();
    lock.unlock();
    if (wake) jobsArrived_.notify_one();
    lock.lock();
    heldReady_.wait(lock, [&] { return awaited_->Ready; });
    awaited_ = nullptr;
  }
  std::deque<std::unique_ptr<HeldOutput>> ready;
  while (!held_.empty() && held_.front()->Ready) {
    ready.push_back(std::move(held_.front()));
    held_.pop_front();
  }
  return ready;
}

int StagePipeline::HeldCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(held_.size());
}

std::optional<StagePipeline::AudioJob> StagePipeline::NextAudioJob() {
  std::unique_lock lock(mutex_);
  if (!closed_ && audioJobs_.empty()) {
    audioWaiting_ = true;
    jobsArrived_.wait(lock, [&] { return closed_ || !audioJobs_.empty(); });
    audioWaiting_ = false;
  }
  if (closed_) return std::nullopt;
  AudioJob job = std::move(audioJobs_.front());
  audioJobs_.pop_front();
  return job;
}

void StagePipeline::AudioDone(HeldOutput* held) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    held->Ready = true;
    wake = held == awaited_;
  }
  if (wake) heldReady_.notify_one();
}

}  // namespace velmora
