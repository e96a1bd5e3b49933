// Icon and cursor pages that the host stores itself, as PNG streams or as
// 32-bit bitmaps: where a new page goes, which images become such pages,
// their directory entries, and files that mix them with the filter's bitmap
// pages through every page operation.
#include "imgkernel/files/png_page.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_io.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::TempFile;
using imgk::OwnedImage;
using imgk::PngPages;

// The filter's placement outcomes, for a file of 4 pages.
TEST(PngPagePlace, FollowsTheAppendsRules) {
  struct Case {
    uint32_t requestFlags, optionFlags;
    int32_t page;
    size_t index;
    bool insert;
  } cases[] = {
      {0, SAVEOPT_INSERT, 2, 1, true},
      {0, SAVEOPT_INSERT, 0, 0, true},
      {0, SAVEOPT_INSERT, -1, 4, true},
      {0, SAVEOPT_INSERT, 9, 4, true},
      {0, SAVEOPT_REPLACE, 3, 2, false},
      {0, SAVEOPT_REPLACE, 0, 0, false},
      {0, SAVEOPT_REPLACE, 9, 3, false},
      {0, SAVEOPT_REPLACE, -1, 3, false},
      {0, 0, 3, 4, true},
      {SAVEFLAG_INSERT, SAVEOPT_REPLACE, 2, 1, true},
      {SAVEFLAG_INSERT, 0, 0, 0, true},
      {SAVEFLAG_INSERT, 0, -1, 4, true},
      {0, SAVEOPT_INSERT | SAVEOPT_REPLACE, 2, 1, true},
  };
  for (const Case& c : cases) {
    const auto place = imgk::placeOfPage(c.requestFlags, c.optionFlags, c.page, 4);
    ASSERT_TRUE(place.has_value()) << c.page;
    EXPECT_EQ(place->index, c.index) << c.optionFlags << " page " << c.page;
    EXPECT_EQ(place->insert, c.insert) << c.optionFlags << " page " << c.page;
  }
  // A replace in a file of no pages names no place.
  EXPECT_FALSE(imgk::placeOfPage(0, SAVEOPT_REPLACE, 1, 0).has_value());
  EXPECT_FALSE(imgk::placeOfPage(0, SAVEOPT_INSERT, -5, 4).has_value());
  // A directory counts its pages in 16 bits: a full one takes no more, but
  // its pages can still be replaced.
  EXPECT_FALSE(imgk::placeOfPage(0, SAVEOPT_INSERT, -1, 0xFFFF).has_value());
  EXPECT_FALSE(imgk::placeOfPage(0, SAVEOPT_INSERT, 1, 0xFFFF).has_value());
  EXPECT_TRUE(imgk::placeOfPage(0, SAVEOPT_REPLACE, 1, 0xFFFF).has_value());
  EXPECT_TRUE(imgk::placeOfPage(0, SAVEOPT_INSERT, -1, 0xFFFE).has_value());
}

// A picture whose colours and alpha vary with the position; `levels` alpha
// values between 0 and 255 when `partial`, else only 0 and 255.
OwnedImage picture(int32_t side, bool partial) {
  OwnedImage image = imgk::makeImage(side, side, 24, VIEW_TOP_LEFT);
  auto& alpha = imgk::bitmapOf(image.get())->alpha;
  alpha.resize(static_cast<size_t>(side) * side);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      uint8_t* p = imgk::rowPointer(*image, y) + 3 * x;
      // 16 levels per channel: few enough colours for 8-bit pages.
      p[0] = static_cast<uint8_t>((x * 16 / side) * 17);
      p[1] = static_cast<uint8_t>((y * 16 / side) * 17);
      p[2] = 200;
      const int32_t ramp = (x + y) * 255 / (2 * side - 2);
      alpha[static_cast<size_t>(y) * side + x] =
          static_cast<uint8_t>(partial ? ramp : (ramp >= 128 ? 255 : 0));
    }
  return image;
}

Bytes rgbaOf(const ImageHandle& image) { return imgk::toRgbaTopDown(image); }

// What a bitmap page shows of a source: its colours where the mask at 128
// lets them show, opaque; fully transparent elsewhere (colour not compared).
Bytes asBitmapPage(const Bytes& rgba) {
  Bytes out = rgba;
  for (size_t i = 0; i < out.size(); i += 4) {
    const bool shows = out[i + 3] >= 128;
    out[i + 3] = shows ? 255 : 0;
    if (!shows) out[i] = out[i + 1] = out[i + 2] = 0;
  }
  return out;
}

