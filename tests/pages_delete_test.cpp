// The block move that opens and closes gaps in a file, and the deletion of a
// page from an icon or cursor file.
#include <gtest/gtest.h>

#include <tuple>

#include "format/layouts.hpp"
#include "pages/move_tail.hpp"
#include "pages_support.hpp"

namespace {

using fixtures::Bytes;
using fixtures::ByteWriter;
using fixtures::concat;
using fixtures::KernelScope;
using fixtures::slice;
using fixtures::TempFile;
using imgk::Fault;
using imgk::KernelOp;
using pages_test::OpenFile;
using pages_test::patternBytes;
using pages_test::readDirectory;

// Reads and writes as the log keeps them: operation, bytes asked, bytes moved.
using Transfer = std::tuple<KernelOp, int64_t, int64_t>;
// Keeps the log's order and drops opens, closes and seeks, so a test can state the exact sequence
// of transfers. A cut shows up as a write of zero bytes, {W, 0, 0}. The fixture's own file.read()
// leaves no entry, which is why tests may look at the file before they compare this list.
std::vector<Transfer> transfers() {
  std::vector<Transfer> out;
  for (const auto& c : imgk::callLog())
    if (c.op == KernelOp::Read || c.op == KernelOp::Write) out.emplace_back(c.op, c.a, c.result);
  return out;
}
// Seeks as (offset, origin).
std::vector<std::pair<int64_t, int64_t>> seeks() {
  // Origin 0 counts from the start of the file and origin 2 from its end, so {0, 2} is a seek to
  // the end and {116, 0} a seek to byte 116.
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& c : imgk::callLog())
    if (c.op == KernelOp::Seek) out.emplace_back(c.a, c.b);
  return out;
}

// `from` is where the tail starts now and `to` where it should start. With `to` below `from` the
// gap closes and the file shrinks by the difference; with `to` above `from` the file grows by it.
int32_t moveTail(const TempFile& file, uint32_t from, uint32_t to) {
  OpenFile open(file.c_str());
  return flt::moveFileTail(open.handle(), from, to);
}

constexpr auto R = KernelOp::Read;
constexpr auto W = KernelOp::Write;

TEST(MoveFileTail, ClosingAGapCopiesForwardsInChunksAndCutsTheFile) {
  KernelScope scope;
  const Bytes before = patternBytes(116 + 3000);
  TempFile file(before);
  ASSERT_EQ(moveTail(file, 116, 100), SUCCESS);

  EXPECT_EQ(file.read(), concat({slice(before, 0, 100), slice(before, 116, 3000)}));
  // The tail of 3000 bytes goes as 1024 + 1024 + 952. Front to back is the order that works here:
  // the first write covers bytes 100 to 1123, all of them already read, and the next read starts
  // at 1140. The closing write of zero bytes cuts the file at 3100, which is 3116 less the gap of
  // 16.
  EXPECT_EQ(transfers(), (std::vector<Transfer>{{R, 1024, 1024},
                                                {W, 1024, 1024},
                                                {R, 1024, 1024},
                                                {W, 1024, 1024},
                                                {R, 952, 952},
                                                {W, 952, 952},
                                                {W, 0, 0}}));
  // The length first: only the end of the file ends the move.
  EXPECT_EQ(
      seeks(),
      (std::vector<std::pair<int64_t, int64_t>>{
          {0, 2}, {116, 0}, {100, 0}, {1140, 0}, {1124, 0}, {2164, 0}, {2148, 0}, {3100, 0}}));
}

TEST(MoveFileTail, OpeningAGapGrowsTheFileThenCopiesBackwards) {
  KernelScope scope;
  const Bytes before = patternBytes(100 + 3000);
  TempFile file(before);
  ASSERT_EQ(moveTail(file, 100, 116), SUCCESS);

  // The 16 bytes at the old position keep what they held.
  EXPECT_EQ(file.read(), concat({slice(before, 0, 116), slice(before, 100, 3000)}));
  // Growth comes first, so the last chunk has room to land. Copying from the front would destroy
  // data here: writing bytes 100 to 1123 at 116 would overwrite bytes 1124 to 1139 before they
  // were read.
  EXPECT_EQ(transfers(), (std::vector<Transfer>{{W, 16, 16},
                                                {R, 1024, 1024},
                                                {W, 1024, 1024},
                                                {R, 1024, 1024},
                                                {W, 1024, 1024},
                                                {R, 952, 952},
                                                {W, 952, 952}}));
  // Each chunk's start is counted down from the old end: 3100 - 1024 = 2076, then 1052, and the
  // remaining 952 bytes start at 100. Each is written 16 bytes further on.
  EXPECT_EQ(seeks(),
            (std::vector<std::pair<int64_t, int64_t>>{
                {0, 2}, {0, 2}, {2076, 0}, {2092, 0}, {1052, 0}, {1068, 0}, {100, 0}, {116, 0}}));
}

