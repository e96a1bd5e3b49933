#include "load/rle_decoders.hpp"

#include <algorithm>
#include <cstring>

namespace flt {

namespace {

// The two escape codes that end a row, and the delta, all after a 0 byte.
constexpr uint8_t CODE_END_OF_LINE = 0;
constexpr uint8_t CODE_END_OF_BITMAP = 1;
constexpr uint8_t CODE_DELTA = 2;

// A column never needs to go past `limit`, the first column at which nothing
// can be stored: every column from there on behaves alike. Saturating keeps a
// stream of deltas from running the column out of its 32-bit range.
int32_t advanceColumn(int32_t x, int32_t step, int32_t limit) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{x} + step, limit));
}

// RLE8 rows: one byte per pixel, the column counts bytes.
struct Rle8Row {
  uint8_t* bytes;
  int32_t rowBytes;

  int32_t limit() const { return rowBytes; }

  int32_t fitting(int32_t x, int32_t count) const {
    return x < rowBytes ? std::min(count, rowBytes - x) : 0;
  }

  int32_t encodedRun(int32_t x, int32_t count, uint8_t value) const {
    const int32_t n = fitting(x, count);
    if (n > 0) std::memset(bytes + x, value, static_cast<size_t>(n));
    return x + n;
  }

  // Takes only the bytes that fit; the rest stay in the stream as codes.
  int32_t absoluteRun(ReadBuffer& reader, KernelFile file, int32_t x, int32_t count) const {
    const int32_t n = fitting(x, count);
    if (const uint8_t* span = takeSpan(reader, n)) {
      if (n > 0) std::memcpy(bytes + x, span, static_cast<size_t>(n));
      return x + n;
    }
    for (int32_t i = 0; i < n; ++i) bytes[x + i] = nextByte(reader, file);
    return x + n;
  }
};

// RLE4 rows: two pixels per byte, high nibble first; the column counts pixels.
struct Rle4Row {
  uint8_t* bytes;
  int32_t rowBytes;

  // Pixel x can be stored while x / 2 < rowBytes. Rows of a gigabyte or more
  // have more pixels than a 32-bit column counts; their far end is not reached.
  int32_t limit() const {
    return static_cast<int32_t>(std::min<int64_t>(int64_t{rowBytes} * 2, INT32_MAX));
  }

  void store(int32_t x, uint8_t nibble) const {
    uint8_t& b = bytes[x / 2];
    b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | nibble)
                : static_cast<uint8_t>((b & 0x0F) | (nibble << 4));
  }

  static uint8_t nibbleOf(uint8_t value, int32_t i) {
    return (i & 1) ? (value & 0x0F) : static_cast<uint8_t>(value >> 4);
  }

  // Pixels of a run of `count` from column x that the row still holds.
  int32_t fitting(int32_t x, int32_t count) const {
    const int32_t end = limit();
    return x < end ? std::min(count, end - x) : 0;
  }

  static uint8_t swapNibbles(uint8_t value) {
    return static_cast<uint8_t>((value << 4) | (value >> 4));
  }

  // The two nibbles of `value` alternate, high first, from the run's start
  // whatever the parity of the column. Between a first pixel in a low nibble
  // and a last one in a high nibble, every row byte takes both nibbles of the
  // run at once: `value` itself, or swapped when the run began at an odd column.
  int32_t encodedRun(int32_t x, int32_t count, uint8_t value) const {
    const int32_t n = fitting(x, count);
    int32_t i = 0;
    if ((x & 1) && n > 0) store(x + i++, nibbleOf(value, 0));
    const int32_t wholeBytes = (n - i) / 2;
    const uint8_t pair = (i & 1) ? swapNibbles(value) : value;
    if (wholeBytes > 0) std::memset(bytes + (x + i) / 2, pair, static_cast<size_t>(wholeBytes));
    i += 2 * wholeBytes;
    if (i < n) store(x + i, nibbleOf(value, i));
    return x + n;
  }

  // A byte is taken for every second pixel stored; the bytes of pixels past the
  // row's end stay in the stream as codes. From an even column the bytes taken
  // are row bytes as they stand.
  int32_t absoluteRun(ReadBuffer& reader, KernelFile file, int32_t x, int32_t count) const {
    const int32_t n = fitting(x, count);
    const int32_t taken = (n + 1) / 2;
    const uint8_t* span = takeSpan(reader, taken);
    if (!span) return absoluteRunByBytes(reader, file, x, n);
    if ((x & 1) == 0) {
      if (n > 1) std::memcpy(bytes + x / 2, span, static_cast<size_t>(n / 2));
      if (n & 1) store(x + n - 1, nibbleOf(span[taken - 1], 0));
    } else {
      for (int32_t i = 0; i < n; ++i) store(x + i, nibbleOf(span[i / 2], i));
    }
    return x + n;
  }

  // The same run taking its bytes one at a time, across a refill.
  int32_t absoluteRunByBytes(ReadBuffer& reader, KernelFile file, int32_t x, int32_t n) const {
    uint8_t pair = 0;
    for (int32_t i = 0; i < n; ++i, ++x) {
      if ((i & 1) == 0) pair = nextByte(reader, file);
      store(x, nibbleOf(pair, i));
    }
    return x;
  }
};

template <class Row>
int32_t decodeRow(ReadBuffer& reader, KernelFile file, const Row& row, RleState& state) {
  // An empty row may come without a buffer at all.
  if (row.rowBytes > 0) std::memset(row.bytes, 0, static_cast<size_t>(row.rowBytes));
  if (state.endOfBitmap) return row.rowBytes;
  if (state.rowsToSkip != 0) {
    --state.rowsToSkip;
    return row.rowBytes;
  }
  int32_t x = state.columnOffset;
  state.columnOffset = 0;
  for (;;) {
    const uint8_t c = nextByte(reader, file);
    const uint8_t d = nextByte(reader, file);
    if (c != 0) {
      x = row.encodedRun(x, c, d);
      continue;
    }
    switch (d) {
      case CODE_END_OF_LINE: return row.rowBytes;
      case CODE_END_OF_BITMAP: state.endOfBitmap = 1; return row.rowBytes;
      case CODE_DELTA: {
        const uint8_t dx = nextByte(reader, file);
        const uint8_t dy = nextByte(reader, file);
        x = advanceColumn(x, dx, row.limit());
        if (dy == 0) break;
        state.columnOffset = x;
        state.rowsToSkip = dy - 1;
        return row.rowBytes;
      }
      default:
        x = row.absoluteRun(reader, file, x, d);
        skipRunPad(reader, file);
        break;
    }
  }
}

}  // namespace

int32_t decodeRowRle8(ReadBuffer& reader, KernelFile file, uint8_t* row, int32_t rowBytes,
                      RleState& state) {
  return decodeRow(reader, file, Rle8Row{row, rowBytes}, state);
}

int32_t decodeRowRle4(ReadBuffer& reader, KernelFile file, uint8_t* row, int32_t rowBytes,
                      RleState& state) {
  return decodeRow(reader, file, Rle4Row{row, rowBytes}, state);
}

}  // namespace flt
