// The RLE8 and RLE4 row encoders: which codes each row becomes, the count
// limits, and what a short write leaves behind.
#include <gtest/gtest.h>

#include "imgkernel/ops/control.hpp"
#include "save/rle_encoders.hpp"
#include "support/save_fake_supply.hpp"

namespace {

using fixtures::Bytes;
using fixtures::concat;
using imgk::KernelOp;
using savetest::hex;

using Encoder = int32_t (*)(KernelFile, const uint8_t*, int32_t);

struct Encoded {
  int32_t result;
  Bytes codes;
};

Encoded encode(Encoder encoder, const Bytes& row) {
  fixtures::TempFile out;
  const KernelFile file = kernelOpen(out.c_str(), OPEN_READ_WRITE_CREATE, MODE_WRITABLE);
  const int32_t result = encoder(file, row.data(), static_cast<int32_t>(row.size()));
  kernelClose(file);
  return {result, out.read()};
}

// Bytes first, first + 1, ...: no two neighbours alike.
Bytes counting(size_t count, uint8_t first = 0) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// The RLE4 encoder takes a width in pixels; these rows fill every byte.
int32_t encodeWholeBytesRle4(KernelFile file, const uint8_t* row, int32_t bytes) {
  return flt::encodeRowRle4(file, row, 2 * bytes);
}

TEST(RleEncoders, RowsBecomeTheseCodes) {
  const Encoder rle8 = flt::encodeRowRle8;
  const Encoder rle4 = encodeWholeBytesRle4;
  struct Case {
    const char* name;
    Encoder encoder;
    Bytes row;
    Bytes codes;
  } cases[] = {
      {"run, then a literal", rle8, hex("05 05 05 05 05 01 02 03"),
       hex("05 05, 00 03 01 02 03 00, 00 00")},
      {"three equal bytes stay literal", rle8, hex("07 07 07"), hex("00 03 07 07 07 00, 00 00")},
      {"three equal inside a literal", rle8, hex("01 07 07 07 02"),
       hex("00 05 01 07 07 07 02 00, 00 00")},
      {"two bytes as single repeats", rle8, hex("01 02"), hex("01 01, 01 02, 00 00")},
      {"short literal, then a run", rle8, hex("01 02 03 03 03 03 03 03"),
       hex("01 01, 01 02, 06 03, 00 00")},
      {"literal, then a run to the end", rle8, hex("01 02 03 04 04 04 04"),
       hex("00 03 01 02 03 00, 04 04, 00 00")},
      {"two runs", rle8, hex("04 04 04 04 01 01 01 01"), hex("04 04, 04 01, 00 00")},
      {"even literal needs no filler", rle8, hex("01 02 03 04"), hex("00 04 01 02 03 04, 00 00")},
      {"300 equal bytes", rle8, Bytes(300, 0x09), hex("FF 09, 2D 09, 00 00")},
      {"255 equal bytes", rle8, Bytes(255, 0x09), hex("FF 09, 00 00")},
      {"256 equal bytes", rle8, Bytes(256, 0x09), hex("FF 09, 01 09, 00 00")},
      {"255 different bytes", rle8, counting(255, 1),
       concat({hex("00 FE"), counting(254, 1), hex("01 FF, 00 00")})},
      {"256 different bytes", rle8, counting(256),
       concat({hex("00 FE"), counting(254), hex("01 FE, 01 FF, 00 00")})},
      {"257 different bytes", rle8, counting(257),
       concat({hex("00 FE"), counting(254), hex("00 03 FE FF 00 00, 00 00")})},
      {"empty row", rle8, {}, hex("00 00")},
      {"4 bits: three equal bytes", rle4, hex("12 12 12"), hex("06 12, 00 00")},
      {"4 bits: two bytes literal", rle4, hex("12 34"), hex("00 04 12 34, 00 00")},
      {"4 bits: odd literal", rle4, hex("12 34 56"), hex("00 06 12 34 56 00, 00 00")},
      {"4 bits: literal, then a run", rle4, hex("12 34 56 56"), hex("00 04 12 34, 04 56, 00 00")},
      {"4 bits: single byte", rle4, hex("12"), hex("02 12, 00 00")},
      {"4 bits: single byte before a run", rle4, hex("12 34 34"), hex("02 12, 04 34, 00 00")},
      {"4 bits: 200 equal bytes", rle4, Bytes(200, 0x11), hex("FE 11, 92 11, 00 00")},
      {"4 bits: 254 equal bytes", rle4, Bytes(254, 0x11), hex("FE 11, FE 11, 00 00")},
      {"4 bits: 127 different bytes", rle4, counting(127),
       concat({hex("00 FE"), counting(127), hex("00, 00 00")})},
      {"4 bits: 128 different bytes", rle4, counting(128),
       concat({hex("00 FE"), counting(127), hex("00, 02 7F, 00 00")})},
      {"4 bits: empty row", rle4, {}, hex("00 00")},
  };
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    const Encoded e = encode(c.encoder, c.row);
    EXPECT_EQ(e.result, SUCCESS) << c.name;
    EXPECT_EQ(e.codes, c.codes) << c.name;
  }
}

