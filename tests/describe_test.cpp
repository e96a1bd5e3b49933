// Host::describe: the kind of a file and, for each page, how it is stored and
// what it holds; and loading a page from its description.
#include <gtest/gtest.h>

#include <optional>

#include "format/bytes.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_io.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::KernelScope;
using fixtures::TempFile;

constexpr size_t ICON_DIR_BYTES = 6;
constexpr size_t ICON_ENTRY_BYTES = 16;

fixtures::IconImageFixture bitmapPage(int32_t side) {
  fixtures::IconImageFixture image;
  image.width = side;
  image.height = side;
  image.bitsPerPixel = 24;
  image.pixels = Bytes(static_cast<size_t>((side * 3 + 3) / 4 * 4 * side), 0x40);
  image.mask = Bytes(static_cast<size_t>(4 * side), 0);
  return image;
}

// A 3 x 2 opaque PNG stream.
Bytes smallPng() {
  imgk::OwnedImage image = imgk::makeImage(3, 2, 24, VIEW_TOP_LEFT);
  Bytes png;
  EXPECT_EQ(imgk::encodePng(*image, png), SUCCESS);
  return png;
}

// An icon (or, with `type` 2, a cursor) of three pages, page 2 the PNG stream
// appended at the end, its entry claiming `claimedSize` bytes.
Bytes iconWithPngPage(const Bytes& png, uint32_t claimedSize, uint16_t type = 1) {
  Bytes file = fixtures::composeIcon({bitmapPage(2), bitmapPage(2), bitmapPage(4)}, type);
  uint8_t* entry2 = file.data() + ICON_DIR_BYTES + ICON_ENTRY_BYTES;
  flt::writeLe32(entry2 + 8, claimedSize);
  flt::writeLe32(entry2 + 12, static_cast<uint32_t>(file.size()));
  file.insert(file.end(), png.begin(), png.end());
  return file;
}

// An icon of `kinds.size()` pages, 'b' a bitmap page (of 2 << index pixels
// a side) and 'p' the PNG stream, which is appended at the end.
Bytes iconOfPages(const std::string& kinds, const Bytes& png) {
  std::vector<fixtures::IconImageFixture> pages;
  for (size_t k = 0; k < kinds.size(); ++k) pages.push_back(bitmapPage(2 << k));
  Bytes file = fixtures::composeIcon(pages);
  const auto at = static_cast<uint32_t>(file.size());
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (kinds[k] != 'p') continue;
    uint8_t* entry = file.data() + ICON_DIR_BYTES + k * ICON_ENTRY_BYTES;
    flt::writeLe32(entry + 8, static_cast<uint32_t>(png.size()));
    flt::writeLe32(entry + 12, at);
  }
  file.insert(file.end(), png.begin(), png.end());
  return file;
}

imgk::FileDescription describeOk(imgk::Host& host, const std::string& path,
                                 std::optional<int32_t> page = std::nullopt) {
  imgk::FileDescription file;
  EXPECT_EQ(host.describe(path, file, page), SUCCESS) << path;
  return file;
}

class Describe : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.ok()) << host_.error(); }
  KernelScope scope_;
  imgk::Host host_;
};

