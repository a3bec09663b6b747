#include "medialib/frame_hooks.h"

#include <dlfcn.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "medialib/functions.h"

namespace velmora::medialib {
namespace {

// Modules are loaded once per path and kept for the life of the program: contexts of
// finished tasks may still point into them. Paths compare exactly, as the file system
// does.
std::mutex modulesMutex;
std::map<std::string, void*>& HookModules() {
  static std::map<std::string, void*> modules;
  return modules;
}

void* LoadModule(const std::string& path) {
  std::lock_guard lock(modulesMutex);
  auto it = HookModules().find(path);
  if (it != HookModules().end()) return it->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) HookModules().emplace(path, handle);
  return handle;
}

// The words handed to Configure. Modules may keep argv and its strings, so every copy
// lives until the program ends: never freed, and never moved once made.
struct KeptWords {
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// Guarded by modulesMutex. Allocated once and never destroyed, so that even a module's
// own exit code may still read its words.
std::deque<KeptWords>& KeptArguments() {
  static auto* kept = new std::deque<KeptWords>;
  return *kept;
}

std::vector<char*>& KeepWords(int argc, char* argv[]) {
  std::lock_guard lock(modulesMutex);
  KeptWords& copy = KeptArguments().emplace_back();
  copy.words.assign(argv, argv + argc);
  copy.argv.assign(std::max<size_t>(static_cast<size_t>(argc) + 1, 64), nullptr);
  for (int i = 0; i < argc; ++i) copy.argv[static_cast<size_t>(i)] = copy.words[static_cast<size_t>(i)].data();
  return copy.argv;
}

}  // namespace

int AddFrameHook(FrameHookList& list, int argc, char* argv[]) {
  if (argc < 1) return -2;
  void* module = LoadModule(argv[0]);
  if (!module) {
    lav::av_log(nullptr, AV_LOG_ERROR, "%s\n", dlerror());
    return -1;
  }
  FrameHookEntry entry;
  entry.Configure = reinterpret_cast<VelmoraHookConfigure>(dlsym(module, "Configure"));
  entry.Process = reinterpret_cast<VelmoraHookProcess>(dlsym(module, "Process"));
  entry.Release = reinterpret_cast<VelmoraHookRelease>(dlsym(module, "Release"));
  if (!entry.Process) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", argv[0]);
    return -2;
  }
  if (!entry.Configure && argc > 1) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", argv[0]);
    return -2;
  }
  if (entry.Configure) {
    std::vector<char*>& kept = KeepWords(argc, argv);
    if (entry.Configure(&entry.Context, argc, kept.data(), static_cast<int>(kept.size()) - 1) != 0) {
      lav::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", argv[0]);
      return -22;
    }
  }
  list.push_back(entry);
  return 0;
}

void ProcessFrameHooks(const FrameHookList& list, VelmoraPicture* picture, int pixFmt, int width, int height,
                       int64_t pts) {
  for (const FrameHookEntry& entry : list) entry.Process(entry.Context, picture, pixFmt, width, height, pts);
}

void ReleaseFrameHooks(FrameHookList& list) {
  for (FrameHookEntry& entry : list)
    if (entry.Release) entry.Release(entry.Context);
  list.clear();
}

}  // namespace velmora::medialib
