// Adding an image to an existing icon or cursor file: the place it takes, the
// directory corrections, the new image at the end, refusals and short writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "imgkernel/ops/bitmap.hpp"
#include "kernel/hooks.hpp"
#include "pages/append.hpp"
#include "pages_support.hpp"
#include "support/save_fake_supply.hpp"

namespace {

using fixtures::Bytes;
using fixtures::ByteWriter;
using fixtures::KernelScope;
using fixtures::slice;
using fixtures::TempFile;
using imgk::Fault;
using imgk::KernelOp;
using pages_test::Directory;
using pages_test::imageBytes;
using pages_test::pageWidths;
using pages_test::readDirectory;

using savetest::FakeSupply;

// Pixels where x + y is a multiple of 3 are transparent.
bool transparent(int32_t x, int32_t row) { return (x + row) % 3 == 0; }

struct NewImageShape {
  int32_t width = 5;
  int32_t height = 2;
  int32_t bitsPerPixel = 8;
  int32_t view = VIEW_BOTTOM_LEFT;
};

// One append call: a fake row supply whose source image has transparency, and
// a request for it with the given options.
struct Append {
  NewImageShape shape;
  FakeSupply supply;
  SaveRequest request;

  Append(const TempFile& file, uint32_t optionFlags, int32_t page, uint32_t requestFlags = 0,
         NewImageShape s = {})
      : shape(s),
        supply(s.width, s.height, s.bitsPerPixel, s.view),
        request(supply.request(file.c_str(), FMT_ICO)) {
    auto& alpha = imgk::bitmapOf(supply.source.get())->alpha;
    alpha.assign(static_cast<size_t>(s.width) * s.height, 255);
    for (int32_t y = 0; y < s.height; ++y)
      for (int32_t x = 0; x < s.width; ++x)
        if (transparent(x, y)) alpha[static_cast<size_t>(y) * s.width + x] = 0;
    supply.options = {optionFlags, page};
    request.flags = requestFlags;
  }
  // fltSave refreshes the hook table before it hands a request on, so the
  // mask comes from the kernel's hook.
  int32_t run() {
    flt::refreshHooks();
    const int32_t result = flt::appendIconImage(request);
    EXPECT_TRUE(supply.argumentsAsExpected);
    return result;
  }
};

std::vector<int32_t> fileRowOrder(const NewImageShape& s) {
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < s.height; ++i)
    rows.push_back(s.view == VIEW_BOTTOM_LEFT ? i : s.height - 1 - i);
  return rows;
}

// The image as the file should hold it, composed independently of the filter.
Bytes expectedImage(const Append& call) {
  const NewImageShape& s = call.shape;
  const int32_t rowBytes = flt::rowBytesFor(s.bitsPerPixel, s.width);
  const int32_t maskBytes = flt::andMaskRowBytes(s.width);
  ByteWriter w;
  w.u32(40).u32(s.width).u32(2 * s.height).u16(1).u16(s.bitsPerPixel).u32(0);
  w.u32((rowBytes + maskBytes) * s.height).u32(0).u32(0).u32(0).u32(0);
  w.append(call.supply.colourEntries()).append(call.supply.rowsBottomFirst());
  // The kernel's mask sets the bits of shown pixels only, so once each byte is
  // inverted the transparent pixels and the bits past the width are set.
  for (int32_t row : fileRowOrder(s)) {
    Bytes mask(maskBytes, 0xFF);
    for (int32_t x = 0; x < s.width; ++x)
      if (!transparent(x, row))
        mask[x / 8] = static_cast<uint8_t>(mask[x / 8] & ~(0x80 >> (x % 8)));
    w.append(mask);
  }
  return w.bytes;
}

// Every former page still names its own image bytes, wherever they now lie.
void expectFormerImagesIntact(const Bytes& before, const Bytes& after, int32_t newPage) {
  const Directory was = readDirectory(before), now = readDirectory(after);
  for (const auto& old : was.entries)
    for (size_t k = 0; k < now.entries.size(); ++k)
      if (static_cast<int32_t>(k) + 1 != newPage && now.entries[k].bWidth == old.bWidth) {
        EXPECT_EQ(imageBytes(after, now.entries[k]), imageBytes(before, old))
            << "page of width " << int{old.bWidth};
      }
}

