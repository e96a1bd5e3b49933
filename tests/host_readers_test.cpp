// The bitmaps the host reads itself where the filter refuses them: bit
// fields of any layout of runs at 16 and 32 bits, 2-bit palettes, and
// bitmaps whose pixel data are a PNG or JPEG stream; how describe names the
// reader and what a load gives.
#include "imgkernel/readers/host_readers.hpp"

// jpeglib.h needs the declarations of <cstdio> first.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <set>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/pixels/bit_fields.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_io.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::KernelScope;
using fixtures::TempFile;

// The expected values are v * 255 / (2^bits - 1) rounded to nearest: 24 of 5 bits is 6120 / 31 =
// 197.4, so 197. The two 16-bit cases lie on either side of a half, 127.498 and 127.502.
TEST(BitFields, ChannelsScaleExactlyToEightBits) {
  struct Case {
    uint32_t value;
    int32_t bits;
    int want;
  } cases[] = {
      {0, 1, 0},       {1, 1, 255},   {8, 4, 136},       {15, 4, 255},      {24, 5, 197},
      {1, 5, 8},       {31, 5, 255},  {32, 6, 130},      {1, 2, 85},        {512, 10, 128},
      {1023, 10, 255}, {200, 8, 200}, {0x7FFF, 16, 127}, {0x8000, 16, 128},
  };
  for (const Case& c : cases)
    EXPECT_EQ(imgk::sampleToByte(c.value, c.bits), c.want) << c.value << " of " << c.bits;
}

// Samples written into fields round to the nearest level, and read back as
// the level's exact value.
TEST(BitFields, BytesBecomeFieldsRoundedToTheNearestLevel) {
  // 200 in the six bits of 0x07E0 is 200 * 63 / 255 = 49.4, so level 49, which reads back as 49 *
  // 255 / 63 = 198. A one-bit field switches between 127 and 128. An empty mask takes no bits from
  // any value and reads back as 0.
  struct Case {
    uint8_t value;
    uint32_t mask;
    uint32_t field;
    int readBack;
  } cases[] = {
      {255, 0xF000, 0xF000, 255},         {136, 0x0F00, 0x0800, 136},  {127, 0x8000, 0, 0},
      {128, 0x8000, 0x8000, 255},         {200, 0x07E0, 49 << 5, 198}, {77, 0, 0, 0},
      {200, 0x3FF00000, 802u << 20, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imgk::byteToField(c.value, c.mask), c.field) << int(c.value) << " in " << c.mask;
    imgk::MaskChannel channel;
    // An empty mask must be accepted here too, because the case with mask 0 passes through this
    // line.
    ASSERT_TRUE(imgk::maskChannelOf(c.mask, channel));
    EXPECT_EQ(imgk::sampleToByte(c.field >> channel.shift, channel.bits), c.readBack);
  }
}

// A layout is taken when each mask is one unbroken run or empty, no two share a bit, all fit the
// pixel, and some colour is present. The overlapping pair shares bit 16; the mask beyond 16 bits
// reaches up to bit 20. An empty alpha mask is allowed, but alpha without colour is not.
TEST(BitFields, LayoutsOfRunsAreTakenAndOthersRefused) {
  struct Case {
    const char* what;
    int32_t bits;
    uint32_t masks[4];
    bool taken;
  } cases[] = {
      {"4-4-4-4", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, true},
      {"10-10-10-2", 32, {0x3FF00000, 0x000FFC00, 0x3FF, 0xC0000000}, true},
      {"runs in odd places", 16, {0x7000, 0x0F80, 0x007E, 0}, true},
      {"a mask of two runs", 16, {0x0F0F, 0x00F0, 0, 0}, false},
      {"overlapping masks", 32, {0xFF0000, 0x1FF00, 0xFF, 0}, false},
      {"a mask beyond 16 bits", 16, {0x1F0000, 0x07E0, 0x001F, 0}, false},
      {"no colour", 32, {0, 0, 0, 0xFF000000}, false},
      {"24 bits per pixel", 24, {0xFF0000, 0xFF00, 0xFF, 0}, false},
  };
  for (const Case& c : cases) {
    imgk::BitFieldPixels layout;
    EXPECT_EQ(imgk::bitFieldPixelsOf(c.bits, c.masks, layout), c.taken) << c.what;
  }
}

