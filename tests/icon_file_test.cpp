// The icon model (read a file's directory and images, write them out again)
// and what the host does with it after an edit: compaction and hot spots.
#include "imgkernel/files/icon_file.hpp"

#include <gtest/gtest.h>

#include "format/bytes.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::TempFile;

fixtures::IconImageFixture page(int32_t side, uint16_t depth, uint8_t shade) {
  fixtures::IconImageFixture fixture;
  fixture.width = side;
  fixture.height = side;
  fixture.bitsPerPixel = depth;
  const int32_t rowBytes = (side * depth + 31) / 32 * 4;
  fixture.pixels = Bytes(static_cast<size_t>(rowBytes) * side, shade);
  fixture.mask = Bytes(static_cast<size_t>((side + 31) / 32 * 4) * side, 0);
  return fixture;
}

uint32_t entryField(const Bytes& file, int32_t page, int32_t field) {
  return flt::readLe32(file.data() + 16 * page - 10 + field);
}

// Three pages whose images lie in the file in the order 3, 1, 2, with dead
// bytes before, between and after them, and page 2 a PNG stream.
Bytes scatteredIcon(Bytes& image1, Bytes& image2, Bytes& image3) {
  const Bytes plain = fixtures::composeIcon({page(4, 24, 0x11), page(4, 24, 0x22)});
  image1 = fixtures::slice(plain, entryField(plain, 1, 12), entryField(plain, 1, 8));
  image2 = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4, 5};
  image3 = fixtures::slice(plain, entryField(plain, 2, 12), entryField(plain, 2, 8));
  Bytes file(6 + 3 * 16, 0);
  file[2] = 1;
  file[4] = 3;
  const Bytes dead(7, 0xEE);
  Bytes body;
  auto place = [&](int32_t pageNumber, const Bytes& image, uint16_t planes, uint16_t bits) {
    body.insert(body.end(), dead.begin(), dead.end());
    uint8_t* entry = file.data() + 16 * pageNumber - 10;
    entry[0] = 4;
    entry[1] = 4;
    flt::writeLe16(entry + 4, planes);
    flt::writeLe16(entry + 6, bits);
    flt::writeLe32(entry + 8, static_cast<uint32_t>(image.size()));
    flt::writeLe32(entry + 12, static_cast<uint32_t>(file.size() + body.size()));
    body.insert(body.end(), image.begin(), image.end());
  };
  place(3, image3, 1, 24);
  place(1, image1, 1, 24);
  place(2, image2, 1, 32);
  body.insert(body.end(), dead.begin(), dead.end());
  return fixtures::concat({file, body});
}

// PNG streams are stored first, then the bitmaps, each in directory order:
// gdk-pixbuf decodes a bitmap page stored before a PNG stream from the wrong
// bytes.
TEST(IconModel, WritingOutDropsDeadBytesAndStoresPngStreamsThenBitmapsInDirectoryOrder) {
  Bytes image1, image2, image3;
  TempFile file(scatteredIcon(image1, image2, image3), "scattered.ico");
  imgk::IconModel model;
  ASSERT_EQ(imgk::readIconModel(file.path(), model), SUCCESS);
  ASSERT_EQ(model.pages.size(), 3u);
  EXPECT_EQ(model.type, flt::ICON_DIR_TYPE_ICON);
  EXPECT_EQ(model.pages[0].bytes, image1);
  EXPECT_EQ(model.pages[1].bytes, image2);
  EXPECT_EQ(model.pages[2].bytes, image3);

  const Bytes out = imgk::composeIconFile(model);
  const Bytes before = file.read();
  EXPECT_EQ(out.size(), 6 + 3 * 16 + image1.size() + image2.size() + image3.size());
  EXPECT_EQ(fixtures::slice(out, 54, out.size() - 54), fixtures::concat({image2, image1, image3}));
  for (int32_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    // Every entry field but the offset is kept exactly.
    EXPECT_EQ(fixtures::slice(out, 16 * k - 10, 12), fixtures::slice(before, 16 * k - 10, 12));
  }
  EXPECT_EQ(entryField(out, 2, 12), 54u);
  EXPECT_EQ(entryField(out, 1, 12), 54u + image2.size());
  EXPECT_EQ(entryField(out, 3, 12), 54u + image2.size() + image1.size());
  // The written file reads back as the same model.
  imgk::IconModel again;
  ASSERT_EQ(imgk::parseIconModel(out.data(), out.size(), again), SUCCESS);
  EXPECT_EQ(imgk::composeIconFile(again), out);
}