TEST_F(Describe, IconPagesAreBitmapsOrPngStreamsInFileOrder) {
  const Bytes png = smallPng();
  TempFile icon(iconWithPngPage(png, static_cast<uint32_t>(png.size())), "pages.ico");
  const imgk::FileDescription file = describeOk(host_, icon.path());
  EXPECT_EQ(file.kind, imgk::FileKind::Icon);
  EXPECT_EQ(file.pageCount, 3);
  EXPECT_EQ(file.fileSize, icon.read().size());
  ASSERT_EQ(file.pages.size(), 3u);
  for (int32_t k = 0; k < 3; ++k) {
    const imgk::PageDescription& page = file.pages[static_cast<size_t>(k)];
    EXPECT_TRUE(page.described()) << k;
    EXPECT_EQ(page.number, k + 1);
    EXPECT_EQ(page.info.format, FMT_ICO);
    EXPECT_EQ(page.info.pageNumber, k + 1);
    EXPECT_EQ(page.info.totalPages, 3);
    EXPECT_FALSE(page.hotSpot);
  }
  const imgk::PageDescription& stream = file.pages[1];
  EXPECT_EQ(stream.form, imgk::PageForm::PngStream);
  ASSERT_TRUE(stream.png);
  EXPECT_EQ(stream.png->width, 3u);
  EXPECT_EQ(stream.png->height, 2u);
  EXPECT_EQ(stream.png->colourType, 2);  // RGB
  EXPECT_EQ(stream.info.width, 3);
  EXPECT_EQ(stream.info.height, 2);
  EXPECT_EQ(stream.offset + stream.bytes, file.fileSize);
  Bytes stored;
  ASSERT_EQ(imgk::readStoredPng(icon.path(), stream, stored), SUCCESS);
  EXPECT_EQ(stored, png);

  // The bitmap pages are what the filter's probe says of them.
  for (size_t index : {size_t{0}, size_t{2}}) {
    const imgk::PageDescription& page = file.pages[index];
    EXPECT_EQ(page.form, imgk::PageForm::Bitmap);
    FileInfo probed{};
    ASSERT_EQ(host_.probe(icon.path(), page.number, probed), SUCCESS);
    EXPECT_EQ(page.info.width, probed.width);
    EXPECT_EQ(page.info.bitsPerPixel, probed.bitsPerPixel);
    EXPECT_EQ(imgk::readStoredPng(icon.path(), page, stored), imgk::HOST_PNG_READ);
  }
  EXPECT_EQ(file.pages[2].info.width, 4);

  // One page alone, with the count of them all; a page the file lacks is none.
  const imgk::FileDescription second = describeOk(host_, icon.path(), 2);
  ASSERT_EQ(second.pages.size(), 1u);
  EXPECT_EQ(second.pages[0].form, imgk::PageForm::PngStream);
  EXPECT_EQ(second.pageCount, 3);
  for (int32_t missing : {0, 4, -1}) {
    const imgk::FileDescription none = describeOk(host_, icon.path(), missing);
    EXPECT_TRUE(none.pages.empty()) << missing;
    EXPECT_EQ(none.pageCount, 3) << missing;
  }
  EXPECT_EQ(scope_.filesHeld(), 0);
}

// An entry whose image does not lie inside the file (past its end, as
// icotool, ImageMagick and Pillow refuse it, or empty) names no page: that
// page alone is refused, by describe, probe and load alike, whether it would
// have been a PNG stream or a bitmap the filter could read.
TEST_F(Describe, EntryThatDoesNotHoldItsImageIsARefusedPage) {
  const Bytes png = smallPng();
  const Bytes good = iconWithPngPage(png, static_cast<uint32_t>(png.size()));
  const struct {
    size_t page;  // from 1
    uint32_t claimed;
  } cases[] = {{2, static_cast<uint32_t>(png.size()) + 1},
               {2, 0xFFFFFFF0u},
               {1, 0x80000000u},
               {3, 0},
               {3, static_cast<uint32_t>(good.size())}};
  for (const auto& [number, claimed] : cases) {
    SCOPED_TRACE(testing::Message() << "page " << number << " claims " << claimed);
    Bytes bytes = good;
    flt::writeLe32(bytes.data() + ICON_DIR_BYTES + (number - 1) * ICON_ENTRY_BYTES + 8, claimed);
    TempFile icon(bytes, "long.ico");
    const imgk::FileDescription file = describeOk(host_, icon.path());
    ASSERT_EQ(file.pages.size(), 3u);
    for (const imgk::PageDescription& page : file.pages)
      EXPECT_EQ(page.result, page.number == static_cast<int32_t>(number) ? ERR_FILE_READ : SUCCESS)
          << page.number;
    const imgk::PageDescription& page = file.pages[number - 1];
    EXPECT_FALSE(page.png);
    EXPECT_EQ(page.info.format, FMT_ICO);
    EXPECT_EQ(page.info.pageNumber, static_cast<int32_t>(number));
    EXPECT_EQ(page.info.totalPages, 3);
    EXPECT_EQ(page.info.width, 0);  // nothing of the refused page is kept

    imgk::LoadedImage loaded;
    EXPECT_EQ(host_.load(icon.path(), page, loaded), ERR_FILE_READ);
    EXPECT_EQ(host_.load(icon.path(), page.number, loaded), ERR_FILE_READ);
    EXPECT_FALSE(loaded.image);
    FileInfo info{};
    EXPECT_EQ(host_.probe(icon.path(), page.number, info), ERR_FILE_READ);
    int32_t result = SUCCESS;
    EXPECT_EQ(host_.probeAll(icon.path(), &result).size(), number - 1);
    EXPECT_EQ(result, ERR_FILE_READ);
  }
}

