// What the save path writes, read back by this project's own loading code:
// every encoded row decodes to the row that was encoded, and every saved file
// loads through fltLoad to the rows, palette and mask that were saved.
#include <gtest/gtest.h>

#include <random>

#include "imgkernel/host/host.hpp"
#include "load/reader.hpp"
#include "load/rle_decoders.hpp"
#include "save/rle_encoders.hpp"
#include "support/save_fake_supply.hpp"

namespace {

using fixtures::Bytes;
using savetest::FakeSupply;

// Rows that mix runs of every length with stretches of few or many values, so
// that both codes, their limits and their boundaries all occur.
Bytes randomRow(std::mt19937& random, size_t length) {
  Bytes row;
  while (row.size() < length) {
    const size_t left = length - row.size();
    const size_t piece = std::min<size_t>(left, 1 + random() % 300);
    if (random() % 2) {
      row.insert(row.end(), piece, static_cast<uint8_t>(random()));
    } else {
      const unsigned alphabet = 2 + random() % 255;
      for (size_t i = 0; i < piece; ++i) row.push_back(static_cast<uint8_t>(random() % alphabet));
    }
  }
  return row;
}

// What a row reads back as: an odd-width RLE4 row's filler nibble is not a
// pixel, so it is not encoded and comes back as 0.
Bytes asDecoded(Bytes row, bool fourBit, size_t width) {
  if (fourBit && width % 2 == 1) row.back() &= 0xF0;
  return row;
}

TEST(SaveRoundTrip, EveryEncodedRowDecodesToItself) {
  using Encoder = int32_t (*)(KernelFile, const uint8_t*, int32_t);
  using Decoder =
      int32_t (*)(flt::ReadBuffer&, KernelFile, uint8_t*, int32_t, flt::RleState&, int32_t);
  struct Case {
    const char* name;
    bool fourBit;
    Encoder encode;  // takes the width in pixels
    Decoder decode;
  } cases[] = {{"RLE8", false, flt::encodeRowRle8, flt::decodeRowRle8},
               {"RLE4", true, flt::encodeRowRle4, flt::decodeRowRle4}};
  std::mt19937 random(20240601);
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    // Rows of one width each, as in one image; widths vary between images.
    for (size_t width :
         {0u, 1u, 2u, 3u, 4u, 5u, 9u, 127u, 128u, 253u, 254u, 255u, 256u, 257u, 509u, 600u}) {
      const size_t length = c.fourBit ? (width + 1) / 2 : width;
      std::vector<Bytes> rows;
      for (int i = 0; i < 24; ++i) rows.push_back(randomRow(random, length));
      fixtures::TempFile file;
      KernelFile out = kernelOpen(file.c_str(), OPEN_READ_WRITE_CREATE, MODE_WRITABLE);
      for (const Bytes& row : rows)
        ASSERT_EQ(c.encode(out, row.data(), static_cast<int32_t>(width)), SUCCESS);
      const uint8_t endOfBitmap[2] = {0, 1};
      kernelWrite(out, endOfBitmap, 2);
      kernelClose(out);

      KernelFile in = kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE);
      Bytes block(64);  // small, so that codes straddle refills
      flt::ReadBuffer reader =
          flt::makeReadBuffer(block.data(), static_cast<int32_t>(block.size()));
      flt::RleState state;
      for (size_t r = 0; r < rows.size(); ++r) {
        Bytes decoded(length + 1, 0xAA);
        c.decode(reader, in, decoded.data(), static_cast<int32_t>(length), state,
                 static_cast<int32_t>(length));
        EXPECT_EQ(Bytes(decoded.begin(), decoded.end() - 1), asDecoded(rows[r], c.fourBit, width))
            << c.name << ", width " << width << ", row " << r;
        EXPECT_EQ(decoded.back(), 0xAA) << "decoded past the row";
      }
      Bytes after(length + 1, 0xAA);
      c.decode(reader, in, after.data(), static_cast<int32_t>(length), state,
               static_cast<int32_t>(length));
      EXPECT_EQ(state.endOfBitmap, 1) << c.name << ", width " << width;
      kernelClose(in);
    }
  }
}

// The bytes of a stored row that hold pixels.
size_t pixelBytes(int32_t bpp, int32_t width) {
  return (static_cast<size_t>(bpp) * static_cast<size_t>(width) + 7) / 8;
}

