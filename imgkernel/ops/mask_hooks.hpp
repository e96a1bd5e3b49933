// The kernel's two hooks for icon masks.
#pragma once

#include "kernel/kernel.h"

namespace imgk {

// The alpha from which a pixel shows through an icon's AND mask; below it the
// mask hides the pixel. Half (128) unless the save running on this thread asks
// for another cut (MaskCut).
constexpr int DEFAULT_MASK_CUT = 128;
int maskCut() noexcept;
inline bool alphaShows(uint8_t alpha) { return alpha >= maskCut(); }

// Sets the cut of the saves made by this thread for as long as it lives.
class MaskCut {
 public:
  explicit MaskCut(int cut) noexcept;
  ~MaskCut();
  MaskCut(const MaskCut&) = delete;
  MaskCut& operator=(const MaskCut&) = delete;

 private:
  int before_;
};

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
