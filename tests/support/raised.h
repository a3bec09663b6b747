#pragma once

#include <functional>
#include <string>

#include "engine/ffmpeg_exception.h"

namespace velmora::test {

// The message of the FFMpegException that f raises, or a marker for anything else.
inline std::string RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const FFMpegException& x) {
    return x.what();
  } catch (const std::exception& x) {
    return std::string("<not an FFMpegException: ") + x.what() + ">";
  }
  return "<no exception>";
}

}  // namespace velmora::test
