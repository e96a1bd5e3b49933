// Writing a whole icon or cursor at once: the pages in order, each stored as
// asked, and a file left as it was when any page cannot be made.
#include "imgkernel/host/icon_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_io.hpp"
#include "imgkernel/resample/resample.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::TempFile;

// A picture whose every pixel differs from its neighbours, opaque.
imgk::OwnedImage pattern(int32_t side, uint8_t seed) {
  imgk::RgbaPicture p{side, side, {}};
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x)
      p.pixels.insert(p.pixels.end(),
                      {static_cast<uint8_t>(x * 7 + seed), static_cast<uint8_t>(y * 5),
                       static_cast<uint8_t>(seed), 255});
  return imgk::imageOfPicture(p);
}

bool isPngStream(const std::vector<uint8_t>& bytes) {
  return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N';
}

TEST(WriteIconPages, WritesEveryPageInOrderAsAskedForWithItsHotSpot) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  const imgk::OwnedImage small = pattern(16, 1), middle = pattern(40, 2), large = pattern(256, 3);
  struct Page {
    const ImageHandle* image;
    int32_t bitsPerPixel;
    imgk::PngPages pngPages;
    imgk::HotSpot spot;
  } asked[] = {
      {small.get(), 24, imgk::PngPages::All, {15, 0}},
      {small.get(), 4, imgk::PngPages::None, {3, 4}},
      {middle.get(), 32, imgk::PngPages::Large, {39, 39}},
      {middle.get(), 32, imgk::PngPages::All, {0, 1}},
      {large.get(), 32, imgk::PngPages::Large, {128, 7}},
      {large.get(), 32, imgk::PngPages::None, {255, 255}},
      {large.get(), 24, imgk::PngPages::Large, {1, 2}},
  };
  std::vector<imgk::NewIconPage> pages;
  for (const Page& p : asked) pages.push_back({p.image, p.bitsPerPixel, p.pngPages, p.spot});
  TempFile file({1, 2, 3}, "made.cur");
  ASSERT_EQ(imgk::writeIconPages(host, file.path(), FMT_CUR, pages), SUCCESS);

  imgk::IconModel model;
  ASSERT_EQ(imgk::readIconModel(file.path(), model), SUCCESS);
  ASSERT_EQ(model.type, flt::ICON_DIR_TYPE_CURSOR);
  ASSERT_EQ(model.pages.size(), std::size(asked));
  for (size_t k = 0; k < model.pages.size(); ++k) {
    const Page& want = asked[k];
    const imgk::IconPage& got = model.pages[k];
    SCOPED_TRACE("page " + std::to_string(k + 1));
    EXPECT_EQ(got.entry.bWidth, want.image->width & 0xFF);
    // Pages below 32 bits are bitmaps of their depth whatever the choice and
    // the size; a 32-bit page is a PNG stream when all are, or at 256 when
    // large ones are.
    const bool png = want.bitsPerPixel == 32 &&
                     (want.pngPages == imgk::PngPages::All ||
                      (want.pngPages == imgk::PngPages::Large && want.image->width == 256));
    EXPECT_EQ(isPngStream(got.bytes), png);
    EXPECT_EQ(imgk::hotSpotOf(got.entry), want.spot);
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(file.path(), static_cast<int32_t>(k + 1), loaded), SUCCESS);
    if (!png) {
      EXPECT_EQ(loaded.info.bitsPerPixel, want.bitsPerPixel);
    }
    if (want.bitsPerPixel == 4) continue;
    EXPECT_EQ(imgk::toRgbaTopDown(*loaded.image), imgk::toRgbaTopDown(*want.image));
  }
}

