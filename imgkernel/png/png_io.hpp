// PNG files and streams: read into kernel bitmaps, written from them, and the
// PNG streams that icon and cursor files may hold in place of a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imgkernel/files/durability.hpp"
#include "imgkernel/limits/limits.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "kernel/kernel.h"

namespace imgk {

// PNG files: read into a 24-bit top-down BGR image (transparency, if any, as
// the bitmap's alpha); written as RGB, or RGBA when the image has transparency,
// through a working file renamed into place.
// Pictures beyond the limits are refused (see checkImage) from their header,
// before their pixels are decoded; running out of memory is ERR_NO_MEMORY.
int32_t readPng(const std::string& path, OwnedImage& out, const ImageLimits& limits = {});
int32_t readPngMemory(const std::vector<uint8_t>& png, OwnedImage& out,
                      const ImageLimits& limits = {});
// A read into a caller's rows of 8-bit red, green, blue and, with 4
// channels, alpha (255 where the picture has none), top row first, the
// samples as readPng takes them: no image is made between. `prepare` is
// called once the size is known, before any row, and gives the top row and
// the bytes from one row to the next, or the code that refuses the read;
// `progress` (optional) hears of each row done, and false from it ends the
// read with HOST_CANCELLED. Only the pixel limit applies: the rows are the
// caller's.
struct PngRowsInto {
  int32_t channels = 4;
  std::function<int32_t(int32_t width, int32_t height, uint8_t*& top, size_t& stride)> prepare;
  std::function<bool(int32_t done, int32_t total)> progress;
};
int32_t readPngInto(const std::string& path, const PngRowsInto& into,
                    const ImageLimits& limits = {});

// PNG output is zlib level `level`, 0 (stored) to 9 (smallest, slowest);
// DEFAULT_PNG_LEVEL was measured as the fastest that keeps files within a
// tenth of libpng's default size (bench/README.md).
constexpr int DEFAULT_PNG_LEVEL = 4;
// The rows are compressed on `threads` threads (0: one per core available),
// written straight into the working file; the file is the same for any
// number of threads. `durability` says when the write waits for the disk.
int32_t writePng(const std::string& path, const ImageHandle& image, const ImageLimits& limits = {},
                 int level = DEFAULT_PNG_LEVEL, int threads = 0,
                 Durability durability = Durability::Protective);
// The PNG stream writePng writes. The image's resolution, when above 0, goes
// into a pHYs chunk; the readers take it from there. With `alwaysAlpha` the
// stream is RGBA even for an opaque image.
int32_t encodePng(const ImageHandle& image, std::vector<uint8_t>& out,
                  const ImageLimits& limits = {}, int level = DEFAULT_PNG_LEVEL,
                  bool alwaysAlpha = false);

}  // namespace imgk
