// The stand-in kernel's operations as the filter relies on them: files,
// memory, default palettes, the ledger, fault injection and the call log.
#include "kernel/kernel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::KernelScope;
using fixtures::TempFile;
using imgk::Fault;
using imgk::KernelOp;

// Restores the process umask on leaving the scope.
class UmaskScope {
 public:
  // umask installs the new mask and hands back the old one in a single call, so nothing else has
  // to read it first. The mask belongs to the whole process, so files made on other threads within
  // the scope are affected too.
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Keeps the directory part up to and including the last slash and appends the name, so "/d/x.bin"
// with "made.bin" gives "/d/made.bin". If there is no slash, npos + 1 wraps to 0 and the bare name
// is returned. The result is only a path; nothing is created.
std::string sibling(const TempFile& file, const char* name) {
  const std::string& p = file.path();
  return p.substr(0, p.rfind('/') + 1) + name;
}

// Every row starts from a fresh file holding "abc", so no row sees the effect of the one before.
// Creating also empties: the same flags that make a missing file leave an existing one with no
// content. A flags value outside the three named ones is refused and must leave the file as it
// was.
TEST(KernelOpen, FlagsDecideWhetherFilesAreCreatedAndEmptied) {
  struct Case {
    int32_t flags;
    bool exists;
    bool opens;
    Bytes contentAfter;  // of an existing file holding "abc"
  } cases[] = {
      {OPEN_READ, false, false, {}},
      {OPEN_READ_WRITE, false, false, {}},
      {OPEN_READ_WRITE_CREATE, false, true, {}},
      {OPEN_READ, true, true, {'a', 'b', 'c'}},
      {OPEN_READ_WRITE, true, true, {'a', 'b', 'c'}},
      {OPEN_READ_WRITE_CREATE, true, true, {}},
      {0x7777, true, false, {'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    KernelScope scope;
    TempFile file({'a', 'b', 'c'});
    const std::string path = c.exists ? file.path() : sibling(file, "missing.bin");
    const KernelFile handle = kernelOpen(path.c_str(), c.flags, MODE_READABLE | MODE_WRITABLE);
    EXPECT_EQ(handle != -1, c.opens) << std::hex << c.flags << " exists " << c.exists;
    if (handle != -1) {
      EXPECT_EQ(kernelClose(handle), 1);
    }
    struct stat st {};
    // The file must be present if it was there before or if the open made it. In the second case
    // the expected empty content says that a created file starts with no bytes.
    if (c.exists || c.opens) {
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(fixtures::readFile(path), c.contentAfter) << std::hex << c.flags;
    } else {
      // The failed open alone would not prove this, since a file could be created and the call
      // still report failure.
      EXPECT_NE(::stat(path.c_str(), &st), 0) << "a file was created with flags " << c.flags;
    }
  }
}

// The results are 0644 with the umask bits removed: 0644 & ~022 stays 0644 and 0644 & ~077 is
// 0600. The row with umask 0 is what tells this base from 0666, which would give the same answers
// for the other two.
TEST(KernelOpen, CreatedFileHasOrdinaryPermissionsNarrowedByUmask) {
  struct Case {
    mode_t umask;
    mode_t expected;
  } cases[] = {{022, 0644}, {077, 0600}, {0, 0644}};
  for (const Case& c : cases) {
    KernelScope scope;
    UmaskScope mask(c.umask);
    // Used only for the directory it lies in. The path beside it must not exist yet, because
    // permissions are applied when a file is created and an older file would keep its own.
    TempFile dir;
    const std::string path = sibling(dir, "made.bin");
    // Even a mode that names only "readable" gives the ordinary permissions.
    const KernelFile handle = kernelOpen(path.c_str(), OPEN_READ_WRITE_CREATE, MODE_READABLE);
    ASSERT_NE(handle, -1);
    kernelClose(handle);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, c.expected) << std::oct << c.umask;
  }
}

// Writing one byte at offset 2 moves the position to 3, and the empty write then cuts there: 1 2 3
// 4 5 6 becomes 1 2 9. A caller must therefore not pass a zero count expecting it to do nothing.
TEST(KernelFiles, ZeroByteWriteCutsTheFileAtThePosition) {
  KernelScope scope;
  TempFile file({1, 2, 3, 4, 5, 6});
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ_WRITE, MODE_READABLE);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(kernelSeek(handle, 2, SEEK_FROM_START), 2);
  const uint8_t nine = 9;
  EXPECT_EQ(kernelWrite(handle, &nine, 1), 1);
  EXPECT_EQ(kernelWrite(handle, &nine, 0), 0);
  // Seeking to the end returns the new length, which shows the cut before the file is closed.
  EXPECT_EQ(kernelSeek(handle, 0, SEEK_FROM_END), 3);
  kernelClose(handle);
  EXPECT_EQ(file.read(), (Bytes{1, 2, 9}));
}

// The position is followed through the calls: seek to 3, read the two bytes left and stand at 5,
// read nothing there, then step back 2 to 3. Reaching the end is a short count or 0, while -1 is
// kept for failure.
TEST(KernelFiles, ReadAndSeekReportWhatHappened) {
  KernelScope scope;
  TempFile file({10, 11, 12, 13, 14});
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE);
  ASSERT_NE(handle, -1);
  uint8_t buffer[8] = {};
  EXPECT_EQ(kernelSeek(handle, 3, SEEK_FROM_START), 3);
  EXPECT_EQ(kernelRead(handle, buffer, 8), 2);  // the file ends first
  EXPECT_EQ(buffer[0], 13);
  EXPECT_EQ(kernelRead(handle, buffer, 8), 0);
  EXPECT_EQ(kernelSeek(handle, -2, SEEK_FROM_CURRENT), 3);
  // A target before the start of the file is refused.
  EXPECT_EQ(kernelSeek(handle, -1, SEEK_FROM_START), -1);
  EXPECT_EQ(kernelSeek(handle, 0, 7), -1);  // no such origin
  kernelClose(handle);
}

