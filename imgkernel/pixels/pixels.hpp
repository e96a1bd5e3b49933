// Reading the pixels of a kernel bitmap as colours, whatever its depth.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kernel/kernel.h"

namespace imgk {

// The storage row that holds picture row y (0 is the top row).
int32_t storageRowForTopRow(const ImageHandle& image, int32_t y);

// The palette index of pixel x of a stored row at 1, 4 or 8 bits per pixel
// (the leftmost pixel in the high bits of a byte).
uint32_t paletteIndexAt(const uint8_t* row, int32_t x, int32_t bitsPerPixel);

// What converting the stored rows of one image to 8-bit colours needs, found
// once for the image so that each row costs only its conversion.
struct RowConversion {
  int32_t width = 0;
  int32_t bitsPerPixel = 24;
  // Palette depths: each entry as the red, green, blue, 255 bytes it gives.
  std::array<std::array<uint8_t, 4>, 256> colours{};
  bool alphaFromFourthByte = false;  // 32 bits: the fourth byte is alpha, else 255
  int32_t channels = 4;              // 4: RGBA, 3: RGB
};
RowConversion rowConversionFor(const ImageHandle& image, bool alphaFromFourthByte = false,
                               int32_t channels = 4);

// One stored row as `channels` bytes per pixel: red, green, blue and, with 4,
// alpha (255, or the fourth byte). Transparency kept beside the pixels is not
// applied; the caller does that where it has it.
void convertStoredRow(const RowConversion& conversion, const uint8_t* row, uint8_t* out);

// One stored row of the image as RGBA bytes, 4 per pixel, with the colours
// and alpha as toRgbaTopDown gives them. The image must have storage.
void storageRowToRgba(const ImageHandle& image, int32_t storageRow, uint8_t* out,
                      bool alphaFromFourthByte = false);

// The picture as RGBA bytes, top row first, 4 bytes per pixel. Palette images
// look their indices up; 16-bit pixels are 5-5-5; 24- and 32-bit pixels are
// blue, green, red (and a fourth byte). Alpha comes from the bitmap's
// transparency, or is 255 where it has none; with `alphaFromFourthByte`, a
// 32-bit image takes alpha from its fourth byte instead.
// Throws std::bad_alloc when the memory cannot be had; the form that fills
// `out` returns ERR_NO_MEMORY instead (and leaves `out` empty).
std::vector<uint8_t> toRgbaTopDown(const ImageHandle& image, bool alphaFromFourthByte = false);
int32_t toRgbaTopDown(const ImageHandle& image, std::vector<uint8_t>& out,
                      bool alphaFromFourthByte = false) noexcept;

// True when any fourth byte of a 32-bit image is not 0: such an image carries
// an alpha channel there.
bool fourthByteCarriesAlpha(const ImageHandle& image);

// The image as 8-bit RGB (or RGBA with `withAlpha`), top row first; memory
// that runs out as toRgbaTopDown says.
std::vector<uint8_t> toRgbTopDown(const ImageHandle& image, bool withAlpha);
int32_t toRgbTopDown(const ImageHandle& image, bool withAlpha, std::vector<uint8_t>& out) noexcept;
// True when the image has transparency (some pixel not fully opaque).
bool hasTransparency(const ImageHandle& image);

}  // namespace imgk
