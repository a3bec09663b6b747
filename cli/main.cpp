// velmora-cli: for now it loads the media libraries the way the converter will and
// reports what it found.
#include <cstdio>
#include <string>

#include "medialib/functions.h"
#include "medialib/loader.h"

namespace {

std::string Version(unsigned v) {
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
}

}  // namespace

int main() {
  using namespace velmora::medialib;
  if (!LoadMediaLibraries(DefaultLibraryFolder(), 1)) {
    std::fprintf(stderr, "%s\n", MediaLibrariesError().c_str());
    return 1;
  }
  std::printf("Media libraries loaded (FFmpeg %s):\n", lav::av_version_info());
  std::printf("  avutil     %s\n", Version(lav::avutil_version()).c_str());
  std::printf("  swresample %s\n", Version(lav::swresample_version()).c_str());
  std::printf("  swscale    %s\n", Version(lav::swscale_version()).c_str());
  std::printf("  avcodec    %s\n", Version(lav::avcodec_version()).c_str());
  std::printf("  avformat   %s\n", Version(lav::avformat_version()).c_str());
  std::printf("  avfilter   %s\n", Version(lav::avfilter_version()).c_str());
  UnloadMediaLibraries();
  return 0;
}