// A bitmap of bit fields: masks after a 40-byte header, inside a longer one.
Bytes bitFieldBmp(uint32_t headerSize, uint16_t bits, uint32_t compression,
                  std::vector<uint32_t> masks, Bytes pixels, int32_t width, int32_t height) {
  fixtures::BmpFixture fixture;
  fixture.headerSize = headerSize;
  fixture.width = width;
  fixture.height = height;
  fixture.bitsPerPixel = bits;
  fixture.compression = compression;
  fixture.pixels = std::move(pixels);
  // After a 40-byte header the masks are extra data that composeBmp has to place between header
  // and pixels, so they go in through the fixture. A list of four masks is passed on whole, which
  // the compression 6 case uses.
  if (headerSize == 40) fixture.masks = masks;
  Bytes file = fixtures::composeBmp(fixture);
  // In a longer header the masks are header fields, so they are patched into the finished file: 14
  // bytes of file header plus 40 put the first at offset 54, the alpha mask at 66. The file keeps
  // its size and its pixel offset.
  if (headerSize > 40)
    for (size_t i = 0; i < masks.size(); ++i)
      file = fixtures::patched32(file, 54 + 4 * i, masks[i]);
  return file;
}

// Each word is stored low byte first, as BMP pixels are: 0x7123 becomes 0x23, 0x71. No row padding
// is added, so callers pass padding words themselves where they want them.
Bytes le16(std::initializer_list<uint16_t> words) {
  Bytes out;
  for (uint16_t w : words) out.insert(out.end(), {uint8_t(w & 0xFF), uint8_t(w >> 8)});
  return out;
}

Bytes le32(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
  return out;
}

// One file with the reader that describe must name and the pixels that load must give. The
// expected pixels take four bytes each, with alpha 255 where the file carries none.
struct LoadCase {
  const char* what;
  Bytes file;
  imgk::PageReader reader;
  Bytes rgba;  // top row first
};

// Checks describe and load against the same file, so that the reader announced and the pixels
// delivered are tested together. A failing ASSERT leaves this function alone; a caller's loop goes
// on with its next case, and the trace names the case that failed.
void expectLoads(const LoadCase& c) {
  SCOPED_TRACE(c.what);
  // Declared first and so destroyed last, after the host, the file and the loaded image have gone.
  KernelScope scope;
  imgk::Host host;
  TempFile file(c.file, "foreign.bmp");
  imgk::FileDescription described;
  ASSERT_EQ(host.describe(file.path(), described), SUCCESS);
  // Has to stop here on a wrong count, since front() on an empty list is undefined.
  ASSERT_EQ(described.pages.size(), 1u);
  EXPECT_EQ(described.pages.front().reader, c.reader);
  imgk::LoadedImage loaded;
  ASSERT_EQ(host.load(file.path(), 1, loaded), SUCCESS);
  EXPECT_EQ(imgk::toRgbTopDown(*loaded.image, true), c.rgba);
}

TEST(HostReaders, BitFieldsTheFilterRefusesLoadWithTheirAlpha) {
  using imgk::PageReader;
  // In the first case 0x7123 is the top left pixel: alpha 7, red 1, green 2, blue 3, each times
  // 17, giving 17, 34, 51, 119. In the 10-10-10-2 case 512 of 1023 gives 128, a blue of 1 rounds
  // to 0, and alpha 1 of 3 gives 85. Without an alpha mask the pixel is opaque.
  const LoadCase cases[] = {
      // Two pixels a row, two rows stored bottom first (the second row is the top).
      {"4-4-4-4 in a V5 header",
       bitFieldBmp(124, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000},
                   le16({0xF8C4, 0x0000, 0x7123, 0xFFFF}), 2, 2),
       PageReader::BitFields,
       {17, 34, 51, 119, 255, 255, 255, 255, 136, 204, 68, 255, 0, 0, 0, 0}},
      {"1-5-5-5 with alpha, masks the filter takes but for the alpha",
       bitFieldBmp(124, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, le16({0x7C00, 0x83E0}), 2, 1),
       PageReader::BitFields,
       {255, 0, 0, 0, 0, 255, 0, 255}},
      {"RGBA byte order in a 56-byte header",
       bitFieldBmp(56, 32, 3, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}, le32({0x11223344}),
                   1, 1),
       PageReader::BitFields,
       {0x11, 0x22, 0x33, 0x44}},
      {"10-10-10-2 in a V4 header",
       bitFieldBmp(108, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
                   le32({(1023u << 20) | (512u << 10) | 1u | (1u << 30)}), 1, 1),
       PageReader::BitFields,
       {255, 128, 0, 85}},
      {"runs in odd places after a 40-byte header",
       bitFieldBmp(40, 16, 3, {0x7000, 0x0F80, 0x007E}, le16({0x7000 | (16 << 7) | (32 << 1)}), 1,
                   1),
       PageReader::BitFields,
       {255, 132, 130, 255}},
      {"compression 6, four masks after a 40-byte header",
       bitFieldBmp(40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, le32({0x80102030}), 1, 1),
       PageReader::BitFields,
       {0x10, 0x20, 0x30, 0x80}},
  };
  for (const LoadCase& c : cases) expectLoads(c);
}

