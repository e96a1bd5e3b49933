// Icon and cursor pages of 32-bit pixels that the host composes: the header,
// the rows with their alpha, the mask taken at alpha 128, and the page read
// back through the host.
#include "imgkernel/files/alpha_page.hpp"

#include <gtest/gtest.h>

#include "format/bytes.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using imgk::OwnedImage;

// 9 x 2, top row first: alpha 0, 1, 127, 128, 254, 255, ... across the top
// row, the bottom row opaque but for its last pixel.
OwnedImage edgeCases(int32_t viewPerspective) {
  const uint8_t topAlpha[9] = {0, 1, 127, 128, 254, 255, 64, 200, 0};
  OwnedImage image = imgk::makeImage(9, 2, 24, viewPerspective);
  auto& alpha = imgk::bitmapOf(image.get())->alpha;
  alpha.assign(18, 255);
  for (int32_t y = 0; y < 2; ++y) {
    const int32_t row = imgk::storageRowForTopRow(*image, y);
    for (int32_t x = 0; x < 9; ++x) {
      uint8_t* p = imgk::rowPointer(*image, row) + 3 * x;
      p[0] = static_cast<uint8_t>(10 + x);   // blue
      p[1] = static_cast<uint8_t>(100 + y);  // green
      p[2] = 200;                            // red
      alpha[static_cast<size_t>(9 * row + x)] = y == 0 ? topAlpha[x] : (x == 8 ? 0 : 255);
    }
  }
  return image;
}

TEST(AlphaBitmapPage, RowsAlphaAndMask) {
  for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
    SCOPED_TRACE(view);
    const Bytes page = imgk::composeAlphaBitmapPage(*edgeCases(view));
    // 40 + 2 rows of 36 bytes + 2 mask rows of 4 bytes.
    ASSERT_EQ(page.size(), 40u + 72 + 8);
    EXPECT_EQ(flt::readLe32(page.data()), 40u);
    EXPECT_EQ(flt::readLe32(page.data() + 4), 9u);
    EXPECT_EQ(flt::readLe32(page.data() + 8), 4u);  // colours and mask
    EXPECT_EQ(flt::readLe16(page.data() + 14), 32);
    EXPECT_EQ(flt::readLe32(page.data() + 16), 0u);
    EXPECT_EQ(flt::readLe32(page.data() + 20), 80u);
    // The top row is stored second. Alpha 0 is stored black; alpha 1 keeps
    // its colour.
    const Bytes top = fixtures::slice(page, 40 + 36, 36);
    EXPECT_EQ(fixtures::slice(top, 0, 8), (Bytes{0, 0, 0, 0, 11, 100, 200, 1}));
    for (size_t x = 1; x < 8; ++x)
      EXPECT_EQ(fixtures::slice(top, 4 * x, 3), (Bytes{static_cast<uint8_t>(10 + x), 100, 200}));
    EXPECT_EQ(top[4 * 2 + 3], 127);
    EXPECT_EQ(top[4 * 5 + 3], 255);
    EXPECT_EQ(fixtures::slice(page, 40, 4), (Bytes{10, 101, 200, 255}));
    // Mask bits set below 128: the bottom row's last pixel; across the top
    // row pixels 0, 1, 2, 6 and 8.
    EXPECT_EQ(fixtures::slice(page, 112, 8), (Bytes{0x00, 0x80, 0, 0, 0xE2, 0x80, 0, 0}));
  }
}

// In a file, the page loads through the host with the source's alpha exact;
// a page of 256 pixels on a side is named 0 by its entry.
TEST(AlphaBitmapPage, LoadsWithItsAlpha) {
  fixtures::KernelScope scope;
  imgk::Host host;
  for (int32_t side : {9, 256}) {
    SCOPED_TRACE(side);
    OwnedImage image =
        side == 9 ? edgeCases(VIEW_TOP_LEFT) : imgk::makeImage(side, side, 24, VIEW_BOTTOM_LEFT);
    if (side == 256) {
      auto& alpha = imgk::bitmapOf(image.get())->alpha;
      alpha.resize(static_cast<size_t>(side) * side);
      for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<uint8_t>(i * 7);
    }
    imgk::IconModel model;
    imgk::IconPage page;
    page.bytes = imgk::composeAlphaBitmapPage(*image);
    page.entry.bWidth = static_cast<uint8_t>(image->width & 0xFF);
    page.entry.bHeight = static_cast<uint8_t>(image->height & 0xFF);
    page.entry.wPlanes = 1;
    page.entry.wBitCount = 32;
    model.pages.push_back(page);
    fixtures::TempFile file(imgk::composeIconFile(model), "a.ico");
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(file.path(), 1, loaded), SUCCESS);
    Bytes want = imgk::toRgbaTopDown(*image);
    for (size_t i = 0; i < want.size(); i += 4)
      if (want[i + 3] == 0) want[i] = want[i + 1] = want[i + 2] = 0;
    EXPECT_EQ(imgk::toRgbaTopDown(*loaded.image), want);
  }
}

}  // namespace
