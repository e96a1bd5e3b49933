/*
 * Converts a stored bitmap of 1 to 32 bits per pixel into RGBA bytes, top row first. toRgbaTopDown
 * finds the stored row behind each output row, decodes its pixels by depth, through the palette at
 * 8 bits and below, and last scales alpha by the separate alpha plane if there is one.
 * fourthByteCarriesAlpha scans a 32-bit image until a fourth byte is nonzero.
 */
#include "imgkernel/pixels.hpp"

#include "imgkernel/bitmap.hpp"

namespace imgk {

int32_t storageRowForTopRow(const ImageHandle& image, int32_t y) {
  // Bottom-up at height 10: top row 0 is stored row 9.
  return image.viewPerspective == VIEW_TOP_LEFT ? y : image.height - 1 - y;
}

namespace {
// 5 bits to 8: the top bits repeat into the low bits so 31 becomes 255.
uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
}  // namespace

std::vector<uint8_t> toRgbaTopDown(const ImageHandle& image, bool alphaFromFourthByte) {
  const KernelBitmap* kb = bitmapOf(&image);
  const int32_t w = image.width, h = image.height;
  // Filled with 255, so an image without storage comes back opaque white, and alpha stays 255
  // where nothing below writes it.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 255);
  if (!kb || !kb->hasStorage) return out;
  const uint8_t* alpha = alphaOf(image);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t s = storageRowForTopRow(image, y);
    const uint8_t* row = rowPointer(image, s);
    uint8_t* dst = out.data() + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x, dst += 4) {
      uint32_t index = 0;
      switch (image.bitsPerPixel) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted by 5.
        case 1: index = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
        case 4: index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; break;
        case 8: index = row[x]; break;
        case 16: {
          // Little-endian 5-5-5 with red in bits 10 to 14; bit 15 is ignored.
          const uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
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
      if (image.bitsPerPixel <= 8) {
        const uint8_t* e = kb->palette.data() + 4 * index;
        dst[0] = e[2];
        dst[1] = e[1];
        dst[2] = e[0];
      }
      if (alpha) {
        // The plane follows storage order, hence s and not y, with w bytes a row and no padding.
        const uint8_t a = alpha[static_cast<size_t>(s) * w + x];
        dst[3] = static_cast<uint8_t>(dst[3] * a / 255);
      }
    }
  }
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

}  // namespace imgk
