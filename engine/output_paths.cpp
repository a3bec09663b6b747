#include "engine/output_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/value_parsing.h"

namespace velmora {
namespace {

constexpr const char* kMarker = ".velmora-";
constexpr const char* kSuffix = ".part";
// Room for ".", the marker, a host name (32), a process id, "-XXXXXX" and the suffix
// within a 255-byte file name.
constexpr size_t kMaxBaseBytes = 180;
constexpr size_t kMaxHostBytes = 32;

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// When this program started (static initialisation): files of ours modified later
// may belong to a run of this process that has not begun writing yet.
const timespec kStartedAt = [] {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}();

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string HostForFileNames() {
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0 || !*host) return "unknown";
  std::string safe;
  for (const char* c = host; *c && safe.size() < kMaxHostBytes; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
    safe += plain ? *c : '_';
  }
  return safe;
}

std::string CreateTempOutput(const std::string& finalPath, std::string& error, int* lockFd) {
  std::string folder = FolderOf(finalPath);
  std::string name = "." + CutUtf8(BaseOf(finalPath), kMaxBaseBytes) + kMarker + HostForFileNames() + "-" +
                     std::to_string(getpid()) + "-XXXXXX" + kSuffix;
  std::string path = (finalPath.find('/') == std::string::npos ? "" : folder + "/") + name;
  int fd = mkostemps(path.data(), static_cast<int>(std::strlen(kSuffix)), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return "";
  }
  fchmod(fd, 0644);  // as an ordinary new file, not mkstemp's private mode
  // Taken at once: until then only the process-id and age checks protect the file.
  if (lockFd && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    *lockFd = fd;
    return path;
  }
  close(fd);
  return path;
}

bool IsTempOutputName(const std::string& name, long* ownerPid, std::string* ownerHost) {
  const size_t suffix = std::strlen(kSuffix), marker = name.rfind(kMarker);
  // ".", a base, the marker, [HOST "-"] PID, "-", six characters, the suffix.
  if (name.size() < 1 + std::strlen(kMarker) + 8 + suffix || name[0] != '.' || marker == std::string::npos ||
      marker == 0 || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
    return false;
  const size_t owner = marker + std::strlen(kMarker), ownerEnd = name.size() - suffix - 7;
  if (ownerEnd <= owner || name[ownerEnd] != '-') return false;
  const std::string text = name.substr(owner, ownerEnd - owner);
  const size_t dash = text.rfind('-');
  const std::string host = dash == std::string::npos ? "" : text.substr(0, dash);
  const std::string digits = dash == std::string::npos ? text : text.substr(dash + 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
      (dash != std::string::npos && host.empty()))
    return false;
  const long pid = std::strtol(digits.c_str(), nullptr, 10);
  if (pid <= 0) return false;
  if (ownerPid) *ownerPid = pid;
  if (ownerHost) *ownerHost = host;
  return true;
}

namespace {

// Whether someone holds the file's lock: its writer is still at work, wherever it runs.
bool LockedByWriter(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // cannot tell: leave it
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

}  // namespace

LeftoverScan RemoveStaleTempOutputs(const std::string& folder) {
  LeftoverScan scan;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return scan;
  const std::string thisHost = HostForFileNames();
  while (const dirent* entry = readdir(dir)) {
    long pid = 0;
    std::string host;
    if (!IsTempOutputName(entry->d_name, &pid, &host)) continue;
    if (!host.empty() && host != thisHost) {
      ++scan.OtherMachines;
      continue;
    }
    // A writer that still runs here (or that we may not signal) keeps its file; so does
    // one that holds the lock from another PID namespace of this machine.
    if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::string path = folder + "/" + entry->d_name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !Before(info.st_mtim, kStartedAt)) continue;
    if (!LockedByWriter(path) && unlink(path.c_str()) == 0) ++scan.Removed;
  }
  closedir(dir);
  return scan;
}

bool SyncToDisk(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  if (replace) return std::rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name as well.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace velmora
