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

RowConversion rowConversionFor(const ImageHandle& image, bool alphaFromFourthByte,
                               int32_t channels) {
  const KernelBitmap* kb = bitmapOf(&image);
  RowConversion c;
  c.width = image.width;
  c.bitsPerPixel = image.bitsPerPixel;
  c.palette = kb ? kb->palette.data() : nullptr;
  c.alphaFromFourthByte = alphaFromFourthByte && image.bitsPerPixel == 32;
  c.channels = channels;
  return c;
}

namespace {

// Each loop below has one depth and one channel count, so that compilers keep
// the switch out of the pixel loop.
template <int32_t Channels>
void paletteRow(const RowConversion& c, const uint8_t* row, uint8_t* out) {
  for (int32_t x = 0; x < c.width; ++x, out += Channels) {
    const uint8_t* e = c.palette + 4 * paletteIndexAt(row, x, c.bitsPerPixel);
    out[0] = e[2];
    out[1] = e[1];
    out[2] = e[0];
    if constexpr (Channels == 4) out[3] = 255;
  }
}

template <int32_t Channels>
void row555(const RowConversion& c, const uint8_t* row, uint8_t* out) {
  for (int32_t x = 0; x < c.width; ++x, out += Channels) {
    const uint32_t v = flt::readLe16(row + 2 * x);
    out[0] = expand5((v >> 10) & 31);
    out[1] = expand5((v >> 5) & 31);
    out[2] = expand5(v & 31);
    if constexpr (Channels == 4) out[3] = 255;
  }
}

template <int32_t Bytes, int32_t Channels, bool FourthIsAlpha>
void rowBgr(int32_t width, const uint8_t* row, uint8_t* out) {
  for (int32_t x = 0; x < width; ++x, row += Bytes, out += Channels) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
    if constexpr (Channels == 4) out[3] = FourthIsAlpha ? row[3] : 255;
  }
}

template <int32_t Channels>
void convertRow(const RowConversion& c, const uint8_t* row, uint8_t* out) {
  switch (c.bitsPerPixel) {
    case 1:
    case 4:
    case 8: paletteRow<Channels>(c, row, out); break;
    case 16: row555<Channels>(c, row, out); break;
    case 24: rowBgr<3, Channels, false>(c.width, row, out); break;
    case 32:
      if (c.alphaFromFourthByte)
        rowBgr<4, Channels, true>(c.width, row, out);
      else
        rowBgr<4, Channels, false>(c.width, row, out);
      break;
    default: break;
  }
}

}  // namespace

void convertStoredRow(const RowConversion& conversion, const uint8_t* row, uint8_t* out) {
  if (conversion.channels == 3)
    convertRow<3>(conversion, row, out);
  else
    convertRow<4>(conversion, row, out);
}

void storageRowToRgba(const ImageHandle& image, int32_t storageRow, uint8_t* out,
                      bool alphaFromFourthByte) {
  convertStoredRow(rowConversionFor(image, alphaFromFourthByte), rowPointer(image, storageRow),
                   out);
  const uint8_t* alpha = alphaOf(image);
  if (!alpha) return;
  const int32_t w = image.width;
  const uint8_t* a = alpha + static_cast<size_t>(storageRow) * w;
  for (int32_t x = 0; x < w; ++x)
    out[4 * x + 3] = static_cast<uint8_t>(out[4 * x + 3] * a[x] / 255);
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