TEST(KernelMemory, ZeroSizedBlocksAreDistinctAndCounted) {
  KernelScope scope;
  // The tests compare with a starting count instead of assuming zero, since blocks may already be
  // held on this thread.
  const int before = imgk::ledger().liveBlocks;
  void* a = kernelAlloc(0);
  void* b = kernelAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A null or shared address would make an empty block look like a failed call, or make two owners
  // free the same block.
  EXPECT_NE(a, b);
  EXPECT_EQ(imgk::ledger().liveBlocks, before + 2);
  kernelFree(a);
  kernelFree(b);
  kernelFree(nullptr);  // not a block: nothing changes
  EXPECT_EQ(imgk::ledger().liveBlocks, before);
}

struct Colour {
  uint8_t r, g, b;
};

// An entry takes four bytes in the order blue, green, red and a fourth byte. Entry 51 starts at
// byte 204, where 153, 102, 51 read back as red 51, green 102, blue 153.
Colour entry(const std::array<uint8_t, 1024>& palette, int i) {
  return {palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]};
}

// The 8-bit samples fit a cube of six levels per channel in steps of 51: index 51 is 1 * 36 + 2 *
// 6 + 3, giving 51, 102, 153, and 215 is the last, white corner. Entry 216 is black again and
// begins the greys.
TEST(KernelPalettes, DefaultPalettesPerDepth) {
  struct Case {
    int32_t bitsPerPixel;
    int index;
    Colour colour;
  } cases[] = {
      {1, 0, {0, 0, 0}},         {1, 1, {255, 255, 255}},   {4, 0, {0, 0, 0}},
      {4, 1, {128, 0, 0}},       {4, 7, {192, 192, 192}},   {4, 8, {128, 128, 128}},
      {4, 12, {0, 0, 255}},      {4, 15, {255, 255, 255}},  {8, 0, {0, 0, 0}},
      {8, 51, {51, 102, 153}},   {8, 215, {255, 255, 255}}, {8, 216, {0, 0, 0}},
      {8, 255, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    KernelScope scope;
    std::array<uint8_t, 1024> palette;
    // A filler that is neither 0 nor 255 lets untouched bytes be told from written ones, both for
    // the fourth byte of an entry and for the space after the last entry.
    palette.fill(0xAA);
    EXPECT_EQ(kernelDefaultPalette(palette.data(), c.bitsPerPixel), 1);
    const Colour got = entry(palette, c.index);
    EXPECT_EQ(got.r, c.colour.r) << c.bitsPerPixel << " bits, entry " << c.index;
    EXPECT_EQ(got.g, c.colour.g) << c.bitsPerPixel << " bits, entry " << c.index;
    EXPECT_EQ(got.b, c.colour.b) << c.bitsPerPixel << " bits, entry " << c.index;
    const int entries = 1 << c.bitsPerPixel;
    for (int i = 0; i < entries; ++i) ASSERT_EQ(palette[4 * i + 3], 0) << i;
    // Nothing beyond the depth's entries is written.
    if (entries < 256) {
      // For 8 bits this index would be 1024, one past the array, so that depth is left out.
      EXPECT_EQ(palette[4 * entries], 0xAA);
    }
  }
}

TEST(KernelPalettes, GreyRampRisesSteadily) {
  std::array<uint8_t, 1024> palette{};
  kernelDefaultPalette(palette.data(), 8);
  // Starting at 217 makes the first comparison against 216, the black entry. The strict rise also
  // means that no two greys are equal.
  for (int i = 217; i < 256; ++i) {
    const Colour c = entry(palette, i);
    EXPECT_GT(c.r, entry(palette, i - 1).r) << i;
    EXPECT_TRUE(c.r == c.g && c.g == c.b) << i;
  }
}

TEST(KernelLedger, CountsWhatIsHeldUntilItIsGivenBack) {
  KernelScope scope;
  TempFile file({1});
  const imgk::Ledger start = imgk::ledger();

  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE);
  void* block = kernelAlloc(sizeof(ImageHandle));
  auto* record = static_cast<ImageHandle*>(block);
  ASSERT_EQ(kernelInitBitmap(record, sizeof(ImageHandle), 9, 3, 1), 1);
  ASSERT_EQ(kernelAllocBitmapData(record, 1), 1);
  ASSERT_EQ(kernelAccessBitmap(record), 1);
  // Four different holdings each add exactly one. The pixel storage from kernelAllocBitmapData
  // does not show up in liveBlocks, which rises only for the block taken with kernelAlloc.
  EXPECT_EQ(imgk::ledger(), (imgk::Ledger{start.openFiles + 1, start.liveBlocks + 1,
                                          start.setUpBitmaps + 1, start.accessedBitmaps + 1}));
  // Nine 1-bit pixels need two bytes, and the row is padded to four.
  EXPECT_EQ(record->bytesPerLine, 4);
  EXPECT_EQ(record->height, 3);

  // The steps are undone in reverse: access ends before the bitmap is freed, and the block goes
  // last because the record itself lives in it.
  kernelReleaseBitmap(record);
  EXPECT_EQ(imgk::ledger().accessedBitmaps, start.accessedBitmaps);
  kernelFreeBitmap(record);
  EXPECT_EQ(imgk::ledger().setUpBitmaps, start.setUpBitmaps);
  kernelFree(block);
  kernelClose(handle);
  EXPECT_EQ(imgk::ledger(), start);
}