// An odd-width row's last byte holds one pixel and a filler nibble: the codes
// describe the row's pixels and no more, whatever the filler nibble holds.
// Absolute runs hold whole bytes: a reader that takes an odd run one byte short
// then still reads every pixel. The half byte at the end is a one-pixel repeat.
TEST(RleEncoders, OddWidthRle4RowsCountOnlyTheirPixelsAndNoAbsoluteRunIsOdd) {
  struct Case {
    const char* name;
    int32_t width;
    Bytes row;
    Bytes codes;
  } cases[] = {
      {"one pixel", 1, hex("12"), hex("01 12, 00 00")},
      {"two repeats of three", 3, hex("12 3F"), hex("02 12, 01 3F, 00 00")},
      {"literal of four and the fifth pixel", 5, hex("12 34 5F"), hex("00 04 12 34, 01 5F, 00 00")},
      {"padded literal of six and the seventh pixel", 7, hex("12 34 56 7F"),
       hex("00 06 12 34 56 00, 01 7F, 00 00")},
      {"run, then the last pixel", 5, hex("11 11 10"), hex("04 11, 01 10, 00 00")},
      {"run to the end", 5, hex("11 11 11"), hex("05 11, 00 00")},
      {"literal, run, last pixel", 7, hex("12 34 34 4F"), hex("02 12, 04 34, 01 4F, 00 00")},
      {"long run to the end", 255, Bytes(128, 0x11), hex("FE 11, 01 11, 00 00")},
      {"literal chunks, the last one trimmed", 257, counting(129),
       concat({hex("00 FE"), counting(127), hex("00, 02 7F, 01 80, 00 00")})},
  };
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    fixtures::TempFile out;
    const KernelFile file = kernelOpen(out.c_str(), OPEN_READ_WRITE_CREATE, MODE_WRITABLE);
    EXPECT_EQ(flt::encodeRowRle4(file, c.row.data(), c.width), SUCCESS) << c.name;
    kernelClose(file);
    EXPECT_EQ(out.read(), c.codes) << c.name;
  }
}

TEST(RleEncoders, ShortWriteEndsTheRowAtOnce) {
  // Codes: literal pair, literal bytes, filler, run, single repeat, end of line.
  const Bytes row = hex("01 02 03 04 04 04 04 05");
  const Bytes whole = hex("00 03 01 02 03 00, 04 04, 01 05, 00 00");
  const size_t writesBefore[] = {0, 2, 5, 6, 8, 10};
  for (int n = 1; n <= 6; ++n) {
    fixtures::KernelScope scope;
    imgk::injectFault(KernelOp::Write, n, {imgk::Fault::Short, 0});
    const Encoded e = encode(flt::encodeRowRle8, row);
    EXPECT_EQ(e.result, ERR_FILE_WRITE) << "write " << n;
    EXPECT_EQ(imgk::callCount(KernelOp::Write), n);
    // The codes written before stay; nothing follows the short write.
    EXPECT_EQ(e.codes,
              Bytes(whole.begin(), whole.begin() + static_cast<long>(writesBefore[n - 1])));
  }
}

}  // namespace
