#pragma once

// Memory a test loses on purpose (an engine outliving the libraries that could free
// it): allocations made while one of these exists are left out of the leak check.
// Nothing without AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_LEAK_CHECKED 1
#endif
#endif

#ifdef VELMORA_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace velmora::test {

#ifdef VELMORA_LEAK_CHECKED
using LostOnPurpose = __lsan::ScopedDisabler;
#else
struct LostOnPurpose {
  LostOnPurpose() {}  // a guard like the sanitizer's, not an unused value
};
#endif

}  // namespace velmora::test
