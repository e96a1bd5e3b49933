#include "imgkernel/png/png_rows.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"

namespace imgk {
namespace {

enum Filter : uint8_t { NONE, SUB, UP, AVERAGE, PAETH, FILTER_COUNT };

// The palette index of pixel x of a stored row of 1, 4 or 8 bits.
uint8_t indexAt(const uint8_t* row, int32_t x, int32_t bits) {
  if (bits == 8) return row[x];
  const int32_t perByte = 8 / bits;
  const int32_t shift = 8 - bits * (x % perByte + 1);
  return static_cast<uint8_t>((row[x / perByte] >> shift) & ((1 << bits) - 1));
}

// The highest palette index any pixel uses, plus one.
int32_t paletteEntriesUsed(const ImageHandle& image) {
  const int32_t bits = image.bitsPerPixel;
  int32_t highest = 0;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = rowPointer(image, y);
    if (bits == 8) {
      highest = std::max<int32_t>(highest, *std::max_element(row, row + image.width));
      continue;
    }
    for (int32_t x = 0; x < image.width; ++x)
      highest = std::max<int32_t>(highest, indexAt(row, x, bits));
  }
  return highest + 1;
}

bool isGreyRamp(const uint8_t* bgr0, int32_t entries, int32_t bits) {
  const int32_t top = (1 << bits) - 1;
  for (int32_t i = 0; i < entries; ++i, bgr0 += 4) {
    const int32_t level = i * 255 / top;
    if (bgr0[0] != level || bgr0[1] != level || bgr0[2] != level) return false;
  }
  return true;
}

PngLayout paletteLayout(const ImageHandle& image) {
  PngLayout layout;
  layout.bitDepth = static_cast<uint8_t>(image.bitsPerPixel);
  layout.rowBytes = (static_cast<size_t>(image.width) * image.bitsPerPixel + 7) / 8;
  layout.pixelBytes = 1;
  layout.adaptiveFilters = false;
  // Only the entries up to the highest one in use are written.
  const int32_t entries = paletteEntriesUsed(image);
  const uint8_t* bgr0 = bitmapOf(&image)->palette.data();
  if (isGreyRamp(bgr0, entries, image.bitsPerPixel)) {
    layout.colourType = PNG_GREY;
    // 8-bit grey samples are levels worth filtering; indices are not.
    layout.adaptiveFilters = image.bitsPerPixel == 8;
    return layout;
  }
  layout.colourType = PNG_PALETTE;
  for (int32_t i = 0; i < entries; ++i, bgr0 += 4)
    layout.palette.insert(layout.palette.end(), {bgr0[2], bgr0[1], bgr0[0]});
  return layout;
}

// The byte each filter predicts from the left (a), upper (b) and upper-left
// (c) neighbours.
inline uint8_t averageOf(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b) >> 1); }
inline uint8_t paethOf(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A filtered byte's weight in the choice of filter: its size taken as signed.
inline uint32_t magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// The sums of magnitudes that each filter type would give the row, in one
// pass. The first `bpp` bytes have no left neighbour; theirs counts as 0.
std::array<uint64_t, FILTER_COUNT> filterSums(const uint8_t* x, const uint8_t* p, size_t n,
                                              size_t bpp) {
  std::array<uint64_t, FILTER_COUNT> sums{};
  const size_t head = std::min(bpp, n);
  for (size_t i = 0; i < head; ++i) {
    sums[NONE] += magnitude(x[i]);
    sums[SUB] += magnitude(x[i]);
    sums[UP] += magnitude(static_cast<uint8_t>(x[i] - p[i]));
    sums[AVERAGE] += magnitude(static_cast<uint8_t>(x[i] - (p[i] >> 1)));
    sums[PAETH] += magnitude(static_cast<uint8_t>(x[i] - p[i]));
  }
  // In blocks whose 32-bit sums cannot overflow, so that the loop vectorises.
  constexpr size_t BLOCK = size_t{1} << 20;
  for (size_t start = head; start < n; start += BLOCK) {
    const size_t end = std::min(n, start + BLOCK);
    uint32_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
    for (size_t i = start; i < end; ++i) {
      const uint8_t a = x[i - bpp], b = p[i], c = p[i - bpp], v = x[i];
      none += magnitude(v);
      sub += magnitude(static_cast<uint8_t>(v - a));
      up += magnitude(static_cast<uint8_t>(v - b));
      average += magnitude(static_cast<uint8_t>(v - averageOf(a, b)));
      paeth += magnitude(static_cast<uint8_t>(v - paethOf(a, b, c)));
    }
    sums[NONE] += none;
    sums[SUB] += sub;
    sums[UP] += up;
    sums[AVERAGE] += average;
    sums[PAETH] += paeth;
  }
  return sums;
}

// The filtered bytes of one type, into out[0..n).
void applyFilter(Filter type, const uint8_t* x, const uint8_t* p, size_t n, size_t bpp,
                 uint8_t* out) {
  const size_t head = std::min(bpp, n);
  switch (type) {
    case NONE: std::memcpy(out, x, n); return;
    case SUB:
      std::memcpy(out, x, head);
      for (size_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(x[i] - x[i - bpp]);
      return;
    case UP:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(x[i] - p[i]);
      return;
    case AVERAGE:
      for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(x[i] - (p[i] >> 1));
      for (size_t i = head; i < n; ++i)
        out[i] = static_cast<uint8_t>(x[i] - averageOf(x[i - bpp], p[i]));
      return;
    case PAETH:
      for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(x[i] - p[i]);
      for (size_t i = head; i < n; ++i)
        out[i] = static_cast<uint8_t>(x[i] - paethOf(x[i - bpp], p[i], p[i - bpp]));
      return;
    case FILTER_COUNT: return;
  }
}

}  // namespace

PngLayout pngLayoutFor(const ImageHandle& image, bool withAlpha) {
  if (image.bitsPerPixel <= 8 && !withAlpha) return paletteLayout(image);
  PngLayout layout;
  layout.colourType = withAlpha ? PNG_RGBA : PNG_RGB;
  layout.pixelBytes = withAlpha ? 4 : 3;
  layout.rowBytes = layout.pixelBytes * static_cast<size_t>(image.width);
  return layout;
}

Scanlines::Scanlines(const ImageHandle& image, const PngLayout& layout)
    : image_(image),
      layout_(layout),
      rgba_(layout.colourType == PNG_RGB || layout.colourType == PNG_RGBA
                ? 4 * static_cast<size_t>(image.width)
                : 0) {}

void Scanlines::row(int32_t y, uint8_t* out) {
  const int32_t stored = storageRowForTopRow(image_, y);
  const uint8_t* row = rowPointer(image_, stored);
  const auto width = static_cast<size_t>(image_.width);
  if (layout_.colourType == PNG_GREY || layout_.colourType == PNG_PALETTE) {
    // Stored rows pack indices first pixel highest, as scanlines do; the
    // bits past the last pixel are cleared.
    std::memcpy(out, row, layout_.rowBytes);
    if (const size_t used = width * layout_.bitDepth % 8)
      out[layout_.rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> used);
    return;
  }
  if (layout_.colourType == PNG_RGB && image_.bitsPerPixel == 24) {
    for (size_t x = 0; x < width; ++x, row += 3, out += 3) {
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
    }
    return;
  }
  storageRowToRgba(image_, stored, rgba_.data());
  if (layout_.colourType == PNG_RGBA) {
    std::memcpy(out, rgba_.data(), 4 * width);
    return;
  }
  for (size_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, &rgba_[4 * x], 3);
}

void filterScanline(const uint8_t* row, const uint8_t* prior, const PngLayout& layout,
                    bool adaptive, uint8_t* out, std::vector<uint8_t>& scratch) {
  const size_t n = layout.rowBytes;
  Filter best = NONE;
  if (adaptive) {
    // The row above the top one counts as zeros.
    if (!prior) {
      scratch.assign(n, 0);
      prior = scratch.data();
    }
    const auto sums = filterSums(row, prior, n, layout.pixelBytes);
    // The first of equal sums, so that plain rows stay unfiltered.
    best = static_cast<Filter>(std::min_element(sums.begin(), sums.end()) - sums.begin());
  }
  out[0] = best;
  applyFilter(best, row, prior, n, layout.pixelBytes, out + 1);
}

}  // namespace imgk
