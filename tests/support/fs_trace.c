/* A tracer preloaded into a program under test (LD_PRELOAD): every flush to disk,
 * rename and hard link it makes is appended as one line, "op path [path]", to the
 * file named by VELMORA_FS_TRACE, in the order the calls were made. A flushed
 * descriptor is named by the path it was opened as (/proc/self/fd).
 * With VELMORA_FS_TRACE_NO_RENAMEAT2 set, renameat2 fails with EINVAL as on a file
 * system without its flags, so that the fallback can be seen too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void log_line(const char* op, const char* a, const char* b) {
  const char* log = getenv("VELMORA_FS_TRACE");
  if (!log) return;
  const int saved = errno;
  char line[8300];
  const int n = snprintf(line, sizeof line, "%s %s%s%s\n", op, a, b ? " " : "", b ? b : "");
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    /* One write per line: lines of threads never interleave in an O_APPEND file. */
    if (write(fd, line, n < (int)sizeof line ? (size_t)n : sizeof line - 1) < 0) {
    }
    close(fd);
  }
  errno = saved;
}

static void log_fd(const char* op, int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int saved = errno;
  const ssize_t n = readlink(link, path, sizeof path - 1);
  errno = saved;
  path[n > 0 ? n : 0] = '\0';
  log_line(op, n > 0 ? path : "?", NULL);
}

static const char* at_path(int dirfd, const char* path, char* whole, size_t size) {
  if (path[0] == '/' || dirfd == AT_FDCWD) return path;
  char link[64], dir[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  const ssize_t n = readlink(link, dir, sizeof dir - 1);
  dir[n > 0 ? n : 0] = '\0';
  snprintf(whole, size, "%s/%s", dir, path);
  return whole;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int fsync(int fd) {
  log_fd("fsync", fd);
  return REAL(fsync)(fd);
}

int fdatasync(int fd) {
  log_fd("fdatasync", fd);
  return REAL(fdatasync)(fd);
}

int rename(const char* from, const char* to) {
  log_line("rename", from, to);
  return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  char a[8192], b[8192];
  log_line("renameat", at_path(fromDir, from, a, sizeof a), at_path(toDir, to, b, sizeof b));
  return REAL(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  char a[8192], b[8192];
  const int refused = getenv("VELMORA_FS_TRACE_NO_RENAMEAT2") != NULL;
  log_line(refused ? "renameat2-refused" : "renameat2", at_path(fromDir, from, a, sizeof a),
           at_path(toDir, to, b, sizeof b));
  if (refused) {
    errno = EINVAL;
    return -1;
  }
  return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  log_line("link", from, to);
  return REAL(link)(from, to);
}