TEST(IconModel, BrokenOrForeignFilesAreRefusedWhileTheDirectoryStillReads) {
  Bytes image1, image2, image3;
  const Bytes good = scatteredIcon(image1, image2, image3);
  // Page 2 claims bytes past the end of the file; page 3 holds none.
  const Bytes pastEnd = fixtures::patched32(good, 16 * 2 - 10 + 12, 0xFFFFFF00u);
  const Bytes empty = fixtures::patched32(good, 16 * 3 - 10 + 8, 0);
  for (const Bytes& broken : {pastEnd, empty}) {
    TempFile file(broken, "broken.ico");
    imgk::IconModel model;
    EXPECT_EQ(imgk::readIconModel(file.path(), model), ERR_FILE_READ);
    EXPECT_TRUE(model.pages.empty());
    imgk::IconDirectory dir;
    ASSERT_EQ(imgk::readIconDirectory(file.path(), dir), SUCCESS);
    ASSERT_EQ(dir.entries.size(), 3u);
    EXPECT_TRUE(dir.holdsImage(0));
    EXPECT_NE(dir.holdsImage(1), dir.holdsImage(2));
  }
  // A directory cut short is an icon that ends too early; the others are no
  // icons at all.
  const struct {
    Bytes bytes;
    int32_t result;
  } refused[] = {{fixtures::composeBmp({}), ERR_FILE_FORMAT},
                 {Bytes{}, ERR_FILE_FORMAT},
                 {fixtures::truncated(good, 30), ERR_FILE_READ}};
  for (const auto& [bytes, result] : refused) {
    TempFile file(bytes, "foreign.ico");
    imgk::IconDirectory dir;
    EXPECT_EQ(imgk::readIconDirectory(file.path(), dir), result);
  }
  imgk::IconModel model;
  EXPECT_EQ(imgk::readIconModel("/no/such/file.ico", model), ERR_OPEN_READ);
}

// A one-page icon whose directory has `entries` entries, all naming its one
// image.
Bytes iconOfSharedImage(int32_t entries) {
  const Bytes single = fixtures::composeIcon({page(4, 24, 0x11)});
  const Bytes image = fixtures::slice(single, entryField(single, 1, 12), entryField(single, 1, 8));
  Bytes head(6 + 16 * static_cast<size_t>(entries), 0);
  head[2] = 1;
  head[4] = static_cast<uint8_t>(entries);
  for (int32_t k = 1; k <= entries; ++k) {
    std::copy_n(single.begin() + 6, 16, head.begin() + 16 * k - 10);
    flt::writeLe32(head.data() + 16 * k - 10 + 12, static_cast<uint32_t>(head.size()));
  }
  return fixtures::concat({head, image});
}

TEST(IconModel, EntriesSharingTheirBytesAreNotCopiedOncePerEntry) {
  const Bytes shared = iconOfSharedImage(8);
  TempFile file(shared, "shared.ico");
  imgk::IconModel model;
  EXPECT_EQ(imgk::readIconModel(file.path(), model), ERR_FILE_FORMAT);
  EXPECT_TRUE(model.pages.empty());
  EXPECT_EQ(imgk::parseIconModel(shared.data(), shared.size(), model), ERR_FILE_FORMAT);
  // An edit still works, but the file is not compacted into a copy of the
  // image for every entry: it can only shrink.
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  ASSERT_EQ(host.deletePage(file.path(), 2), SUCCESS);
  EXPECT_LE(file.read().size(), shared.size());
  EXPECT_EQ(host.probeAll(file.path()).size(), 7u);
}

// --- after an edit -------------------------------------------------------------

imgk::OwnedImage solidImage(int32_t side, uint8_t value) {
  imgk::OwnedImage image = imgk::makeImage(side, side, 24, VIEW_TOP_LEFT);
  for (int32_t y = 0; y < side; ++y)
    std::fill_n(imgk::rowPointer(*image, y), static_cast<size_t>(image->bytesPerLine), value);
  return image;
}