// The counterpart of the 1-5-5-5 case above: the same colour masks without an alpha mask stay with
// the filter, and so does 8-8-8 in 32 bits even with its alpha mask. The second word of the first
// file pads its row to 4 bytes.
TEST(HostReaders, MasksTheFilterTakesStayWithTheFilter) {
  for (const Bytes& file :
       {bitFieldBmp(40, 16, 3, {0x7C00, 0x03E0, 0x001F}, le16({0x7C00, 0}), 1, 1),
        bitFieldBmp(124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, le32({0x80FF0000}), 1, 1)}) {
    KernelScope scope;
    imgk::Host host;
    TempFile bmp(file, "taken.bmp");
    imgk::FileDescription described;
    ASSERT_EQ(host.describe(bmp.path(), described), SUCCESS);
    EXPECT_EQ(described.pages.front().reader, imgk::PageReader::Filter);
  }
}

// The filter hands 5-6-5 pixels on as 5-5-5, the kernel's 16-bit layout; the
// host reads them itself, so that a ramp of every green level keeps all 64.
TEST(HostReaders, FiveSixFiveKeepsEveryGreenLevel) {
  Bytes ramp;
  for (uint16_t g = 0; g < 64; ++g) {
    // Green steps through all 64 levels while red rises and blue falls at half the pace, so
    // swapped or shifted channels show as well. Pixel 1 is 0x003F (green 1, blue 31) and pixel 63
    // is 0xFFE0.
    const uint16_t pixel = static_cast<uint16_t>(g << 5 | (g >> 1) << 11 | (63 - g) >> 1);
    ramp.insert(ramp.end(), {uint8_t(pixel & 0xFF), uint8_t(pixel >> 8)});
  }
  for (uint32_t headerSize : {40u, 56u, 124u}) {
    SCOPED_TRACE(headerSize);
    KernelScope scope;
    imgk::Host host;
    TempFile bmp(bitFieldBmp(headerSize, 16, 3, {0xF800, 0x07E0, 0x001F}, ramp, 64, 1), "565.bmp");
    imgk::FileDescription described;
    ASSERT_EQ(host.describe(bmp.path(), described), SUCCESS);
    EXPECT_EQ(described.pages.front().reader, imgk::PageReader::BitFields);
    // The page is still reported with the 16 bits per pixel of the file, although the host reads
    // it.
    EXPECT_EQ(described.pages.front().info.bitsPerPixel, 16);
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(bmp.path(), 1, loaded), SUCCESS);
    const Bytes rgb = imgk::toRgbTopDown(*loaded.image, false);
    ASSERT_EQ(rgb.size(), 64u * 3);
    std::set<uint8_t> greens;
    for (uint32_t g = 0; g < 64; ++g) {
      // Adding 31, half of 63 rounded down, before dividing rounds to nearest: green 1 gives 286 /
      // 63 = 4 and green 32 gives 8191 / 63 = 130.
      EXPECT_EQ(rgb[3 * g + 1], (g * 255 + 31) / 63) << "green " << g;
      EXPECT_EQ(rgb[3 * g], ((g >> 1) * 255 + 15) / 31) << "red of pixel " << g;
      EXPECT_EQ(rgb[3 * g + 2], (((63 - g) >> 1) * 255 + 15) / 31) << "blue of pixel " << g;
      greens.insert(rgb[3 * g + 1]);
    }
    // Passing through 5-5-5 would drop the lowest green bit and leave 32 distinct values.
    EXPECT_EQ(greens.size(), 64u);
  }
  // A picture of every 16-bit value, as many pixels as a table of them holds.
  Bytes every;
  // Value v is pixel v. The file below has a height of -256, which stores the top row first, so
  // file order and picture order agree and the check can index by v directly.
  for (uint32_t v = 0; v < 65536; ++v)
    every.insert(every.end(), {uint8_t(v & 0xFF), uint8_t(v >> 8)});
  KernelScope scope;
  imgk::Host host;
  TempFile bmp(bitFieldBmp(40, 16, 3, {0xF800, 0x07E0, 0x001F}, every, 256, -256), "all.bmp");
  imgk::LoadedImage loaded;
  ASSERT_EQ(host.load(bmp.path(), 1, loaded), SUCCESS);
  const Bytes rgb = imgk::toRgbTopDown(*loaded.image, false);
  ASSERT_EQ(rgb.size(), 65536u * 3);
  for (uint32_t v = 0; v < 65536; ++v) {
    // For v = 0x1234 the fields are red 2, green 17 and blue 20, so the pixel must be 16, 69, 165.
    const uint8_t want[3] = {uint8_t(((v >> 11) * 255 + 15) / 31),
                             uint8_t((((v >> 5) & 63) * 255 + 31) / 63),
                             uint8_t(((v & 31) * 255 + 15) / 31)};
    // ASSERT rather than EXPECT, so that a broken rule stops at the first wrong value instead of
    // reporting up to 65536 of them.
    ASSERT_EQ(Bytes(rgb.begin() + 3 * v, rgb.begin() + 3 * v + 3), Bytes(want, want + 3))
        << "value " << v;
  }
}