TEST(KernelLedger, CreatedBitmapHoldsRowsAndItsPalette) {
  KernelScope scope;
  // Two palette entries of four bytes, black and then white, so a set bit is white.
  const uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  ImageHandle record{};
  ASSERT_EQ(
      kernelCreateBitmap(&record, sizeof record, 1, 12, 2, 1, 0, blackWhite, VIEW_TOP_LEFT, 0, 0),
      1);
  EXPECT_EQ(record.viewPerspective, VIEW_TOP_LEFT);
  // Filling with index 1 sets the bits of the rows, which is why row 1 reads back as 0xFF. Row 0
  // is overwritten only afterwards.
  EXPECT_EQ(kernelFillBitmap(&record, KERNEL_COLOUR_INDEX_1), 1);
  uint8_t row[4] = {};
  EXPECT_EQ(kernelGetRow(&record, row, 1, 4), 1);
  EXPECT_EQ(row[0], 0xFF);
  // Twelve pixels occupy one and a half bytes, so the low half of 0x50 and the last two bytes lie
  // outside the image.
  const uint8_t pattern[4] = {0xA5, 0x50, 0, 0};
  EXPECT_EQ(kernelPutRow(&record, pattern, 0, 4), 1);
  EXPECT_EQ(kernelGetRow(&record, row, 0, 4), 1);
  EXPECT_EQ(row[0], 0xA5);
  EXPECT_EQ(row[1], 0x50);
  EXPECT_EQ(kernelGetRow(&record, row, 2, 4), 0);  // past the last row
  EXPECT_EQ(imgk::bitmapOf(&record)->palette[4], 255);
  kernelFreeBitmap(&record);
}

