/* Velmora frame hook modules: the interface a plug-in implements.
 *
 * A module is a shared library named in the option "vhook" with its arguments, for
 * example  vhook="/usr/lib/velmora/box.so 10 10 40 30 0xff0000". It exports, with C
 * linkage:
 *
 *   int  Configure(void **context, int argc, char *argv[], int argv_last);
 *        Optional. Called once per task with the words of the option (argv[0] is the
 *        module path; argv has argv_last + 1 = 64 entries, unused ones NULL). Store your
 *        state in *context. Return 0 on success; anything else refuses the task.
 *        argv and its words are a copy made for this call that is never freed: the
 *        module may keep the pointers (in *context, say) and read them in Process,
 *        Release or later, until the program ends. Each call gets a copy of its own.
 *        A module without Configure accepts no arguments.
 *   void Process(void *context, VelmoraPicture *picture, int pix_fmt, int width,
 *                int height, int64_t pts);
 *        Required. Called for every decoded picture the hooks apply to, on the task's
 *        worker thread; change the picture in place. pix_fmt is the media libraries'
 *        pixel format number (enum AVPixelFormat), pts the picture's time in
 *        microseconds. Several tasks may call one module at once with their own
 *        contexts.
 *   void Release(void *context);
 *        Optional. Called when the task's media are released.
 *
 * Modules stay loaded until the program ends. Their own dependencies are found through
 * their run path (link with -Wl,-rpath,'$ORIGIN' to ship them beside the module).
 */
#ifndef VELMORA_HOOK_H
#define VELMORA_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelmoraPicture {
  uint8_t *data[4];
  int linesize[4];
} VelmoraPicture;

typedef int (*VelmoraHookConfigure)(void **context, int argc, char *argv[], int argv_last);
typedef void (*VelmoraHookProcess)(void *context, VelmoraPicture *picture, int pix_fmt, int width, int height,
                                   int64_t pts);
typedef void (*VelmoraHookRelease)(void *context);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_HOOK_H */