// The new image as fltLoad should deliver it: the stored rows in file order,
// the palette with every fourth byte cleared as readers do, and the
// transparency of the source.
pages_test::LoadedPage expectedLoadedPage(const Append& call) {
  const NewImageShape& s = call.shape;
  pages_test::LoadedPage page{s.width,
                              s.height,
                              s.bitsPerPixel,
                              VIEW_BOTTOM_LEFT,
                              call.supply.rowsBottomFirst(),
                              call.supply.colourEntries(),
                              {}};
  for (size_t i = 3; i < page.palette.size(); i += 4) page.palette[i] = 0;
  for (int32_t row : fileRowOrder(s))
    for (int32_t x = 0; x < s.width; ++x) page.alpha.push_back(transparent(x, row) ? 0 : 255);
  return page;
}

// Every page of the edited file loads: the page of each width as it loaded
// before the edit, the new one as the new image.
void expectPagesLoad(const TempFile& file, const std::vector<pages_test::LoadedPage>& former,
                     const Append& call) {
  const auto pages = pages_test::loadEveryPage(file.path());
  const Directory d = readDirectory(file.read());
  ASSERT_EQ(pages.size(), d.entries.size());
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "page " << k + 1);
    const int width = d.entries[k].bWidth;
    if (width == call.shape.width) {
      EXPECT_EQ(pages[k], expectedLoadedPage(call));
      continue;
    }
    const auto was =
        std::find_if(former.begin(), former.end(), [&](const auto& p) { return p.width == width; });
    ASSERT_NE(was, former.end());
    EXPECT_EQ(pages[k], *was);
  }
}

// The single-image icon of the worked examples: 32 x 32 at 4 bits, 766 bytes.
Bytes iconOf766Bytes() {
  const Bytes bytes = fixtures::composeIcon({pages_test::distinctImage(32, 32)});
  EXPECT_EQ(bytes.size(), 766u);
  return bytes;
}

TEST(AppendIconImage, InsertingAfterTheOnlyPageMovesItAndAddsTheImageAtTheEnd) {
  KernelScope scope;
  const Bytes before = iconOf766Bytes();
  TempFile file(before);
  const auto former = pages_test::loadEveryPage(file.path());
  Append call(file, SAVEOPT_INSERT, 5, 0, {16, 16, 24, VIEW_BOTTOM_LEFT});
  ASSERT_EQ(call.run(), SUCCESS);
  expectPagesLoad(file, former, call);

  const Bytes after = file.read();
  ASSERT_EQ(after.size(), 1654u);
  const Directory d = readDirectory(after);
  ASSERT_EQ(d.header.idCount, 2);
  EXPECT_EQ(d.entries[0].dwImageOffset, 38u);
  EXPECT_EQ(slice(after, 38, 744), slice(before, 22, 744));
  EXPECT_EQ(slice(after, 22, 16),
            ByteWriter().u8(16).u8(16).u8(0).u8(0).u16(0).u16(0).u32(872).u32(782).bytes);
  EXPECT_EQ(slice(after, 782, 872), expectedImage(call));  // biHeight 32, biSizeImage 832
  EXPECT_EQ(call.supply.beginCalls, 1);
  EXPECT_EQ(call.supply.endCalls, 1);
}

TEST(AppendIconImage, ReplacingThePageLeavesTheOldImageUnnamed) {
  KernelScope scope;
  const Bytes before = iconOf766Bytes();
  TempFile file(before);
  Append call(file, SAVEOPT_REPLACE, 1, 0, {16, 16, 24, VIEW_BOTTOM_LEFT});
  ASSERT_EQ(call.run(), SUCCESS);
  expectPagesLoad(file, {}, call);

  const Bytes after = file.read();
  ASSERT_EQ(after.size(), 766u + 872u);
  EXPECT_EQ(slice(after, 0, 6), slice(before, 0, 6));
  EXPECT_EQ(slice(after, 6, 16),
            ByteWriter().u8(16).u8(16).u8(0).u8(0).u16(0).u16(0).u32(872).u32(766).bytes);
  EXPECT_EQ(slice(after, 22, 744), slice(before, 22, 744));
  EXPECT_EQ(slice(after, 766, 872), expectedImage(call));
}

