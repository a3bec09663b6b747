/* Example frame hook without Configure: inverts the brightness of every picture.
 * Takes no arguments. Works on any planar format whose first plane is 8-bit luma. */
#include <stddef.h>

#include "medialib/velmora_hook.h"

void Process(void *context, VelmoraPicture *picture, int pix_fmt, int width, int height, int64_t pts) {
  (void)context;
  (void)pix_fmt;
  (void)pts;
  for (int y = 0; y < height; ++y) {
    uint8_t *row = picture->data[0] + (ptrdiff_t)y * picture->linesize[0];
    for (int x = 0; x < width; ++x) row[x] = (uint8_t)(255 - row[x]);
  }
}
