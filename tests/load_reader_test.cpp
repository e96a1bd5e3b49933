// The buffered reader and the two RLE decoders on the byte-level cases that
// decide a decoded image: refill sizes, the pad byte after absolute runs,
// deltas, runs cut at the row's end, and the state carried from row to row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgkernel/ops/control.hpp"
#include "load/reader.hpp"
#include "load/rle_decoders.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using imgk::KernelOp;

// A file holding `content`, opened through the kernel, and a reader over a
// block of `capacity` bytes.
class Stream {
 public:
  Stream(const Bytes& content, int32_t capacity)
      : temp_(content), block_(static_cast<size_t>(capacity) + 1, 0xCC) {
    handle = kernelOpen(temp_.c_str(), OPEN_READ, MODE_READABLE);
    EXPECT_GE(handle, 0);
    reader = flt::makeReadBuffer(block_.data(), capacity);
    imgk::resetKernel();  // the log starts with the reader's own calls
  }
  ~Stream() {
    kernelClose(handle);
    // The byte after the block is never written.
    EXPECT_EQ(block_.back(), 0xCC);
  }

  // (asked, delivered) of every kernelRead so far.
  std::vector<std::pair<int64_t, int64_t>> reads() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& c : imgk::callLog())
      if (c.op == KernelOp::Read) out.emplace_back(c.a, c.result);
    return out;
  }

  KernelFile handle = -1;
  flt::ReadBuffer reader;

 private:
  fixtures::KernelScope scope_;
  fixtures::TempFile temp_;
  Bytes block_;
};

Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

using Reads = std::vector<std::pair<int64_t, int64_t>>;

TEST(ReadBuffer, RefillsAskForWhatTheLastFillDelivered) {
  const Bytes content = counting(300);
  Stream s(content, 1024);
  for (size_t i = 0; i < content.size(); ++i)
    ASSERT_EQ(flt::nextByte(s.reader, s.handle), content[i]) << i;
  EXPECT_EQ(s.reads(), (Reads{{1024, 300}}));
  // The next take asks for 300; nothing comes, and from then on nothing is
  // asked any more and every byte is 0.
  EXPECT_EQ(flt::nextByte(s.reader, s.handle), 0);
  EXPECT_EQ(flt::nextByte(s.reader, s.handle), 0);
  uint8_t sink[4];
  EXPECT_EQ(flt::readBuffered(s.reader, s.handle, sink, 4), 0u);
  EXPECT_EQ(s.reads(), (Reads{{1024, 300}, {300, 0}}));
}

TEST(ReadBuffer, BlockReadsSpanFillsAndStopAtTheEnd) {
  const Bytes content = counting(21);
  Stream s(content, 8);
  Bytes got;
  // One byte first, so that the blocks do not line up with the fills.
  got.push_back(flt::nextByte(s.reader, s.handle));
  for (uint32_t want : {6u, 9u, 10u}) {
    Bytes part(want, 0xAA);
    const uint32_t n = flt::readBuffered(s.reader, s.handle, part.data(), want);
    EXPECT_EQ(n, std::min<uint32_t>(want, static_cast<uint32_t>(21 - got.size())));
    // Nothing is written past what was delivered.
    for (uint32_t i = n; i < want; ++i) EXPECT_EQ(part[i], 0xAA);
    got.insert(got.end(), part.begin(), part.begin() + n);
  }
  EXPECT_EQ(got, content);
  EXPECT_EQ(s.reads(), (Reads{{8, 8}, {8, 8}, {8, 5}, {5, 0}}));
}

TEST(ReadBuffer, AFailedReadExhaustsTheReader) {
  Stream s(counting(100), 16);
  imgk::injectFault(KernelOp::Read, 2, {imgk::Fault::Fail, -1});
  for (int i = 0; i < 16; ++i) flt::nextByte(s.reader, s.handle);
  EXPECT_EQ(flt::nextByte(s.reader, s.handle), 0);
  uint8_t sink[8];
  EXPECT_EQ(flt::readBuffered(s.reader, s.handle, sink, 8), 0u);
  EXPECT_EQ(flt::nextByte(s.reader, s.handle), 0);
  EXPECT_EQ(imgk::callCount(KernelOp::Read), 2);
}

