// Built into every test program: under AddressSanitizer, leaks fail the run whoever
// starts it (CTest, a developer, a debugger). ASAN_OPTIONS given at run time still
// override this.
#include "leak_check.h"

#ifdef VELMORA_LEAK_CHECKED
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
#endif

#if defined(__SANITIZE_THREAD__)
#define VELMORA_HAS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_HAS_TSAN 1
#endif
#endif

#if defined(VELMORA_HAS_TSAN) && defined(VELMORA_TSAN_SUPPRESSIONS)
#include <stdlib.h>
// Hand-overs inside the uninstrumented media libraries are not ours to judge.
extern "C" const char* __tsan_default_options() { return "suppressions=" VELMORA_TSAN_SUPPRESSIONS; }
// The programs a test starts (the command line, the window) are built the same way and
// take the same suppressions from the environment, unless the caller set their own.
namespace {
const int kChildOptions = setenv("TSAN_OPTIONS", "suppressions=" VELMORA_TSAN_SUPPRESSIONS, 0);
}
#endif