// Both ways of making a bitmap must refuse the same sizes. For the second row, INT32_MAX pixels of
// 32 bits need nearly 2^33 bytes, more than a 32-bit row length can hold.
TEST(KernelLedger, BitmapsBeyondTheKernelsLimitAreRefusedAndNotCounted) {
  KernelScope scope;
  const imgk::Ledger start = imgk::ledger();
  struct Case {
    int32_t width, height, bitsPerPixel;
  } cases[] = {
      {1 << 20, 1 << 20, 1},  // 2^37 bytes of storage
      {INT32_MAX, 1, 32},     // a row longer than a record can say
      {-1, 4, 1},
      {4, -1, 1},
  };
  const uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  for (const Case& c : cases) {
    ImageHandle record{};
    EXPECT_EQ(kernelInitBitmap(&record, sizeof record, c.width, c.height, c.bitsPerPixel), 0)
        << c.width << "x" << c.height;
    EXPECT_EQ(kernelCreateBitmap(&record, sizeof record, 1, c.width, c.height, c.bitsPerPixel, 0,
                                 blackWhite, VIEW_BOTTOM_LEFT, 0, 0),
              0)
        << c.width << "x" << c.height;
    // A refusal leaves nothing half set up, so the caller has nothing to free.
    EXPECT_EQ(imgk::ledger(), start);
  }
  // A source whose size is too large for a mask gives none.
  ImageHandle source{};
  source.width = 1 << 20;
  source.height = 1 << 20;
  imgk::OwnedImage small = imgk::makeImage(1, 1, 8, VIEW_BOTTOM_LEFT);
  // The oversized record borrows the data of a real 1 x 1 image, so the refusal comes from the
  // size and not from a missing bitmap. The small image stays the owner and must outlive this use.
  source.kernelData = small->kernelData;
  ImageHandle record{};
  EXPECT_EQ(imgk::kernelMaskExtract(&source, &record, sizeof record), 0);
  // The small image is still alive here, so the equal ledger also shows that makeImage adds
  // nothing to these counts.
  EXPECT_EQ(imgk::ledger(), start);
}

TEST(KernelFaults, NthCallFailsOrComesBackShort) {
  KernelScope scope;
  TempFile file({1, 2, 3, 4, 5, 6, 7, 8});
  // The number picks a call of that one operation, counted from 1, so the plans for reads, opens
  // and seeks do not disturb one another.
  imgk::injectFault(KernelOp::Read, 2, Fault{Fault::Short, 3});
  imgk::injectFault(KernelOp::Read, 3, Fault{Fault::Fail, -1});
  imgk::injectFault(KernelOp::Alloc, 1, Fault{Fault::Fail, 0});
  imgk::injectFault(KernelOp::Open, 2, Fault{Fault::Fail, -1});
  imgk::injectFault(KernelOp::Seek, 1, Fault{Fault::Fail, -1});

  const int filesBefore = imgk::ledger().openFiles;
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE), -1);
  // The refused open is not counted as a held file.
  EXPECT_EQ(imgk::ledger().openFiles, filesBefore + 1);

  uint8_t buffer[8] = {};
  EXPECT_EQ(kernelRead(handle, buffer, 2), 2);
  // The first read took 1 and 2. This one asks for five bytes, gets 3, 4, 5 and leaves the
  // position at 5.
  EXPECT_EQ(kernelRead(handle, buffer, 5), 3);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(kernelRead(handle, buffer, 1), -1);
  EXPECT_EQ(kernelRead(handle, buffer, 1), 1);  // faults are for one call only
  // Getting 6 proves that the failed read before it did not move the position.
  EXPECT_EQ(buffer[0], 6);
  EXPECT_EQ(kernelSeek(handle, 0, SEEK_FROM_START), -1);
  EXPECT_EQ(kernelSeek(handle, 0, SEEK_FROM_START), 0);
  EXPECT_EQ(kernelAlloc(16), nullptr);
  void* block = kernelAlloc(16);
  EXPECT_NE(block, nullptr);
  kernelFree(block);
  kernelClose(handle);
}

