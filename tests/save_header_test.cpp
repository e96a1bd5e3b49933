// The headers, directories and colour tables written in front of the rows of
// every target variant.
#include <gtest/gtest.h>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
#include "save/header_writer.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::ByteWriter;
using imgk::KernelOp;

// The resolutions are assigned after describeBitmap, so the values a case gives are the ones the
// writer sees. Left out, they default to 0, the value the headers then carry in their resolution
// fields.
ImageHandle convertedImage(int32_t width, int32_t height, int32_t bpp, int32_t xDpi = 0,
                           int32_t yDpi = 0) {
  ImageHandle image{};
  imgk::describeBitmap(image, width, height, bpp, VIEW_BOTTOM_LEFT);
  image.xResolution = xDpi;
  image.yResolution = yDpi;
  return image;
}

// Entries that tell each other apart, with a fourth byte that is not 0.
Bytes colourEntries(int32_t count) {
  Bytes entries;
  // Entry 1, for example, becomes 01 54 FE 81. The first byte alone differs for each i up to 255,
  // so a shifted or reordered table can't compare equal, and 0x80 | i keeps the fourth byte
  // nonzero, so a writer that cleared or dropped it would be noticed.
  for (int32_t i = 0; i < count; ++i)
    for (int b : {i, i ^ 0x55, 255 - i, 0x80 | i}) entries.push_back(static_cast<uint8_t>(b));
  return entries;
}

struct Written {
  int32_t result;
  Bytes bytes;
};

// Callers set up a KernelScope first, since the open, the writes and the close all go through the
// kernel. The full 256 entries are passed whatever the depth, which leaves the writer to work out
// how many of them belong in the file.
Written writeHeaders(const ImageHandle& image, int32_t depth, flt::SaveHeaderKind kind) {
  fixtures::TempFile out;
  const Bytes entries = colourEntries(256);
  const KernelFile file = kernelOpen(out.c_str(), OPEN_READ_WRITE_CREATE, MODE_WRITABLE);
  const int32_t result = flt::writeFileHeaders(file, image, depth, kind, entries.data());
  // The file is closed before it is read back, and on failure too, because the result is held in a
  // local rather than returned at once.
  kernelClose(file);
  return {result, out.read()};
}

TEST(HeaderWriter, WholeHeadersOfSmallImages) {
  // Rows are padded to 4 bytes in each size. At 3x2 and 24 bits, 9 bytes become 12, two rows make
  // 24, and 54 bytes of headers bring the file to 78. 72 dpi is 72 / 0.0254, rounded to 2835 per
  // metre. The cursor stores twice its height, 32, and counts its mask: 768 bytes of colour plus
  // 64 of mask give 832, and the 40-byte header makes 872.
  struct Case {
    const char* name;
    ImageHandle image;
    int32_t depth;
    flt::SaveHeaderKind kind;
    Bytes expected;
  } cases[] = {
      // clang-format off
      {"24-bit BMP 3x2, 72 dpi across", convertedImage(3, 2, 24, 72, 0), 24, flt::HDR_BMP,
       ByteWriter{}
           .u8('B').u8('M').u32(78).u16(0).u16(0).u32(54)
           .u32(40).u32(3).u32(2).u16(1).u16(24).u32(0).u32(24).u32(2835).u32(0).u32(0).u32(0)
           .bytes},
      {"24-bit BMP 1x1, resolutions below 0 written as 0", convertedImage(1, 1, 24, -71, -1), 24,
       flt::HDR_BMP,
       ByteWriter{}
           .u8('B').u8('M').u32(58).u16(0).u16(0).u32(54)
           .u32(40).u32(1).u32(1).u16(1).u16(24).u32(0).u32(4).u32(0).u32(0).u32(0).u32(0)
           .bytes},
      {"1-bit OS/2 1.x 8x8", convertedImage(8, 8, 1), 1, flt::HDR_OS2,
       ByteWriter{}
           .u8('B').u8('M').u32(64).u16(0).u16(0).u32(32)
           .u32(12).u16(8).u16(8).u16(1).u16(1)
           .u8(0x00).u8(0x55).u8(0xFF)  // each entry without its fourth byte
           .u8(0x01).u8(0x54).u8(0xFE)
           .bytes},
      {"24-bit cursor 16x16, resolution not written", convertedImage(16, 16, 24, 96, 96), 24,
       flt::HDR_CUR,
       ByteWriter{}
           .u16(0).u16(2).u16(1)
           .u8(16).u8(16).u8(0).u8(0).u16(0).u16(0).u32(872).u32(22)
           .u32(40).u32(16).u32(32).u16(1).u16(24).u32(0).u32(832).u32(0).u32(0).u32(0).u32(0)
           .bytes},
      // clang-format on
  };
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    const Written w = writeHeaders(c.image, c.depth, c.kind);
    EXPECT_EQ(w.result, SUCCESS) << c.name;
    EXPECT_EQ(w.bytes, c.expected) << c.name;
    // headersLength has to agree with what was really written, since the offset to the pixel data
    // in a file header depends on the same sum.
    EXPECT_EQ(flt::headersLength(c.kind, c.depth), static_cast<int32_t>(c.expected.size()))
        << c.name;
  }
}

