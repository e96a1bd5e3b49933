#include "imgkernel/pixels/pixels.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "format/bytes.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/bit_fields.hpp"

namespace imgk {

int32_t storageRowForTopRow(const ImageHandle& image, int32_t y) {
  return image.viewPerspective == VIEW_TOP_LEFT ? y : image.height - 1 - y;
}

namespace {
// 5 bits to 8 by the rule every channel follows, looked up.
constexpr std::array<uint8_t, 32> FIVE_BIT_BYTES = [] {
  std::array<uint8_t, 32> bytes{};
  for (uint32_t v = 0; v < bytes.size(); ++v) bytes[v] = sampleToByte(v, 5);
  return bytes;
}();
uint8_t expand5(uint32_t v) { return FIVE_BIT_BYTES[v]; }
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
  RowConversion c;
  c.width = image.width;
  c.bitsPerPixel = image.bitsPerPixel;
  c.alphaFromFourthByte = alphaFromFourthByte && image.bitsPerPixel == 32;
  c.channels = channels;
  const KernelBitmap* kb = bitmapOf(&image);
  if (kb && image.bitsPerPixel <= 8)
    for (size_t i = 0; i < c.colours.size(); ++i) {
      const uint8_t* e = kb->palette.data() + 4 * i;
      c.colours[i] = {e[2], e[1], e[0], 255};
    }
  return c;
}

namespace {

// Each loop below has one depth and one channel count, so that compilers keep
// the switch out of the pixel loop.
template <int32_t Channels>
void putColour(const std::array<uint8_t, 4>& colour, uint8_t* out) {
  std::memcpy(out, colour.data(), Channels);
}

#if defined(__x86_64__)
// 8-bit indices to RGBA four pixels a step: the four colours go out in one
// 16-byte store, which takes about a third less time than a 4-byte store a
// pixel into memory the image has not touched yet. Returns the pixels done.
int32_t paletteToRgbaByFours(const RowConversion& c, const uint8_t* row, uint8_t* out) {
  auto colour = [&c](uint8_t index) {
    int32_t word;
    std::memcpy(&word, c.colours[index].data(), 4);
    return word;
  };
  int32_t x = 0;
  for (; x + 4 <= c.width; x += 4) {
    const __m128i four =
        _mm_setr_epi32(colour(row[x]), colour(row[x + 1]), colour(row[x + 2]), colour(row[x + 3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(x)), four);
  }
  return x;
}
#endif

template <int32_t Channels>
void paletteRow(const RowConversion& c, const uint8_t* row, uint8_t* out) {
  const int32_t w = c.width;
  switch (c.bitsPerPixel) {
    case 8: {
      int32_t x = 0;
#if defined(__x86_64__)
      if constexpr (Channels == 4) x = paletteToRgbaByFours(c, row, out);
#endif
      for (out += static_cast<size_t>(x) * Channels; x < w; ++x, out += Channels)
        putColour<Channels>(c.colours[row[x]], out);
      break;
    }
    case 4:
      for (int32_t x = 0; x < w; ++x, out += Channels)
        putColour<Channels>(c.colours[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15], out);
      break;
    default:
      for (int32_t x = 0; x < w; ++x, out += Channels)
        putColour<Channels>(c.colours[(row[x >> 3] >> (7 - (x & 7))) & 1], out);
      break;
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

#if defined(__x86_64__)
// Four pixels a step through one SSSE3 byte shuffle, on processors that have
// it (nearly all x86-64 ones; the baseline build may not assume it): 16 bytes
// are read, so a 3-byte pixel row stops four bytes short of its end.
template <int32_t Bytes, bool FourthIsAlpha>
__attribute__((target("ssse3"))) int32_t shuffleToRgba(int32_t width, const uint8_t* row,
                                                       uint8_t* out) {
  // Byte indices of red, green, blue and (fourth, or any: it is replaced) per
  // pixel; -1 gives 0, which the alpha mask then fills.
  const __m128i order = Bytes == 3
                            ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                            : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int32_t x = 0;
  for (; (x + 4) * Bytes + (Bytes == 3 ? 4 : 0) <= width * Bytes; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * Bytes));
    v = _mm_shuffle_epi8(v, order);
    if constexpr (!FourthIsAlpha) v = _mm_or_si128(v, opaque);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), v);
  }
  return x;
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Pixels of `Bytes` bytes (blue, green, red and a fourth). To RGBA, each is
// read as one little-endian word whose bytes, reversed and shifted, are red,
// green, blue: a load, a swap and a store a pixel. The word of a 3-byte pixel
// reaches one byte past it, so the last pixel of a row is taken byte by byte.
template <int32_t Bytes, int32_t Channels, bool FourthIsAlpha>
void rowBgr(int32_t width, const uint8_t* row, uint8_t* out) {
  int32_t x = 0;
#if defined(__x86_64__)
  if constexpr (Channels == 4)
    if (hasSsse3()) x = shuffleToRgba<Bytes, FourthIsAlpha>(width, row, out);
#endif
  if constexpr (Channels == 4) {
    const int32_t whole = Bytes == 4 ? width : width - 1;
    for (; x < whole; ++x) {
      const uint32_t v = flt::readLe32(row + static_cast<size_t>(x) * Bytes);
      const uint32_t alpha = FourthIsAlpha ? (v & 0xFF000000u) : 0xFF000000u;
      flt::writeLe32(out + static_cast<size_t>(x) * 4, (__builtin_bswap32(v) >> 8) | alpha);
    }
  }
  row += static_cast<size_t>(x) * Bytes;
  out += static_cast<size_t>(x) * Channels;
  for (; x < width; ++x, row += Bytes, out += Channels) {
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

int32_t toRgbaTopDown(const ImageHandle& image, std::vector<uint8_t>& out,
                      bool alphaFromFourthByte) noexcept {
  out.clear();
  try {
    out = toRgbaTopDown(image, alphaFromFourthByte);
    return SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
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

int32_t toRgbTopDown(const ImageHandle& image, bool withAlpha, std::vector<uint8_t>& out) noexcept {
  out.clear();
  try {
    out = toRgbTopDown(image, withAlpha);
    return SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

bool hasTransparency(const ImageHandle& image) {
  const uint8_t* alpha = alphaOf(image);
  if (!alpha) return false;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  return std::any_of(alpha, alpha + pixels, [](uint8_t a) { return a != 255; });
}

}  // namespace imgk
