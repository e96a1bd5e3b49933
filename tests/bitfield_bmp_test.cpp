// Windows bitmaps with bit fields that the host writes itself: the V5 header
// and its masks, the pixel values of each layout, and the file read back.
#include "imgkernel/files/bitfield_bmp.hpp"

#include <gtest/gtest.h>

#include "format/bytes.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using imgk::OwnedImage;

// A top-down 24-bit image of one row of the given RGBA pixels, with its
// alpha as the bitmap's transparency when `withAlpha`.
OwnedImage rowOf(const std::vector<std::array<uint8_t, 4>>& pixels, bool withAlpha = true) {
  const auto width = static_cast<int32_t>(pixels.size());
  OwnedImage image = imgk::makeImage(width, 1, 24, VIEW_TOP_LEFT);
  if (withAlpha) imgk::bitmapOf(image.get())->alpha.resize(pixels.size());
  for (size_t x = 0; x < pixels.size(); ++x) {
    uint8_t* p = imgk::rowPointer(*image, 0) + 3 * x;
    p[0] = pixels[x][2];
    p[1] = pixels[x][1];
    p[2] = pixels[x][0];
    if (withAlpha) imgk::bitmapOf(image.get())->alpha[x] = pixels[x][3];
  }
  return image;
}

uint32_t at32(const Bytes& b, size_t at) { return flt::readLe32(b.data() + at); }