TEST(SaveRoundTrip, SavedFilesLoadBackThroughTheFilter) {
  struct Case {
    int32_t format, bpp, width, height, view;
  } cases[] = {
      {FMT_BMP, 1, 13, 5, VIEW_TOP_LEFT},         {FMT_BMP, 4, 7, 4, VIEW_BOTTOM_LEFT},
      {FMT_BMP, 8, 9, 3, VIEW_TOP_LEFT},          {FMT_BMP, 16, 5, 3, VIEW_TOP_LEFT},
      {FMT_BMP, 24, 5, 4, VIEW_BOTTOM_LEFT},      {FMT_BMP, 32, 3, 3, VIEW_TOP_LEFT},
      {FMT_OS2, 1, 9, 2, VIEW_TOP_LEFT},          {FMT_OS2, 8, 4, 4, VIEW_BOTTOM_LEFT},
      {FMT_OS2, 24, 3, 2, VIEW_TOP_LEFT},         {FMT_OS2_2, 4, 10, 10, VIEW_TOP_LEFT},
      {FMT_OS2_2, 24, 2, 3, VIEW_BOTTOM_LEFT},    {FMT_BMP_RLE, 8, 300, 6, VIEW_TOP_LEFT},
      {FMT_BMP_RLE, 4, 301, 6, VIEW_BOTTOM_LEFT}, {FMT_ICO, 4, 32, 32, VIEW_TOP_LEFT},
      {FMT_ICO, 24, 5, 7, VIEW_BOTTOM_LEFT},      {FMT_CUR, 8, 40, 3, VIEW_TOP_LEFT},
      {FMT_CUR, 1, 20, 3, VIEW_BOTTOM_LEFT},
  };
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  std::mt19937 random(7);
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    savetest::installPatternMaskHook();
    fixtures::TempFile out;
    FakeSupply supply(c.width, c.height, c.bpp, c.view);
    supply.converted.xResolution = 96;
    supply.converted.yResolution = 300;
    for (int32_t r = 0; r < c.height; ++r)
      supply.setRow(r, randomRow(random, static_cast<size_t>(supply.rowBytes())));
    SaveRequest request = supply.request(out.c_str(), c.format);
    SCOPED_TRACE(testing::Message() << "format " << c.format << " at " << c.bpp << " bits, "
                                    << c.width << "x" << c.height << ", view " << c.view);
    ASSERT_EQ(fltSave(&request), SUCCESS);

    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(out.path(), 1, loaded), SUCCESS);
    const ImageHandle& image = *loaded.image;
    EXPECT_EQ(loaded.info.format, c.format);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.bitsPerPixel, c.bpp);
    ASSERT_EQ(image.viewPerspective, VIEW_BOTTOM_LEFT);  // as every saved file stores it
    const bool icon = c.format == FMT_ICO || c.format == FMT_CUR;
    if (c.format != FMT_OS2 && !icon) {
      EXPECT_EQ(loaded.info.xResolution, 96);
      EXPECT_EQ(loaded.info.yResolution, 300);
    }

    const Bytes stored = supply.rowsBottomFirst();
    const size_t pixels = pixelBytes(c.bpp, c.width);
    const bool rle4 = c.format == FMT_BMP_RLE && c.bpp == 4;
    for (int32_t y = 0; y < c.height; ++y) {
      const uint8_t* expected = stored.data() + static_cast<size_t>(y) * supply.rowBytes();
      const uint8_t* got = imgk::rowPointer(image, y);
      EXPECT_EQ(Bytes(got, got + pixels),
                asDecoded(Bytes(expected, expected + pixels), rle4, static_cast<size_t>(c.width)))
          << "row " << y;
    }

    if (c.bpp <= 8) {
      Bytes palette = supply.colourEntries();
      for (size_t i = 3; i < palette.size(); i += 4) palette[i] = 0;  // readers clear it
      const uint8_t* loadedPalette = imgk::bitmapOf(&image)->palette.data();
      EXPECT_EQ(Bytes(loadedPalette, loadedPalette + palette.size()), palette);
    }

    if (icon) {
      // Stored row y came from source row rowsAsked[y]; its mask bits say
      // which pixels show.
      const std::vector<uint8_t>& alpha = imgk::bitmapOf(&image)->alpha;
      ASSERT_EQ(alpha.size(), static_cast<size_t>(c.width * c.height));
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
          const int32_t sourceRow = supply.rowsAsked[static_cast<size_t>(y)];
          const bool shows = savetest::maskPattern(sourceRow, x / 8) & (0x80 >> (x % 8));
          EXPECT_EQ(alpha[static_cast<size_t>(y * c.width + x)], shows ? 255 : 0)
              << "pixel " << x << ", " << y;
        }
    }
  }
}

}  // namespace