TEST(KernelFaults, ShortWriteStoresOnlyWhatItReports) {
  KernelScope scope;
  TempFile file;
  // The file must end up with exactly the two bytes reported, so a caller can carry on from the
  // returned count without losing or repeating data.
  imgk::injectFault(KernelOp::Write, 1, Fault{Fault::Short, 2});
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ_WRITE, MODE_READABLE);
  ASSERT_NE(handle, -1);
  const uint8_t data[4] = {7, 8, 9, 10};
  EXPECT_EQ(kernelWrite(handle, data, 4), 2);
  kernelClose(handle);
  EXPECT_EQ(file.read(), (Bytes{7, 8}));
}

TEST(KernelLog, RecordsOperationsArgumentsAndResults) {
  KernelScope scope;
  TempFile file({1, 2, 3});
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE);
  uint8_t buffer[4];
  // Asking for four bytes of a three-byte file makes the requested count and the result differ, so
  // the log checks below can tell them apart.
  kernelRead(handle, buffer, 4);
  kernelSeek(handle, 1, SEEK_FROM_START);
  kernelClose(handle);
  HookTable table{};
  kernelGetHooks(&table);

  EXPECT_EQ(imgk::callSequence(),
            (std::vector<KernelOp>{KernelOp::Open, KernelOp::Read, KernelOp::Seek, KernelOp::Close,
                                   KernelOp::GetHooks}));
  // Held by reference, so the size check near the end sees the live log and not a copy from this
  // moment.
  const auto& log = imgk::callLog();
  EXPECT_EQ(log[0].a, OPEN_READ);
  EXPECT_EQ(log[0].b, MODE_READABLE);
  EXPECT_EQ(log[1].a, 4);
  EXPECT_EQ(log[1].result, 3);
  EXPECT_EQ(log[2].a, 1);
  EXPECT_EQ(log[2].b, SEEK_FROM_START);
  EXPECT_EQ(imgk::callCount(KernelOp::Read), 1);
  EXPECT_EQ(table.slot[HOOK_SLOT_MASK_ATTACH],
            reinterpret_cast<KernelHookFn>(&imgk::kernelMaskAttach));
  EXPECT_EQ(table.slot[HOOK_SLOT_MASK_EXTRACT],
            reinterpret_cast<KernelHookFn>(&imgk::kernelMaskExtract));

  imgk::setCallLogEnabled(false);
  kernelGetHooks(&table);
  imgk::setCallLogEnabled(true);
  // The five entries from before remain and the call made while logging was off adds none.
  EXPECT_EQ(log.size(), 5u);
  EXPECT_EQ(imgk::callCount(KernelOp::GetHooks), 2);  // still counted
}