// Depth, row order and directory type: the entry's colour count, the colour
// table taken after the palette block's kernel bytes, rows bottom row first
// and the mask inverted into the file's AND mask.
TEST(AppendIconImage, WritesTheImageAtEachDepthAndRowOrder) {
  struct Case {
    NewImageShape shape;
    uint16_t type;
    uint8_t colourCount;
  } cases[] = {
      {{5, 2, 1, VIEW_BOTTOM_LEFT}, 1, 2},
      {{9, 3, 4, VIEW_TOP_LEFT}, 2, 16},
      {{3, 4, 8, VIEW_TOP_LEFT}, 1, 0},
      {{33, 2, 24, VIEW_BOTTOM_LEFT}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shape.bitsPerPixel << " bits, view " << c.shape.view);
    KernelScope scope;
    const Bytes before = pages_test::iconWithPages(2, c.type);
    TempFile file(before);
    const auto former = pages_test::loadEveryPage(file.path());
    Append call(file, 0, 3, 0, c.shape);  // after the last page
    ASSERT_EQ(call.run(), SUCCESS);
    expectPagesLoad(file, former, call);

    const Bytes after = file.read();
    const Directory d = readDirectory(after);
    EXPECT_EQ(d.header.idType, c.type);
    ASSERT_EQ(d.header.idCount, 3);
    const Bytes image = expectedImage(call);
    const auto& e = d.entries[2];
    EXPECT_EQ(e.bWidth, c.shape.width);
    EXPECT_EQ(e.bHeight, c.shape.height);
    EXPECT_EQ(e.bColorCount, c.colourCount);
    EXPECT_EQ(e.dwBytesInRes, image.size());
    EXPECT_EQ(e.dwImageOffset + image.size(), after.size());
    EXPECT_EQ(imageBytes(after, e), image);
    EXPECT_EQ(call.supply.rowsAsked, fileRowOrder(c.shape));
    expectFormerImagesIntact(before, after, 3);
  }
}