// Reads a little-endian field of up to 4 bytes, starting at its last byte so that each shift makes
// room for the next lower one: 3E 04 00 00 gives 0x43E, or 1086. A field past the end makes at()
// throw instead of reading stray memory.
uint32_t fieldAt(const Bytes& b, size_t offset, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b.at(offset + static_cast<size_t>(i));
  return v;
}

TEST(HeaderWriter, SizesOffsetsAndColourTablesOfEachKind) {
  struct Field {
    size_t offset;
    int size;
    uint32_t value;
  };
  // Colour tables take 4 bytes per entry, so 8 bits need 54 + 1024 = 1078 bytes before the rows.
  // The 4-bit icon holds 512 bytes of colour and 128 of mask, 640 in all, and its directory entry
  // adds 40 for the header and 64 for the table, giving 744. The colour count at offset 8 is a
  // single byte, so 256 colours are stored as 0.
  struct Case {
    const char* name;
    ImageHandle image;
    int32_t depth;
    flt::SaveHeaderKind kind;
    size_t length;
    size_t tableAt;  // where the colour entries stand, or 0 for none
    int32_t colours;
    std::vector<Field> fields;
  } cases[] = {
      // clang-format off
      {"8-bit BMP", convertedImage(4, 2, 8), 8, flt::HDR_BMP, 1078, 54, 256,
       {{2, 4, 1086}, {10, 4, 1078}, {30, 4, 0}, {34, 4, 8}}},
      {"8-bit RLE: sizes of uncompressed rows", convertedImage(4, 2, 8), 8, flt::HDR_BMP_RLE,
       1078, 54, 256,
       {{2, 4, 1086}, {10, 4, 1078}, {30, 4, 1}, {34, 4, 8}}},
      {"4-bit RLE", convertedImage(4, 2, 4, 300, 300), 4, flt::HDR_BMP_RLE, 118, 54, 16,
       {{2, 4, 126}, {10, 4, 118}, {28, 2, 4}, {30, 4, 2}, {38, 4, 11811}, {42, 4, 11811}}},
      {"16-bit BMP", convertedImage(3, 1, 16), 16, flt::HDR_BMP, 54, 0, 0,
       {{2, 4, 62}, {10, 4, 54}, {28, 2, 16}, {30, 4, 0}}},
      {"32-bit BMP", convertedImage(3, 1, 32), 32, flt::HDR_BMP, 54, 0, 0,
       {{2, 4, 66}, {10, 4, 54}, {28, 2, 32}, {30, 4, 0}}},
      {"4-bit OS/2 2.x 10x10", convertedImage(10, 10, 4, 72, 96), 4, flt::HDR_OS2_2, 142, 78, 16,
       {{2, 4, 222}, {10, 4, 142}, {14, 4, 64}, {18, 4, 10}, {22, 4, 10}, {26, 2, 1},
        {28, 2, 4}, {30, 4, 0}, {34, 4, 80}, {38, 4, 2835}, {42, 4, 3780}, {46, 4, 0},
        {50, 4, 0},
        // the 24 bytes after the first 40 of the header
        {54, 4, 0}, {58, 4, 0}, {62, 4, 0}, {66, 4, 0}, {70, 4, 0}, {74, 4, 0}}},
      {"4-bit icon 32x32", convertedImage(32, 32, 4, 72, 72), 4, flt::HDR_ICO, 126, 62, 16,
       {{0, 2, 0}, {2, 2, 1}, {4, 2, 1},
        {6, 1, 32}, {7, 1, 32}, {8, 1, 16}, {9, 1, 0}, {14, 4, 744}, {18, 4, 22},
        {22, 4, 40}, {26, 4, 32}, {30, 4, 64}, {36, 2, 4}, {38, 4, 0}, {42, 4, 640},
        {46, 4, 0}, {50, 4, 0}}},
      {"8-bit icon 48x48", convertedImage(48, 48, 8), 8, flt::HDR_ICO, 1086, 62, 256,
       {{8, 1, 0}, {14, 4, 3752}, {30, 4, 96}}},
      {"1-bit cursor 20x3", convertedImage(20, 3, 1), 1, flt::HDR_CUR, 70, 62, 2,
       {{2, 2, 2}, {8, 1, 2}, {10, 2, 0}, {12, 2, 0}, {14, 4, 72}, {42, 4, 24}}},
      // clang-format on
  };
  const Bytes entries = colourEntries(256);
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    SCOPED_TRACE(c.name);
    const Written w = writeHeaders(c.image, c.depth, c.kind);
    EXPECT_EQ(w.result, SUCCESS);
    // Fatal on a mismatch, because the field offsets and the table range below are valid only for
    // a file of the expected length.
    ASSERT_EQ(w.bytes.size(), c.length);
    EXPECT_EQ(flt::headersLength(c.kind, c.depth), static_cast<int32_t>(c.length));
    for (const Field& f : c.fields)
      EXPECT_EQ(fieldAt(w.bytes, f.offset, f.size), f.value) << "at offset " << f.offset;
    if (c.tableAt) {
      // The range runs to the end of the file, so the comparison also shows that nothing follows
      // the table.
      EXPECT_EQ(Bytes(w.bytes.begin() + static_cast<long>(c.tableAt), w.bytes.end()),
                Bytes(entries.begin(), entries.begin() + 4 * c.colours));
    }
  }
}

