// The RLE decoders and encoders against plain reference versions written here
// from the code-stream rules, on random streams and rows from fixed seeds. The
// product code takes shortcuts (block fills and copies); these references take
// none, so any shortcut that changes a byte, a read or a write shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "format/rules.hpp"
#include "load/reader.hpp"
#include "load/rle_decoders.hpp"
#include "save/rle_encoders.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;

// Closes a kernel file however the test leaves its scope.
struct OpenFile {
  KernelFile fd;
  OpenFile(const char* path, int32_t flags, int32_t mode) : fd(kernelOpen(path, flags, mode)) {}
  ~OpenFile() {
    if (fd >= 0) kernelClose(fd);
  }
};

// --- reference reader and decoders ---------------------------------------------

// The buffered reader over a file held in memory, one byte at a time: each
// refill asks for as many bytes as the last one delivered and gets what the
// file still holds.
struct RefReader {
  const Bytes& file;
  size_t fileOffset = 0;
  Bytes buffer;
  int32_t position;
  int32_t fillCount;

  RefReader(const Bytes& f, int32_t capacity)
      : file(f),
        buffer(static_cast<size_t>(capacity)),
        position(capacity + 1),
        fillCount(capacity) {}

  void refill() {
    int32_t got = 0;
    while (got < fillCount && fileOffset < file.size()) buffer[got++] = file[fileOffset++];
    fillCount = got;
  }

  uint8_t next() {
    if (position < fillCount) return buffer[position++];
    if (fillCount > 0) refill();
    if (fillCount <= 0) return 0;
    position = 1;
    return buffer[0];
  }

  // The pad byte follows an odd count of bytes from the start of the stream,
  // wherever the fills fall; it may be the first byte of the next fill.
  void pad() {
    if (position > fillCount) return;  // nothing taken yet, or exhausted
    const size_t offset =
        fileOffset - static_cast<size_t>(fillCount) + static_cast<size_t>(position);
    if (offset % 2 == 1) next();
  }
};

// One pixel store per step, bounds checked on every pixel.
struct RefRow {
  Bytes& bytes;
  bool fourBit;

  int64_t limit() const { return fourBit ? int64_t{2} * bytes.size() : bytes.size(); }

  bool put(int64_t x, uint8_t value) {
    if (x >= limit()) return false;
    if (!fourBit) {
      bytes[x] = value;
    } else if (x % 2 == 0) {
      bytes[x / 2] = static_cast<uint8_t>((bytes[x / 2] & 0x0F) | (value << 4));
    } else {
      bytes[x / 2] = static_cast<uint8_t>((bytes[x / 2] & 0xF0) | (value & 0x0F));
    }
    return true;
  }
};

void refDecodeRow(RefReader& in, Bytes& row, bool fourBit, flt::RleState& s) {
  std::fill(row.begin(), row.end(), 0);
  if (s.endOfBitmap) return;
  if (s.rowsToSkip) {
    --s.rowsToSkip;
    return;
  }
  RefRow out{row, fourBit};
  int64_t x = s.columnOffset;
  s.columnOffset = 0;
  for (;;) {
    const uint8_t c = in.next();
    const uint8_t d = in.next();
    if (c != 0) {
      for (int i = 0; i < c; ++i, ++x) {
        const uint8_t v = !fourBit ? d : (i % 2 ? (d & 0x0F) : (d >> 4));
        if (!out.put(x, v)) break;
      }
      continue;
    }
    if (d == 0) return;
    if (d == 1) {
      s.endOfBitmap = 1;
      return;
    }
    if (d == 2) {
      const uint8_t dx = in.next();
      const uint8_t dy = in.next();
      x = std::min<int64_t>(x + dx, out.limit());
      if (dy == 0) continue;
      s.columnOffset = static_cast<int32_t>(x);
      s.rowsToSkip = dy - 1;
      return;
    }
    uint8_t pair = 0;
    for (int i = 0; i < d && x < out.limit(); ++i, ++x) {
      if (!fourBit) {
        out.put(x, in.next());
        continue;
      }
      if (i % 2 == 0) pair = in.next();
      out.put(x, i % 2 ? (pair & 0x0F) : (pair >> 4));
    }
    in.pad();
  }
}

// --- random streams ------------------------------------------------------------