// A directory that lists more entries than the file holds (65535, of which
// the file holds one) is refused whole, by every call that reads the file,
// although its first entry names a page the filter could read.
TEST_F(Describe, DirectoryThatListsMoreEntriesThanTheFileHoldsIsRefused) {
  Bytes bytes = fixtures::composeIcon({bitmapPage(2)});
  for (const uint16_t count : {uint16_t{6}, uint16_t{65535}}) {
    SCOPED_TRACE(count);
    flt::writeLe16(bytes.data() + 4, count);
    TempFile icon(bytes, "many.ico");
    imgk::FileDescription file;
    EXPECT_EQ(host_.describe(icon.path(), file), ERR_FILE_READ);
    EXPECT_TRUE(file.pages.empty());
    EXPECT_EQ(host_.describe(icon.path(), file, 1), ERR_FILE_READ);
    imgk::LoadedImage loaded;
    EXPECT_EQ(host_.load(icon.path(), 1, loaded), ERR_FILE_READ);
    FileInfo info{};
    EXPECT_EQ(host_.probe(icon.path(), 1, info), ERR_FILE_READ);
    int32_t result = SUCCESS;
    EXPECT_TRUE(host_.probeAll(icon.path(), &result).empty());
    EXPECT_EQ(result, ERR_FILE_READ);
  }
}

// probe and probeAll tell a page stored as a PNG stream as load does, where
// it stands first, in the middle, last or alone.
TEST_F(Describe, ProbesDescribePngPagesAsLoadDoes) {
  const Bytes png = smallPng();
  for (const std::string kinds : {"pbb", "bpb", "bbp", "p", "pp"}) {
    SCOPED_TRACE(kinds);
    TempFile icon(iconOfPages(kinds, png), "mixed.ico");
    const auto total = static_cast<int32_t>(kinds.size());
    int32_t result = FAILURE;
    const std::vector<FileInfo> all = host_.probeAll(icon.path(), &result);
    EXPECT_EQ(result, SUCCESS);
    ASSERT_EQ(all.size(), kinds.size());
    for (int32_t number = 1; number <= total; ++number) {
      SCOPED_TRACE(number);
      imgk::LoadedImage loaded;
      ASSERT_EQ(host_.load(icon.path(), number, loaded), SUCCESS);
      FileInfo probed{};
      int32_t settled = 0;
      ASSERT_EQ(host_.probe(icon.path(), number, probed, &settled), SUCCESS);
      EXPECT_EQ(settled, number);
      for (const FileInfo& info : {probed, all[static_cast<size_t>(number - 1)]}) {
        EXPECT_EQ(info.format, FMT_ICO);
        EXPECT_EQ(info.width, loaded.info.width);
        EXPECT_EQ(info.height, loaded.info.height);
        EXPECT_EQ(info.pageNumber, number);
        EXPECT_EQ(info.totalPages, total);
      }
      EXPECT_EQ(loaded.info.width,
                kinds[static_cast<size_t>(number - 1)] == 'p' ? 3 : 2 << (number - 1));
    }
  }
}

