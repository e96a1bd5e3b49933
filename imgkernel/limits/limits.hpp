// The limits a host puts on one image, checked before any of its memory is
// taken: a pixel count and a memory budget, and the sizes every image must
// have. A user sets them through HostSettings (bmpf: --max-pixels,
// --max-memory, BMPF_MAX_PIXELS, BMPF_MAX_MEMORY).
#pragma once

#include <cstdint>
#include <string>

#include "kernel/kernel.h"

namespace imgk {

// Close to what other codecs ship: ImageMagick's policy refuses more than
// 128 megapixels, Pillow more than about 179; a 1 GiB budget holds such an
// image at 32 bits per pixel with its transparency.
constexpr int64_t DEFAULT_MAX_PIXELS = int64_t{1} << 27;  // 134,217,728
constexpr int64_t DEFAULT_MAX_MEMORY = int64_t{1} << 30;  // bytes

struct ImageLimits {
  int64_t maxPixels = DEFAULT_MAX_PIXELS;  // width * height above this is refused
  int64_t maxMemory = DEFAULT_MAX_MEMORY;  // bytes the host may take for one image
};

// The bytes of a bitmap of this shape: rows padded to 4 bytes, plus one byte
// per pixel of transparency when `withAlpha`. Computed in 64 bits: no shape a
// header can describe wraps it.
uint64_t bitmapBytes(int64_t width, int64_t height, int32_t bitsPerPixel, bool withAlpha = false);

// The size the uncompressed pixel data of a file of this description take, as
// the tool shows it (FileInfo.imageSize is the filter's 32-bit figure).
uint64_t imageSizeOf(const FileInfo& info);

// SUCCESS, or why an image of this size, whose host copy takes `bytes`, is
// refused: HOST_BAD_IMAGE (a negative side), HOST_EMPTY_IMAGE (a side of 0),
// HOST_PIXEL_LIMIT or HOST_MEMORY_LIMIT.
int32_t checkImage(const ImageLimits& limits, int64_t width, int64_t height, uint64_t bytes);

// The smallest number of bytes uncompressed rows of this shape occupy in a
// file: every row but the last with its padding, the last without (a file
// whose last row lacks its padding still loads).
uint64_t leastPixelDataBytes(int64_t width, int64_t height, int32_t bitsPerPixel);

// The fewest bytes that come before the pixel data in a file of this format:
// its headers at their smallest. For raw data, the given offset.
int64_t leastHeaderBytes(int32_t format, int64_t rawOffset = 0);

// A number with an optional unit, as users give limits: "1000000", "64K",
// "512M", "2G" (binary multiples). TooLarge when it is such a number but
// above AMOUNT_MAX, NotAnAmount when `text` is none; `out` is set on Taken.
enum class AmountRead { Taken, NotAnAmount, TooLarge };
constexpr int64_t AMOUNT_MAX = INT64_MAX;
AmountRead parseAmount(const std::string& text, int64_t& out);

}  // namespace imgk