TEST(ReadBuffer, PadSkipsOneByteAfterAnOddCountOfTheFill) {
  struct Case {
    int32_t capacity;
    int taken;
    uint8_t next;
  } cases[] = {
      {4, 3, 4},  // the byte at 3 is the pad
      {4, 2, 2},  // even position: nothing skipped
      // The parity counts from the start of the data, not of the fill: a pad
      // byte that begins the next fill is dropped from it, and an odd fill
      // before leaves an even position odd.
      {3, 3, 4},
      {3, 4, 4},
      {3, 5, 6},
      {1, 3, 4},
      {1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity * 10 + c.taken);
    Bytes content(10);
    for (int i = 0; i < 10; ++i) content[i] = static_cast<uint8_t>(i);
    Stream s(content, c.capacity);
    for (int i = 0; i < c.taken; ++i) flt::nextByte(s.reader, s.handle);
    flt::skipRunPad(s.reader, s.handle);
    EXPECT_EQ(flt::nextByte(s.reader, s.handle), c.next);
  }
}

enum class Codec { Rle8, Rle4 };

struct RleCase {
  std::string name;
  Codec codec;
  int32_t rowBytes;
  Bytes stream;
  std::vector<Bytes> rows;  // expected, in stored order
};

// A kernelRead that moves fewer bytes than asked although the file holds more.
struct ShortRead {
  int n = 0;  // the read (from 1) that comes back short; 0 for none
  int32_t bytes = 0;
};

// Room after the row that lets a decoder work with scratch, as the load's row
// buffer has it (3 rows and 16 bytes covers RLE4's need, and RLE8's).
int32_t spareCapacity(int32_t rowBytes) { return 3 * rowBytes + 16; }

// Decodes as many rows as expected, each into a buffer with guard bytes after
// the row, or after the room to spare (which must come back as zeros).
void expectDecodesInto(const RleCase& c, int32_t capacity, ShortRead shortRead, bool spare) {
  SCOPED_TRACE(c.name + " (capacity " + std::to_string(capacity) + ", read " +
               std::to_string(shortRead.n) + " short to " + std::to_string(shortRead.bytes) +
               (spare ? ", room to spare)" : ")"));
  Stream s(c.stream, capacity);
  if (shortRead.n > 0)
    imgk::injectFault(KernelOp::Read, shortRead.n, {imgk::Fault::Short, shortRead.bytes});
  flt::RleState state;
  const int32_t rowCapacity = spare ? spareCapacity(c.rowBytes) : c.rowBytes;
  for (size_t r = 0; r < c.rows.size(); ++r) {
    Bytes row(static_cast<size_t>(rowCapacity) + 4, 0);
    std::fill(row.begin() + rowCapacity, row.end(), 0xCC);
    const int32_t n =
        c.codec == Codec::Rle8
            ? flt::decodeRowRle8(s.reader, s.handle, row.data(), c.rowBytes, state, rowCapacity)
            : flt::decodeRowRle4(s.reader, s.handle, row.data(), c.rowBytes, state, rowCapacity);
    EXPECT_EQ(n, c.rowBytes);
    EXPECT_EQ(Bytes(row.begin() + rowCapacity, row.end()), Bytes(4, 0xCC)) << "wrote past row";
    EXPECT_EQ(Bytes(row.begin() + c.rowBytes, row.begin() + rowCapacity),
              Bytes(static_cast<size_t>(rowCapacity - c.rowBytes), 0))
        << "the room after the row is not zeros again";
    row.resize(static_cast<size_t>(c.rowBytes));
    EXPECT_EQ(row, c.rows[r]) << "row " << r;
  }
}

void expectDecodes(const RleCase& c, int32_t capacity, ShortRead shortRead = {}) {
  for (bool spare : {false, true}) expectDecodesInto(c, capacity, shortRead, spare);
}