// A stream that begins as a PNG but whose header chunks cannot be read is a
// PNG page that is broken: it is refused before any memory is taken for it.
TEST_F(Describe, PngPageWithUnreadableChunksIsBrokenAlone) {
  Bytes png = smallPng();
  png.resize(20);
  TempFile icon(iconWithPngPage(png, static_cast<uint32_t>(png.size())), "cut-png.ico");
  const imgk::FileDescription file = describeOk(host_, icon.path());
  ASSERT_EQ(file.pages.size(), 3u);
  const imgk::PageDescription& page = file.pages[1];
  EXPECT_EQ(page.form, imgk::PageForm::PngStream);
  EXPECT_EQ(page.result, imgk::HOST_PNG_READ);
  EXPECT_FALSE(page.png);
  EXPECT_EQ(page.info.pageNumber, 2);
  EXPECT_TRUE(file.pages[0].described());
  EXPECT_TRUE(file.pages[2].described());
  imgk::LoadedImage loaded;
  EXPECT_EQ(host_.load(icon.path(), 2, loaded), imgk::HOST_PNG_READ);
  EXPECT_TRUE(loaded.storedPng.empty());

  // A PNG file whose header chunks cannot be read is refused whole.
  TempFile cut(png, "cut.png");
  imgk::FileDescription whole;
  EXPECT_EQ(host_.describe(cut.path(), whole), imgk::HOST_PNG_READ);
}

TEST_F(Describe, CursorPagesCarryTheirHotSpots) {
  const Bytes png = smallPng();
  Bytes bytes = iconWithPngPage(png, static_cast<uint32_t>(png.size()), 2);
  for (size_t k = 0; k < 3; ++k) {
    uint8_t* entry = bytes.data() + ICON_DIR_BYTES + k * ICON_ENTRY_BYTES;
    flt::writeLe16(entry + 4, static_cast<uint32_t>(k));
    flt::writeLe16(entry + 6, static_cast<uint32_t>(k + 1));
  }
  TempFile cursor(bytes, "pages.cur");
  const imgk::FileDescription file = describeOk(host_, cursor.path());
  EXPECT_EQ(file.kind, imgk::FileKind::Cursor);
  ASSERT_EQ(file.pages.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(file.pages[k].info.format, FMT_CUR) << k;
    ASSERT_TRUE(file.pages[k].hotSpot) << k;
    EXPECT_EQ(*file.pages[k].hotSpot,
              (imgk::HotSpot{static_cast<uint16_t>(k), static_cast<uint16_t>(k + 1)}));
  }
}

TEST_F(Describe, BitmapAndPngFilesAreOnePageAndOthersAreRefused) {
  fixtures::BmpFixture fixture;
  fixture.width = 3;
  fixture.height = 2;
  fixture.pixels = Bytes(24, 0);
  TempFile bmp(fixtures::composeBmp(fixture), "plain.bmp");
  const imgk::FileDescription bitmap = describeOk(host_, bmp.path());
  EXPECT_EQ(bitmap.kind, imgk::FileKind::Bitmap);
  EXPECT_EQ(bitmap.pageCount, 1);
  ASSERT_EQ(bitmap.pages.size(), 1u);
  EXPECT_EQ(bitmap.pages[0].form, imgk::PageForm::Bitmap);
  EXPECT_EQ(bitmap.pages[0].info.format, FMT_BMP);
  EXPECT_EQ(bitmap.pages[0].info.width, 3);
  EXPECT_EQ(bitmap.pages[0].bytes, bitmap.fileSize);
  EXPECT_TRUE(describeOk(host_, bmp.path(), 2).pages.empty());

  const Bytes png = smallPng();
  TempFile pngFile(png, "small.png");
  const imgk::FileDescription picture = describeOk(host_, pngFile.path());
  EXPECT_EQ(picture.kind, imgk::FileKind::Png);
  ASSERT_EQ(picture.pages.size(), 1u);
  const imgk::PageDescription& page = picture.pages[0];
  EXPECT_EQ(page.form, imgk::PageForm::PngStream);
  EXPECT_EQ(page.info.format, 0);
  EXPECT_EQ(page.info.totalPages, 1);
  ASSERT_TRUE(page.png);
  EXPECT_EQ(page.png->width, 3u);
  Bytes stored;
  ASSERT_EQ(imgk::readStoredPng(pngFile.path(), page, stored), SUCCESS);
  EXPECT_EQ(stored, png);
  // The filter reads no PNG files; readPng does.
  imgk::LoadedImage loaded;
  EXPECT_EQ(host_.load(pngFile.path(), page, loaded), ERR_FILE_FORMAT);

  imgk::FileDescription file;
  TempFile junk({'x', 'y'}, "junk.bin");
  EXPECT_EQ(host_.describe(junk.path(), file), ERR_FILE_FORMAT);
  EXPECT_TRUE(file.pages.empty());
  EXPECT_EQ(host_.describe(junk.path() + ".missing", file), ERR_OPEN_READ);
  // A directory cut off inside its entries is no icon the host can read; the
  // filter refuses it as well.
  TempFile cut(fixtures::truncated(iconWithPngPage(png, 8), 30), "cut.ico");
  EXPECT_NE(host_.describe(cut.path(), file), SUCCESS);
  EXPECT_EQ(scope_.filesHeld(), 0);
}

