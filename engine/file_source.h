// Reading a local input through a descriptor of our own that can be let go between
// the probe and the run: a queued task then holds no open file, while the demuxer
// keeps its state and its I/O context (some demuxers keep copies of that pointer).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "medialib/ffmpeg_headers.h"

namespace velmora {

class FileSource {
 public:
  // Opens a regular file; null with the reason in `error` otherwise.
  static std::unique_ptr<FileSource> Open(const std::string& path, std::string& error);
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  AVIOContext* Io() const { return io_; }
  // Closes the descriptor; the next read or seek opens the same file again.
  void Park();
  bool Parked() const { return fd_ < 0; }

 private:
  FileSource() = default;
  int Reopen();
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  std::string path_;
  int fd_ = -1;
  int64_t position_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  AVIOContext* io_ = nullptr;
};

// Why a local path cannot be read as an input, or empty when it can be opened: it is
// missing, unreadable, a folder, a pipe, a device or a socket, or empty.
std::string InputPathProblem(const std::string& path);

}  // namespace velmora