const std::vector<RleCase>& rleCases() {
  static const std::vector<RleCase> cases = {
      {"encoded run then end of line", Codec::Rle8, 8, {3, 7, 0, 0}, {{7, 7, 7, 0, 0, 0, 0, 0}}},
      {"encoded run cut at the row's end consumes its pair",
       Codec::Rle8,
       8,
       {5, 1, 10, 9, 0, 0, 2, 4, 0, 0},
       {{1, 1, 1, 1, 1, 9, 9, 9}, {4, 4, 0, 0, 0, 0, 0, 0}}},
      // 0xEE would be a long run if the pad byte were taken as a code.
      {"odd absolute run drops its pad byte",
       Codec::Rle8,
       8,
       {0, 3, 1, 2, 3, 0xEE, 1, 5, 0, 0},
       {{1, 2, 3, 5, 0, 0, 0, 0}}},
      {"even absolute run has no pad",
       Codec::Rle8,
       8,
       {0, 4, 1, 2, 3, 4, 1, 5, 0, 0},
       {{1, 2, 3, 4, 5, 0, 0, 0}}},
      // Three of six literal bytes fit; the position is then odd, so the pad
      // rule drops the next byte and the two after it are read as the code
      // (0, 1): end of bitmap, though more codes follow.
      {"absolute run cut at the row's end leaves its bytes as codes",
       Codec::Rle8,
       8,
       {5, 9, 0, 6, 1, 2, 3, 0, 0, 1, 2, 7, 0, 0},
       {{9, 9, 9, 9, 9, 1, 2, 3}, Bytes(8, 0)}},
      {"delta within the row",
       Codec::Rle8,
       8,
       {1, 1, 0, 2, 3, 0, 1, 2, 0, 0},
       {{1, 0, 0, 0, 2, 0, 0, 0}}},
      {"delta to the next row resumes at its column",
       Codec::Rle8,
       8,
       {2, 1, 0, 2, 3, 1, 1, 5, 0, 0},
       {{1, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 5, 0, 0}}},
      {"delta over rows skips them zero-filled",
       Codec::Rle8,
       4,
       {2, 1, 0, 2, 0, 3, 1, 5, 0, 0},
       {{1, 1, 0, 0}, Bytes(4, 0), Bytes(4, 0), {0, 0, 5, 0}}},
      {"delta past the row's end writes nothing more in the next row",
       Codec::Rle8,
       4,
       {0, 2, 200, 1, 3, 9, 0, 0, 1, 6, 0, 0},
       {Bytes(4, 0), Bytes(4, 0), {6, 0, 0, 0}}},
      {"end of bitmap zero-fills every later row",
       Codec::Rle8,
       4,
       {1, 1, 0, 1, 2, 2, 0, 0},
       {{1, 0, 0, 0}, Bytes(4, 0), Bytes(4, 0)}},
      {"a full row keeps decoding until a code ends it",
       Codec::Rle8,
       4,
       {4, 1, 2, 2, 0, 3, 7, 7, 7, 0, 0, 0, 1, 3, 0, 0},
       {{1, 1, 1, 1}, {3, 0, 0, 0}}},
      {"a stream that ends mid-row keeps what was decoded",
       Codec::Rle8,
       4,
       {3, 4},
       {{4, 4, 4, 0}, Bytes(4, 0)}},
      {"RLE4 encoded run alternates nibbles",
       Codec::Rle4,
       4,
       {5, 0x1F, 0, 0},
       {{0x1F, 0x1F, 0x10, 0}}},
      {"RLE4 run from an odd column keeps the other nibble",
       Codec::Rle4,
       4,
       {1, 0xC0, 3, 0xAB, 0, 0},
       {{0xCA, 0xBA, 0, 0}}},
      {"RLE4 run from column 1 after a delta",
       Codec::Rle4,
       4,
       {0, 2, 1, 0, 3, 0xAB, 0, 0},
       {{0x0A, 0xBA, 0, 0}}},
      {"RLE4 absolute run of 5 drops its pad byte",
       Codec::Rle4,
       4,
       {0, 5, 0x12, 0x34, 0x56, 0xEE, 1, 0x70, 0, 0},
       {{0x12, 0x34, 0x57, 0}}},
      {"RLE4 absolute run of 3 has no pad",
       Codec::Rle4,
       4,
       {0, 3, 0x12, 0x34, 1, 0x70, 0, 0},
       {{0x12, 0x37, 0, 0}}},
      {"RLE4 encoded run cut at the row's end",
       Codec::Rle4,
       2,
       {9, 0x12, 0, 0, 1, 0x30, 0, 0},
       {{0x12, 0x12}, {0x30, 0}}},
      // Two of four pixels fit, taking one byte; the pad rule then drops the
      // second, and (0, 1) ends the bitmap.
      {"RLE4 absolute run cut at the row's end",
       Codec::Rle4,
       2,
       {3, 0x11, 0, 4, 0xAB, 0xCD, 0, 1, 1, 0x50, 0, 0},
       {{0x11, 0x1A}, Bytes(2, 0)}},
      {"RLE4 delta to a later row resumes at its pixel",
       Codec::Rle4,
       4,
       {0, 2, 3, 2, 1, 0x90, 0, 0},
       {Bytes(4, 0), Bytes(4, 0), {0, 0x09, 0, 0}}},
  };
  return cases;
}

