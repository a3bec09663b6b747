#include "converter/log_capture.h"

#include <sys/types.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "converter/av_converter.h"
#include "engine/format_text.h"
#include "medialib/functions.h"
#include "medialib/loader.h"

namespace velmora {
namespace {

// Guards the instance list, the pending text of every thread and the delivery counts.
// It is never held while a line is delivered: delivery takes a converter's EventLock,
// and a handler holding that lock may make the libraries log.
std::mutex ConverterInstancesLock;
std::condition_variable deliveriesDone;
std::vector<TCustomAVConverter*> ConverterInstances;
std::unordered_map<TCustomAVConverter*, int> activeDeliveries;
std::unordered_map<pid_t, std::string> LogLines;  // partial line per thread

__attribute__((format(printf, 3, 0))) void LibraryLogCallback(void* context, int level, const char* format,
                                                              va_list args) {
  int ours = medialib::OurLevelFromLibrary(level);
  if (ours > medialib::CurrentLogLevel) return;
  pid_t tid = gettid();
  std::string message = FormatTextV(format, args);

  std::vector<std::string> lines;
  std::vector<TCustomAVConverter*> targets;
  {
    std::lock_guard lock(ConverterInstancesLock);
    std::string& pending = LogLines[tid];
    std::string text = std::move(pending);
    pending.clear();
    if (text.empty() && context) {
      // The object that logged, at the start of a line only.
      const AVClass* cls = *static_cast<const AVClass* const*>(context);
      char prefix[160];
      std::snprintf(prefix, sizeof prefix, "[%s @ %016" PRIXPTR "]",
                    cls && cls->item_name ? cls->item_name(context) : "NULL", reinterpret_cast<uintptr_t>(context));
      text = prefix;
    }
    text += message;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
      lines.push_back(text.substr(start, lf - start));
    LogLines[tid] = text.substr(start);
    if (!lines.empty()) {
      targets = ConverterInstances;
      for (TCustomAVConverter* c : targets) ++activeDeliveries[c];
    }
  }
  for (TCustomAVConverter* c : targets) {
    for (const std::string& line : lines) c->DeliverLibraryLine(tid, ours, line);
    std::lock_guard lock(ConverterInstancesLock);
    if (--activeDeliveries[c] == 0) deliveriesDone.notify_all();
  }
}

}  // namespace

void AddConverterInstance(TCustomAVConverter* converter) {
  std::lock_guard lock(ConverterInstancesLock);
  ConverterInstances.push_back(converter);
}

void RemoveConverterInstance(TCustomAVConverter* converter) {
  std::unique_lock lock(ConverterInstancesLock);
  std::erase(ConverterInstances, converter);
  deliveriesDone.wait(lock, [&] { return activeDeliveries[converter] == 0; });
  activeDeliveries.erase(converter);
}

void ClearLogLines() {
  std::lock_guard lock(ConverterInstancesLock);
  LogLines.clear();
}

void InstallLibraryLogCallback() { lav::av_log_set_callback(LibraryLogCallback); }

}  // namespace velmora