TEST(MoveFileTail, OpeningAGapAtTheEndOnlyAppendsZerosFullPiecesFirst) {
  KernelScope scope;
  const Bytes before = patternBytes(40);
  TempFile file(before);
  ASSERT_EQ(moveTail(file, 40, 40 + 2500), SUCCESS);
  EXPECT_EQ(file.read(), concat({before, Bytes(2500, 0)}));
  // The tail at position 40 is empty, so there is nothing to read back or copy; the growth of 2500
  // bytes is written as 1024 + 1024 + 452.
  EXPECT_EQ(transfers(), (std::vector<Transfer>{{W, 1024, 1024}, {W, 1024, 1024}, {W, 452, 452}}));
}

TEST(MoveFileTail, EqualPositionsCallNothing) {
  KernelScope scope;
  TempFile file(patternBytes(50));
  OpenFile open(file.c_str());
  // Taken after the file is open, so the comparison covers the move alone. It counts entries of
  // every kind, so even a seek to find the length would fail the test.
  const size_t callsBefore = imgk::callLog().size();
  EXPECT_EQ(flt::moveFileTail(open.handle(), 20, 20), SUCCESS);
  EXPECT_EQ(imgk::callLog().size(), callsBefore);
}

// A transfer that falls short ends the move at once with ERR_FILE_WRITE; what
// was moved before it stays, and nothing is cut off or copied afterwards.
TEST(MoveFileTail, ShortTransfersStopTheMove) {
  // `n` counts calls of the kind `op` from 1, and `reads` and `writes` include the call that falls
  // short. `length` stays 3116 when closing a gap, because the cut is not reached or fails. When
  // opening one it is 3100 plus what the growth wrote: 3105 after 5 bytes, 3116 once all 16 are
  // in.
  struct Case {
    const char* what;
    bool towardsEnd;
    KernelOp op;
    int n;
    Fault fault;
    int reads, writes;
    size_t length;
  } cases[] = {
      {"second chunk written short", false, W, 2, {Fault::Short, 100}, 2, 2, 3116},
      {"second chunk read fails", false, R, 2, {Fault::Fail, -1}, 2, 1, 3116},
      // A short read before the end of the file is no end: nothing is cut.
      {"first chunk read short", false, R, 1, {Fault::Short, 10}, 1, 0, 3116},
      {"third chunk read short", false, R, 3, {Fault::Short, 500}, 3, 2, 3116},
      {"cutting the file fails", false, W, 4, {Fault::Fail, -1}, 3, 4, 3116},
      {"growth written short", true, W, 1, {Fault::Short, 5}, 0, 1, 3105},
      {"last chunk read short", true, R, 1, {Fault::Short, 10}, 1, 1, 3116},
      {"last chunk written short", true, W, 2, {Fault::Short, 0}, 1, 2, 3116},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KernelScope scope;
    // The starting length depends on the direction, so that the tail is 3000 bytes either way:
    // 3100 - 100 or 3116 - 116. The chunk numbers in the cases rely on that.
    TempFile file(patternBytes(c.towardsEnd ? 3100 : 3116));
    imgk::injectFault(c.op, c.n, c.fault);
    EXPECT_EQ(c.towardsEnd ? moveTail(file, 100, 116) : moveTail(file, 116, 100), ERR_FILE_WRITE);
    EXPECT_EQ(imgk::callCount(R), c.reads);
    EXPECT_EQ(imgk::callCount(W), c.writes);
    EXPECT_EQ(file.read().size(), c.length);
  }
}

// Pages count from 1, so page 2 is the entry at index 1 of a directory read back by readDirectory.
int32_t deletePage(const TempFile& file, int32_t page) {
  DeletePageRequest request{file.c_str(), page};
  return fltDeletePage(&request);
}

// The entry as the file should store it once its image has moved by `shift` bytes. A negative
// shift works through unsigned wrap-around: 54 plus the cast of -16 gives 38. The entry is taken
// by value, so the caller's copy keeps its old offset.
Bytes entryBytes(flt::IconDirEntry e, int32_t shift) {
  e.dwImageOffset += static_cast<uint32_t>(shift);
  Bytes out(flt::ICON_ENTRY_BYTES);
  flt::composeIconDirEntry(e, out.data());
  return out;
}

