// The kernel's two hooks for icon masks.
#pragma once

#include "kernel/kernel.h"

namespace imgk {

// A pixel whose alpha is at least half shows; below that the AND mask hides it.
constexpr bool alphaShows(uint8_t alpha) { return alpha >= 128; }

// Keeps the AND mask of a loaded icon with the target image as its
// transparency: a set mask bit becomes alpha 0, a clear bit alpha 255.
int32_t kernelMaskAttach(ImageHandle* target, int32_t zero, ImageHandle* mask, int32_t six);

// Makes `record` a 1-bit bitmap of the source's size in which a set bit is a
// pixel that shows, from the source's transparency (alpha of 128 or more
// shows). An image without transparency gives a mask that shows every pixel.
int32_t kernelMaskExtract(ImageHandle* source, ImageHandle* record, int32_t recordSize);

// Sets up a ledgered 1-bit bitmap with storage and a black/white palette.
bool setUpMaskBitmap(ImageHandle* record, int32_t width, int32_t height, int32_t viewPerspective);

}  // namespace imgk
