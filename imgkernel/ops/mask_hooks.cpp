/*
 * Turns a 1-bit mask into one alpha byte per pixel, and alpha back into a 1-bit mask. The bit's
 * sense flips between the two: set hides a pixel going in, but marks a showing one coming out.
 * Only the way out consults the thread's cut, which MaskCut objects replace while they live.
 */
#include "imgkernel/ops/mask_hooks.hpp"

#include <algorithm>
#include <new>

#include "imgkernel/ops/bitmap.hpp"

namespace imgk {

namespace {
thread_local int currentMaskCut = DEFAULT_MASK_CUT;
}  // namespace

int maskCut() noexcept { return currentMaskCut; }

// Keeping the previous cut lets these objects nest, provided they end in reverse order on the
// thread that made them.
MaskCut::MaskCut(int cut) noexcept : before_(currentMaskCut) { currentMaskCut = cut; }

MaskCut::~MaskCut() { currentMaskCut = before_; }

int32_t kernelMaskAttach(ImageHandle* target, int32_t, ImageHandle* mask, int32_t) {
  KernelBitmap* image = bitmapOf(target);
  KernelBitmap* bits = bitmapOf(mask);
  if (!image || !bits || !bits->hasStorage) return 0;
  const int32_t width = target->width;
  const int32_t height = std::min(target->height, mask->height);
  // The filter is built without exceptions: no memory for the transparency
  // is a refused hook.
  try {
    // Starting opaque leaves pixels beyond a smaller mask showing.
    image->alpha.assign(static_cast<size_t>(width) * std::max(target->height, 0), 255);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rowPointer(*mask, y);
    // The leftmost pixel is the high bit: x = 10 tests 0x20 in byte 1.
    for (int32_t x = 0; x < std::min(width, mask->width); ++x)
      if (row[x >> 3] & (0x80 >> (x & 7))) image->alpha[static_cast<size_t>(y) * width + x] = 0;
  }
  return 1;
}

int32_t kernelMaskExtract(ImageHandle* source, ImageHandle* record, int32_t recordSize) {
  KernelBitmap* image = bitmapOf(source);
  if (!image || !record || recordSize < static_cast<int32_t>(sizeof(ImageHandle))) return 0;
  if (!setUpMaskBitmap(record, source->width, source->height, source->viewPerspective)) return 0;
  const int32_t width = source->width;
  const uint8_t* alpha = alphaOf(*source);
  for (int32_t y = 0; y < source->height; ++y) {
    uint8_t* row = rowPointer(*record, y);
    for (int32_t x = 0; x < width; ++x) {
      const bool shows = !alpha || alphaShows(alpha[static_cast<size_t>(y) * width + x]);
      // Bits are only ever set here, so the rows must start out zero.
      if (shows) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
    }
  }
  return 1;
}

}  // namespace imgk
