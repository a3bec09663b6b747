// Loading and unloading the media libraries as one unit, and the process-wide log
// threshold that the log capture compares against.
#pragma once

#include <atomic>
#include <string>

namespace velmora::medialib {

// Loads avutil, swresample, swscale, postproc, avcodec, avformat and avfilter in
// dependency order, each from Dir when it holds the file, else from the system.
// LoaderFlag non-zero: versioned sonames (libavcodec.so.59), zero: development names.
// The first failure unloads everything again and is kept in MediaLibrariesError.
bool LoadMediaLibraries(const std::string& dir, int loaderFlag);
void UnloadMediaLibraries();
bool MediaLibrariesLoaded();
// Whether one library ("avcodec", "swscale", ...) is bound right now.
bool LibraryLoaded(const char* baseName);
std::string MediaLibrariesError();

// The folder "LibAV" beside the running executable.
std::string DefaultLibraryFolder();

// Log levels of ours: -1 quiet, 0 error, 1 information, 2 debug, 3 everything.
int LibraryLevelFromOurs(int level);
int OurLevelFromLibrary(int libraryLevel);

// The library's log threshold in our levels, as last set by an engine or read back
// from the library after a load.
extern std::atomic<int> CurrentLogLevel;


}  // namespace velmora::medialib