// A thread that no test set up, as in a host that runs for long: nothing is
// logged, yet every call is counted; a test's reset turns the log on, and the
// log stops growing at its bound.
TEST(KernelThreads, CallLogIsOffUntilTurnedOnAndStopsAtItsBound) {
  // The kernel's state is per thread, so a new thread is the way to see it before any reset has
  // run.
  std::thread([] {
    // Two entries of four bytes, all that a depth of 1 bit writes.
    uint8_t palette[8];
    kernelDefaultPalette(palette, 1);
    EXPECT_FALSE(imgk::callLogEnabled());
    EXPECT_TRUE(imgk::callLog().empty());
    EXPECT_EQ(imgk::callCount(KernelOp::DefaultPalette), 1);

    imgk::resetKernel();
    for (size_t i = 0; i < imgk::CALL_LOG_LIMIT; ++i) kernelDefaultPalette(palette, 1);
    // A log filled exactly to its limit has lost nothing. The flag goes up with the next call,
    // which is dropped while the size stays put.
    EXPECT_FALSE(imgk::callLogOverflowed());
    kernelDefaultPalette(palette, 1);
    EXPECT_EQ(imgk::callLog().size(), imgk::CALL_LOG_LIMIT);
    EXPECT_TRUE(imgk::callLogOverflowed());
    imgk::resetKernel();
    EXPECT_FALSE(imgk::callLogOverflowed());
    EXPECT_TRUE(imgk::callLog().empty());
  }).join();
}

// What one thread plans and installs never reaches another.
TEST(KernelThreads, FaultsHooksAndCountsBelongToTheirThread) {
  KernelScope scope;
  // Planned before the thread starts, so the allocation there would fail if plans were shared. A
  // default Fault is enough to make kernelAlloc return null.
  imgk::injectFault(KernelOp::Alloc, 1, {});
  imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, nullptr);
  std::thread([] {
    void* block = kernelAlloc(16);
    EXPECT_NE(block, nullptr);
    HookTable table{};
    kernelGetHooks(&table);
    EXPECT_EQ(table.slot[HOOK_SLOT_MASK_ATTACH],
              reinterpret_cast<KernelHookFn>(&imgk::kernelMaskAttach));
    kernelFree(block);
    EXPECT_EQ(imgk::ledger(), imgk::Ledger{});
  }).join();
  // The other thread's allocation did not use up the plan: this count is still 0, so the next call
  // is the first here and fails.
  EXPECT_EQ(imgk::callCount(KernelOp::Alloc), 0);
  EXPECT_EQ(kernelAlloc(16), nullptr);
}

// A block may be freed by another thread than the one that took it; each
// thread's ledger counts what it took and what it gave back.
TEST(KernelThreads, BlocksMayBeFreedByAnyThread) {
  const int before = imgk::ledger().liveBlocks;
  void* block = kernelAlloc(32);
  ASSERT_NE(block, nullptr);
  std::thread([block] {
    kernelFree(block);
    // A new thread starts at zero and took nothing, so giving back one block brings it to -1. The
    // taker stays at +1, and only the sum over both threads comes to zero.
    EXPECT_EQ(imgk::ledger().liveBlocks, -1);
  }).join();
  EXPECT_EQ(imgk::ledger().liveBlocks, before + 1);
  kernelFree(block);  // freed already: not a block of the kernel's any more
  EXPECT_EQ(imgk::ledger().liveBlocks, before + 1);
}

// A file opened on one thread may be written and closed on another: the bytes
// collected on the first reach the file before the second's, and none reach
// whatever file later gets the same handle.
TEST(KernelThreads, FilesMayBeHandedToAnotherThread) {
  TempFile file(Bytes{}, "handed.bin");
  TempFile later(Bytes{}, "later.bin");
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ_WRITE_CREATE, MODE_WRITABLE);
  ASSERT_NE(handle, -1);
  const uint8_t first[] = {1, 2, 3};
  // The file is neither closed nor read here, so these bytes may still be waiting on this thread
  // when the handle is passed on.
  ASSERT_EQ(kernelWrite(handle, first, sizeof first), 3);
  std::thread([handle] {
    const uint8_t second[] = {4, 5};
    EXPECT_EQ(kernelWrite(handle, second, sizeof second), 2);
    EXPECT_EQ(kernelClose(handle), 1);
  }).join();
  EXPECT_EQ(file.read(), (Bytes{1, 2, 3, 4, 5}));
  // The program opens a file of its own, most likely under the freed handle,
  // and this thread's next kernel call must leave it alone.
  const int other = ::open(later.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const KernelFile next = kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE);
  ASSERT_NE(next, -1);
  EXPECT_EQ(kernelClose(next), 1);
  ::close(other);
  // Bytes 1, 2, 3 appearing here would mean that the first thread had written its leftovers to a
  // reused handle.
  EXPECT_TRUE(later.read().empty());
}

