/* Example frame hook with Configure: draws a filled box of one luma value.
 * Arguments: X Y WIDTH HEIGHT LUMA, e.g. vhook="draw_box.so 8 8 32 16 235".
 * The box is clipped to the picture; only the luma plane is painted. */
#include <stdlib.h>

#include <stddef.h>

#include "medialib/velmora_hook.h"

typedef struct Box {
  int x, y, width, height, luma;
} Box;

int Configure(void **context, int argc, char *argv[], int argv_last) {
  (void)argv_last;
  if (argc != 6) return -1;
  Box *box = malloc(sizeof *box);
  if (!box) return -1;
  char *end;
  int *fields[5] = {&box->x, &box->y, &box->width, &box->height, &box->luma};
  for (int i = 0; i < 5; ++i) {
    long v = strtol(argv[i + 1], &end, 0);
    if (*end || v < 0 || v > 65535) {
      free(box);
      return -1;
    }
    *fields[i] = (int)v;
  }
  if (box->luma > 255) {
    free(box);
    return -1;
  }
  *context = box;
  return 0;
}

void Process(void *context, VelmoraPicture *picture, int pix_fmt, int width, int height, int64_t pts) {
  (void)pix_fmt;
  (void)pts;
  const Box *box = context;
  for (int y = box->y; y < box->y + box->height && y < height; ++y) {
    uint8_t *row = picture->data[0] + (ptrdiff_t)y * picture->linesize[0];
    for (int x = box->x; x < box->x + box->width && x < width; ++x) row[x] = (uint8_t)box->luma;
  }
}

void Release(void *context) { free(context); }
