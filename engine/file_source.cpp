/*
 * Reads a regular input file through its own descriptor inside a library I/O context. Read and
 * Seek keep the byte position themselves, so Park can close the descriptor at any time. The next
 * callback then reopens the file and checks it against the device and inode recorded at open.
 */
#include "engine/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "medialib/functions.h"

namespace velmora {
namespace {

// The destructor frees this buffer through the I/O context.
constexpr int kBufferSize = 64 * 1024;

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

}  // namespace

std::string InputPathProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return KindOf(info.st_mode);
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  if (info.st_size == 0) return "the file is empty";
  return "";
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, std::string& error) {
  error = InputPathProblem(path);
  if (!error.empty()) return nullptr;
  std::unique_ptr<FileSource> source(new FileSource);
  source->path_ = path;
  // Non-blocking so that a path swapped for a pipe since the check cannot hang here.
  source->fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  // The type is checked again on the open descriptor, since the path may have changed after
  // InputPathProblem.
  if (source->fd_ < 0 || fstat(source->fd_, &info) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    error = KindOf(info.st_mode);
    return nullptr;
  }
  // Reopen compares against these to refuse another file now under the same name.
  source->device_ = info.st_dev;
  source->inode_ = info.st_ino;
  auto* buffer = static_cast<unsigned char*>(lav::av_malloc(kBufferSize));
  // A write flag of 0 and no write callback make the context read-only; the source is passed as
  // opaque for Read and Seek.
  if (buffer) source->io_ = lav::avio_alloc_context(buffer, kBufferSize, 0, source.get(), &Read, nullptr, &Seek);
  if (!source->io_) {
    lav::av_free(buffer);
    error = std::strerror(ENOMEM);
    return nullptr;
  }
  return source;
}

FileSource::~FileSource() {
  if (io_) {
    lav::av_freep(&io_->buffer);
    lav::avio_context_free(&io_);
  }
  if (fd_ >= 0) close(fd_);
}

void FileSource::Park() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

int FileSource::Reopen() {
  if (fd_ >= 0) return 0;
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return AVERROR(errno);
  struct stat info {};
  // Another file under the same name would give the demuxer bytes it never probed.
  if (fstat(fd, &info) != 0 || info.st_dev != device_ || info.st_ino != inode_) {
    close(fd);
    return AVERROR(ESTALE);
  }
  fd_ = fd;
  return 0;
}

int FileSource::Read(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<FileSource*>(opaque);
  if (int rc = self->Reopen(); rc < 0) return rc;
  ssize_t n;
  // pread at the stored position ignores the descriptor's own offset, so a reopened descriptor
  // carries on where the last read stopped.
  do n = pread(self->fd_, buffer, static_cast<size_t>(size), self->position_);
  while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  // A read of zero bytes is reported as AVERROR_EOF, not as 0.
  if (n == 0) return AVERROR_EOF;
  self->position_ += n;
  return static_cast<int>(n);
}

int64_t FileSource::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<FileSource*>(opaque);
  if (int rc = self->Reopen(); rc < 0) return rc;
  struct stat info {};
  if (fstat(self->fd_, &info) != 0) return AVERROR(errno);
  // For example, SEEK_END with offset -100 on a 1000-byte file gives position 900; AVSEEK_SIZE
  // returns the size without moving.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return info.st_size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += self->position_; break;
    case SEEK_END: offset += info.st_size; break;
    default: return AVERROR(EINVAL);
  }
  // Only a negative target is refused; a position past the end is accepted, and the next read then
  // reports end of file.
  if (offset < 0) return AVERROR(EINVAL);
  self->position_ = offset;
  return offset;
}

}  // namespace velmora
