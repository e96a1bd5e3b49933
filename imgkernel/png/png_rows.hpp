// The rows of a PNG stream made from a kernel image: which colour type and
// depth hold it, its scanlines, and the row filters that precede compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/kernel.h"

namespace imgk {

// PNG colour types used here.
inline constexpr uint8_t PNG_GREY = 0;
inline constexpr uint8_t PNG_RGB = 2;
inline constexpr uint8_t PNG_PALETTE = 3;
inline constexpr uint8_t PNG_RGBA = 6;

struct PngLayout {
  uint8_t colourType = PNG_RGB;
  uint8_t bitDepth = 8;
  size_t rowBytes = 0;    // of one scanline, without its filter byte
  size_t pixelBytes = 3;  // bytes a filter steps back by: whole pixels, at least 1
  // Palette entries, red, green, blue, for a palette stream.
  std::vector<uint8_t> palette;
  // Rows are filtered adaptively when their samples are bytes of colour or
  // grey levels; palette indices and samples below 8 bits are not.
  bool adaptiveFilters = true;
};

// A palette image without transparency keeps its depth: as grey when its
// palette is the grey ramp of that depth, else with a palette of the entries
// its pixels use. Any other image is 8-bit RGB, or RGBA with `withAlpha`.
PngLayout pngLayoutFor(const ImageHandle& image, bool withAlpha);

// Makes the scanlines of picture rows (0 is the top row) in the layout.
// Each thread that makes rows has its own.
class Scanlines {
 public:
  Scanlines(const ImageHandle& image, const PngLayout& layout);
  void row(int32_t y, uint8_t* out);  // layout.rowBytes bytes

 private:
  const ImageHandle& image_;
  const PngLayout& layout_;
  std::vector<uint8_t> rgba_;
};

// Filters `row` against `prior` (the scanline above, or null for the top
// row) into `out`: the filter type byte, then rowBytes filtered bytes. With
// adaptive filters, the type whose bytes have the least sum of magnitudes,
// taken as signed, is chosen (the first of equal ones); else none. `scratch`
// is room the call may use.
void filterScanline(const uint8_t* row, const uint8_t* prior, const PngLayout& layout,
                    bool adaptive, uint8_t* out, std::vector<uint8_t>& scratch);

}  // namespace imgk
