// PNG streams inflated in one call: the pixels, alpha and resolution that
// were written, at widths whose rows are shorter and longer than their
// scanlines; and the streams out of the ordinary left to libpng untouched.
#include "imgkernel/png/whole_inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/png/png_io.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Kind { Rgb, Rgba, Grey };

// A picture of random pixels: 24-bit, with random alpha for Rgba, or 8-bit
// on a grey ramp (which the encoder writes as grey samples).
imgk::OwnedImage randomPicture(int32_t width, int32_t height, Kind kind, uint32_t seed) {
  std::mt19937 random(seed);
  imgk::OwnedImage image =
      imgk::makeImage(width, height, kind == Kind::Grey ? 8 : 24, VIEW_TOP_LEFT);
  imgk::KernelBitmap* bitmap = imgk::bitmapOf(image.get());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width * (kind == Kind::Grey ? 1 : 3); ++x)
      imgk::rowPointer(*image, y)[x] = static_cast<uint8_t>(random() % 7 + 3 * x + y);
  if (kind == Kind::Grey)
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) bitmap->palette[4 * i + c] = static_cast<uint8_t>(i);
  if (kind == Kind::Rgba) {
    bitmap->alpha.resize(static_cast<size_t>(width) * height);
    for (uint8_t& a : bitmap->alpha) a = static_cast<uint8_t>(random());
  }
  image->xResolution = 300;
  image->yResolution = 150;
  return image;
}

Bytes encoded(const ImageHandle& image) {
  Bytes png;
  EXPECT_EQ(imgk::encodePng(image, png, {}, 6, false), SUCCESS);
  return png;
}

bool inflatedWhole(const Bytes& png, imgk::OwnedImage& out, size_t& endedAt) {
  imgk::PngSource source;
  source.bytes = png.data();
  source.size = png.size();
  const bool taken = imgk::readWholeInflatedPng(source, out, {});
  endedAt = source.at;
  return taken;
}

TEST(WholeInflate, GivesThePixelsAlphaAndResolutionWritten) {
  uint32_t seed = 1;
  for (const Kind kind : {Kind::Rgb, Kind::Rgba, Kind::Grey})
    for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 33, 34, 35, 36}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", width " << width);
      const imgk::OwnedImage picture = randomPicture(width, 9, kind, seed++);
      const Bytes png = encoded(*picture);
      imgk::OwnedImage got;
      size_t at = 0;
      ASSERT_TRUE(inflatedWhole(png, got, at));
      EXPECT_EQ(at, png.size());
      ASSERT_EQ(got->bitsPerPixel, 24);
      EXPECT_EQ(got->xResolution, 300);
      EXPECT_EQ(got->yResolution, 150);
      for (int32_t y = 0; y < 9; ++y) {
        const uint8_t* row = imgk::rowPointer(*got, y);
        const uint8_t* from = imgk::rowPointer(*picture, y);
        for (int32_t x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(row[3 * x + c], kind == Kind::Grey ? from[x] : from[3 * x + c])
                << x << ", " << y;
        for (int32_t b = 3 * width; b < got->bytesPerLine; ++b) ASSERT_EQ(row[b], 0);
      }
      const uint8_t* alpha = imgk::alphaOf(*got);
      ASSERT_EQ(alpha != nullptr, kind == Kind::Rgba);
      if (alpha) {
        EXPECT_EQ(Bytes(alpha, alpha + 9 * width), imgk::bitmapOf(picture.get())->alpha);
      }
    }
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Bytes chunk(const char* type, const Bytes& data) {
  Bytes out;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(data.size() >> s));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib takes a null buffer as a request for the first value.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  return out;
}

// The offset of the first chunk of `type`.
size_t chunkAt(const Bytes& png, const char* type) {
  for (size_t at = 8; at + 8 <= png.size(); at += 12 + be32(&png[at]))
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
  return png.size();
}

// One IDAT holding the zlib stream of these scanlines.
Bytes imageData(const Bytes& scanlines) {
  uLongf size = compressBound(scanlines.size());
  Bytes z(size);
  EXPECT_EQ(compress(z.data(), &size, scanlines.data(), scanlines.size()), Z_OK);
  z.resize(size);
  return chunk("IDAT", z);
}

TEST(WholeInflate, LeavesStreamsOutOfTheOrdinaryToLibpng) {
  const Bytes plain = encoded(*randomPicture(5, 4, Kind::Rgb, 7));
  const size_t ihdrEnd = 8 + 25, idat = chunkAt(plain, "IDAT");
  const Bytes head(plain.begin(), plain.begin() + static_cast<long>(ihdrEnd));
  // The header of the picture, one IDAT of these scanlines, the end.
  const auto withScanlines = [&head](const Bytes& scanlines) {
    Bytes p = head;
    const Bytes d = imageData(scanlines), iend = chunk("IEND", {});
    p.insert(p.end(), d.begin(), d.end());
    p.insert(p.end(), iend.begin(), iend.end());
    return p;
  };
  Bytes badCrc = plain;
  badCrc[idat + 8 + be32(&plain[idat]) + 3] ^= 1;
  Bytes longer(4 * 16 + 4, 0);  // 4 rows of 15 bytes and their filter bytes, and 4 bytes more
  Bytes exact(4 * 16, 0);
  Bytes badFilter(4 * 16, 0);
  badFilter[16] = 5;
  Bytes interlaced = plain;
  interlaced[8 + 8 + 12] = 1;
  struct Case {
    const char* what;
    Bytes png;
  } cases[] = {
      {"an image data checksum wrong", badCrc},
      {"a transparent colour",
       [&] {
         Bytes p = head;
         const Bytes t = chunk("tRNS", {0, 1, 0, 2, 0, 3});
         p.insert(p.end(), t.begin(), t.end());
         p.insert(p.end(), plain.begin() + static_cast<long>(ihdrEnd), plain.end());
         return p;
       }()},
      {"rows longer than the picture", withScanlines(longer)},
      {"a filter type that does not exist", withScanlines(badFilter)},
      {"cut before its end chunk", Bytes(plain.begin(), plain.end() - 12)},
      {"interlaced (its header checksum made right)",
       [&] {
         Bytes p = interlaced;
         const Bytes h = chunk("IHDR", Bytes(p.begin() + 16, p.begin() + 29));
         std::copy(h.begin(), h.end(), p.begin() + 8);
         return p;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imgk::OwnedImage got;
    size_t at = 1;
    EXPECT_FALSE(inflatedWhole(c.png, got, at));
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(got, nullptr);
  }
  // The same scanlines, exactly as many as the rows, are taken.
  imgk::OwnedImage got;
  size_t at = 0;
  EXPECT_TRUE(inflatedWhole(withScanlines(exact), got, at));
}

}  // namespace