TEST(DeletePage, ThreeImageIconLosesItsMiddlePage) {
  KernelScope scope;
  ByteWriter w;
  w.u16(0).u16(1).u16(3);
  // The directory takes 6 + 3 * 16 = 54 bytes, and the images follow it without gaps: 54 to 999,
  // 1000 to 1999 and 2000 to 2999.
  const uint32_t offsets[] = {54, 1000, 2000}, sizes[] = {946, 1000, 1000};
  for (int i = 0; i < 3; ++i)
    w.u8(10 * (i + 1)).u8(20).u8(16).u8(0).u16(1).u16(4).u32(sizes[i]).u32(offsets[i]);
  w.append(patternBytes(3000 - 54, 9));
  const Bytes before = w.bytes;
  TempFile file(before);

  // Page 2's entry lies at bytes 22 to 37. Everything from byte 38 on moves down over it, which
  // puts the third entry at 22 and the first image at 38.
  ASSERT_EQ(deletePage(file, 2), SUCCESS);
  const Bytes after = file.read();
  const auto d = readDirectory(after);
  EXPECT_EQ(d.header.idType, 1);
  ASSERT_EQ(d.header.idCount, 2);
  const auto old = readDirectory(before).entries;
  EXPECT_EQ(slice(after, 6, 16), entryBytes(old[0], -16));   // offset 38
  EXPECT_EQ(slice(after, 22, 16), entryBytes(old[2], -16));  // offset 1984
  EXPECT_EQ(pages_test::imageOffsets(d), (std::vector<uint32_t>{38, 1984}));
  // Every image moved 16 bytes towards the start; the deleted one stays, unnamed.
  EXPECT_EQ(slice(after, 38, 2984 - 38), slice(before, 54, 3000 - 54));
  EXPECT_EQ(after.size(), 2984u);
  // A page edit touches only the file: no hooks, no bitmaps.
  for (KernelOp op : imgk::callSequence())
    EXPECT_TRUE(op == KernelOp::Open || op == KernelOp::Close || op == R || op == W ||
                op == KernelOp::Seek)
        << imgk::kernelOpName(op);
}

TEST(DeletePage, AnyPageOfIconsAndCursors) {
  struct Case {
    uint16_t type;
    int32_t pages, page;
  } cases[] = {{1, 2, 1}, {1, 3, 2}, {1, 3, 3}, {2, 2, 2}, {2, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << c.type << ", page " << c.page << " of " << c.pages);
    KernelScope scope;
    const Bytes before = pages_test::iconWithPages(c.pages, c.type);
    TempFile file(before);
    auto pages = pages_test::loadEveryPage(file.path());
    // Must hold before the erase below, which would be undefined for a page that did not load.
    ASSERT_EQ(pages.size(), static_cast<size_t>(c.pages));
    ASSERT_EQ(deletePage(file, c.page), SUCCESS);
    pages.erase(pages.begin() + (c.page - 1));
    EXPECT_EQ(pages_test::loadEveryPage(file.path()), pages);

    const Bytes after = file.read();
    const auto was = readDirectory(before);
    const auto now = readDirectory(after);
    EXPECT_EQ(now.header.idType, c.type);
    ASSERT_EQ(now.header.idCount, c.pages - 1);
    // The expected directory is the old one without the deleted entry. Entries ahead of the
    // deleted page need the -16 as well, since all image data lies behind the directory and moves
    // with it.
    auto kept = was.entries;
    kept.erase(kept.begin() + (c.page - 1));
    for (size_t k = 0; k < kept.size(); ++k) {
      EXPECT_EQ(slice(after, 6 + 16 * k, 16), entryBytes(kept[k], -16)) << "entry " << k + 1;
      EXPECT_EQ(pages_test::imageBytes(after, now.entries[k]),
                pages_test::imageBytes(before, kept[k]))
          << "image " << k + 1;
    }
  }
}

