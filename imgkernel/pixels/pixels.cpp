#include "imgkernel/pixels/pixels.hpp"

#include <algorithm>
#include <cstring>

#include "format/bytes.hpp"
#include "imgkernel/ops/bitmap.hpp"

namespace imgk {

int32_t storageRowForTopRow(const ImageHandle& image, int32_t y) {
  return image.viewPerspective == VIEW_TOP_LEFT ? y : image.height - 1 - y;
}

namespace {
// 5 bits to 8: the top bits repeat into the low bits so 31 becomes 255.
uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
}  // namespace

uint32_t paletteIndexAt(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default: return row[x];
  }
}

void storageRowToRgba(const ImageHandle& image, int32_t storageRow, uint8_t* out,
                      bool alphaFromFourthByte) {
  const KernelBitmap* kb = bitmapOf(&image);
  const int32_t w = image.width;
  const uint8_t* row = rowPointer(image, storageRow);
  const uint8_t* alpha = alphaOf(image);
  uint8_t* dst = out;
  for (int32_t x = 0; x < w; ++x, dst += 4) {
    dst[3] = 255;
    switch (image.bitsPerPixel) {
      case 1:
      case 4:
      case 8: {
        const uint8_t* e = kb->palette.data() + 4 * paletteIndexAt(row, x, image.bitsPerPixel);
        dst[0] = e[2];
        dst[1] = e[1];
        dst[2] = e[0];
        break;
      }
      case 16: {
        const uint32_t v = flt::readLe16(row + 2 * x);
        dst[0] = expand5((v >> 10) & 31);
        dst[1] = expand5((v >> 5) & 31);
        dst[2] = expand5(v & 31);
        break;
      }
      case 24:
      case 32: {
        const uint8_t* p = row + static_cast<size_t>(x) * (image.bitsPerPixel / 8);
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        if (image.bitsPerPixel == 32 && alphaFromFourthByte) dst[3] = p[3];
        break;
      }
      default: break;
    }
    if (alpha) {
      const uint8_t a = alpha[static_cast<size_t>(storageRow) * w + x];
      dst[3] = static_cast<uint8_t>(dst[3] * a / 255);
    }
  }
}

std::vector<uint8_t> toRgbaTopDown(const ImageHandle& image, bool alphaFromFourthByte) {
  const KernelBitmap* kb = bitmapOf(&image);
  const int32_t w = image.width, h = image.height;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 255);
  if (!kb || !kb->hasStorage) return out;
  for (int32_t y = 0; y < h; ++y)
    storageRowToRgba(image, storageRowForTopRow(image, y),
                     out.data() + static_cast<size_t>(y) * w * 4, alphaFromFourthByte);
  return out;
}

bool fourthByteCarriesAlpha(const ImageHandle& image) {
  const KernelBitmap* kb = bitmapOf(&image);
  if (image.bitsPerPixel != 32 || !kb || !kb->hasStorage) return false;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = rowPointer(image, y);
    for (int32_t x = 0; x < image.width; ++x)
      if (row[4 * x + 3] != 0) return true;
  }
  return false;
}

std::vector<uint8_t> toRgbTopDown(const ImageHandle& image, bool withAlpha) {
  std::vector<uint8_t> rgba = toRgbaTopDown(image);
  if (withAlpha) return rgba;
  std::vector<uint8_t> rgb(rgba.size() / 4 * 3);
  for (size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) std::memcpy(&rgb[j], &rgba[i], 3);
  return rgb;
}

bool hasTransparency(const ImageHandle& image) {
  const uint8_t* alpha = alphaOf(image);
  if (!alpha) return false;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  return std::any_of(alpha, alpha + pixels, [](uint8_t a) { return a != 255; });
}

}  // namespace imgk
