#include "app/core/output_naming.h"

#include <sys/stat.h>

#include <algorithm>

#include "converter/av_converter.h"

namespace velmora::core {

// A leading dot starts a hidden name, not an extension (".clip" has none).
std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Extension(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
}

namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string OutputBaseName(const std::string& folder, const std::string& base, const std::string& ext,
                           bool overwrite, const std::string& inputKey, const std::vector<std::string>& taken) {
  // Never the file being converted, another file of the list, nor another task's
  // output; overwriting is only for earlier results.
  auto inUse = [&](const std::string& candidate) {
    const std::string key = PathKey(candidate);
    return key == inputKey || std::find(taken.begin(), taken.end(), key) != taken.end();
  };
  std::string candidate = folder + base + ext;
  if (!inUse(candidate) && (overwrite || !Exists(candidate))) return base;
  for (int n = 1;; ++n) {
    std::string numbered = base + "(" + std::to_string(n) + ")";
    if (!Exists(folder + numbered + ext) && !inUse(folder + numbered + ext)) return numbered;
  }
}

}  // namespace velmora::core
