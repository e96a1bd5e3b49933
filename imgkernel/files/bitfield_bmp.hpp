// Windows bitmaps with bit fields that the filter's 40-byte header cannot
// declare: 32 bits with an alpha mask, and 16 bits as 5-6-5. The host writes
// them whole, in the forms every common reader takes: with alpha, a V5 header
// (124 bytes) that carries the four masks, as ImageMagick writes it; without,
// the 40-byte header and its three masks after it (OpenCV takes 16-bit bit
// fields in no other form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kernel/kernel.h"

namespace imgk {

// The depth of the pixels and where each channel lies in them: red, green,
// blue and alpha, each mask one run of bits (an alpha mask of 0: none).
struct BitFieldLayout {
  int32_t bitsPerPixel = 32;  // 16 or 32
  uint32_t masks[4] = {0, 0, 0, 0};
};

// Blue, green, red and alpha bytes in that order.
inline constexpr BitFieldLayout BGRA_LAYOUT{32,
                                            {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}};
inline constexpr BitFieldLayout RGB565_LAYOUT{16, {0xF800u, 0x07E0u, 0x001Fu, 0}};

// The bytes before the pixels: the file header and the bitmap header with
// its masks.
uint32_t bitFieldHeadersBytes(const BitFieldLayout& layout);

// The whole file: file header, bitmap header with compression BI_BITFIELDS,
// the masks, the resolution of the image (and, in a V5 header, the sRGB
// colour space), then the rows bottom first. Each channel is scaled from 8
// bits to its mask's width, rounded to nearest.
std::vector<uint8_t> composeBitFieldBmp(const ImageHandle& image, const BitFieldLayout& layout);

// The same bytes handed to `write` in order, the headers and then pieces of
// whole rows of about BIT_FIELD_PIECE_BYTES, so that a file is written
// without being held whole in memory. False as soon as `write` is.
constexpr size_t BIT_FIELD_PIECE_BYTES = size_t{1} << 20;
using BytesWriter = std::function<bool(const uint8_t* data, size_t size)>;
bool writeBitFieldBmp(const ImageHandle& image, const BitFieldLayout& layout,
                      const BytesWriter& write);

}  // namespace imgk