// Every reader widens a channel to 8 bits by one rule, v * 255 / max rounded
// to nearest: 5-5-5 pixels that the filter reads, with or without masks, as
// those the host reads (with an alpha bit), and channels 32 bits wide.
TEST(HostReaders, EveryReaderWidensChannelsByOneRule) {
  Bytes levels555, levels1555;
  for (uint16_t v = 0; v < 32; ++v) {
    // Red and green rise while blue falls, so a swap of red and blue is noticed. The second list
    // differs just in bit 15, its alpha bit, which makes every pixel opaque; both lists therefore
    // share one set of expected pixels.
    const uint16_t pixel = static_cast<uint16_t>(v << 10 | v << 5 | (31 - v));
    const uint16_t opaque = static_cast<uint16_t>(pixel | 0x8000);
    levels555.insert(levels555.end(), {uint8_t(pixel & 0xFF), uint8_t(pixel >> 8)});
    levels1555.insert(levels1555.end(), {uint8_t(opaque & 0xFF), uint8_t(opaque >> 8)});
  }
  fixtures::BmpFixture plain;
  plain.width = 32;
  plain.bitsPerPixel = 16;
  plain.pixels = levels555;
  // v * 255 / 31 rounded to nearest, with both sides doubled so that the half is a whole number:
  // 24 gives 12271 / 62 = 197, the value BitFields expects for it.
  const auto rounded5 = [](uint32_t v) { return static_cast<uint8_t>((v * 510 + 31) / 62); };
  Bytes want555;
  for (uint32_t v = 0; v < 32; ++v)
    want555.insert(want555.end(), {rounded5(v), rounded5(v), rounded5(31 - v), 255});
  // Several values sit close to a rounding step: 0x00800000 is 0.498 of a level and gives 0,
  // 0x01800000 is 1.494 and gives 1, and 0x80000000 lies just above 127.5 and gives 128.
  const uint32_t wide[] = {0,          1,          0x00800000, 0x01800000, 0x7F800000,
                           0x80000000, 0xFF000000, 0xFFFFFFFE, 0xFFFFFFFF};
  Bytes wideValues, wantWide;
  for (uint32_t v : wide) {
    for (int k = 0; k < 4; ++k) wideValues.push_back(static_cast<uint8_t>(v >> (8 * k)));
    // The product needs 64 bits, as v * 255 overflows 32 bits for most of these values. Green and
    // blue have empty masks and read as 0.
    const auto byte = static_cast<uint8_t>((uint64_t{v} * 255 + 0x7FFFFFFF) / 0xFFFFFFFFu);
    wantWide.insert(wantWide.end(), {byte, 0, 0, 255});
  }
  const LoadCase cases[] = {
      {"5-5-5 without masks, read by the filter", fixtures::composeBmp(plain),
       imgk::PageReader::Filter, want555},
      {"5-5-5 masks, read by the filter",
       bitFieldBmp(40, 16, 3, {0x7C00, 0x03E0, 0x001F}, levels555, 32, 1), imgk::PageReader::Filter,
       want555},
      {"1-5-5-5 with alpha, read by the host",
       bitFieldBmp(124, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, levels1555, 32, 1),
       imgk::PageReader::BitFields, want555},
      {"a red channel 32 bits wide", bitFieldBmp(40, 32, 3, {0xFFFFFFFF, 0, 0}, wideValues, 9, 1),
       imgk::PageReader::BitFields, wantWide},
  };
  for (const LoadCase& c : cases) expectLoads(c);
}