// A load of a description reads the page it describes: the PNG stream's bytes
// come along, its size and resolution from the decoded pixels.
TEST_F(Describe, LoadOfADescribedPageGivesWhatLoadByNumberGives) {
  const Bytes png = smallPng();
  TempFile icon(iconWithPngPage(png, static_cast<uint32_t>(png.size())), "pages.ico");
  const imgk::FileDescription file = describeOk(host_, icon.path());
  ASSERT_EQ(file.pages.size(), 3u);
  for (const imgk::PageDescription& page : file.pages) {
    imgk::LoadedImage described;
    imgk::LoadedImage numbered;
    ASSERT_EQ(host_.load(icon.path(), page, described), SUCCESS) << page.number;
    ASSERT_EQ(host_.load(icon.path(), page.number, numbered), SUCCESS) << page.number;
    EXPECT_EQ(described.info.width, numbered.info.width);
    EXPECT_EQ(described.info.height, numbered.info.height);
    EXPECT_EQ(described.info.pageNumber, page.number);
    EXPECT_EQ(described.info.totalPages, 3);
    EXPECT_EQ(imgk::toRgbaTopDown(*described.image), imgk::toRgbaTopDown(*numbered.image));
    EXPECT_EQ(described.storedPng, page.form == imgk::PageForm::PngStream ? png : Bytes{});
    EXPECT_EQ(numbered.storedPng, described.storedPng);
  }
}

// The palette a page stores: as its header counts it, but where the pixel
// data start inside that palette, the entries before them.
TEST(StoredPalette, EndsWhereThePixelsStart) {
  const auto bmp = [](uint32_t headerSize, uint32_t colorsUsed, std::vector<uint32_t> palette,
                      std::optional<uint32_t> offset) {
    fixtures::BmpFixture f;
    f.headerSize = headerSize;
    f.width = 4;
    f.height = 1;
    f.bitsPerPixel = 8;
    f.colorsUsed = colorsUsed;
    f.palette = std::move(palette);
    f.pixels = Bytes(4, 0);
    const Bytes file = fixtures::composeBmp(f);
    return offset ? fixtures::patched32(file, 10, *offset) : file;
  };
  const std::vector<uint32_t> two = {0xFF0000, 0x00FF00};
  const struct Case {
    const char* what;
    Bytes file;
    int32_t entries;
  } cases[] = {
      {"OS/2 2.x, 2 of 256", bmp(64, 0, two, std::nullopt), 2},
      {"OS/2 1.x, 2 of 256", bmp(12, 0, two, std::nullopt), 2},
      {"Windows, colours used 0, 2 of 256", bmp(40, 0, two, std::nullopt), 2},
      {"Windows, colours used 2", bmp(40, 2, two, std::nullopt), 2},
      {"OS/2 2.x, an offset inside the headers", bmp(64, 0, two, 20), 256},
      {"OS/2 2.x, an offset in the middle of an entry", bmp(64, 0, two, 14 + 64 + 6), 1},
      {"OS/2 2.x, the palette whole", bmp(64, 0, std::vector<uint32_t>(256, 7), std::nullopt), 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.file, "short.bmp");
    imgk::StoredHeader header;
    ASSERT_TRUE(imgk::readStoredHeader(file.path(), 1, header));
    EXPECT_EQ(imgk::storedPaletteEntries(header), c.entries);
  }
}

}  // namespace
