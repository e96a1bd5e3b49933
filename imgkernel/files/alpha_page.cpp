/*
 * Builds bitmap pages for icon files in one block of memory: header, palette, colour rows, then
 * the AND mask. Both composers first have the block laid out and zeroed, then walk the picture
 * from its top row down and store each row counted from the bottom. The block has to start zeroed
 * because mask bits are only ever set, never cleared.
 */
#include "imgkernel/files/alpha_page.hpp"

#include <algorithm>
#include <cstddef>

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/pixels/pixels.hpp"

namespace imgk {
namespace {

constexpr int32_t PAGE_DEPTH = 32;
constexpr size_t PALETTE_ENTRY_BYTES = 4;

// Turns RGBA into the stored blue, green, red, alpha: 255, 128, 0 at alpha 200 becomes 0, 128,
// 255, 200. Only alpha 0 loses its colour; alpha 1 still keeps it.
void putPixel(const uint8_t* rgba, uint8_t* out) {
  const bool invisible = rgba[3] == 0;
  out[0] = invisible ? 0 : rgba[2];
  out[1] = invisible ? 0 : rgba[1];
  out[2] = invisible ? 0 : rgba[0];
  out[3] = rgba[3];
}

// The leftmost pixel takes the highest bit of its byte: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
void putMaskBit(const uint8_t* rgba, int32_t x, uint8_t* maskRow) {
  if (!alphaShows(rgba[3]))
    maskRow[x >> 3] = static_cast<uint8_t>(maskRow[x >> 3] | 0x80 >> (x & 7));
}

// A page of `depth` bits: its header (twice the height, for the colour rows
// and then the mask rows), `paletteEntries` entries of 4 bytes, room for the
// rows; `colours` and `mask` point at where the bottom row of each starts.
struct PageBytes {
  // The pointers below lead into this vector, so they survive a move of the struct but in a copy
  // would still point into the original.
  std::vector<uint8_t> bytes;
  size_t rowBytes = 0, maskRowBytes = 0;
  uint8_t* palette = nullptr;
  uint8_t* colours = nullptr;
  uint8_t* mask = nullptr;
};

PageBytes layOutPage(int32_t width, int32_t height, int32_t depth, int32_t paletteEntries) {
  PageBytes page;
  page.rowBytes = static_cast<size_t>(flt::rowBytesFor(depth, width));
  page.maskRowBytes = static_cast<size_t>(flt::andMaskRowBytes(width));
  const size_t rows = static_cast<size_t>(height);
  const size_t paletteBytes = PALETTE_ENTRY_BYTES * static_cast<size_t>(paletteEntries);
  flt::BitmapInfoHeader header;
  header.biWidth = width;
  header.biHeight = 2 * height;
  header.biBitCount = static_cast<uint16_t>(depth);
  // Counts colours and mask together: 16 by 16 pixels at 32 bits take (64 + 4) * 16 = 1088 bytes.
  header.biSizeImage = static_cast<uint32_t>((page.rowBytes + page.maskRowBytes) * rows);
  page.bytes.assign(flt::INFO_HEADER_BYTES + paletteBytes + header.biSizeImage, 0);
  flt::composeInfoHeader(header, page.bytes.data());
  page.palette = page.bytes.data() + flt::INFO_HEADER_BYTES;
  page.colours = page.palette + paletteBytes;
  page.mask = page.colours + page.rowBytes * rows;
  return page;
}

}  // namespace

std::vector<uint8_t> composeAlphaBitmapPage(const ImageHandle& image) {
  const int32_t width = image.width, height = image.height;
  PageBytes page = layOutPage(width, height, PAGE_DEPTH, 0);
  const size_t rows = static_cast<size_t>(height);
  std::vector<uint8_t> rgba(4 * static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    // The file stores the bottom row first.
    const size_t stored = rows - 1 - static_cast<size_t>(y);
    storageRowToRgba(image, storageRowForTopRow(image, y), rgba.data());
    uint8_t* colourRow = page.colours + stored * page.rowBytes;
    uint8_t* maskRow = page.mask + stored * page.maskRowBytes;
    for (int32_t x = 0; x < width; ++x) {
      putPixel(&rgba[4 * static_cast<size_t>(x)], colourRow + 4 * static_cast<size_t>(x));
      putMaskBit(&rgba[4 * static_cast<size_t>(x)], x, maskRow);
    }
  }
  // A member of a local is not moved out implicitly; without std::move the whole page would be
  // copied.
  return std::move(page.bytes);
}

// Colours come from `converted` and the mask from `source`, so both must have the same sides: the
// row buffer and the loops are sized by `converted` alone.
std::vector<uint8_t> composeBitmapPage(const ImageHandle& converted, const ImageHandle& source) {
  const int32_t width = converted.width, height = converted.height;
  const int32_t depth = converted.bitsPerPixel;
  const int32_t entries = flt::paletteColourCount(depth);
  PageBytes page = layOutPage(width, height, depth, entries);
  if (entries > 0) {
    const uint8_t* palette = bitmapOf(&converted)->palette.data();
    std::copy(palette, palette + PALETTE_ENTRY_BYTES * static_cast<size_t>(entries), page.palette);
    // The fourth byte of a stored palette entry is reserved and must be 0, whatever the picture's
    // palette holds there.
    for (int32_t i = 0; i < entries; ++i) page.palette[PALETTE_ENTRY_BYTES * i + 3] = 0;
  }
  const size_t rows = static_cast<size_t>(height);
  std::vector<uint8_t> rgba(4 * static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    const size_t stored = rows - 1 - static_cast<size_t>(y);
    const uint8_t* pixels = rowPointer(converted, storageRowForTopRow(converted, y));
    std::copy(pixels, pixels + page.rowBytes, page.colours + stored * page.rowBytes);
    storageRowToRgba(source, storageRowForTopRow(source, y), rgba.data());
    uint8_t* maskRow = page.mask + stored * page.maskRowBytes;
    for (int32_t x = 0; x < width; ++x) putMaskBit(&rgba[4 * static_cast<size_t>(x)], x, maskRow);
  }
  return std::move(page.bytes);
}

}  // namespace imgk
