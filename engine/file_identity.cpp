/*
 * Makes file names comparable: LocalPath finds the disk path behind a library name, SameFile
 * compares those paths by device and inode when both exist and by PathKey otherwise, and
 * PlainFilePath keeps a plain name from being read as a protocol.
 */
#include "engine/file_identity.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "medialib/functions.h"

namespace velmora {

std::string PathKey(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // When no absolute form can be made, the name stays as given and compares only as typed text.
  if (ec) return path;
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  // weakly_canonical resolves only the part of the path that exists, so a file still to be created
  // gets a key too.
  return ec ? absolute.lexically_normal().string() : canonical.string();
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::string pa = LocalPath(a), pb = LocalPath(b);
  if (pa.empty() || pb.empty()) return a == b;
  struct stat sa {}, sb {};
  if (stat(pa.c_str(), &sa) == 0 && stat(pb.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return PathKey(pa) == PathKey(pb);
}

std::string LocalPath(const std::string& url) {
  const char* protocol = lav::avio_find_protocol_name(url.c_str());
  if (!protocol || std::strcmp(protocol, "file") != 0) return "";
  // "file:x.avi" -> "x.avi"; a bare name stays unchanged.
  return url.rfind("file:", 0) == 0 ? url.substr(5) : url;
}

std::string PlainFilePath(const std::string& path) {
  size_t colon = path.find(':');
  // "pipe:x" has a colon and no slash before it, so it becomes "./pipe:x"; "/a:b" and "d/a:b" stay
  // unchanged.
  if (path.empty() || path[0] == '/' || colon == std::string::npos || path.find('/') < colon) return path;
  return "./" + path;
}

}  // namespace velmora