// Refused requests leave the file byte for byte as it was and write nothing.
TEST(DeletePage, RefusalsLeaveTheFileAlone) {
  // Byte 0 belongs to the header's reserved field and byte 2 is the low byte of its type. Only
  // that one byte differs from an icon that could be edited, so the refusal can come from nothing
  // else.
  Bytes reservedSet = pages_test::iconWithPages(2);
  reservedSet[0] = 1;
  Bytes typeZero = pages_test::iconWithPages(2);
  typeZero[2] = 0;
  Bytes typeThree = pages_test::iconWithPages(2);
  typeThree[2] = 3;
  fixtures::BmpFixture bmp;
  bmp.pixels = Bytes(4, 0x55);

  // Page 2 of a one-page file expects the range error, not ERR_ONLY_PAGE, so the range has to be
  // checked first. In "directory past the end" a count of 3 needs 54 bytes, while the file has 30.
  struct Case {
    const char* what;
    Bytes file;
    int32_t page;
    int32_t result;
  } cases[] = {
      {"the only page", pages_test::iconWithPages(1), 1, ERR_ONLY_PAGE},
      {"past the only page", pages_test::iconWithPages(1), 2, ERR_PAGE_OUT_OF_RANGE},
      {"page 0", pages_test::iconWithPages(3), 0, ERR_PAGE_OUT_OF_RANGE},
      {"page -1", pages_test::iconWithPages(3), -1, ERR_PAGE_OUT_OF_RANGE},
      {"past the last page", pages_test::iconWithPages(3), 4, ERR_PAGE_OUT_OF_RANGE},
      {"empty file", {}, 1, ERR_FILE_FORMAT},
      {"five bytes", {0, 0, 1, 0, 2}, 1, ERR_FILE_FORMAT},
      {"reserved field set", reservedSet, 1, ERR_FILE_FORMAT},
      {"type 0", typeZero, 1, ERR_FILE_FORMAT},
      {"type 3", typeThree, 1, ERR_FILE_FORMAT},
      {"count 0", ByteWriter().u16(0).u16(1).u16(0).zeros(40).bytes, 1, ERR_FILE_FORMAT},
      {"directory past the end", ByteWriter().u16(0).u16(1).u16(3).zeros(24).bytes, 1,
       ERR_FILE_FORMAT},
      {"a bitmap", fixtures::composeBmp(bmp), 1, ERR_FILE_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KernelScope scope;
    TempFile file(c.file);
    EXPECT_EQ(deletePage(file, c.page), c.result);
    EXPECT_EQ(file.read(), c.file);
    // Comparing the contents alone would miss a write that put back the same bytes.
    EXPECT_EQ(imgk::callCount(W), 0);
  }
}

TEST(DeletePage, MissingFileCannotBeOpened) {
  KernelScope scope;
  TempFile dir;
  const std::string missing = dir.path() + ".missing";
  DeletePageRequest request{missing.c_str(), 1};
  EXPECT_EQ(fltDeletePage(&request), ERR_OPEN_WRITE);
}

// A short transfer ends the deletion with ERR_FILE_WRITE and leaves what was
// already written. The file has three pages and a tail under 1024 bytes, so
// the calls run: read 1 directory; read 2 and write 1 the move, write 2 the
// cut; read 3 / write 3 the count; reads and writes 4 and 5 the two entries.
TEST(DeletePage, ShortTransfersAreReportedAndKeepWhatWasWritten) {
  const Bytes before = pages_test::iconWithPages(3);
  const auto o = pages_test::imageOffsets(readDirectory(before));
  // `count` and `firstTwoOffsets` describe the directory left on disk. Until the move is done the
  // slots hold o[0] and o[1]; after it the third entry sits in slot 2, giving o[0] and o[2]. The
  // count then drops to 2, and the offsets lose 16 one entry at a time, so a failure at the second
  // entry leaves o[0] - 16 beside an uncorrected o[2].
  struct Case {
    const char* what;
    KernelOp op;
    int n;
    Fault fault;
    uint16_t count;
    std::vector<uint32_t> firstTwoOffsets;
  } cases[] = {
      {"move read fails", R, 2, {Fault::Fail, -1}, 3, {o[0], o[1]}},
      {"move write short", W, 1, {Fault::Short, 0}, 3, {o[0], o[1]}},
      {"count reread short", R, 3, {Fault::Short, 2}, 3, {o[0], o[2]}},
      {"count write short", W, 3, {Fault::Short, 3}, 3, {o[0], o[2]}},
      {"first entry write short", W, 4, {Fault::Short, 0}, 2, {o[0], o[2]}},
      {"second entry read short", R, 5, {Fault::Short, 8}, 2, {o[0] - 16, o[2]}},
      {"second entry write short", W, 5, {Fault::Short, 0}, 2, {o[0] - 16, o[2]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KernelScope scope;
    TempFile file(before);
    // Set after the fixture file exists and just before the deletion, whose first read, of the
    // directory, is number 1.
    imgk::injectFault(c.op, c.n, c.fault);
    EXPECT_EQ(deletePage(file, 2), ERR_FILE_WRITE);
    const Bytes after = file.read();
    EXPECT_EQ(flt::readIconDir(after.data()).idCount, c.count);
    std::vector<uint32_t> offsets;
    // Only two slots are compared because the moved directory has just two entries; image data
    // then begins where the third one was.
    for (int32_t k = 1; k <= 2; ++k)
      offsets.push_back(
          flt::readIconDirEntry(after.data() + flt::iconEntryPosition(k)).dwImageOffset);
    EXPECT_EQ(offsets, c.firstTwoOffsets);
  }
}

}  // namespace
