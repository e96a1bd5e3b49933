#include "save/rle_encoders.hpp"

#include <bit>

#include "format/bytes.hpp"
#include "kernel/file_io.hpp"

namespace flt {

namespace {

// What sets the two encoders apart. Both work on bytes; the codes count pixels.
struct RleLimits {
  uint32_t runStart;         // equal bytes in a row that begin a repeat
  uint32_t minLiteralBytes;  // fewer are written as single repeats
  uint32_t maxLiteralBytes;  // per literal code
  uint32_t maxRepeatBytes;   // per repeat code
  uint32_t pixelsPerByte;
};

// A literal code holds at least 3 pixels, so at 8 bits a chunk is 3 to 254
// bytes; 254 rather than 255 because an even chunk needs no filler byte.
constexpr RleLimits RLE8_LIMITS{4, 3, 254, 255, 1};
// At 4 bits counts stay even (whole bytes), up to 254 pixels.
constexpr RleLimits RLE4_LIMITS{2, 2, 127, 127, 2};

class CodeWriter {
 public:
  explicit CodeWriter(KernelFile file) : file_(file) {}

  bool pair(uint32_t first, uint32_t second) {
    const uint8_t code[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
    return bytes(code, 2);
  }

  bool bytes(const uint8_t* data, uint32_t count) { return writeExactly(file_, data, count); }

 private:
  KernelFile file_;
};

// Absolute runs must end on a 2-byte boundary. They always hold whole bytes,
// so that their pixel count is even at 4 bits.
bool writeLiteral(CodeWriter& out, const uint8_t* data, uint32_t count, const RleLimits& limits) {
  static const uint8_t filler = 0;
  if (!out.pair(0, count * limits.pixelsPerByte) || !out.bytes(data, count)) return false;
  return count % 2 == 0 || out.bytes(&filler, 1);
}

// `trim` is the number of pixels that the last byte of the codes holds less
// than a whole byte: 1 for the last code of an odd-width RLE4 row, else 0.
// Such a code counts only the pixels of the row.
bool writeRepeats(CodeWriter& out, uint8_t value, uint32_t count, const RleLimits& limits,
                  uint32_t trim) {
  while (count > 0) {
    const uint32_t chunk = count < limits.maxRepeatBytes ? count : limits.maxRepeatBytes;
    const uint32_t lacking = chunk == count ? trim : 0;
    if (!out.pair(chunk * limits.pixelsPerByte - lacking, value)) return false;
    count -= chunk;
  }
  return true;
}

// Literal chunks while enough bytes remain; the last one or two bytes as
// repeats of a single byte each. The half byte that ends an odd-width RLE4 row
// is always a repeat of one pixel: an absolute run of an odd pixel count is
// read one byte short by some readers, and this coding is as short whenever
// the section's whole bytes need no filler byte after them.
bool writeLiteralSection(CodeWriter& out, const uint8_t* data, uint32_t count,
                         const RleLimits& limits, uint32_t trim) {
  const uint32_t wholeBytes = trim != 0 && count > 0 ? count - 1 : count;
  uint32_t done = 0;
  while (wholeBytes - done >= limits.minLiteralBytes) {
    const uint32_t left = wholeBytes - done;
    const uint32_t chunk = left < limits.maxLiteralBytes ? left : limits.maxLiteralBytes;
    if (!writeLiteral(out, data + done, chunk, limits)) return false;
    done += chunk;
  }
  for (; done < count; ++done)
    if (!writeRepeats(out, data[done], 1, limits, done + 1 == count ? trim : 0)) return false;
  return true;
}

// The first position from `start` where `runStart` equal bytes begin, or
// `length` when the rest of the row holds none. One pass, counting the equal
// bytes that end at each position.
uint32_t findRun(const uint8_t* row, uint32_t start, uint32_t length, uint32_t runStart) {
  uint32_t same = 1;
  for (uint32_t j = start + 1; j < length; ++j) {
    same = row[j] == row[j - 1] ? same + 1 : 1;
    if (same == runStart) return j + 1 - runStart;
  }
  return length;
}

// Where the bytes equal to row[at] stop. Eight bytes are compared at a time:
// the lowest differing byte of the little-endian word is the first in the row.
uint32_t runEnd(const uint8_t* row, uint32_t at, uint32_t length) {
  const uint8_t value = row[at];
  const uint64_t repeated = 0x0101010101010101u * value;
  auto firstDiffering = [](uint64_t differ) {
    return static_cast<uint32_t>(std::countr_zero(differ)) / 8;
  };
  uint32_t end = at + 1;
  // Two words a step, one branch for both.
  for (; length - end >= 16; end += 16) {
    const uint64_t low = readLe64(row + end) ^ repeated;
    const uint64_t high = readLe64(row + end + 8) ^ repeated;
    if ((low | high) != 0) return end + (low != 0 ? firstDiffering(low) : 8 + firstDiffering(high));
  }
  if (length - end >= 8) {
    if (const uint64_t differ = readLe64(row + end) ^ repeated; differ != 0)
      return end + firstDiffering(differ);
    end += 8;
  }
  while (end < length && row[end] == value) ++end;
  return end;
}

// `trim`: pixels that the row's last byte lacks (see writeLiteral).
int32_t encodeRow(KernelFile file, const uint8_t* row, uint32_t n, const RleLimits& limits,
                  uint32_t trim) {
  CodeWriter out(file);
  uint32_t start = 0;
  while (start < n) {
    const uint32_t run = findRun(row, start, n, limits.runStart);
    if (!writeLiteralSection(out, row + start, run - start, limits, run == n ? trim : 0))
      return ERR_FILE_WRITE;
    if (run == n) break;
    const uint32_t end = runEnd(row, run, n);
    if (!writeRepeats(out, row[run], end - run, limits, end == n ? trim : 0)) return ERR_FILE_WRITE;
    start = end;
  }
  return out.pair(0, 0) ? SUCCESS : ERR_FILE_WRITE;  // end of line
}

}  // namespace

int32_t encodeRowRle8(KernelFile file, const uint8_t* row, int32_t length) {
  return encodeRow(file, row, length > 0 ? static_cast<uint32_t>(length) : 0, RLE8_LIMITS, 0);
}

int32_t encodeRowRle4(KernelFile file, const uint8_t* row, int32_t width) {
  const uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
  // Unsigned: the sum stays in range for every width.
  return encodeRow(file, row, (pixels + 1) / 2, RLE4_LIMITS, pixels % 2);
}

}  // namespace flt
