#include "imgkernel/files/alpha_page.hpp"

#include <cstddef>

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/pixels/pixels.hpp"

namespace imgk {
namespace {

constexpr int32_t PAGE_DEPTH = 32;

void putPixel(const uint8_t* rgba, uint8_t* out) {
  const bool invisible = rgba[3] == 0;
  out[0] = invisible ? 0 : rgba[2];
  out[1] = invisible ? 0 : rgba[1];
  out[2] = invisible ? 0 : rgba[0];
  out[3] = rgba[3];
}

void putMaskBit(const uint8_t* rgba, int32_t x, uint8_t* maskRow) {
  if (!alphaShows(rgba[3]))
    maskRow[x >> 3] = static_cast<uint8_t>(maskRow[x >> 3] | 0x80 >> (x & 7));
}

}  // namespace

std::vector<uint8_t> composeAlphaBitmapPage(const ImageHandle& image) {
  const int32_t width = image.width, height = image.height;
  const auto rowBytes = static_cast<size_t>(flt::rowBytesFor(PAGE_DEPTH, width));
  const auto maskRowBytes = static_cast<size_t>(flt::andMaskRowBytes(width));
  const size_t rows = static_cast<size_t>(height);
  flt::BitmapInfoHeader header;
  header.biWidth = width;
  header.biHeight = 2 * height;  // the colour rows, then the mask rows
  header.biBitCount = PAGE_DEPTH;
  header.biSizeImage = static_cast<uint32_t>((rowBytes + maskRowBytes) * rows);
  std::vector<uint8_t> page(flt::INFO_HEADER_BYTES + (rowBytes + maskRowBytes) * rows, 0);
  flt::composeInfoHeader(header, page.data());
  uint8_t* const colours = page.data() + flt::INFO_HEADER_BYTES;
  uint8_t* const mask = colours + rowBytes * rows;
  std::vector<uint8_t> rgba(4 * static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    // The file stores the bottom row first.
    const size_t stored = rows - 1 - static_cast<size_t>(y);
    storageRowToRgba(image, storageRowForTopRow(image, y), rgba.data());
    uint8_t* colourRow = colours + stored * rowBytes;
    uint8_t* maskRow = mask + stored * maskRowBytes;
    for (int32_t x = 0; x < width; ++x) {
      putPixel(&rgba[4 * static_cast<size_t>(x)], colourRow + 4 * static_cast<size_t>(x));
      putMaskBit(&rgba[4 * static_cast<size_t>(x)], x, maskRow);
    }
  }
  return page;
}

}  // namespace imgk