struct PageRead {
  bool png = false;
  Bytes stored;  // the PNG stream of a PNG page
  Bytes rgba;    // hidden pixels black
};

// The stored stream of `page`, when the host describes it as a PNG stream.
bool storedPng(imgk::Host& host, const std::string& path, int32_t page, Bytes& out) {
  imgk::FileDescription file;
  return host.describe(path, file, page) == SUCCESS && file.pages.size() == 1 &&
         imgk::readStoredPng(path, file.pages.front(), out) == SUCCESS;
}

PageRead readPage(imgk::Host& host, const std::string& path, int32_t page) {
  PageRead read;
  read.png = storedPng(host, path, page, read.stored);
  // The host loads PNG pages as it loads bitmap pages, and describes them.
  imgk::LoadedImage loaded;
  EXPECT_EQ(host.load(path, page, loaded), SUCCESS) << "page " << page;
  const OwnedImage& image = loaded.image;
  if (image) {
    read.rgba = rgbaOf(*image);
    EXPECT_EQ(loaded.info.width, image->width);
    EXPECT_EQ(loaded.info.height, image->height);
    EXPECT_EQ(loaded.info.pageNumber, page);
    imgk::IconDirectory dir;
    EXPECT_EQ(imgk::readIconDirectory(path, dir), SUCCESS);
    EXPECT_EQ(loaded.info.totalPages, static_cast<int32_t>(dir.entries.size()));
    EXPECT_EQ(loaded.info.format, imgk::iconFormatOf(dir.type));
  }
  for (size_t i = 0; i < read.rgba.size(); i += 4)
    if (read.rgba[i + 3] == 0) read.rgba[i] = read.rgba[i + 1] = read.rgba[i + 2] = 0;
  return read;
}

flt::IconDirEntry entryOf(const std::string& path, int32_t page) {
  imgk::IconDirectory dir;
  EXPECT_EQ(imgk::readIconDirectory(path, dir), SUCCESS);
  return dir.entries.at(static_cast<size_t>(page) - 1);
}

imgk::SaveTarget iconPage(int32_t bpp, uint32_t optionFlags, int32_t page,
                          PngPages pngPages = PngPages::Large, bool keepDepth = false) {
  imgk::SaveTarget target;
  target.format = FMT_ICO;
  target.bitsPerPixel = bpp;
  target.optionFlags = optionFlags;
  target.page = page;
  target.pngPages = pngPages;
  target.keepDepth = keepDepth;
  return target;
}

// The image bytes of page 1: a PNG stream, or a bitmap of `depth` bits.
int32_t storedDepth(const std::string& path) {
  imgk::IconModel model;
  EXPECT_EQ(imgk::readIconModel(path, model), SUCCESS);
  const Bytes& bytes = model.pages.at(0).bytes;
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P') return 0;
  return bytes.size() >= 16 ? bytes[14] | bytes[15] << 8 : -1;
}