TEST(HeaderWriter, ShortWriteOfAnyPieceStopsTheWriter) {
  struct Case {
    flt::SaveHeaderKind kind;
    int32_t depth;
    // The number of Write calls a complete set of headers takes, which is also the last write that
    // can be made to fail.
    int pieces;
  } cases[] = {{flt::HDR_BMP, 24, 2},  // file header, info header
               {flt::HDR_OS2, 1, 4},   // file header, core header, one write per 3-byte entry
               {flt::HDR_OS2_2, 8, 3},
               {flt::HDR_ICO, 4, 4}};  // directory, entry, info header, colour table
  for (const Case& c : cases) {
    for (int n = 1; n <= c.pieces; ++n) {
      fixtures::KernelScope scope;
      // n counts writes from 1, so the loop cuts each piece short in turn.
      imgk::injectFault(KernelOp::Write, n, {imgk::Fault::Short, 1});
      const Written w = writeHeaders(convertedImage(8, 2, c.depth), c.depth, c.kind);
      EXPECT_EQ(w.result, ERR_FILE_WRITE) << "kind " << c.kind << ", write " << n;
      // A count of exactly n means no further write was tried after the short one.
      EXPECT_EQ(imgk::callCount(KernelOp::Write), n) << "kind " << c.kind;
    }
    // A fresh scope drops the fault and starts the count again. The undisturbed run then confirms
    // that pieces is the full number of writes, so the loop above left none untested.
    fixtures::KernelScope scope;
    EXPECT_EQ(writeHeaders(convertedImage(8, 2, c.depth), c.depth, c.kind).result, SUCCESS);
    EXPECT_EQ(imgk::callCount(KernelOp::Write), c.pieces) << "kind " << c.kind;
  }
}

}  // namespace