// Where the image goes, by the request's insert flag, the page options and the
// page, in a file of three pages of widths 1, 2 and 3; the new one is 9 wide.
TEST(AppendIconImage, PlacesTheImageByFlagsAndPage) {
  constexpr uint32_t INS = SAVEOPT_INSERT, REP = SAVEOPT_REPLACE;
  struct Case {
    uint32_t requestFlags, optionFlags;
    int32_t page;
    std::vector<int> widths;
  } cases[] = {
      {0, INS, 2, {1, 9, 2, 3}},
      {0, INS, 3, {1, 2, 9, 3}},
      {0, INS | REP, 1, {9, 1, 2, 3}},
      {0, INS, 0, {9, 1, 2, 3}},
      {0, INS, -1, {1, 2, 3, 9}},
      {0, INS, 4, {1, 2, 3, 9}},
      {0, REP, 2, {1, 9, 3}},
      {0, REP, 0, {9, 2, 3}},
      {0, REP, -1, {1, 2, 9}},
      {0, REP, 7, {1, 2, 9}},
      {0, 0, 2, {1, 2, 3, 9}},
      {0, 0, 3, {1, 2, 3, 9}},
      {SAVEFLAG_INSERT, REP, 2, {1, 9, 2, 3}},
      {SAVEFLAG_INSERT, 0, 3, {1, 2, 9, 3}},
      {SAVEFLAG_INSERT, INS, 0, {9, 1, 2, 3}},
      {SAVEFLAG_INSERT, REP, -1, {1, 2, 3, 9}},
      {SAVEFLAG_INSERT, 0, 5, {1, 2, 3, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "request flags " << c.requestFlags << ", options "
                                    << c.optionFlags << ", page " << c.page);
    KernelScope scope;
    const Bytes before = pages_test::iconWithPages(3);
    TempFile file(before);
    const auto former = pages_test::loadEveryPage(file.path());
    Append call(file, c.optionFlags, c.page, c.requestFlags, {9, 2, 4, VIEW_BOTTOM_LEFT});
    ASSERT_EQ(call.run(), SUCCESS);
    expectPagesLoad(file, former, call);

    const Bytes after = file.read();
    const Directory d = readDirectory(after);
    ASSERT_EQ(pageWidths(d), c.widths);
    int32_t newPage = 0;
    for (size_t k = 0; k < c.widths.size(); ++k)
      if (c.widths[k] == 9) newPage = static_cast<int32_t>(k) + 1;
    EXPECT_EQ(imageBytes(after, d.entries[newPage - 1]), expectedImage(call));
    expectFormerImagesIntact(before, after, newPage);
  }
}

// Files the append does not edit: nothing is converted and not a byte changes.
TEST(AppendIconImage, RefusesFilesAndPagesItCannotEdit) {
  Bytes reservedSet = pages_test::iconWithPages(2);
  reservedSet[0] = 1;
  Bytes cursorTypeThree = pages_test::iconWithPages(2, 2);
  cursorTypeThree[2] = 3;
  fixtures::BmpFixture bmp;
  bmp.pixels = Bytes(4, 0x55);
  const Bytes icon = pages_test::iconWithPages(2);

  struct Case {
    const char* what;
    Bytes file;
    uint32_t requestFlags, optionFlags;
    int32_t page;
    int32_t result;
  } cases[] = {
      {"empty file", {}, 0, SAVEOPT_INSERT, 1, ERR_OPEN_WRITE},
      {"five bytes", {0, 0, 1, 0, 1}, 0, SAVEOPT_INSERT, 1, ERR_FILE_FORMAT},
      {"reserved field set", reservedSet, 0, SAVEOPT_INSERT, 1, ERR_FILE_FORMAT},
      {"type 3", cursorTypeThree, 0, SAVEOPT_INSERT, 1, ERR_FILE_FORMAT},
      {"count 0", ByteWriter().u16(0).u16(1).u16(0).zeros(40).bytes, 0, SAVEOPT_REPLACE, 1,
       ERR_FILE_FORMAT},
      {"directory past the end", ByteWriter().u16(0).u16(1).u16(2).zeros(30).bytes, 0,
       SAVEOPT_INSERT, 1, ERR_FILE_FORMAT},
      {"a bitmap", fixtures::composeBmp(bmp), 0, SAVEOPT_INSERT, 1, ERR_FILE_FORMAT},
      {"insert before page -1", icon, 0, SAVEOPT_INSERT, -2, ERR_PAGE_OUT_OF_RANGE},
      {"replace before page -1", icon, 0, SAVEOPT_REPLACE, -3, ERR_PAGE_OUT_OF_RANGE},
      {"request insert before page -1", icon, SAVEFLAG_INSERT, 0, -5, ERR_PAGE_OUT_OF_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KernelScope scope;
    TempFile file(c.file);
    Append call(file, c.optionFlags, c.page, c.requestFlags);
    EXPECT_EQ(call.run(), c.result);
    EXPECT_EQ(file.read(), c.file);
    EXPECT_EQ(imgk::callCount(KernelOp::Write), 0);
    EXPECT_EQ(call.supply.beginCalls, 0);
  }
}

TEST(AppendIconImage, MissingFileCannotBeOpened) {
  KernelScope scope;
  TempFile dir;
  const std::string missing = dir.path() + ".missing";
  Append call(dir, SAVEOPT_INSERT, 1);
  call.request.fileName = missing.c_str();
  EXPECT_EQ(call.run(), ERR_OPEN_WRITE);
  EXPECT_EQ(call.supply.beginCalls, 0);
}

// A directory that already counts 65535 images cannot take one more; putting
// an image in place of one of them still works.
TEST(AppendIconImage, FullDirectoryOnlyTakesReplacements) {
  KernelScope scope;
  ByteWriter w;
  w.u16(0).u16(1).u16(0xFFFF);
  for (int k = 0; k < 0xFFFF; ++k) w.u8(1).u8(1).zeros(14);
  const Bytes before = w.bytes;
  TempFile file(before);
  {
    Append insert(file, SAVEOPT_INSERT, 2);
    EXPECT_EQ(insert.run(), ERR_PAGE_OUT_OF_RANGE);
    EXPECT_EQ(file.read(), before);
  }
  Append replace(file, SAVEOPT_REPLACE, 0xFFFF);
  EXPECT_EQ(replace.run(), SUCCESS);
  const Directory d = readDirectory(file.read());
  EXPECT_EQ(d.header.idCount, 0xFFFF);
  EXPECT_EQ(d.entries.back().dwImageOffset, before.size());
}

// What a failure case arranges before the append runs.
using Arrange = std::function<void(FakeSupply&)>;
Arrange shortWrite(int n, int32_t bytes) {
  return [=](FakeSupply&) { imgk::injectFault(KernelOp::Write, n, {Fault::Short, bytes}); };
}
Arrange shortRead(int n, int32_t bytes) {
  return [=](FakeSupply&) { imgk::injectFault(KernelOp::Read, n, {Fault::Short, bytes}); };
}
Arrange noMemory() {
  return [](FakeSupply&) { imgk::injectFault(KernelOp::Alloc, 1, {}); };
}
Arrange beginGives(int32_t result) {
  return [=](FakeSupply& s) { s.beginResult = result; };
}
Arrange rowGives(int call, int32_t result) {
  return [=](FakeSupply& s) {
    s.failingRowCall = call;
    s.failingRowResult = result;
  };
}

// Every failure after the file is open: the result, how far the file got, and
// the clean-up. Adding a 5 x 2 image at 8 bits as page 2 of a one-page icon
// whose tail is under 1024 bytes makes the calls run: read 1 the directory;
// write 1 the growth, read 2 / write 2 the moved chunk; read 3 / write 3 the
// first entry's offset; read 4 / write 4 the count; write 5 the new entry,
// 6 the header, 7 the colour table, 8 and 9 the rows, 10 and 11 the mask.
TEST(AppendIconImage, FailuresKeepWhatWasWrittenAndCleanUp) {
  const Bytes before = pages_test::iconWithPages(1);
  const uint32_t grownLength = static_cast<uint32_t>(before.size()) + 16;
  // How far the file got: Untouched ends before the mask exists, the others
  // after it.
  enum Reached { Untouched, Grown, Moved, OffsetsCorrected, Counted, EntryWritten };
  struct Case {
    const char* what;
    Arrange arrange;
    int32_t result;
    Reached reached;
  } cases[] = {
      {"saveBegin gives 0", beginGives(0), 0, Untouched},
      {"saveBegin gives -7", beginGives(-7), -7, Untouched},
      {"no mask", noMemory(), ERR_NO_MEMORY, Untouched},
      {"growth short", shortWrite(1, 4), ERR_FILE_WRITE, Grown},
      {"moved chunk read short", shortRead(2, 9), ERR_FILE_WRITE, Grown},
      {"entry offset read short", shortRead(3, 0), ERR_FILE_WRITE, Moved},
      {"entry offset write short", shortWrite(3, 0), ERR_FILE_WRITE, Moved},
      {"count write short", shortWrite(4, 4), ERR_FILE_WRITE, OffsetsCorrected},
      {"new entry short", shortWrite(5, 15), ERR_FILE_WRITE, Counted},
      {"header short", shortWrite(6, 39), ERR_FILE_WRITE, EntryWritten},
      {"colour table short", shortWrite(7, 1023), ERR_FILE_WRITE, EntryWritten},
      {"row short", shortWrite(9, 0), ERR_FILE_WRITE, EntryWritten},
      {"mask row short", shortWrite(11, 3), ERR_FILE_WRITE, EntryWritten},
      {"saveRow gives 0", rowGives(2, 0), 0, EntryWritten},
      {"saveRow gives 2", rowGives(1, 2), 2, EntryWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KernelScope scope;
    TempFile file(before);
    Append call(file, SAVEOPT_INSERT, 2);
    c.arrange(call.supply);
    EXPECT_EQ(call.run(), c.result);

    // Before the mask exists the conversion ends and then the file is closed;
    // afterwards the file is closed, the mask released, then the conversion
    // ended.
    EXPECT_EQ(call.supply.endCalls, 1);
    const long ended = static_cast<long>(call.supply.kernelCallsBeforeEnd);
    const long closed = savetest::lastCallOf(KernelOp::Close);
    if (c.reached == Untouched) {
      EXPECT_GE(closed, ended);
    } else {
      EXPECT_LT(closed, savetest::lastCallOf(KernelOp::ReleaseBitmap));
      EXPECT_LT(savetest::lastCallOf(KernelOp::Free), ended);
    }

    const Bytes after = file.read();
    const Directory d = readDirectory(after);
    if (c.reached == Untouched) {
      EXPECT_EQ(after, before);
      continue;
    }
    if (c.reached <= Moved) {
      EXPECT_EQ(slice(after, 0, 22), slice(before, 0, 22)) << "directory changed";
    }
    if (c.reached == Grown) continue;
    ASSERT_GE(after.size(), grownLength);
    const uint32_t firstOffset = readDirectory(before).entries[0].dwImageOffset;
    const uint32_t offsetNow =
        flt::readIconDirEntry(after.data() + flt::iconEntryPosition(1)).dwImageOffset;
    EXPECT_EQ(offsetNow, c.reached >= OffsetsCorrected ? firstOffset + 16 : firstOffset);
    EXPECT_EQ(d.header.idCount, c.reached >= Counted ? 2 : 1);
    if (c.reached == EntryWritten) {
      EXPECT_EQ(d.entries[1].dwImageOffset, grownLength);
      EXPECT_LT(after.size(), grownLength + expectedImage(call).size());
    }
  }
}

}  // namespace