// Sides of 256 are PNG pages unless none are asked for, or a depth below 32
// bits is to be kept; below, a page with any transparency, or asked for at
// 32 bits, is a 32-bit bitmap with its alpha, unless its depth is to be kept
// (mask at 128); an opaque page is the filter's bitmap at the depth asked
// for; every page is a PNG when all are.
TEST(IconPageKind, ChosenByTransparencySizeAndChoice) {
  fixtures::KernelScope scope;
  imgk::Host host;
  const OwnedImage big = picture(256, true), soft = picture(32, true), hard = picture(32, false);
  const OwnedImage bigHard = picture(256, false);
  OwnedImage opaque = picture(32, false);
  imgk::bitmapOf(opaque.get())->alpha.clear();
  constexpr int32_t PNG = 0;
  struct Case {
    const char* name;
    const ImageHandle& image;
    int32_t bpp;
    PngPages pngPages;
    bool keepDepth;
    int32_t stored;  // PNG, or the depth of the bitmap
  } cases[] = {
      {"256 pixels", *big, 24, PngPages::Large, false, PNG},
      {"256 pixels, depth kept", *big, 24, PngPages::Large, true, 24},
      {"256 pixels at 8 bits, depth kept", *bigHard, 8, PngPages::Large, true, 8},
      {"256 pixels at 8 bits, no PNG pages, depth kept", *bigHard, 8, PngPages::None, true, 8},
      {"256 pixels, no PNG pages", *big, 24, PngPages::None, false, 32},
      {"partial alpha", *soft, 24, PngPages::Large, false, 32},
      {"partial alpha, depth kept", *soft, 24, PngPages::Large, true, 24},
      {"alpha of 0 and 255", *hard, 8, PngPages::Large, false, 32},
      {"alpha of 0 and 255, depth kept", *hard, 8, PngPages::None, true, 8},
      {"all PNG", *hard, 8, PngPages::All, false, PNG},
      {"32 bits asked for", *hard, 32, PngPages::Large, true, 32},
      {"opaque", *opaque, 24, PngPages::Large, false, 24},
      {"opaque at 32 bits", *opaque, 32, PngPages::None, false, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file({}, "one.ico");
    ASSERT_EQ(host.save(file.path(), c.image, iconPage(c.bpp, 0, 1, c.pngPages, c.keepDepth)),
              SUCCESS);
    EXPECT_EQ(storedDepth(file.path()), c.stored);
    const PageRead read = readPage(host, file.path(), 1);
    EXPECT_EQ(read.png, c.stored == PNG);
    const flt::IconDirEntry entry = entryOf(file.path(), 1);
    const Bytes source = rgbaOf(c.image);
    if (c.stored == PNG || c.stored == 32) {
      // Alpha exact, colours exact where any shows.
      Bytes want = source;
      for (size_t i = 0; i < want.size(); i += 4)
        if (want[i + 3] == 0) want[i] = want[i + 1] = want[i + 2] = 0;
      EXPECT_EQ(read.rgba, want);
      EXPECT_EQ(entry.bWidth, c.image.width & 0xFF);
      EXPECT_EQ(entry.bHeight, c.image.height & 0xFF);
      EXPECT_EQ(entry.bColorCount, 0);
      EXPECT_EQ(entry.wPlanes, 1);
      EXPECT_EQ(entry.wBitCount, 32);
      EXPECT_EQ(entry.dwImageOffset, 22u);
      EXPECT_EQ(file.read().size(), 22 + entry.dwBytesInRes);
    } else {
      EXPECT_EQ(read.rgba, asBitmapPage(source));
    }
    if (c.stored == PNG) {
      EXPECT_EQ(entry.dwBytesInRes, read.stored.size());
      EXPECT_EQ(fixtures::slice(read.stored, 25, 1), Bytes{6});  // RGBA
    }
  }
  TempFile refused({}, "big.ico");
  std::remove(refused.path().c_str());
  for (PngPages pngPages : {PngPages::Large, PngPages::None})
    EXPECT_EQ(host.save(refused.path(), *picture(257, true), iconPage(24, 0, 1, pngPages)),
              ERR_IMAGE_TOO_LARGE);
  EXPECT_FALSE(std::ifstream(refused.path()).good());
}

// The filter writes bitmap pages up to 255 pixels on a side; the host writes
// those of 256 at the depth asked for, laid out as the filter lays out its
// own: the palette of every colour of the depth, the rows, the AND mask.
TEST(IconPageKind, PagesOf256KeepEveryDepthAskedFor) {
  fixtures::KernelScope scope;
  imgk::Host host;
  // Black and white, exact at every depth, the lower left quarter hidden.
  OwnedImage image = imgk::makeImage(256, 256, 24, VIEW_BOTTOM_LEFT);
  auto& alpha = imgk::bitmapOf(image.get())->alpha;
  alpha.assign(256 * 256, 255);
  for (int32_t row = 0; row < 256; ++row)
    for (int32_t x = 0; x < 256; ++x) {
      const bool white = ((x / 8) + (row / 16)) % 2 == 1;
      std::memset(imgk::rowPointer(*image, row) + 3 * x, white ? 255 : 0, 3);
      if (row < 128 && x < 128) alpha[static_cast<size_t>(row) * 256 + x] = 0;
    }
  const Bytes want = asBitmapPage(rgbaOf(*image));
  for (int32_t bpp : {1, 4, 8, 24}) {
    for (PngPages pngPages : {PngPages::Large, PngPages::None}) {
      SCOPED_TRACE(testing::Message() << bpp << " bits, PNG pages " << int(pngPages));
      TempFile file({}, "large.ico");
      ASSERT_EQ(host.save(file.path(), *image, iconPage(bpp, 0, 1, pngPages, true)), SUCCESS);
      EXPECT_EQ(storedDepth(file.path()), bpp);
      const PageRead read = readPage(host, file.path(), 1);
      EXPECT_FALSE(read.png);
      EXPECT_EQ(read.rgba, want);
      const flt::IconDirEntry entry = entryOf(file.path(), 1);
      EXPECT_EQ(entry.bWidth, 0);
      EXPECT_EQ(entry.bHeight, 0);
      EXPECT_EQ(entry.bColorCount, bpp < 8 ? 1 << bpp : 0);
      EXPECT_EQ(entry.wPlanes, 1);
      EXPECT_EQ(entry.wBitCount, bpp);
      const uint32_t rowBytes = static_cast<uint32_t>(flt::rowBytesFor(bpp, 256));
      const uint32_t palette = bpp <= 8 ? 4u << bpp : 0;
      EXPECT_EQ(entry.dwBytesInRes, 40 + palette + 256 * (rowBytes + 32));
      EXPECT_EQ(file.read().size(), 22 + entry.dwBytesInRes);
    }
  }
  // Icons take no 16-bit pages at any size.
  TempFile refused({}, "sixteen.ico");
  std::remove(refused.path().c_str());
  EXPECT_EQ(host.save(refused.path(), *image, iconPage(16, 0, 1, PngPages::Large, true)),
            ERR_BPP_UNSUPPORTED);
  EXPECT_FALSE(std::ifstream(refused.path()).good());
}

// A file of the filter's bitmap pages, 32-bit pages and PNG pages through
// add, insert, replace (each kind by another) and delete: after each step
// every page holds what it should, PNG pages byte for byte as they were
// stored.
TEST(PngPage, MixedFileSurvivesEveryPageOperation) {
  fixtures::KernelScope scope;
  imgk::Host host;
  const OwnedImage p16 = picture(16, false), p32 = picture(32, false), p48 = picture(48, true),
                   p256 = picture(256, true);
  TempFile file({}, "mixed.ico");
  std::remove(file.path().c_str());

  // What each page must show, in directory order.
  struct Expected {
    Bytes rgba;
    bool png;
  };
  std::vector<Expected> pages;
  std::vector<Bytes> storedPngs;
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    imgk::IconDirectory dir;
    ASSERT_EQ(imgk::readIconDirectory(file.path(), dir), SUCCESS);
    ASSERT_EQ(dir.entries.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      const PageRead read = readPage(host, file.path(), static_cast<int32_t>(k + 1));
      EXPECT_EQ(read.png, pages[k].png) << "page " << k + 1;
      EXPECT_EQ(read.rgba.size(), pages[k].rgba.size()) << "page " << k + 1;
      for (size_t i = 0; i < std::min(read.rgba.size(), pages[k].rgba.size()); i += 4)
        if (std::memcmp(&read.rgba[i], &pages[k].rgba[i], 4) != 0) {
          ADD_FAILURE() << "page " << k + 1 << " pixel " << i / 4 << ": " << int(read.rgba[i])
                        << "," << int(read.rgba[i + 1]) << "," << int(read.rgba[i + 2]) << ","
                        << int(read.rgba[i + 3]) << " not " << int(pages[k].rgba[i]) << ","
                        << int(pages[k].rgba[i + 1]) << "," << int(pages[k].rgba[i + 2]) << ","
                        << int(pages[k].rgba[i + 3]);
          break;
        }
    }
  };
  // A PNG or 32-bit page: the alpha exact.
  auto hostPage = [](const ImageHandle& image, bool png) {
    Bytes rgba = rgbaOf(image);
    for (size_t i = 0; i < rgba.size(); i += 4)
      if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
    return Expected{rgba, png};
  };
  auto pngPage = [&](const ImageHandle& image) { return hostPage(image, true); };
  auto bitmapPage = [](const ImageHandle& image) {
    return Expected{asBitmapPage(rgbaOf(image)), false};
  };

  // Pages of the filter: their depth kept, though they have transparency.
  const auto filterPage = [](int32_t bpp, uint32_t optionFlags, int32_t page) {
    return iconPage(bpp, optionFlags, page, PngPages::Large, true);
  };
  ASSERT_EQ(host.save(file.path(), *p16, filterPage(8, 0, 1)), SUCCESS);
  pages = {bitmapPage(*p16)};
  check("new file, one bitmap page");
  ASSERT_EQ(host.save(file.path(), *p256, iconPage(24, SAVEOPT_INSERT, -1)), SUCCESS);
  pages.push_back(pngPage(*p256));
  check("PNG page added");
  ASSERT_EQ(host.save(file.path(), *p32, filterPage(24, SAVEOPT_INSERT, -1)), SUCCESS);
  pages.push_back(bitmapPage(*p32));
  check("bitmap page added after a PNG page");
  ASSERT_EQ(host.save(file.path(), *p48, iconPage(24, SAVEOPT_INSERT, 1, PngPages::All)), SUCCESS);
  pages.insert(pages.begin(), pngPage(*p48));
  check("PNG page inserted first");
  Bytes stored256;
  ASSERT_TRUE(storedPng(host, file.path(), 3, stored256));

  ASSERT_EQ(host.save(file.path(), *p32, filterPage(24, SAVEOPT_REPLACE, 1)), SUCCESS);
  pages[0] = bitmapPage(*p32);
  check("PNG page replaced by a bitmap");
  ASSERT_EQ(host.save(file.path(), *p48, iconPage(24, SAVEOPT_REPLACE, 2)), SUCCESS);
  pages[1] = hostPage(*p48, false);
  check("bitmap page replaced by a 32-bit page");
  ASSERT_EQ(host.save(file.path(), *p16, iconPage(24, SAVEOPT_INSERT, 4)), SUCCESS);
  pages.insert(pages.begin() + 3, hostPage(*p16, false));
  check("32-bit page inserted");
  ASSERT_EQ(host.deletePage(file.path(), 2), SUCCESS);
  pages.erase(pages.begin() + 1);
  check("32-bit page deleted");
  Bytes after;
  ASSERT_TRUE(storedPng(host, file.path(), 2, after));
  EXPECT_EQ(after, stored256);  // moved, compacted, never re-encoded
  ASSERT_EQ(host.deletePage(file.path(), 1), SUCCESS);
  pages.erase(pages.begin());
  check("bitmap page deleted");
  ASSERT_EQ(host.deletePage(file.path(), 1), SUCCESS);
  pages.erase(pages.begin());
  check("PNG page deleted");
}