// The filter refuses the second page (cursors have no 16-bit pages) after the
// first was made: the file keeps its bytes and nothing is left beside it.
TEST(WriteIconPages, APageThatCannotBeMadeLeavesTheFileAsItWas) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  const imgk::OwnedImage image = pattern(16, 9);
  const std::vector<imgk::NewIconPage> pages = {
      {image.get(), 8, imgk::PngPages::Large, {}},
      {image.get(), 16, imgk::PngPages::Large, {}},
  };
  const fixtures::Bytes before = {'k', 'e', 'e', 'p'};
  TempFile file(before, "kept.ico");
  EXPECT_EQ(imgk::writeIconPages(host, file.path(), FMT_ICO, pages), ERR_BPP_UNSUPPORTED);
  EXPECT_EQ(file.read(), before);
  const auto folder = std::filesystem::path(file.path()).parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(WriteIconPages, RefusesWhatNoIconCanHold) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  const imgk::OwnedImage image = pattern(16, 9);
  TempFile file({}, "x.cur");
  const auto refusal = [&](int32_t format, std::vector<imgk::NewIconPage> pages) {
    return imgk::writeIconPages(host, file.path(), format, pages);
  };
  EXPECT_EQ(refusal(FMT_BMP, {{image.get(), 24, imgk::PngPages::Large, {}}}),
            ERR_INVALID_PARAMETER);
  EXPECT_EQ(refusal(FMT_CUR, {}), ERR_INVALID_PARAMETER);
  EXPECT_EQ(refusal(FMT_CUR, {{image.get(), 24, imgk::PngPages::Large, {16, 0}}}),
            imgk::HOST_BAD_HOT_SPOT);
  const imgk::OwnedImage large = pattern(256, 1);
  EXPECT_EQ(refusal(FMT_ICO, {{large.get(), 16, imgk::PngPages::Large, {}}}), ERR_BPP_UNSUPPORTED);
  const imgk::OwnedImage wide = pattern(257, 1);
  EXPECT_EQ(refusal(FMT_ICO, {{wide.get(), 32, imgk::PngPages::All, {}}}), ERR_IMAGE_TOO_LARGE);
  EXPECT_TRUE(file.read().empty());
}

// A PNG page stores the stream its image was decoded from as it is when that
// decodes to a picture of the page's size; any other stream is not stored,
// and a bitmap page stays a bitmap.
TEST(WriteIconPages, APngPageStoresItsSourceStreamOnlyWhenItDecodesToThePage) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  const imgk::OwnedImage large = pattern(256, 4), small = pattern(16, 4);
  // Stored (level 0) streams, which the page's own encoding never gives.
  std::vector<uint8_t> own, otherSize;
  ASSERT_EQ(imgk::encodePng(*large, own, {}, 0, true), SUCCESS);
  ASSERT_EQ(imgk::encodePng(*small, otherSize, {}, 0, true), SUCCESS);
  const std::vector<uint8_t> cutShort(own.begin(), own.begin() + own.size() / 2);
  const struct {
    const char* what;
    const std::vector<uint8_t>* stream;
    imgk::PngPages pngPages;
    bool stored;
  } cases[] = {
      {"its own stream", &own, imgk::PngPages::Large, true},
      {"a stream of another size", &otherSize, imgk::PngPages::Large, false},
      {"a stream cut short", &cutShort, imgk::PngPages::Large, false},
      {"its own stream, on a bitmap page", &own, imgk::PngPages::None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file({}, "kept.ico");
    imgk::NewIconPage page{large.get(), 32, c.pngPages, {}, c.stream};
    ASSERT_EQ(imgk::writeIconPages(host, file.path(), FMT_ICO, {page}), SUCCESS);
    imgk::IconModel model;
    ASSERT_EQ(imgk::readIconModel(file.path(), model), SUCCESS);
    ASSERT_EQ(model.pages.size(), 1u);
    EXPECT_EQ(model.pages[0].bytes == *c.stream, c.stored);
    EXPECT_EQ(isPngStream(model.pages[0].bytes), c.pngPages != imgk::PngPages::None);
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(file.path(), 1, loaded), SUCCESS);
    EXPECT_EQ(imgk::toRgbaTopDown(*loaded.image), imgk::toRgbaTopDown(*large));
  }
}

}  // namespace