// A stream of codes that mostly fit rows of `rowPixels`, with every kind of
// code, runs past the row's end, deltas, and now and then a stray byte.
Bytes randomStream(std::mt19937& rng, int32_t rowPixels, int32_t rows, bool fourBit) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Bytes s;
  const int pixelMax = std::max(3, std::min(255, rowPixels + 8));
  for (int r = 0; r < rows; ++r) {
    const int codes = pick(0, 12);
    for (int k = 0; k < codes; ++k) {
      const int kind = pick(0, 99);
      if (kind < 45) {  // encoded run, at times of a single small value
        s.push_back(static_cast<uint8_t>(pick(1, pixelMax)));
        s.push_back(static_cast<uint8_t>(pick(0, 1) ? pick(0, 255) : pick(0, 3)));
      } else if (kind < 85) {  // absolute run with its pad
        const int n = pick(3, pixelMax);
        s.push_back(0);
        s.push_back(static_cast<uint8_t>(n));
        const int dataBytes = fourBit ? (n + 1) / 2 : n;
        for (int i = 0; i < dataBytes; ++i) s.push_back(static_cast<uint8_t>(pick(0, 255)));
        if (dataBytes % 2) s.push_back(static_cast<uint8_t>(pick(0, 255)));
      } else if (kind < 92) {  // delta, mostly within the row
        s.push_back(0);
        s.push_back(2);
        s.push_back(static_cast<uint8_t>(pick(0, 1) ? pick(0, 8) : pick(0, 255)));
        s.push_back(static_cast<uint8_t>(pick(0, 3) ? 0 : pick(1, 3)));
      } else if (kind < 98) {  // a missing end of line: rows run together
        break;
      } else {  // a stray byte puts every later code out of step
        s.push_back(static_cast<uint8_t>(pick(0, 255)));
      }
    }
    s.push_back(0);
    s.push_back(0);
  }
  if (pick(0, 3)) {
    s.push_back(0);
    s.push_back(1);
  }
  // Now and then the file is cut short.
  if (pick(0, 4) == 0) s.resize(static_cast<size_t>(pick(0, static_cast<int>(s.size()))));
  return s;
}

struct DecoderCase {
  const char* name;
  bool fourBit;
  int32_t bitsPerPixel;
  decltype(&flt::decodeRowRle8) decode;
};

