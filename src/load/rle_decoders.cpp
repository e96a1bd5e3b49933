#include "load/rle_decoders.hpp"

#include <algorithm>
#include <bit>
#include <climits>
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

// An empty row may come without a buffer at all.
void clearRow(uint8_t* bytes, int32_t count) {
  if (count > 0) std::memset(bytes, 0, static_cast<size_t>(count));
}

// RLE8 rows: one byte per pixel, the column counts bytes.
struct Rle8Row {
  uint8_t* bytes;
  int32_t rowBytes;

  int32_t limit() const { return rowBytes; }

  int32_t fitting(int32_t x, int32_t count) const {
    return x < rowBytes ? std::min(count, rowBytes - x) : 0;
  }

  // The row starts as zeros, so that columns no code reaches stay 0.
  void begin() const { clearRow(bytes, rowBytes); }
  void skip(int32_t, int32_t) const {}
  void finish(int32_t) const {}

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

  void begin() const { clearRow(bytes, rowBytes); }
  void skip(int32_t, int32_t) const {}
  void finish(int32_t) const {}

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

// --- rows with room to spare ------------------------------------------------------
//
// Where the row buffer has room after what it delivers, short runs are stored
// STORE_BYTES at a time, a store of fixed size instead of a fill of any length;
// such a store may run up to STORE_BYTES - 1 bytes past its run. So the bytes
// from the current column on are scratch until a code writes them: a row is not
// cleared first, but the columns that a resumed row or a delta skips, and those
// after the last code, are cleared as they are passed. The room after the row
// is zeros again when a row is done, as if it had never been used.
constexpr int32_t STORE_BYTES = 16;

// `count` (1 or more) bytes of `pattern` repeated from `to`, in whole stores.
void storeRun(uint8_t* to, int32_t count, const uint8_t (&pattern)[STORE_BYTES]) {
  for (int32_t i = 0; i < count; i += STORE_BYTES) std::memcpy(to + i, pattern, STORE_BYTES);
}

// STORE_BYTES bytes alternating `first` and `second`, made as two words.
void alternatingPattern(uint8_t first, uint8_t second, uint8_t (&pattern)[STORE_BYTES]) {
  const uint64_t pair = std::endian::native == std::endian::little
                            ? first | (uint64_t{second} << 8)
                            : (uint64_t{first} << 8) | second;
  const uint64_t word = pair * 0x0001000100010001ull;
  std::memcpy(pattern, &word, sizeof word);
  std::memcpy(pattern + sizeof word, &word, sizeof word);
}

// RLE8 rows with STORE_BYTES to spare after the row.
struct Rle8SpareRow {
  uint8_t* bytes;
  int32_t rowBytes;

  int32_t limit() const { return rowBytes; }
  int32_t fitting(int32_t x, int32_t count) const {
    return Rle8Row{bytes, rowBytes}.fitting(x, count);
  }

  void begin() const {}
  void skip(int32_t from, int32_t to) const { clearRow(bytes + from, to - from); }
  // The spare bytes are left as zeros again.
  void finish(int32_t x) const { clearRow(bytes + x, rowBytes + STORE_BYTES - x); }

  int32_t encodedRun(int32_t x, int32_t count, uint8_t value) const {
    const int32_t n = fitting(x, count);
    if (n <= 0) return x;
    uint8_t pattern[STORE_BYTES];
    std::memset(pattern, value, sizeof pattern);
    storeRun(bytes + x, n, pattern);
    return x + n;
  }

  int32_t absoluteRun(ReadBuffer& reader, KernelFile file, int32_t x, int32_t count) const {
    return Rle8Row{bytes, rowBytes}.absoluteRun(reader, file, x, count);
  }
};

// Pixels of 4 bits, one to a byte, packed two to a byte, high nibble first:
// `bytes` bytes from 2 * `bytes` pixels. On a little-endian host eight pixels
// at a time: in one 64-bit word, each byte gets the pixel after it in its low
// nibble, then the even bytes are gathered.
void packPixels(const uint8_t* pixels, uint8_t* out, int32_t bytes) {
  int32_t j = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; j + 4 <= bytes; j += 4) {
      uint64_t v;
      std::memcpy(&v, pixels + 2 * j, sizeof v);
      uint64_t t = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFull;
      t = (t | (t >> 8)) & 0x0000FFFF0000FFFFull;
      const auto packed = static_cast<uint32_t>(t | (t >> 16));
      std::memcpy(out + j, &packed, sizeof packed);
    }
  }
  for (; j < bytes; ++j) out[j] = static_cast<uint8_t>((pixels[2 * j] << 4) | pixels[2 * j + 1]);
}

// RLE4 rows decoded one byte per pixel into the room after the row, then
// packed two pixels to a byte in one pass: no nibble is read, merged and
// written back on its own.
struct Rle4SpareRow {
  uint8_t* bytes;
  int32_t rowBytes;
  uint8_t* pixels;  // limit() pixels and STORE_BYTES to spare, after the row