// Headerless bit fields are read as a file's are: 5-6-5 at full precision,
// 32-bit data by their masks (the filter takes them as blue, green, red
// whatever the masks), 5-5-5 by the filter, all by the one rule.
TEST(HostReaders, RawBitFieldsAreReadByTheirMasks) {
  // In 5-6-5, 0x0020 is green level 1 and gives 4, where 5-5-5 storage would lose it; 0xFFDF has
  // green 62 and gives 251. In 5-5-5, 0x0C00 is red 3, or 24.7, and gives 25.
  struct Case {
    const char* what;
    int32_t bits;
    uint32_t masks[3];
    Bytes data;  // two pixels, one row
    Bytes rgb;
  } cases[] = {
      {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}, le16({0x0020, 0xFFDF}), {0, 4, 0, 255, 251, 255}},
      {"5-5-5", 16, {0x7C00, 0x03E0, 0x001F}, le16({0x0C00, 0x7FFF}), {25, 0, 0, 255, 255, 255}},
      {"red, green, blue, fourth byte",
       32,
       {0xFF000000, 0x00FF0000, 0x0000FF00},
       le32({0x11223344, 0xFFEEDDCC}),
       {0x11, 0x22, 0x33, 0xFF, 0xEE, 0xDD}},
      {"10-10-10",
       32,
       {0x3FF00000, 0x000FFC00, 0x000003FF},
       le32({(1023u << 20) | (512u << 10) | 1u, 0}),
       {255, 128, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KernelScope scope;
    imgk::Host host;
    Bytes file = c.data;
    // The filler is not zero, so a reader that ignored the offset would take wrong colours instead
    // of a plausible black.
    file.insert(file.begin(), 3, 9);  // the data start at offset 3
    TempFile raw(file, "pixels.raw");
    imgk::RawLayout layout;
    layout.width = 2;
    layout.height = 1;
    layout.bitsPerPixel = c.bits;
    layout.offset = 3;
    layout.compression = imgk::RawLayout::Compression::Bitfields;
    // The masks go in the order red, green, blue, which the fourth-byte case depends on: 0x11
    // comes from the highest byte.
    std::copy(std::begin(c.masks), std::end(c.masks), layout.masks);
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.loadRaw(raw.path(), layout, loaded), SUCCESS);
    EXPECT_EQ(imgk::toRgbTopDown(*loaded.image, false), c.rgb);
  }
}

TEST(HostReaders, MasksNoReaderTakesAreRefused) {
  KernelScope scope;
  imgk::Host host;
  // The masks do not overlap and fit 16 bits; the two runs in the first are what rules the layout
  // out. With neither reader taking it, load gives the format error.
  TempFile bmp(bitFieldBmp(124, 16, 3, {0x0F0F, 0x00F0, 0, 0}, le16({0, 0}), 1, 1), "odd.bmp");
  imgk::LoadedImage loaded;
  EXPECT_EQ(host.load(bmp.path(), 1, loaded), ERR_FILE_FORMAT);
}

