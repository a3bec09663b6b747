#include "engine/output_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Room for ".", the marker, a process id, "-XXXXXX" and the suffix within a
// 255-byte file name.
constexpr size_t kMaxBaseBytes = 200;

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

std::string CreateTempOutput(const std::string& finalPath, std::string& error) {
  std::string folder = FolderOf(finalPath);
  std::string name = "." + CutUtf8(BaseOf(finalPath), kMaxBaseBytes) + kMarker + std::to_string(getpid()) +
                     "-XXXXXX" + kSuffix;
  std::string path = (finalPath.find('/') == std::string::npos ? "" : folder + "/") + name;
  int fd = mkostemps(path.data(), static_cast<int>(std::strlen(kSuffix)), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return "";
  }
  fchmod(fd, 0644);  // as an ordinary new file, not mkstemp's private mode
  close(fd);
  return path;
}

bool IsTempOutputName(const std::string& name, long* ownerPid) {
  const size_t suffix = std::strlen(kSuffix);
  if (name.size() < 1 + std::strlen(kMarker) + 8 + suffix || name[0] != '.' ||
      name.compare(name.size() - suffix, suffix, kSuffix) != 0)
    return false;
  size_t marker = name.rfind(kMarker);
  if (marker == std::string::npos || marker == 0) return false;
  const char* digits = name.c_str() + marker + std::strlen(kMarker);
  char* end = nullptr;
  long pid = std::strtol(digits, &end, 10);
  // The pid, "-", six characters, the suffix: nothing else.
  if (end == digits || pid <= 0 || *end != '-' || name.c_str() + name.size() - end != 7 + static_cast<long>(suffix))
    return false;
  if (ownerPid) *ownerPid = pid;
  return true;
}

int RemoveStaleTempOutputs(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    long pid = 0;
    if (!IsTempOutputName(entry->d_name, &pid) || pid == getpid()) continue;
    // A writer that still runs (or that we may not signal) keeps its file.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::string path = folder + "/" + entry->d_name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !Before(info.st_mtim, kStartedAt)) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  closedir(dir);
  return removed;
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