// A cursor's PNG page carries its hot spot where icons carry planes and depth.
// A page that becomes a PNG stream stores the stream its image was decoded
// from, byte for byte, when that stream decodes to a picture of the image's
// size; any other stream is not stored, the image is encoded instead.
TEST(PngPage, SourceStreamIsStoredAsItIsWhenItDecodes) {
  const OwnedImage image = picture(256, true);
  Bytes encoded;
  ASSERT_EQ(imgk::encodePng(*image, encoded, {}, 9), SUCCESS);
  Bytes smaller;
  ASSERT_EQ(imgk::encodePng(*picture(128, true), smaller), SUCCESS);
  Bytes cut = encoded;
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    const Bytes* source;
    bool stored;
  } cases[] = {
      {"a stream of the image", &encoded, true},
      {"a stream of another size", &smaller, false},
      {"a stream that does not decode", &cut, false},
  };
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file({}, "stored.ico");
    imgk::SaveTarget target = iconPage(24, 0, 1);
    target.sourcePng = c.source;
    ASSERT_EQ(host.save(file.path(), *image, target), SUCCESS);
    const PageRead read = readPage(host, file.path(), 1);
    ASSERT_TRUE(read.png);
    EXPECT_EQ(read.stored == *c.source, c.stored);
    OwnedImage decoded;
    ASSERT_EQ(imgk::readPngMemory(read.stored, decoded), SUCCESS);
    EXPECT_EQ(rgbaOf(*decoded), rgbaOf(*image));
  }
}