// The bits are taken from the top of each byte: 0x1B is 00 01 10 11 and the leading 10 of 0x80 is
// the fifth pixel. Ten bits of pixels still fill a 4-byte row.
TEST(HostReaders, TwoBitPalettesLoadAsFourBitImages) {
  fixtures::BmpFixture fixture;
  fixture.width = 5;  // one byte and a quarter of pixels a row
  fixture.height = 1;
  fixture.bitsPerPixel = 2;
  // One entry fewer than 2 bits can address, so that index 3 in the pixels points past the
  // palette.
  fixture.colorsUsed = 3;
  fixture.palette = {0x000000, 0xFF0000, 0x00FF00};
  fixture.pixels = {0x1B, 0x80, 0, 0};  // 0, 1, 2, 3, 2
  const Bytes rgba = {
      0, 0,   0, 255, 255, 0,   0, 255, 0, 255,
      0, 255, 0, 0,   0,   255, 0, 255, 0, 255};  // entry 3 is beyond the palette: black
  expectLoads({"2 bits", fixtures::composeBmp(fixture), imgk::PageReader::TwoBitPalette, rgba});
  // A second load, because expectLoads keeps its image to itself; its own scope has ended by now.
  KernelScope scope;
  imgk::Host host;
  TempFile bmp(fixtures::composeBmp(fixture), "two.bmp");
  imgk::LoadedImage loaded;
  ASSERT_EQ(host.load(bmp.path(), 1, loaded), SUCCESS);
  EXPECT_EQ(loaded.image->bitsPerPixel, 4);
}

// A bitmap of bit count 0 whose pixel data are `stream`.
Bytes streamBmp(uint32_t compression, const Bytes& stream, int32_t width, int32_t height) {
  // Compression 4 marks a JPEG stream and 5 a PNG. The header's width and height come from the
  // caller and have to match the stream for the file to be consistent.
  fixtures::BmpFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bitsPerPixel = 0;
  fixture.compression = compression;
  fixture.pixels = stream;
  return fixtures::composeBmp(fixture);
}

// A grey JPEG of one value everywhere, at the best quality: it decodes to
// exactly that value.
Bytes flatGreyJpeg(int width, int height, uint8_t grey) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // libjpeg needs the error manager in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  // The component count and colour space must be set before jpeg_set_defaults, which derives the
  // other settings from them. The quality follows it, as the defaults would overwrite an earlier
  // one.
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  // One row serves for every scanline; jpeg_write_scanlines advances next_scanline, which ends the
  // loop.
  std::vector<uint8_t> row(static_cast<size_t>(width), grey);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // The buffer and its size are final once jpeg_finish_compress has returned, so the copy comes
  // after it. jpeg_mem_dest allocated the buffer, and jpeg_destroy_compress leaves it to the
  // caller to free.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  free(buffer);
  return out;
}

TEST(HostReaders, PngAndJpegStreamsInsideBitmapsLoadAsTheStreamsDecode) {
  // This scope stays open with source alive while expectLoads opens another, so nested scopes have
  // to work with an image still held.
  KernelScope scope;
  imgk::OwnedImage source = imgk::makeImage(2, 1, 24, VIEW_TOP_LEFT);
  // Rows of a 24-bit image hold blue, green, red, so these bytes are the pixels 10, 20, 30 and 40,
  // 50, 60 expected below.
  const Bytes bgr = {30, 20, 10, 60, 50, 40};
  std::copy(bgr.begin(), bgr.end(), imgk::rowPointer(*source, 0));
  Bytes png;
  ASSERT_EQ(imgk::encodePng(*source, png), SUCCESS);
  expectLoads({"PNG",
               streamBmp(5, png, 2, 1),
               imgk::PageReader::EmbeddedPng,
               {10, 20, 30, 255, 40, 50, 60, 255}});
  // Sixteen by eight pixels are two whole JPEG blocks, so no edge padding enters the comparison.
  Bytes grey;
  for (int i = 0; i < 16 * 8; ++i) grey.insert(grey.end(), {77, 77, 77, 255});
  expectLoads(
      {"JPEG", streamBmp(4, flatGreyJpeg(16, 8, 77), 16, 8), imgk::PageReader::EmbeddedJpeg, grey});
}