TEST(RleDecoders, DecodeRowsAsTheCodesSay) {
  // Small capacities refill between most pairs (1 on every byte, odd ones let
  // fills end inside a run and at its pad byte); 65536 takes the stream in one
  // fill: the rows must not depend on where the fills fall.
  for (const RleCase& c : rleCases()) {
    for (int32_t capacity = 1; capacity <= 9; ++capacity) expectDecodes(c, capacity);
    expectDecodes(c, 65536);
  }
}

// A read that comes back short in mid-stream (a pipe, a network file) moves
// every later fill by the bytes it lacked; the rows stay the same.
TEST(RleDecoders, ShortReadsInMidStreamDecodeTheSameRows) {
  for (const RleCase& c : rleCases())
    for (int n = 1; n <= 3; ++n)
      for (int32_t bytes : {1, 2, 3, 5}) expectDecodes(c, 64, {n, bytes});
}

TEST(RleDecoders, EndedAndSkippedRowsReadNothing) {
  struct Case {
    const char* name;
    Bytes stream;
    int zeroRows;
  } cases[] = {{"after end of bitmap", {1, 1, 0, 1, 9, 9}, 3},
               {"while skipping", {0, 2, 0, 4, 9, 9}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(c.stream, 2);
    flt::RleState state;
    uint8_t row[4];
    flt::decodeRowRle8(s.reader, s.handle, row, 4, state, 4);
    const int reads = imgk::callCount(KernelOp::Read);
    for (int i = 0; i < c.zeroRows; ++i) {
      flt::decodeRowRle8(s.reader, s.handle, row, 4, state, 4);
      EXPECT_EQ(Bytes(row, row + 4), Bytes(4, 0));
    }
    EXPECT_EQ(imgk::callCount(KernelOp::Read), reads);
  }
}

// Images of width 0 have rows of no bytes, and may come without a row buffer;
// the codes are still consumed row by row.
TEST(RleDecoders, EmptyRowsNeedNoBuffer) {
  Stream s({3, 1, 0, 0, 2, 5, 0, 0}, 64);
  flt::RleState state;
  EXPECT_EQ(flt::decodeRowRle8(s.reader, s.handle, nullptr, 0, state, 0), 0);
  EXPECT_EQ(flt::decodeRowRle4(s.reader, s.handle, nullptr, 0, state, 0), 0);
  EXPECT_EQ(s.reader.position, 8);
}

TEST(RleDecoders, StateRecordsWhatOutlivesTheRow) {
  Stream s({3, 1, 0, 2, 4, 3}, 64);
  flt::RleState state;
  uint8_t row[8];
  flt::decodeRowRle4(s.reader, s.handle, row, 8, state, 8);
  EXPECT_EQ(state.columnOffset, 7);
  EXPECT_EQ(state.rowsToSkip, 2);
  EXPECT_EQ(state.endOfBitmap, 0);
  flt::decodeRowRle4(s.reader, s.handle, row, 8, state, 8);
  flt::decodeRowRle4(s.reader, s.handle, row, 8, state, 8);
  EXPECT_EQ(state.rowsToSkip, 0);
  EXPECT_EQ(state.columnOffset, 7);
  // Resuming reads the offset and clears it; the exhausted stream then ends
  // the row at once.
  flt::decodeRowRle4(s.reader, s.handle, row, 8, state, 8);
  EXPECT_EQ(state.columnOffset, 0);
}

}  // namespace
