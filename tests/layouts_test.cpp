// The on-disk structures: every reader takes each field from its place, and
// every composer puts it back there and writes nothing past the structure.
#include "format/layouts.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::ByteWriter;

constexpr uint8_t GUARD = 0xEE;

// Composes into a buffer with guard bytes after the structure, so a composer
// that writes too far shows up as changed guard bytes.
template <class T>
Bytes composeGuarded(void (*compose)(const T&, uint8_t*), const T& value, size_t size) {
  Bytes out(size + 8, GUARD);
  compose(value, out.data());
  for (size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], GUARD) << "wrote past byte " << size;
  out.resize(size);
  return out;
}

// Reading the hand-written bytes and composing the result gives the bytes back.
template <class T>
T expectRoundTrip(T (*read)(const uint8_t*), void (*compose)(const T&, uint8_t*),
                  const Bytes& bytes) {
  const T value = read(bytes.data());
  EXPECT_EQ(composeGuarded(compose, value, bytes.size()), bytes);
  return value;
}

TEST(Layouts, FileHeader) {
  const Bytes bytes =
      ByteWriter().u16(0x4D42).u32(0x11223344).u16(0x5566).u16(0x7788).u32(0x99AABBCC).bytes;
  ASSERT_EQ(bytes.size(), size_t{flt::FILE_HEADER_BYTES});
  const auto h = expectRoundTrip(flt::readFileHeader, flt::composeFileHeader, bytes);
  EXPECT_EQ(h.bfType, flt::SIGNATURE_BM);
  EXPECT_EQ(h.bfSize, 0x11223344u);
  EXPECT_EQ(h.bfReserved1, 0x5566);
  EXPECT_EQ(h.bfReserved2, 0x7788);
  EXPECT_EQ(h.bfOffBits, 0x99AABBCCu);
  EXPECT_EQ(flt::FILE_SIZE_FIELD_OFFSET, 2);
}

TEST(Layouts, ArrayHeader) {
  const Bytes bytes =
      ByteWriter().u16(0x4142).u32(0x01020304).u32(0x05060708).u16(0x090A).u16(0x0B0C).bytes;
  ASSERT_EQ(bytes.size(), size_t{flt::ARRAY_HEADER_BYTES});
  const auto h = expectRoundTrip(flt::readArrayHeader, flt::composeArrayHeader, bytes);
  EXPECT_EQ(h.usType, flt::SIGNATURE_BA);
  EXPECT_EQ(h.cbSize, 0x01020304u);
  EXPECT_EQ(h.offNext, 0x05060708u);
  EXPECT_EQ(h.cxDisplay, 0x090A);
  EXPECT_EQ(h.cyDisplay, 0x0B0C);
  EXPECT_EQ(flt::ARRAY_IMAGE_HEADER_OFFSET, 28);
}

TEST(Layouts, CoreHeaderSizesAreUnsigned) {
  const Bytes bytes = ByteWriter().u32(12).u16(0x8001).u16(0xFFFE).u16(1).u16(24).bytes;
  ASSERT_EQ(bytes.size(), size_t{flt::CORE_HEADER_BYTES});
  const auto h = expectRoundTrip(flt::readCoreHeader, flt::composeCoreHeader, bytes);
  EXPECT_EQ(h.bcSize, 12u);
  EXPECT_EQ(h.bcWidth, 0x8001);
  EXPECT_EQ(h.bcHeight, 0xFFFE);
  EXPECT_EQ(h.bcPlanes, 1);
  EXPECT_EQ(h.bcBitCount, 24);
}

// The 40-byte header and the first 40 bytes of an OS/2 2.x header share their
// offsets; one set of hand-written bytes checks both readers.
Bytes infoFieldBytes(uint32_t size) {
  return ByteWriter()
      .u32(size)
      .u32(static_cast<uint32_t>(-300))  // width
      .u32(static_cast<uint32_t>(-16))   // height: top row first
      .u16(0x0102)                       // planes
      .u16(32)                           // bit count
      .u32(3)                            // compression
      .u32(0xA0B0C0D0)                   // image bytes
      .u32(2835)
      .u32(static_cast<uint32_t>(-3780))
      .u32(0x0304)  // colours used
      .u32(0x0506)  // colours important
      .bytes;
}

