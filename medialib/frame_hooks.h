// Frame hook modules: loading, configuring, calling and releasing the plug-ins named
// by the option "vhook".
#pragma once

#include <cstdint>
#include <vector>

#include "medialib/velmora_hook.h"

namespace velmora::medialib {

struct FrameHookEntry {
  VelmoraHookConfigure Configure = nullptr;
  VelmoraHookProcess Process = nullptr;
  VelmoraHookRelease Release = nullptr;
  void* Context = nullptr;
};

// Hooks of one task, in the order the options gave them.
using FrameHookList = std::vector<FrameHookEntry>;

// argv holds argc words, the module path first. 0 on success, else -2 (no arguments,
// no "Process", or arguments without "Configure"), -1 (the module does not load),
// -22 ("Configure" failed); failures are logged through the libraries' log.
int AddFrameHook(FrameHookList& list, int argc, char* argv[]);
void ProcessFrameHooks(const FrameHookList& list, VelmoraPicture* picture, int pixFmt, int width, int height,
                       int64_t pts);
void ReleaseFrameHooks(FrameHookList& list);

}  // namespace velmora::medialib