// The results tell who refused: a stream or rows that the host began to read give its own HOST_
// codes, while a page it does not take keeps the filter's format error. The cut bit-field file
// holds 138 bytes of headers and 6 of its 16 pixel bytes, one and a half rows. Offset 22 is the
// height field, and INT32_MIN has no positive counterpart in 32 bits.
TEST(HostReaders, BrokenStreamsAndShortRowsAreRefused) {
  KernelScope scope;
  imgk::Host host;
  const Bytes jpeg = flatGreyJpeg(16, 8, 77);
  struct Case {
    const char* what;
    Bytes file;
    int32_t result;
  } cases[] = {
      {"a JPEG cut after its headers", streamBmp(4, fixtures::truncated(jpeg, 200), 16, 8),
       imgk::HOST_JPEG_READ},
      {"bit fields whose rows the file does not hold",
       fixtures::truncated(
           bitFieldBmp(124, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, Bytes(16, 0), 2, 4), 138 + 6),
       imgk::HOST_SHORT_DATA},
      // No stream there: the filter's refusal stands.
      {"PNG compression over other bytes", streamBmp(5, Bytes(32, 7), 2, 2), ERR_FILE_FORMAT},
      {"bit fields INT32_MIN rows high",
       fixtures::patched32(
           bitFieldBmp(124, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, Bytes(4, 0), 1, 1), 22,
           0x80000000u),
       ERR_FILE_FORMAT},
  };
  for (const Case& c : cases) {
    TempFile bmp(c.file, "broken.bmp");
    imgk::LoadedImage loaded;
    EXPECT_EQ(host.load(bmp.path(), 1, loaded), c.result) << c.what;
  }
}

TEST(HostReaders, BandsClearTheRowsOutsideThem) {
  KernelScope scope;
  imgk::Host host;
  // 1 x 3, bottom-up: stored rows 0, 1, 2 are picture rows 2, 1, 0.
  TempFile bmp(bitFieldBmp(124, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000},
                           le16({0xF100, 0, 0xF200, 0, 0xF300, 0}), 1, 3),
               "band.bmp");
  imgk::LoadedImage loaded;
  // The band is the middle row, which is row 1 from either end. It holds 0xF200, red 2 with full
  // alpha, hence 34, 0, 0, 255; the rows outside are cleared in alpha as well as colour.
  ASSERT_EQ(host.load(bmp.path(), 1, loaded, imgk::Band{1, 1}), SUCCESS);
  EXPECT_EQ(imgk::toRgbTopDown(*loaded.image, true),
            (Bytes{0, 0, 0, 0, 34, 0, 0, 255, 0, 0, 0, 0}));
}

// The integrator's API lists such pages as loadable and decodes them as the
// host loads them, from a file or from memory.
TEST(HostReaders, TheApiDecodesWhatTheHostReads) {
  KernelScope scope;
  // The pixels are left as makeImage gives them, since the expected result is taken from host.load
  // and not written out here.
  imgk::OwnedImage source = imgk::makeImage(2, 1, 24, VIEW_TOP_LEFT);
  Bytes png;
  ASSERT_EQ(imgk::encodePng(*source, png), SUCCESS);
  const Bytes files[] = {
      bitFieldBmp(124, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000},
                  le16({0xF8C4, 0x0000, 0x7123, 0xFFFF}), 2, 2),
      streamBmp(5, png, 2, 1),
      streamBmp(4, flatGreyJpeg(16, 8, 77), 16, 8),
  };
  const bmpfilter::Codec codec;
  imgk::Host host;
  for (const Bytes& bytes : files) {
    TempFile file(bytes, "api.bmp");
    std::vector<bmpfilter::PageInfo> pages;
    ASSERT_TRUE(codec.pages(bmpfilter::Source::file(file.path()), pages));
    // Checked before pages[0] is read, which an empty list would not allow.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].loadable) << pages[0].problem.message();
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(file.path(), 1, loaded), SUCCESS);
    // The alpha is included because decode is compared byte for byte as four bytes a pixel. Their
    // values are covered by the tests above; here the two routes just have to agree.
    const Bytes want = imgk::toRgbTopDown(*loaded.image, true);
    // From the file, and from the same bytes in memory.
    for (const bmpfilter::Source& from : {bmpfilter::Source::file(file.path()),
                                          bmpfilter::Source::memory(bytes.data(), bytes.size())}) {
      // Fresh for each source, so the pixels decoded from the file cannot stand in for those from
      // memory.
      bmpfilter::Pixels pixels;
      ASSERT_TRUE(codec.decode(from, pixels));
      EXPECT_EQ(Bytes(pixels.data(), pixels.data() + pixels.size()), want);
    }
  }
}

}  // namespace
