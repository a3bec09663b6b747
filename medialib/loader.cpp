/*
 * Defines the process-wide function tables and binds them by loading seven libraries through
 * BindingUnit objects, in dependency order. LoadMediaLibraries loads the units one by one and
 * stops at the first failure. On failure it unloads every unit in reverse order and keeps the
 * failing unit's error text. On success it reads the library's log level into CurrentLogLevel. The
 * loaded flag and the error text are shared state guarded by loaderMutex, and helpers convert log
 * levels and name the default library folder.
 */
#include "medialib/loader.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <mutex>

#include "medialib/functions.h"

extern "C" {
#include <libpostproc/version_major.h>
}

namespace velmora::medialib {

AvUtilTable avutil;
SwResampleTable swresample;
SwScaleTable swscale;
AvCodecTable avcodec;
AvFormatTable avformat;
AvFilterTable avfilter;

std::atomic<int> CurrentLogLevel{1};

namespace {

// Each row pairs the stringised name with the address of the matching table field, and BindProc
// stores the dlsym result through that address.
#define VELMORA_ROW_AVUTIL(fn) FunctionSlot{#fn, reinterpret_cast<void**>(&avutil.fn)},
#define VELMORA_ROW_SWRESAMPLE(fn) FunctionSlot{#fn, reinterpret_cast<void**>(&swresample.fn)},
#define VELMORA_ROW_SWSCALE(fn) FunctionSlot{#fn, reinterpret_cast<void**>(&swscale.fn)},
#define VELMORA_ROW_AVCODEC(fn) FunctionSlot{#fn, reinterpret_cast<void**>(&avcodec.fn)},
#define VELMORA_ROW_AVFORMAT(fn) FunctionSlot{#fn, reinterpret_cast<void**>(&avformat.fn)},
#define VELMORA_ROW_AVFILTER(fn) FunctionSlot{#fn, reinterpret_cast<void**>(&avfilter.fn)},
const FunctionSlot kAvUtilRows[] = {VELMORA_AVUTIL_FUNCTIONS(VELMORA_ROW_AVUTIL)};
const FunctionSlot kSwResampleRows[] = {VELMORA_SWRESAMPLE_FUNCTIONS(VELMORA_ROW_SWRESAMPLE)};
const FunctionSlot kSwScaleRows[] = {VELMORA_SWSCALE_FUNCTIONS(VELMORA_ROW_SWSCALE)};
const FunctionSlot kAvCodecRows[] = {VELMORA_AVCODEC_FUNCTIONS(VELMORA_ROW_AVCODEC)};
const FunctionSlot kAvFormatRows[] = {VELMORA_AVFORMAT_FUNCTIONS(VELMORA_ROW_AVFORMAT)};
const FunctionSlot kAvFilterRows[] = {VELMORA_AVFILTER_FUNCTIONS(VELMORA_ROW_AVFILTER)};

// Dependency order: each library finds the ones it needs already loaded, which is what
// lets a private folder without run paths work. libpostproc has no calls of ours; it is
// loaded only because libavfilter needs it.
constexpr const char* kUnitNames[] = {"avutil",  "swresample", "swscale", "postproc",
                                      "avcodec", "avformat",   "avfilter"};
constexpr int kUnitCount = 7;

// The units are built on first call. libpostproc gets an empty table, so LoadLib only opens its
// file.
BindingUnit& Unit(int index) {
  static BindingUnit units[] = {
      {kUnitNames[0], LIBAVUTIL_VERSION_MAJOR, kAvUtilRows},
      {kUnitNames[1], LIBSWRESAMPLE_VERSION_MAJOR, kSwResampleRows},
      {kUnitNames[2], LIBSWSCALE_VERSION_MAJOR, kSwScaleRows},
      {kUnitNames[3], LIBPOSTPROC_VERSION_MAJOR, {}},
      {kUnitNames[4], LIBAVCODEC_VERSION_MAJOR, kAvCodecRows},
      {kUnitNames[5], LIBAVFORMAT_VERSION_MAJOR, kAvFormatRows},
      {kUnitNames[6], LIBAVFILTER_VERSION_MAJOR, kAvFilterRows},
  };
  return units[index];
}

// Guarded by loaderMutex: the loader runs on one thread, but tests and the component
// may ask for the state from others.
std::mutex loaderMutex;
bool loaded = false;
std::string lastError;

}  // namespace

// A nonzero loaderFlag selects versioned names such as libavutil.so.<major>. After a success,
// later calls return true without looking at dir or the flag.
bool LoadMediaLibraries(const std::string& dir, int loaderFlag) {
  std::lock_guard lock(loaderMutex);
  if (loaded) return true;
  lastError.clear();
  bool ok = true;
  for (int i = 0; i < kUnitCount && ok; ++i) ok = Unit(i).LoadLib(lastError, dir, loaderFlag != 0);
  if (!ok) {
    // Units that had loaded are unloaded too, which nulls their slots, so a retry starts from
    // nothing.
    for (int i = kUnitCount - 1; i >= 0; --i) Unit(i).UnloadLib();
    return false;
  }
  loaded = true;
  CurrentLogLevel = OurLevelFromLibrary(avutil.av_log_get_level());
  return true;
}

void UnloadMediaLibraries() {
  std::lock_guard lock(loaderMutex);
  loaded = false;
  // Reverse order: nothing is unloaded while a library loaded after it still needs it.
  for (int i = kUnitCount - 1; i >= 0; --i) Unit(i).UnloadLib();
}

bool MediaLibrariesLoaded() {
  std::lock_guard lock(loaderMutex);
  return loaded;
}

// Takes the name without the lib prefix or the suffix, as in "avcodec"; an unknown name gives
// false.
bool LibraryLoaded(const char* baseName) {
  std::lock_guard lock(loaderMutex);
  for (int i = 0; i < kUnitCount; ++i)
    if (std::strcmp(kUnitNames[i], baseName) == 0) return Unit(i).LibLoaded();
  return false;
}

std::string MediaLibrariesError() {
  std::lock_guard lock(loaderMutex);
  return lastError;
}

std::string DefaultLibraryFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink does not terminate the text, so n bounds it; when the call fails, the relative
  // "LibAV" is returned. For example, /usr/lib/app/tool gives /usr/lib/app/LibAV.
  if (n <= 0) return "LibAV";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + "LibAV";
}

int LibraryLevelFromOurs(int level) {
  static constexpr std::array<int, 5> kLibrary = {AV_LOG_QUIET, AV_LOG_ERROR, AV_LOG_INFO,
                                                  AV_LOG_DEBUG, AV_LOG_TRACE};
  if (level < -1) level = -1;
  if (level > 3) level = 3;
  // Level 2 maps to index 3, AV_LOG_DEBUG; 9 is clamped to 3 and gives AV_LOG_TRACE.
  return kLibrary[static_cast<size_t>(level + 1)];
}

// Inverse of LibraryLevelFromOurs: AV_LOG_WARNING lands on 1 and AV_LOG_VERBOSE on 2, and each of
// our levels from -1 to 3 maps back to itself.
int OurLevelFromLibrary(int libraryLevel) {
  if (libraryLevel < AV_LOG_PANIC) return -1;
  libraryLevel &= 0xff;  // levels may carry colour bits
  if (libraryLevel <= AV_LOG_ERROR) return 0;
  if (libraryLevel <= AV_LOG_INFO) return 1;
  if (libraryLevel <= AV_LOG_DEBUG) return 2;
  return 3;
}

}  // namespace velmora::medialib
