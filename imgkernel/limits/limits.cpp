/*
 * Works out how many bytes an image takes in memory and in a file, checks its shape against a
 * host's limits, and reads amounts written as text. The size functions share one row rule and
 * treat negative sides or depths as zero, so refusing a negative side is left to checkImage. That
 * function is handed the byte count and does not compute it, so a caller works out the size first.
 * Nothing here allocates pixel memory or keeps state.
 */
#include "imgkernel/limits/limits.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "format/layouts.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

// Rounds a row up to whole 32-bit units: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 gives
// 8 units, so 32 bytes.
uint64_t rowBytes(int64_t width, int32_t bitsPerPixel) {
  const auto bits = static_cast<uint64_t>(std::max<int64_t>(width, 0)) *
                    static_cast<uint64_t>(std::max(bitsPerPixel, 0));
  return (bits + 31) / 32 * 4;
}

// a * b, or the largest value when it does not fit.
uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  // Dividing first finds an overflow without causing it; a zero `a` is excluded because it would
  // be the divisor.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

}  // namespace

uint64_t bitmapBytes(int64_t width, int64_t height, int32_t bitsPerPixel, bool withAlpha) {
  const auto rows = static_cast<uint64_t>(std::max<int64_t>(height, 0));
  const uint64_t pixels =
      saturatingProduct(static_cast<uint64_t>(std::max<int64_t>(width, 0)), rows);
  const uint64_t storage = saturatingProduct(rowBytes(width, bitsPerPixel), rows);
  const uint64_t alpha = withAlpha ? pixels : 0;
  return storage > std::numeric_limits<uint64_t>::max() - alpha
             ? std::numeric_limits<uint64_t>::max()
             : storage + alpha;
}

uint64_t imageSizeOf(const FileInfo& info) {
  return bitmapBytes(info.width, info.height, info.bitsPerPixel);
}

int32_t checkImage(const ImageLimits& limits, int64_t width, int64_t height, uint64_t bytes) {
  if (width < 0 || height < 0) return HOST_BAD_IMAGE;
  if (width == 0 || height == 0) return HOST_EMPTY_IMAGE;
  if (width * height > limits.maxPixels) return HOST_PIXEL_LIMIT;
  if (bytes > static_cast<uint64_t>(std::max<int64_t>(limits.maxMemory, 0)))
    return HOST_MEMORY_LIMIT;
  return SUCCESS;
}

uint64_t leastPixelDataBytes(int64_t width, int64_t height, int32_t bitsPerPixel) {
  if (width <= 0 || height <= 0) return 0;
  // Ten pixels at 1 bit end in (10 + 7) / 8 = 2 bytes, so three such rows need 4 + 4 + 2 = 10.
  const uint64_t lastRow =
      (static_cast<uint64_t>(width) * static_cast<uint64_t>(std::max(bitsPerPixel, 0)) + 7) / 8;
  return saturatingProduct(rowBytes(width, bitsPerPixel), static_cast<uint64_t>(height - 1)) +
         lastRow;
}

int64_t leastHeaderBytes(int32_t format, int64_t rawOffset) {
  switch (format) {
    case FMT_BMP: return flt::FILE_HEADER_BYTES + flt::INFO_HEADER_BYTES;
    case FMT_OS2: return flt::FILE_HEADER_BYTES + flt::CORE_HEADER_BYTES;
    case FMT_OS2_2: return flt::FILE_HEADER_BYTES + flt::INFO2_HEADER_MIN_BYTES;
    case FMT_ICO:
    case FMT_CUR: return flt::ICON_DIR_BYTES + flt::ICON_ENTRY_BYTES + flt::INFO_HEADER_BYTES;
    default: return std::max<int64_t>(rawOffset, 0);
  }
}

AmountRead parseAmount(const std::string& text, int64_t& out) {
  // A sign, space or decimal point ends the digits and lands in the unit, so "-5" and "1.5G" are
  // refused.
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  const std::string unit = text.substr(digits);
  int shift = 0;
  if (unit == "K" || unit == "k")
    shift = 10;
  else if (unit == "M" || unit == "m")
    shift = 20;
  else if (unit == "G" || unit == "g")
    shift = 30;
  else if (!unit.empty())
    return AmountRead::NotAnAmount;
  if (digits == 0) return AmountRead::NotAnAmount;
  int64_t number = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + digits, number);
  // Shifting the limit down avoids overflowing the number: with "G" the largest one taken is
  // 8589934591.
  if (error == std::errc::result_out_of_range || number > (AMOUNT_MAX >> shift))
    return AmountRead::TooLarge;
  out = number << shift;
  return AmountRead::Taken;
}

}  // namespace imgk