void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class RleDecoderDifferential : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(RleDecoderDifferential, RowsAndReaderStateMatchTheReference) {
  const DecoderCase& dc = GetParam();
  // Odd capacities let the pad step run past a fill; 1 refills on every byte.
  const int32_t capacities[] = {1, 2, 3, 7, 16, 64, 1024, 65536};
  std::mt19937 rng(dc.fourBit ? 4004 : 8008);
  fixtures::TempFile file;
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t width = std::uniform_int_distribution<int32_t>(0, 300)(rng);
    const int32_t height = std::uniform_int_distribution<int32_t>(1, 12)(rng);
    const int32_t capacity = capacities[trial % std::size(capacities)];
    const Bytes stream = randomStream(rng, width, height, dc.fourBit);
    const int32_t rowBytes = flt::rowBytesFor(dc.bitsPerPixel, width);
    // Every other round of capacities, the row has room to spare after it, as
    // the load's row buffer has: the decoders then work with scratch there.
    const bool spare = (trial / std::size(capacities)) % 2 == 1;
    const int32_t rowCapacity = spare ? 3 * rowBytes + 16 : rowBytes;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", width " << width << ", capacity "
                                      << capacity << (spare ? ", room to spare" : ""));

    fixtures::KernelScope scope;
    file.write(stream);
    const OpenFile open(file.c_str(), OPEN_READ, 0);
    const KernelFile fd = open.fd;
    ASSERT_GE(fd, 0);
    Bytes block(static_cast<size_t>(capacity));
    flt::ReadBuffer reader = flt::makeReadBuffer(block.data(), capacity);
    flt::RleState state;
    RefReader ref(stream, capacity);
    flt::RleState refState;
    // A guard byte after the row (and its room) catches a write past them;
    // the room must come back as zeros.
    Bytes row(static_cast<size_t>(rowCapacity) + 1, 0), expected(static_cast<size_t>(rowBytes));
    row.back() = 0xA5;
    for (int32_t r = 0; r < height + 2; ++r) {
      ASSERT_EQ(dc.decode(reader, fd, row.data(), rowBytes, state, rowCapacity), rowBytes);
      refDecodeRow(ref, expected, dc.fourBit, refState);
      ASSERT_EQ(Bytes(row.begin(), row.begin() + rowBytes), expected) << "row " << r;
      ASSERT_EQ(Bytes(row.begin() + rowBytes, row.end() - 1),
                Bytes(static_cast<size_t>(rowCapacity - rowBytes), 0))
          << "row " << r;
      ASSERT_EQ(row.back(), 0xA5) << "row " << r;
      ASSERT_EQ(reader.position, ref.position) << "row " << r;
      ASSERT_EQ(std::max(reader.fillCount, 0), ref.fillCount) << "row " << r;
      ASSERT_EQ(state.endOfBitmap, refState.endOfBitmap) << "row " << r;
      ASSERT_EQ(state.columnOffset, refState.columnOffset) << "row " << r;
      ASSERT_EQ(state.rowsToSkip, refState.rowsToSkip) << "row " << r;
    }
    // Every refill asked for what the previous one delivered.
    int64_t asked = capacity;
    for (const imgk::KernelCall& call : imgk::callLog()) {
      if (call.op != imgk::KernelOp::Read) continue;
      ASSERT_EQ(call.a, asked);
      asked = call.result;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Decoders, RleDecoderDifferential,
                         ::testing::Values(DecoderCase{"Rle8", false, 8, &flt::decodeRowRle8},
                                           DecoderCase{"Rle4", true, 4, &flt::decodeRowRle4}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- reference encoders ----------------------------------------------------------

// Each code as the list of kernelWrite calls it takes, in order.
using Writes = std::vector<Bytes>;

// `oddWidth`: a 4-bit row whose last byte holds one pixel and a filler nibble.
void refEncodeRow(const Bytes& row, bool fourBit, bool oddWidth, Writes& out) {
  const size_t n = row.size();
  const size_t runStart = fourBit ? 2 : 4;
  const size_t minLiteral = fourBit ? 2 : 3;
  const size_t maxLiteral = fourBit ? 127 : 254;
  const size_t maxRepeat = fourBit ? 127 : 255;
  const uint32_t perByte = fourBit ? 2 : 1;
  // The pair of the last repeat code.
  size_t lastPair = 0;
  auto repeats = [&](uint8_t value, size_t count) {
    while (count > 0) {
      const size_t k = std::min(count, maxRepeat);
      lastPair = out.size();
      out.push_back({static_cast<uint8_t>(k * perByte), value});
      count -= k;
    }
  };
  size_t start = 0;
  while (start < n) {
    size_t run = n;
    for (size_t i = start; i + runStart <= n; ++i) {
      bool equal = true;
      for (size_t k = 1; k < runStart; ++k) equal = equal && row[i + k] == row[i];
      if (equal) {
        run = i;
        break;
      }
    }
    size_t left = run - start;
    size_t at = start;
    // The half byte of an odd-width row is never inside a literal.
    const size_t half = oddWidth && run == n && left > 0 ? 1 : 0;
    while (left - half >= minLiteral) {
      const size_t k = std::min(left - half, maxLiteral);
      out.push_back({0, static_cast<uint8_t>(k * perByte)});
      out.push_back(Bytes(row.begin() + at, row.begin() + at + k));
      if (k % 2) out.push_back({0});
      at += k;
      left -= k;
    }
    for (; left > 0; --left, ++at) repeats(row[at], 1);
    if (run == n) break;
    size_t end = run + 1;
    while (end < n && row[end] == row[run]) ++end;
    repeats(row[run], end - run);
    start = end;
  }
  // The last code, a repeat, counts one pixel less.
  if (oddWidth && n > 0) --out[lastPair][0];
  out.push_back({0, 0});
}

// Rows of runs of random lengths over a small alphabet, so that repeats,
// literals and the limits between them all occur.
Bytes randomRow(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Bytes row;
  const int length = pick(0, 4) == 0 ? pick(0, 8) : pick(0, 700);
  const int alphabet = pick(1, 4) == 1 ? 256 : pick(1, 6);
  while (static_cast<int>(row.size()) < length) {
    const int run = pick(0, 2) ? pick(1, 5) : pick(1, 400);
    row.insert(row.end(), static_cast<size_t>(std::min(run, length - static_cast<int>(row.size()))),
               static_cast<uint8_t>(pick(0, alphabet - 1)));
  }
  return row;
}

struct EncoderCase {
  const char* name;
  bool fourBit;
  decltype(&flt::encodeRowRle8) encode;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class RleEncoderDifferential : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(RleEncoderDifferential, WritesMatchTheReferenceCallForCall) {
  const EncoderCase& ec = GetParam();
  std::mt19937 rng(ec.fourBit ? 44 : 88);
  fixtures::TempFile file;
  for (int trial = 0; trial < 400; ++trial) {
    const Bytes row = randomRow(rng);
    // 4-bit rows take a width in pixels: every other trial an odd one.
    const bool oddWidth = ec.fourBit && trial % 2 == 1 && !row.empty();
    const int32_t width =
        static_cast<int32_t>(ec.fourBit ? 2 * row.size() - (oddWidth ? 1 : 0) : row.size());
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", width " << width);
    Writes expected;
    refEncodeRow(row, ec.fourBit, oddWidth, expected);

    fixtures::KernelScope scope;
    {
      const OpenFile open(file.c_str(), OPEN_READ_WRITE_CREATE, MODE_WRITABLE);
      ASSERT_GE(open.fd, 0);
      ASSERT_EQ(ec.encode(open.fd, row.data(), width), SUCCESS);
    }

    std::vector<int64_t> sizes, expectedSizes;
    for (const imgk::KernelCall& call : imgk::callLog())
      if (call.op == imgk::KernelOp::Write) sizes.push_back(call.a);
    Bytes expectedFile;
    for (const Bytes& w : expected) {
      expectedSizes.push_back(static_cast<int64_t>(w.size()));
      expectedFile.insert(expectedFile.end(), w.begin(), w.end());
    }
    ASSERT_EQ(sizes, expectedSizes);
    ASSERT_EQ(file.read(), expectedFile);
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, RleEncoderDifferential,
                         ::testing::Values(EncoderCase{"Rle8", false, &flt::encodeRowRle8},
                                           EncoderCase{"Rle4", true, &flt::encodeRowRle4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