TEST(KernelHooks, SlotsCanBeChangedAndReset) {
  KernelScope scope;
  imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, nullptr);
  HookTable table{};
  kernelGetHooks(&table);
  EXPECT_EQ(table.slot[HOOK_SLOT_MASK_ATTACH], nullptr);
  imgk::resetKernel();
  // The table must be fetched again, because the first copy would still hold the null slot after
  // the reset.
  kernelGetHooks(&table);
  EXPECT_NE(table.slot[HOOK_SLOT_MASK_ATTACH], nullptr);
}

// A 1-bit bitmap of 10 x 2 whose rows hold these first bytes.
imgk::OwnedImage maskOf(uint8_t row0, uint8_t row1) {
  // Ten columns need two bytes a row. Only the first is set here, so callers choose columns 0 to
  // 7, with the highest bit leftmost.
  imgk::OwnedImage mask = imgk::makeImage(10, 2, 1, VIEW_BOTTOM_LEFT);
  imgk::rowPointer(*mask, 0)[0] = row0;
  imgk::rowPointer(*mask, 1)[0] = row1;
  return mask;
}

TEST(KernelMaskHooks, AttachTurnsSetBitsTransparentAndExtractGivesThemBack) {
  KernelScope scope;
  imgk::OwnedImage image = imgk::makeImage(10, 2, 24, VIEW_BOTTOM_LEFT);
  // 0x81 has its first and last bits set, which are columns 0 and 7 of row 0; 0x40 is column 1 of
  // row 1.
  imgk::OwnedImage mask = maskOf(0x81, 0x40);
  ASSERT_EQ(imgk::kernelMaskAttach(image.get(), 0, mask.get(), 6), 1);
  const auto& alpha = imgk::bitmapOf(image.get())->alpha;
  // One alpha byte per pixel without row padding: 10 * 2 is 20, and column x of row y is at 10 * y
  // + x.
  ASSERT_EQ(alpha.size(), 20u);
  EXPECT_EQ(alpha[0], 0);
  EXPECT_EQ(alpha[1], 255);
  EXPECT_EQ(alpha[7], 0);
  EXPECT_EQ(alpha[8], 255);
  EXPECT_EQ(alpha[10 + 1], 0);
  EXPECT_EQ(alpha[10 + 0], 255);

  // The extracted mask marks the pixels that show: the AND mask inverted.
  ImageHandle record{};
  ASSERT_EQ(imgk::kernelMaskExtract(image.get(), &record, sizeof record), 1);
  EXPECT_EQ(imgk::rowPointer(record, 0)[0], 0x7E);
  // Columns 8 and 9 are the top two bits of the second byte. The other six are padding, so they
  // are masked out of the comparison.
  EXPECT_EQ(imgk::rowPointer(record, 0)[1] & 0xC0, 0xC0);
  EXPECT_EQ(imgk::rowPointer(record, 1)[0], 0xBF);
  kernelFreeBitmap(&record);
}

TEST(KernelMaskHooks, ImageWithoutTransparencyGivesAMaskThatShowsAll) {
  KernelScope scope;
  imgk::OwnedImage image = imgk::makeImage(10, 2, 8, VIEW_BOTTOM_LEFT);
  ImageHandle record{};
  ASSERT_EQ(imgk::kernelMaskExtract(image.get(), &record, sizeof record), 1);
  // With no mask attached there is no transparent pixel, so all ten bits of both rows are set.
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(imgk::rowPointer(record, y)[0], 0xFF);
    EXPECT_EQ(imgk::rowPointer(record, y)[1] & 0xC0, 0xC0);
  }
  kernelFreeBitmap(&record);
  EXPECT_EQ(imgk::kernelMaskExtract(image.get(), &record, 4), 0);  // record too small
}

}  // namespace
