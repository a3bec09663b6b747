#pragma once

#include <mutex>

namespace velmora {

// Process-wide: every codec open and close of every engine, and the stream-information
// probe, run under it because those library calls share global state.
std::recursive_mutex& CodecLock();

}  // namespace velmora