// With alpha, a V5 header of four masks and the sRGB colour space; without,
// a 40-byte header and its three masks.
TEST(BitFieldBmp, HeaderDeclaresTheLayout) {
  OwnedImage image = rowOf({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
  image->xResolution = 96;
  image->yResolution = 72;
  struct Case {
    imgk::BitFieldLayout layout;
    uint32_t headerBytes, maskCount, rowBytes;
  } cases[] = {{imgk::BGRA_LAYOUT, 124, 4, 12}, {imgk::RGB565_LAYOUT, 40, 3, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.bitsPerPixel);
    const Bytes file = imgk::composeBitFieldBmp(*image, c.layout);
    const uint32_t pixelsAt = 14 + c.headerBytes + (c.headerBytes == 40 ? 12 : 0);
    EXPECT_EQ(imgk::bitFieldHeadersBytes(c.layout), pixelsAt);
    ASSERT_EQ(file.size(), pixelsAt + c.rowBytes);
    EXPECT_EQ(flt::readLe16(file.data()), 0x4D42);
    EXPECT_EQ(at32(file, 2), file.size());
    EXPECT_EQ(at32(file, 10), pixelsAt);
    EXPECT_EQ(at32(file, 14), c.headerBytes);
    EXPECT_EQ(at32(file, 18), 3u);
    EXPECT_EQ(at32(file, 22), 1u);  // positive: bottom row first
    EXPECT_EQ(flt::readLe16(file.data() + 26), 1);
    EXPECT_EQ(flt::readLe16(file.data() + 28), c.layout.bitsPerPixel);
    EXPECT_EQ(at32(file, 30), 3u);  // BI_BITFIELDS
    EXPECT_EQ(at32(file, 34), c.rowBytes);
    EXPECT_EQ(at32(file, 38), 3780u);
    EXPECT_EQ(at32(file, 42), 2835u);
    for (size_t i = 0; i < c.maskCount; ++i) EXPECT_EQ(at32(file, 54 + 4 * i), c.layout.masks[i]);
    if (c.headerBytes == 124) {
      EXPECT_EQ(fixtures::slice(file, 70, 4), (Bytes{'B', 'G', 'R', 's'}));
      EXPECT_EQ(at32(file, 14 + 108), 4u);
    }
  }
}

// Each channel scaled to its field, rounded: 8-bit channels as they are,
// 5 and 6 bits to nearest.
TEST(BitFieldBmp, PixelValues) {
  const OwnedImage image =
      rowOf({{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {132, 130, 4, 1}, {3, 2, 5, 254}});
  const Bytes bgra = imgk::composeBitFieldBmp(*image, imgk::BGRA_LAYOUT);
  EXPECT_EQ(fixtures::slice(bgra, imgk::bitFieldHeadersBytes(imgk::BGRA_LAYOUT), 20),
            (Bytes{0, 0, 255, 255, 0, 255, 0, 0, 255, 0, 0, 128, 4, 130, 132, 1, 5, 2, 3, 254}));
  const Bytes rgb565 = imgk::composeBitFieldBmp(*image, imgk::RGB565_LAYOUT);
  // 132 is 16 of 31, 130 is 32 of 63, 4 is 0 of 31; 3, 2 and 5 are 0, 0 and 1.
  const uint16_t want[] = {0xF800, 0x07E0, 0x001F, 16 << 11 | 32 << 5 | 0, 0 << 11 | 0 << 5 | 1};
  for (size_t x = 0; x < 5; ++x)
    EXPECT_EQ(flt::readLe16(rgb565.data() + 66 + 2 * x), want[x]) << "pixel " << x;
  EXPECT_EQ(rgb565.size(), 66u + 12);  // 10 bytes of pixels, padded to 12
}

// The host reads its own files back: the alpha file with every alpha exact,
// the 5-6-5 file at full precision (6 bits of green), in row order whatever
// the source's.
TEST(BitFieldBmp, ReadBackByTheHost) {
  fixtures::KernelScope scope;
  imgk::Host host;
  OwnedImage image = imgk::makeImage(5, 3, 24, VIEW_BOTTOM_LEFT);
  auto& alpha = imgk::bitmapOf(image.get())->alpha;
  alpha.resize(15);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      uint8_t* p = imgk::rowPointer(*image, y) + 3 * x;
      p[0] = static_cast<uint8_t>(40 * x + 3);
      p[1] = static_cast<uint8_t>(80 * y + x);
      p[2] = static_cast<uint8_t>(250 - 9 * x * y);
      alpha[static_cast<size_t>(5 * y + x)] = static_cast<uint8_t>(x == 0 ? 0 : 60 * x + y);
    }
  const Bytes source = imgk::toRgbaTopDown(*image);

  fixtures::TempFile alphaFile(imgk::composeBitFieldBmp(*image, imgk::BGRA_LAYOUT), "a.bmp");
  imgk::LoadedImage loaded;
  ASSERT_EQ(host.load(alphaFile.path(), 1, loaded), SUCCESS);
  EXPECT_EQ(imgk::toRgbaTopDown(*loaded.image), source);

  fixtures::TempFile file565(imgk::composeBitFieldBmp(*image, imgk::RGB565_LAYOUT), "b.bmp");
  ASSERT_EQ(host.load(file565.path(), 1, loaded), SUCCESS);
  EXPECT_EQ(loaded.image->bitsPerPixel, 24);
  const Bytes got = imgk::toRgbaTopDown(*loaded.image);
  ASSERT_EQ(got.size(), source.size());
  // Down to `levels` levels and back, each way rounded to the nearest.
  const auto through = [](uint8_t v, uint32_t levels) {
    const uint32_t top = levels - 1;
    const uint32_t field = (uint32_t{v} * top + 127) / 255;
    return static_cast<uint8_t>((field * 255 + top / 2) / top);
  };
  for (size_t i = 0; i < got.size(); i += 4) {
    EXPECT_EQ(got[i], through(source[i], 32)) << i / 4;
    EXPECT_EQ(got[i + 1], through(source[i + 1], 64)) << i / 4;
    EXPECT_EQ(got[i + 2], through(source[i + 2], 32)) << i / 4;
    EXPECT_EQ(got[i + 3], 255) << i / 4;
  }
}

// A save writes the file a piece of rows at a time: a picture of several
// pieces reads back exactly, its rows in their order across the pieces, and
// every row's padding is 0.
TEST(BitFieldBmp, APictureOfManyPiecesIsWrittenWhole) {
  fixtures::KernelScope scope;
  imgk::Host host;
  constexpr int32_t WIDTH = 701, HEIGHT = 1600;
  OwnedImage image = imgk::makeImage(WIDTH, HEIGHT, 24, VIEW_TOP_LEFT);
  auto& alpha = imgk::bitmapOf(image.get())->alpha;
  alpha.resize(size_t{WIDTH} * HEIGHT);
  for (int32_t y = 0; y < HEIGHT; ++y)
    for (int32_t x = 0; x < WIDTH; ++x) {
      uint8_t* p = imgk::rowPointer(*image, y) + 3 * x;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(y >> 8);
      alpha[size_t{WIDTH} * y + x] = static_cast<uint8_t>(x + y);
    }
  const struct {
    int32_t bpp;
    bool rgb565;
  } SAVES[] = {{32, false}, {16, true}};
  for (const auto& save : SAVES) {
    SCOPED_TRACE(save.bpp);
    const size_t rowBytes = (size_t{WIDTH} * save.bpp / 8 + 3) / 4 * 4;
    ASSERT_GT(rowBytes * HEIGHT, 2 * imgk::BIT_FIELD_PIECE_BYTES);
    fixtures::TempFile file({}, "many.bmp");
    imgk::SaveTarget target;
    target.bitsPerPixel = save.bpp;
    target.rgb565 = save.rgb565;
    ASSERT_EQ(host.save(file.path(), *image, target), SUCCESS);
    const Bytes bytes = file.read();
    const size_t pixelsAt = at32(bytes, 10);
    ASSERT_EQ(bytes.size(), pixelsAt + rowBytes * HEIGHT);
    for (size_t row = 0; row < HEIGHT; ++row)
      for (size_t at = size_t{WIDTH} * save.bpp / 8; at < rowBytes; ++at)
        ASSERT_EQ(bytes[pixelsAt + row * rowBytes + at], 0) << "row " << row;
    if (save.bpp != 32) continue;
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(file.path(), 1, loaded), SUCCESS);
    EXPECT_EQ(imgk::toRgbaTopDown(*loaded.image), imgk::toRgbaTopDown(*image));
  }
}

// Host::save writes such a file where the filter's header cannot say it: a
// 32-bit save of an image with transparency, a 16-bit save asked for as
// 5-6-5. An opaque 32-bit save, and 5-5-5, stay the filter's 40-byte files.
TEST(BitFieldBmp, WrittenByTheHostWhereTheFilterCannot) {
  fixtures::KernelScope scope;
  imgk::Host host;
  const OwnedImage soft = rowOf({{1, 2, 3, 4}, {250, 128, 7, 255}});
  const OwnedImage opaque = rowOf({{1, 2, 3, 4}, {250, 128, 7, 255}}, false);
  struct Case {
    const char* name;
    const ImageHandle& image;
    int32_t bpp;
    bool rgb565;
    uint32_t headerBytes, compression;
  } cases[] = {
      {"alpha at 32 bits", *soft, 32, false, 124, 3},
      {"opaque at 32 bits", *opaque, 32, false, 40, 0},
      {"5-6-5", *opaque, 16, true, 40, 3},
      {"5-6-5 with alpha, which it drops", *soft, 16, true, 40, 3},
      {"5-5-5", *soft, 16, false, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempFile file({}, "out.bmp");
    imgk::SaveTarget target;
    target.bitsPerPixel = c.bpp;
    target.rgb565 = c.rgb565;
    int32_t endFormat = 0;
    ASSERT_EQ(host.save(file.path(), c.image, target, &endFormat), SUCCESS);
    EXPECT_EQ(endFormat, FMT_BMP);
    const Bytes bytes = file.read();
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(at32(bytes, 14), c.headerBytes);
    EXPECT_EQ(at32(bytes, 30), c.compression);
    if (c.compression == 3) {
      const imgk::BitFieldLayout& layout = c.bpp == 16 ? imgk::RGB565_LAYOUT : imgk::BGRA_LAYOUT;
      EXPECT_EQ(bytes, imgk::composeBitFieldBmp(c.image, layout));
    }
  }
}

}  // namespace
