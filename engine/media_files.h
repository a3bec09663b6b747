// What the engine keeps for each opened input and each created output.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_source.h"
#include "medialib/lav_ptr.h"

namespace velmora {

struct InputFile {
  AVFormatContext* Context = nullptr;  // owned; closed by the release list
  // One decoder context per stream, configured at open, opened by the run (null for
  // streams no decoder of the libraries reads).
  std::vector<medialib::CodecContextPtr> Decoders;
  bool RateEmu = false;
  // Our own reader of a local file (null for other sources); outlives Context.
  std::unique_ptr<FileSource> Source;
};

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct OutputStreamSetup {
  AVStream* Stream = nullptr;  // owned by the output's context
  // The encoder's settings, gathered from the options; the run opens it. For a
  // stream copy it only carries the media type.
  medialib::CodecContextPtr Encoder;
  const AVCodec* Codec = nullptr;  // null for a stream copy or an unknown guess
  bool StreamCopy = false;
  float Quality = 0.0f;  // the fixed quantiser's lambda, 0 when not fixed
};

struct OutputFile {
  AVFormatContext* Context = nullptr;  // owned; url is the final name
  std::vector<OutputStreamSetup> Streams;
  // A local output: nothing exists on disk until the run opens it, when the muxer
  // starts writing TempName (a hidden file beside FinalPath). Only a completed,
  // checked run renames it to FinalPath. Empty for outputs written directly (no
  // file, a numbered image sequence, a protocol other than a plain file).
  std::string FinalPath;
  std::string TempName;
  // Holds TempName's lock while it is written: no other run takes it for a leftover.
  UniqueFd TempLock;
  // FinalPath existed when the output was created, so its caller chose to replace it;
  // otherwise a file that appears there meanwhile is never replaced.
  bool ReplaceExisting = false;
  // Written in place (no temporary file) and opened by us.
  bool WrittenDirectly = false;
  // Options for the muxer's header call (its private options, preload, loop).
  std::vector<std::pair<std::string, std::string>> MuxerOptions;
  // The libraries' own way of opening a file by name, for names other than the output's.
  decltype(AVFormatContext::io_open) LibraryIoOpen = nullptr;
};

}  // namespace velmora
