// The run-length encoders over arbitrary rows, each stream decoded back by the
// load's decoders: every row must come back as it went in, the stream must
// end where the end-of-bitmap code stands, and no code may be longer than the
// row it encodes could need. The last input bytes choose the run (see RleRun);
// the bytes before them are the rows, one after the other.
#include <algorithm>
#include <cstring>
#include <vector>

#include "format/rules.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/runs.hpp"
#include "load/reader.hpp"
#include "load/rle_decoders.hpp"
#include "save/rle_encoders.hpp"

namespace {

using fuzz::require;

constexpr size_t MAX_ROWS = 64;
const uint8_t END_OF_BITMAP[] = {0, 1};

struct Rows {
  int32_t width;   // pixels per row
  int32_t length;  // bytes the encoder takes per row
  size_t count;
  const uint8_t* data;
  const uint8_t* row(size_t i) const { return data + i * static_cast<size_t>(length); }
};

void encode(const char* path, const Rows& rows, bool rle8) {
  const KernelFile file = kernelOpen(path, OPEN_READ_WRITE, MODE_READABLE);
  require(file != -1, "the stream file cannot be opened");
  int32_t before = 0;
  for (size_t i = 0; i < rows.count; ++i) {
    const int32_t result = rle8 ? flt::encodeRowRle8(file, rows.row(i), rows.length)
                                : flt::encodeRowRle4(file, rows.row(i), rows.width);
    require(result == SUCCESS, "an encoder failed on a file that takes every write");
    const int32_t after = kernelSeek(file, 0, SEEK_FROM_CURRENT);
    // Literal codes cost at most one byte per byte, runs two bytes per run.
    require(after - before <= 2 * rows.length + 2, "a row took more codes than it can need");
    before = after;
  }
  require(kernelWrite(file, END_OF_BITMAP, 2) == 2, "the end-of-bitmap code was not written");
  kernelClose(file);
}

void decodeAndCompare(const char* path, const Rows& rows, bool rle8, int32_t rowBytes,
                      int32_t readBufferSize) {
  const KernelFile file = kernelOpen(path, OPEN_READ, MODE_READABLE);
  require(file != -1, "the stream file cannot be opened");
  std::vector<uint8_t> block(static_cast<size_t>(readBufferSize));
  flt::ReadBuffer reader = flt::makeReadBuffer(block.data(), readBufferSize);
  flt::RleState state;
  // Exactly one row long, so that a decoder writing past it shows, or with the
  // room after it that the load's row buffer has (odd read buffers), which the
  // decoders use as scratch and must leave as zeros; a row of no bytes still
  // gets a block, as kernelAlloc gives one.
  const int32_t rowCapacity = readBufferSize % 2 == 1 ? 3 * rowBytes + 16 : rowBytes;
  std::vector<uint8_t> emptyRow(1);
  std::vector<uint8_t> decoded(static_cast<size_t>(rowCapacity));
  uint8_t* const rowStart = rowCapacity ? decoded.data() : emptyRow.data();
  const auto decodeRow = [&] {
    const int32_t n =
        rle8 ? flt::decodeRowRle8(reader, file, rowStart, rowBytes, state, rowCapacity)
             : flt::decodeRowRle4(reader, file, rowStart, rowBytes, state, rowCapacity);
    require(n == rowBytes, "a decoder did not return the row length");
  };
  // An odd-width 4-bit row's filler nibble is no pixel: it comes back as 0.
  const bool fillerNibble = !rle8 && rows.width % 2 == 1;
  for (size_t i = 0; i < rows.count; ++i) {
    decodeRow();
    std::vector<uint8_t> expected(rows.row(i), rows.row(i) + rows.length);
    if (fillerNibble && !expected.empty()) expected.back() &= 0xF0;
    require(std::equal(expected.begin(), expected.end(), decoded.begin()),
            "a row did not come back as it was encoded");
    require(std::all_of(decoded.begin() + rows.length, decoded.end(), [](uint8_t b) { return !b; }),
            "the filler after a decoded row is not zero");
  }
  decodeRow();
  require(state.endOfBitmap == 1 &&
              std::all_of(decoded.begin(), decoded.end(), [](uint8_t b) { return !b; }),
          "the end-of-bitmap code did not end the image");
  uint8_t spare = 0;
  require(flt::readBuffered(reader, file, &spare, 1) == 0,
          "the decoders stopped before the end of the stream");
  kernelClose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TailReader tail(data, size);
  const fuzz::RleRun run = fuzz::RleRun::read(tail);
  const int32_t width = run.pixelWidth();
  const int32_t depth = run.rle8() ? 8 : 4;
  // As the save driver hands rows over: a byte per pixel, or two pixels a byte.
  Rows rows{width, run.rle8() ? width : (width + 1) / 2, 0, tail.data()};
  rows.count = std::min(
      rows.length ? tail.size() / static_cast<size_t>(rows.length) : tail.size() % 4, MAX_ROWS);

  fuzz::KernelRun kernel;
  const char* path = fuzz::writeInputFile(nullptr, 0);
  encode(path, rows, run.rle8());
  decodeAndCompare(path, rows, run.rle8(), flt::rowBytesFor(depth, width), run.readBufferSize());
  kernel.check("the RLE round trip");
  return 0;
}
