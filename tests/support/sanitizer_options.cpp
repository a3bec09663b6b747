// Built into every test program: under AddressSanitizer, leaks fail the run whoever
// starts it (CTest, a developer, a debugger). ASAN_OPTIONS given at run time still
// override this.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_HAS_ASAN 1
#endif
#endif

#ifdef VELMORA_HAS_ASAN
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
// Hand-overs inside the uninstrumented media libraries are not ours to judge.
extern "C" const char* __tsan_default_options() { return "suppressions=" VELMORA_TSAN_SUPPRESSIONS; }
#endif