TEST(PngPage, CursorPagesKeepTheirHotSpot) {
  fixtures::KernelScope scope;
  imgk::Host host;
  TempFile file({}, "pointer.cur");
  imgk::SaveTarget target = iconPage(24, 0, 1);
  target.format = FMT_CUR;
  target.hotSpot = imgk::HotSpot{200, 7};
  ASSERT_EQ(host.save(file.path(), *picture(256, true), target), SUCCESS);
  imgk::IconDirectory dir;
  ASSERT_EQ(imgk::readIconDirectory(file.path(), dir), SUCCESS);
  EXPECT_EQ(dir.type, flt::ICON_DIR_TYPE_CURSOR);
  EXPECT_EQ(imgk::hotSpotOf(dir.entries.at(0)), (imgk::HotSpot{200, 7}));
  // Replaced without a hot spot of its own, the page keeps the old one.
  target.hotSpot.reset();
  target.optionFlags = SAVEOPT_REPLACE;
  ASSERT_EQ(host.save(file.path(), *picture(255, true), target), SUCCESS);
  ASSERT_EQ(imgk::readIconDirectory(file.path(), dir), SUCCESS);
  EXPECT_EQ(imgk::hotSpotOf(dir.entries.at(0)), (imgk::HotSpot{200, 7}));
  EXPECT_EQ(dir.entries.at(0).bWidth, 255);
}

}  // namespace