  int32_t limit() const { return 2 * rowBytes; }
  int32_t fitting(int32_t x, int32_t count) const {
    return x < limit() ? std::min(count, limit() - x) : 0;
  }

  void begin() const {}
  void skip(int32_t from, int32_t to) const { clearRow(pixels + from, to - from); }
  // Packs the row and leaves the room after it as zeros again.
  void finish(int32_t x) const {
    clearRow(pixels + x, limit() - x);
    packPixels(pixels, bytes, rowBytes);
    clearRow(pixels, limit() + STORE_BYTES);
  }

  // The two nibbles of `value` alternate, high first, from the run's start.
  int32_t encodedRun(int32_t x, int32_t count, uint8_t value) const {
    const int32_t n = fitting(x, count);
    if (n <= 0) return x;
    // Long runs of one colour, as flat pictures have them: one fill.
    if (n > STORE_BYTES && (value >> 4) == (value & 0x0F)) {
      std::memset(pixels + x, value & 0x0F, static_cast<size_t>(n));
      return x + n;
    }
    uint8_t pattern[STORE_BYTES];
    alternatingPattern(static_cast<uint8_t>(value >> 4), value & 0x0F, pattern);
    storeRun(pixels + x, n, pattern);
    return x + n;
  }

  // A byte is taken for every second pixel stored, as the packed row takes them.
  int32_t absoluteRun(ReadBuffer& reader, KernelFile file, int32_t x, int32_t count) const {
    const int32_t n = fitting(x, count);
    const int32_t taken = (n + 1) / 2;
    uint8_t* out = pixels + x;
    if (const uint8_t* span = takeSpan(reader, taken)) {
      for (int32_t k = 0; k < n / 2; ++k) {
        out[2 * k] = static_cast<uint8_t>(span[k] >> 4);
        out[2 * k + 1] = span[k] & 0x0F;
      }
      if (n & 1) out[n - 1] = static_cast<uint8_t>(span[taken - 1] >> 4);
      return x + n;
    }
    uint8_t pair = 0;
    for (int32_t i = 0; i < n; ++i) {
      if ((i & 1) == 0) pair = nextByte(reader, file);
      out[i] = (i & 1) ? (pair & 0x0F) : static_cast<uint8_t>(pair >> 4);
    }
    return x + n;
  }
};

template <class Row>
int32_t decodeRow(ReadBuffer& reader, KernelFile file, const Row& row, RleState& state) {
  row.begin();
  if (state.endOfBitmap || state.rowsToSkip != 0) {
    if (state.rowsToSkip != 0) --state.rowsToSkip;
    row.finish(0);
    return row.rowBytes;
  }
  int32_t x = state.columnOffset;
  state.columnOffset = 0;
  state.codesInLastRow = 0;
  row.skip(0, x);
  for (;;) {
    if (state.codesInLastRow < INT32_MAX) ++state.codesInLastRow;
    const uint8_t c = nextByte(reader, file);
    const uint8_t d = nextByte(reader, file);
    if (c != 0) {
      x = row.encodedRun(x, c, d);
      continue;
    }
    switch (d) {
      case CODE_END_OF_LINE: row.finish(x); return row.rowBytes;
      case CODE_END_OF_BITMAP:
        state.endOfBitmap = 1;
        row.finish(x);
        return row.rowBytes;
      case CODE_DELTA: {
        const uint8_t dx = nextByte(reader, file);
        const uint8_t dy = nextByte(reader, file);
        const int32_t from = x;
        x = advanceColumn(x, dx, row.limit());
        if (dy == 0) {
          row.skip(from, x);
          break;
        }
        row.finish(from);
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
                      RleState& state, int32_t rowCapacity) {
  if (int64_t{rowCapacity} >= int64_t{rowBytes} + STORE_BYTES)
    return decodeRow(reader, file, Rle8SpareRow{row, rowBytes}, state);
  return decodeRow(reader, file, Rle8Row{row, rowBytes}, state);
}

int32_t decodeRowRle4(ReadBuffer& reader, KernelFile file, uint8_t* row, int32_t rowBytes,
                      RleState& state, int32_t rowCapacity) {
  // Runs of 8 pixels or more on average, as flat pictures have them, are
  // filled fastest in the packed row itself.
  const bool shortCodes = int64_t{state.codesInLastRow} * 8 > int64_t{rowBytes} * 2;
  if (shortCodes && int64_t{rowCapacity} >= 3 * int64_t{rowBytes} + STORE_BYTES)
    return decodeRow(reader, file, Rle4SpareRow{row, rowBytes, row + rowBytes}, state);
  return decodeRow(reader, file, Rle4Row{row, rowBytes}, state);
}

}  // namespace flt
