/* Test frame hook that keeps the argv it was configured with, as the hook interface
 * allows, and reads the words again for every picture: X Y WIDTH HEIGHT LUMA, as
 * draw_box takes them. A copy that did not outlive Configure shows up here as a wrong
 * box, or under AddressSanitizer as a read of freed memory. */
#include <stddef.h>
#include <stdlib.h>

#include "medialib/velmora_hook.h"

int Configure(void **context, int argc, char *argv[], int argv_last) {
  if (argc != 6 || argv_last < 6 || argv[6] != NULL) return -1;
  *context = argv;
  return 0;
}

void Process(void *context, VelmoraPicture *picture, int pix_fmt, int width, int height, int64_t pts) {
  (void)pix_fmt;
  (void)pts;
  char **argv = context;
  int x0 = atoi(argv[1]), y0 = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]), luma = atoi(argv[5]);
  for (int y = y0; y < y0 + h && y < height; ++y) {
    uint8_t *row = picture->data[0] + (ptrdiff_t)y * picture->linesize[0];
    for (int x = x0; x < x0 + w && x < width; ++x) row[x] = (uint8_t)luma;
  }
}
