/* The boundary header must stay usable from C. */
#include "kernel/kernel.h"

int bmpfAbiFromC(void) {
  ImageHandle image = {0};
  HookTable hooks = {{0}};
  LoadRequest load = {0};
  SaveRequest save = {0};
  image.width = 1;
  load.image = &image;
  save.image = &image;
  return (int)(sizeof hooks.slot / sizeof hooks.slot[0]) + load.image->width + save.image->width;
}
