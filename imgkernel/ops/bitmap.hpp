// The kernel's side of an ImageHandle: its pixel storage, palette and
// transparency, reached through ImageHandle::kernelData.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imgkernel/ops/pixel_store.hpp"
#include "kernel/kernel.h"

namespace imgk {

struct KernelBitmap {
  // height * bytesPerLine bytes; row r of the bitmap at r * bytesPerLine.
  PixelStore pixels;
  bool hasStorage = false;
  // For a record without storage whose rows are made on demand (an image
  // being converted for a save): writes stored row `row` into `out`, which
  // holds bytesPerLine zeros.
  std::function<void(int32_t row, uint8_t* out)> makeRow;
  bool accessed = false;
  // Counted in the ledger: made through the kernel operations or a hook, and
  // so to be released through kernelFreeBitmap.
  bool ledgered = false;
  std::array<uint8_t, 1024> palette{};  // 256 entries of blue, green, red, 0
  int32_t paletteCount = 0;
  // One byte per pixel, row-major in the bitmap's own row numbering; 0 is
  // transparent, 255 opaque. Empty when the image has no transparency.
  std::vector<uint8_t> alpha;
};

KernelBitmap* bitmapOf(const ImageHandle* image);

// The image's transparency, one byte per pixel, or null when it has none (or
// none that covers every pixel of its present size).
const uint8_t* alphaOf(const ImageHandle& image);

// Fills the filter-visible fields of `image` for a bitmap of this size and
// depth (bytesPerLine from the row rule, colorCount 2^depth up to 8 bits).
void describeBitmap(ImageHandle& image, int32_t width, int32_t height, int32_t bitsPerPixel,
                    int32_t viewPerspective);

// An image that the host owns (not counted in the ledger), with storage: rows
// of zeros, or rows left as the memory was for a caller that writes them all.
// Throws std::bad_alloc when the memory cannot be had; the form that fills
// `out` returns ERR_NO_MEMORY instead (and leaves `out` empty).
struct ImageDeleter {
  void operator()(ImageHandle* image) const;
};
using OwnedImage = std::unique_ptr<ImageHandle, ImageDeleter>;
OwnedImage makeImage(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t viewPerspective,
                     PixelStore::Contents contents = PixelStore::Contents::Zeros);
int32_t makeImage(OwnedImage& out, int32_t width, int32_t height, int32_t bitsPerPixel,
                  int32_t viewPerspective,
                  PixelStore::Contents contents = PixelStore::Contents::Zeros) noexcept;
// The same record and palette, without storage.
OwnedImage makeImageRecord(int32_t width, int32_t height, int32_t bitsPerPixel,
                           int32_t viewPerspective);
int32_t makeImageRecord(OwnedImage& out, int32_t width, int32_t height, int32_t bitsPerPixel,
                        int32_t viewPerspective) noexcept;

uint8_t* rowPointer(ImageHandle& image, int32_t row);
const uint8_t* rowPointer(const ImageHandle& image, int32_t row);

// Fills the kernel's default palette for a depth: black/white at 1 bit, the 16
// standard VGA colours at 4 bits, a fixed 256-colour palette at 8 bits (the
// 6x6x6 colour cube, then a grey ramp).
void defaultPalette(uint8_t* palette, int32_t bitsPerPixel);

}  // namespace imgk
