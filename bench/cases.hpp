// The cases the benchmark measures: loads of each coding and depth, saves
// of each variant, icons; and the size of the images they are made at.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "bench/inputs.hpp"
#include "kernel/kernel.h"

namespace bench {

struct LoadCase {
  const char* name;
  int32_t bitsPerPixel;  // of the image the file is made from
  Coding coding;
  Content content;
};

inline const LoadCase LOAD_CASES[] = {
    {"plain 1-bit", 1, Coding::Plain, Content::Photo},
    {"plain 4-bit", 4, Coding::Plain, Content::Photo},
    {"plain 8-bit", 8, Coding::Plain, Content::Photo},
    {"plain 24-bit", 24, Coding::Plain, Content::Photo},
    {"plain 32-bit", 32, Coding::Plain, Content::Photo},
    {"bitfields 16-bit 565", 24, Coding::Bitfields565, Content::Photo},
    {"RLE8 photo", 8, Coding::Rle8, Content::Photo},
    {"RLE8 flat", 8, Coding::Rle8, Content::Flat},
    {"RLE4 photo", 4, Coding::Rle4, Content::Photo},
    {"RLE4 flat", 4, Coding::Rle4, Content::Flat},
};

struct SaveCase {
  const char* name;
  int32_t bitsPerPixel;
  int32_t format;
  Content content;
};

inline const SaveCase SAVE_CASES[] = {
    {"plain 1-bit", 1, FMT_BMP, Content::Photo},   {"plain 4-bit", 4, FMT_BMP, Content::Photo},
    {"plain 8-bit", 8, FMT_BMP, Content::Photo},   {"plain 24-bit", 24, FMT_BMP, Content::Photo},
    {"plain 32-bit", 32, FMT_BMP, Content::Photo}, {"RLE8 photo", 8, FMT_BMP_RLE, Content::Photo},
    {"RLE8 flat", 8, FMT_BMP_RLE, Content::Flat},  {"RLE4 photo", 4, FMT_BMP_RLE, Content::Photo},
    {"RLE4 flat", 4, FMT_BMP_RLE, Content::Flat},
};

// Icon pages are at most 255 pixels square, so icons are measured at that size.
inline const SaveCase ICON_CASES[] = {
    {"ICO 8-bit 255x255", 8, FMT_ICO, Content::Photo},
    {"ICO 24-bit 255x255", 24, FMT_ICO, Content::Photo},
};
constexpr int32_t ICON_SIDE = 255;

// Whether a case is among those `only` picks (all when it is empty).
inline bool selected(const std::string& only, const std::string& operation, const char* name) {
  return only.empty() || (operation + " " + name).find(only) != std::string::npos;
}

// Odd widths keep row padding and half-filled RLE4 bytes in the picture.
inline void dimensions(double megapixels, int32_t& width, int32_t& height) {
  const int32_t side = static_cast<int32_t>(std::lround(1024 * std::sqrt(megapixels)));
  width = side + 3;
  height = side;
}

inline double megapixelsOf(int32_t width, int32_t height) {
  return static_cast<double>(width) * height / (1024.0 * 1024.0);
}

}  // namespace bench