imgk::SaveTarget iconTarget(int32_t format, uint32_t flags = 0, int32_t at = 0) {
  imgk::SaveTarget target;
  target.format = format;
  target.bitsPerPixel = 24;
  target.optionFlags = flags;
  target.page = at;
  return target;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(IconEdits, DeletedAndReplacedImagesLeaveTheFileUnlessTheLayoutIsKept) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  const Bytes original = fixtures::composeIcon({page(8, 24, 0x5A), page(8, 24, 0x6B)});
  const Bytes page2 =
      fixtures::slice(original, entryField(original, 2, 12), entryField(original, 2, 8));
  // The filter's own in-place result, for comparison.
  TempFile inPlace(original, "in-place.ico");
  DeletePageRequest request{inPlace.c_str(), 2};
  ASSERT_EQ(host.deletePageEntry()(&request), SUCCESS);

  TempFile kept(original, "kept.ico");
  ASSERT_EQ(host.deletePage(kept.path(), 2, true), SUCCESS);
  EXPECT_EQ(kept.read(), inPlace.read());

  TempFile compacted(original, "compacted.ico");
  ASSERT_EQ(host.deletePage(compacted.path(), 2), SUCCESS);
  const Bytes after = compacted.read();
  EXPECT_EQ(after.size(), original.size() - 16 - page2.size());
  EXPECT_FALSE(contains(after, page2));

  // A replaced image is dropped too: the file holds exactly its pages.
  ASSERT_EQ(
      host.save(compacted.path(), *solidImage(8, 0x33), iconTarget(FMT_ICO, SAVEOPT_REPLACE, 1)),
      SUCCESS);
  imgk::IconModel model;
  ASSERT_EQ(imgk::readIconModel(compacted.path(), model), SUCCESS);
  ASSERT_EQ(model.pages.size(), 1u);
  EXPECT_EQ(compacted.read(), imgk::composeIconFile(model));
  EXPECT_FALSE(contains(compacted.read(), fixtures::slice(original, entryField(original, 1, 12),
                                                          entryField(original, 1, 8))));
}

std::vector<imgk::HotSpot> hotSpots(const std::string& path) {
  imgk::IconDirectory dir;
  EXPECT_EQ(imgk::readIconDirectory(path, dir), SUCCESS);
  std::vector<imgk::HotSpot> spots;
  for (const auto& e : dir.entries) spots.push_back(imgk::hotSpotOf(e));
  return spots;
}

TEST(IconEdits, CursorHotSpotsAreSetKeptAndChecked) {
  imgk::Host host;
  TempFile cursor({}, "pointer.cur");
  imgk::SaveTarget target = iconTarget(FMT_CUR);
  target.hotSpot = imgk::HotSpot{3, 5};
  ASSERT_EQ(host.save(cursor.path(), *solidImage(8, 1), target), SUCCESS);
  EXPECT_EQ(hotSpots(cursor.path()), (std::vector<imgk::HotSpot>{{3, 5}}));

  // Inserted in front: the first page keeps its spot at its new place.
  target = iconTarget(FMT_CUR, SAVEOPT_INSERT, 1);
  target.hotSpot = imgk::HotSpot{15, 0};
  ASSERT_EQ(host.save(cursor.path(), *solidImage(16, 2), target), SUCCESS);
  // Added at the end without a spot: 0, 0; the others stay.
  ASSERT_EQ(host.save(cursor.path(), *solidImage(4, 3), iconTarget(FMT_CUR, SAVEOPT_INSERT, -1)),
            SUCCESS);
  EXPECT_EQ(hotSpots(cursor.path()), (std::vector<imgk::HotSpot>{{15, 0}, {3, 5}, {0, 0}}));

  // A replaced page keeps its spot when the new image has room for it.
  ASSERT_EQ(host.save(cursor.path(), *solidImage(8, 4), iconTarget(FMT_CUR, SAVEOPT_REPLACE, 2)),
            SUCCESS);
  ASSERT_EQ(host.save(cursor.path(), *solidImage(8, 4), iconTarget(FMT_CUR, SAVEOPT_REPLACE, 1)),
            SUCCESS);
  EXPECT_EQ(hotSpots(cursor.path()), (std::vector<imgk::HotSpot>{{0, 0}, {3, 5}, {0, 0}}));
  ASSERT_EQ(host.deletePage(cursor.path(), 1), SUCCESS);
  EXPECT_EQ(hotSpots(cursor.path()), (std::vector<imgk::HotSpot>{{3, 5}, {0, 0}}));

  // A spot outside the image is refused before anything is written.
  const Bytes before = cursor.read();
  target = iconTarget(FMT_CUR, SAVEOPT_INSERT, -1);
  for (imgk::HotSpot outside : {imgk::HotSpot{8, 0}, imgk::HotSpot{0, 8}}) {
    target.hotSpot = outside;
    EXPECT_EQ(host.save(cursor.path(), *solidImage(8, 5), target), imgk::HOST_BAD_HOT_SPOT);
  }
  EXPECT_EQ(cursor.read(), before);
}

}  // namespace