TEST(Layouts, InfoHeaderFieldOffsets) {
  const Bytes bytes = infoFieldBytes(40);
  ASSERT_EQ(bytes.size(), size_t{flt::INFO_HEADER_BYTES});
  const auto h = expectRoundTrip(flt::readInfoHeader, flt::composeInfoHeader, bytes);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, -300);
  EXPECT_EQ(h.biHeight, -16);
  EXPECT_EQ(h.biPlanes, 0x0102);
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(h.biCompression, flt::BI_BITFIELDS);
  EXPECT_EQ(h.biSizeImage, 0xA0B0C0D0u);
  EXPECT_EQ(h.biXPelsPerMeter, 2835);
  EXPECT_EQ(h.biYPelsPerMeter, -3780);
  EXPECT_EQ(h.biClrUsed, 0x0304u);
  EXPECT_EQ(h.biClrImportant, 0x0506u);
  EXPECT_EQ(flt::INFO_SIZE_IMAGE_FIELD_OFFSET, flt::FILE_HEADER_BYTES + 20);
}

TEST(Layouts, InfoHeader2ReadsTheSharedFieldsAndComposesAllSixtyFourBytes) {
  // The trailing fields of a real header are never read; the composer writes
  // them as zero.
  Bytes stored = infoFieldBytes(64);
  stored.resize(flt::INFO2_HEADER_MAX_BYTES, 0x77);
  const auto h = flt::readInfoHeader2(stored.data());
  EXPECT_EQ(h.cbFix, 64u);
  EXPECT_EQ(h.cx, -300);
  EXPECT_EQ(h.cy, -16);
  EXPECT_EQ(h.cPlanes, 0x0102);
  EXPECT_EQ(h.cBitCount, 32);
  EXPECT_EQ(h.ulCompression, 3u);
  EXPECT_EQ(h.cbImage, 0xA0B0C0D0u);
  EXPECT_EQ(h.cxResolution, 2835);
  EXPECT_EQ(h.cyResolution, -3780);
  EXPECT_EQ(h.cclrUsed, 0x0304u);
  EXPECT_EQ(h.cclrImportant, 0x0506u);

  Bytes composed = infoFieldBytes(64);
  composed.resize(flt::INFO2_HEADER_MAX_BYTES, 0);
  EXPECT_EQ(composeGuarded(flt::composeInfoHeader2, h, flt::INFO2_HEADER_MAX_BYTES), composed);
}

TEST(Layouts, IconDirectory) {
  const Bytes bytes = ByteWriter().u16(0).u16(2).u16(0xFFFF).bytes;
  ASSERT_EQ(bytes.size(), size_t{flt::ICON_DIR_BYTES});
  const auto d = expectRoundTrip(flt::readIconDir, flt::composeIconDir, bytes);
  EXPECT_EQ(d.idReserved, 0);
  EXPECT_EQ(d.idType, 2);
  EXPECT_EQ(d.idCount, 0xFFFF);
  EXPECT_EQ(flt::DIR_COUNT_FIELD, 4);
}

TEST(Layouts, IconEntryFieldOffsets) {
  const Bytes bytes = ByteWriter()
                          .u8(0xFF)  // width
                          .u8(0x20)  // height
                          .u8(0x10)  // colour count
                          .u8(0x5A)  // reserved
                          .u16(0x0607)
                          .u16(0x0809)
                          .u32(0x0A0B0C0D)
                          .u32(0xF1F2F3F4)
                          .bytes;
  ASSERT_EQ(bytes.size(), size_t{flt::ICON_ENTRY_BYTES});
  const auto e = expectRoundTrip(flt::readIconDirEntry, flt::composeIconDirEntry, bytes);
  EXPECT_EQ(e.bWidth, 0xFF);
  EXPECT_EQ(e.bHeight, 0x20);
  EXPECT_EQ(e.bColorCount, 0x10);
  EXPECT_EQ(e.bReserved, 0x5A);
  EXPECT_EQ(e.wPlanes, 0x0607);
  EXPECT_EQ(e.wBitCount, 0x0809);
  EXPECT_EQ(e.dwBytesInRes, 0x0A0B0C0Du);
  EXPECT_EQ(e.dwImageOffset, 0xF1F2F3F4u);
  EXPECT_EQ(flt::ENTRY_IMAGE_OFFSET_FIELD, 12);
}

TEST(Layouts, IconDirectoryRecognition) {
  struct Case {
    uint16_t reserved, type, count;
    bool icon;
  } cases[] = {{0, 1, 1, true},  {0, 2, 65535, true}, {0, 1, 0, false},
               {0, 0, 1, false}, {0, 3, 1, false},    {1, 1, 1, false}};
  for (const auto& c : cases)
    EXPECT_EQ(flt::isIconDirectory({c.reserved, c.type, c.count}), c.icon)
        << c.reserved << "/" << c.type << "/" << c.count;
}

}  // namespace
