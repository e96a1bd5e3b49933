// The filter's outer face: null requests, the library entry, and the shared
// format rules every reader and writer relies on.
#include <gtest/gtest.h>

#include "format/rules.hpp"
#include "imgkernel/ops/control.hpp"
#include "kernel/kernel.h"
#include "support/fixtures.hpp"

// Declared with C linkage, so that the call links to a function compiled as C.
extern "C" int bmpfAbiFromC(void);

namespace {

// The call log is read once after all four calls, so a kernel call by any of them shows up there.
TEST(EntryPoints, NullRequestIsRefusedWithoutAnyKernelCall) {
  fixtures::KernelScope scope;
  EXPECT_EQ(fltInfo(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(fltLoad(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(fltSave(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(fltDeletePage(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_TRUE(imgk::callLog().empty());
}

TEST(EntryPoints, DllMainAcknowledgesEveryReason) {
  for (uint32_t reason : {0u, 1u, 2u, 3u, 0xFFFFFFFFu})
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
}

TEST(EntryPoints, HeaderCompilesAsC) { EXPECT_EQ(bmpfAbiFromC(), 22); }

TEST(FormatRules, ResolutionReadingRoundsToNearestAndTruncatesTowardZero) {
  struct Case {
    int32_t ppm, dpi;
  } cases[] = {{2835, 72}, {3780, 96}, {11811, 300}, {1, 0}, {-2835, -71}, {0, 0}};
  for (auto c : cases) EXPECT_EQ(flt::dotsPerInchFromPixelsPerMetre(c.ppm), c.dpi) << c.ppm;
}

TEST(FormatRules, ResolutionWritingUsesUnsignedArithmetic) {
  struct Case {
    int32_t dpi, ppm;
  } cases[] = {{72, 2835},
               {96, 3780},
               {300, 11811},
               {1, 39},
               {0, 0},
               // 500000 x 10000 wraps modulo 2^32 to 705032704, instead of
               // overflowing: (705032704 + 127) / 254.
               {500000, 2775719},
               // Below 0 there is no resolution to write.
               {-1, 0},
               {-71, 0},
               {INT32_MIN, 0}};
  for (auto c : cases) EXPECT_EQ(flt::pixelsPerMetreFromDotsPerInch(c.dpi), c.ppm) << c.dpi;
  // A resolution survives being written and read back: 72 becomes 2835 and then 72 again.
  EXPECT_EQ(flt::dotsPerInchFromPixelsPerMetre(flt::pixelsPerMetreFromDotsPerInch(72)), 72);
}

// Rows fill whole groups of 4 bytes: 3 pixels of 24 bits take 9 bytes and so 12. A depth of 3 bits
// and a width of 0 both give 0.
TEST(FormatRules, RowBytes) {
  struct Case {
    int32_t bpp, width, bytes;
  } cases[] = {{1, 1, 4},  {1, 32, 4}, {1, 33, 8},  {2, 17, 8},  {4, 9, 8},  {8, 5, 8},
               {16, 3, 8}, {24, 2, 8}, {24, 3, 12}, {32, 5, 20}, {3, 10, 0}, {24, 0, 0}};
  for (auto c : cases)
    EXPECT_EQ(flt::rowBytesFor(c.bpp, c.width), c.bytes) << c.bpp << "x" << c.width;
  EXPECT_EQ(flt::andMaskRowBytes(1), 4);
  EXPECT_EQ(flt::andMaskRowBytes(32), 4);
  EXPECT_EQ(flt::andMaskRowBytes(33), 8);
}

// Pages count from 1, with 16-byte entries after 6 bytes: page 2 is at 6 + 16 = 22. A colour count
// of 0 means the full palette of the depth, and 300 is held to 256.
TEST(FormatRules, DirectoryEntryPositionsAndPaletteSizes) {
  EXPECT_EQ(flt::iconEntryPosition(1), 6);
  EXPECT_EQ(flt::iconEntryPosition(2), 22);
  EXPECT_EQ(flt::infoHeaderPaletteEntries(8, 16), 16);
  EXPECT_EQ(flt::infoHeaderPaletteEntries(8, 300), 256);
  EXPECT_EQ(flt::infoHeaderPaletteEntries(4, 0), 16);
  EXPECT_EQ(flt::infoHeaderPaletteEntries(24, 5), 0);
}

}  // namespace
