// fltSave end to end with a fake row supply: the bytes of every variant, the
// RLE size patch, the AND mask, the route to the icon append, and clean-up in
// order on every failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "format/bytes.hpp"
#include "imgkernel/ops/control.hpp"
#include "save/save_request.hpp"
#include "support/release_order.hpp"
#include "support/save_fake_supply.hpp"

namespace {

using fixtures::Bytes;
using imgk::KernelOp;
using savetest::FakeSupply;
using savetest::hex;
using savetest::lastCallOf;

// An offset whose four bytes do not fit gives 0xDEADBEEF, so a file that came out too short fails
// the comparison in the test instead of being read past its end.
uint32_t le32At(const Bytes& b, size_t offset) {
  return offset + 4 <= b.size() ? flt::readLe32(b.data() + offset) : 0xDEADBEEF;
}

// A start equal to the size gives an empty result, which the bitmap without rows relies on: 54
// bytes long, rows at 54. A start past the end also gives an empty result, so no iterator is
// formed outside the vector.
Bytes tail(const Bytes& b, size_t from) {
  return from <= b.size() ? Bytes(b.begin() + static_cast<long>(from), b.end()) : Bytes{};
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// saveEnd exactly once and as the very last step; before it the file was
// closed and then the mask released, after every write.
void expectCleanUp(const FakeSupply& s, bool fileOpened, bool maskMade) {
  EXPECT_EQ(s.endCalls, 1);
  // The supply's count of logged calls at saveEnd must equal the length of the whole log, so even
  // a late Free after saveEnd fails here.
  EXPECT_EQ(s.kernelCallsBeforeEnd, imgk::callLog().size()) << "kernel calls after saveEnd";
  // The positions compared from here on are indexes into the call log, with -1 standing for a call
  // that was not made.
  const long close = lastCallOf(KernelOp::Close);
  EXPECT_EQ(close != -1, fileOpened);
  // Without an open file the bound is 0, and only -1 lies below it: not a single write may have
  // been logged. With a file, the last write has to come before the close.
  EXPECT_LT(lastCallOf(KernelOp::Write), fileOpened ? close : 0);
  const long release = lastCallOf(KernelOp::ReleaseBitmap);
  EXPECT_EQ(release != -1, maskMade);
  // The mask goes in three steps: release the access, free the bitmap, free the memory. If the
  // file was never opened, close is -1 and the first comparison holds by itself, so this also
  // serves the saves that fail between making the mask and opening the file.
  if (maskMade) {
    EXPECT_LT(close, release);
    EXPECT_LT(release, lastCallOf(KernelOp::FreeBitmap));
    EXPECT_LT(lastCallOf(KernelOp::FreeBitmap), lastCallOf(KernelOp::Free));
  }
  EXPECT_EQ(fixtures::releaseOrderBreach(imgk::callLog()), "");
  EXPECT_TRUE(s.argumentsAsExpected);
}

// Doubles as the expected value of maskMade in the failure tests, since only these two formats
// carry a mask.
bool isIcon(int32_t format) { return format == FMT_ICO || format == FMT_CUR; }

// The lengths follow from headers, palette and rows padded to 4 bytes. Three pixels at 24 bits
// take 9 bytes, padded to 12, so two rows after 54 bytes end at 78. At 8 bits the palette adds
// 1024 bytes, rows start at 1078, and three rows of 8 give 1102. The older OS/2 header is 12 bytes
// with 3-byte palette entries: 14 + 12 + 6 = 32.
TEST(SaveDriver, PlainVariantsHoldHeadersThenRowsBottomFirst) {
  struct Case {
    int32_t format, bpp, width, height, view;
    size_t length, rowsAt;
    int32_t formatAfter;
  } cases[] = {
      {FMT_BMP, 24, 3, 2, VIEW_TOP_LEFT, 78, 54, FMT_BMP},
      {FMT_BMP, 16, 3, 2, VIEW_BOTTOM_LEFT, 70, 54, FMT_BMP},
      {FMT_BMP, 32, 3, 2, VIEW_TOP_LEFT, 78, 54, FMT_BMP},
      {FMT_BMP, 1, 8, 8, VIEW_BOTTOM_LEFT, 94, 62, FMT_BMP},
      {FMT_BMP, 8, 5, 3, VIEW_TOP_LEFT, 1102, 1078, FMT_BMP},
      {FMT_OS2, 1, 8, 8, VIEW_TOP_LEFT, 64, 32, FMT_OS2},
      {FMT_OS2, 24, 3, 2, VIEW_BOTTOM_LEFT, 50, 26, FMT_OS2},
      {FMT_OS2_2, 4, 10, 10, VIEW_TOP_LEFT, 222, 142, FMT_OS2_2},
      {FMT_BMP_RLE, 24, 3, 2, VIEW_TOP_LEFT, 78, 54, FMT_BMP},  // written uncompressed
      {FMT_BMP_RLE, 1, 8, 2, VIEW_TOP_LEFT, 70, 62, FMT_BMP},
      {FMT_BMP, 24, 3, 0, VIEW_TOP_LEFT, 54, 54, FMT_BMP},  // no rows at all
  };
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    fixtures::TempFile out;
    FakeSupply supply(c.width, c.height, c.bpp, c.view);
    SaveRequest request = supply.request(out.c_str(), c.format);
    SCOPED_TRACE(testing::Message() << "format " << c.format << " at " << c.bpp << " bits, "
                                    << c.width << "x" << c.height << ", view " << c.view);
    ASSERT_EQ(fltSave(&request), SUCCESS);
    // An RLE request at a depth that has no RLE form is changed in place to the plain bitmap
    // format, so the caller can read from the request what was really written.
    EXPECT_EQ(request.format, c.formatAfter);
    // The flag has to be in the request before saveBegin runs, because that is where the supply
    // sees it. 16 bits already counts as true colour, 8 does not.
    EXPECT_EQ((supply.flagsSeenByBegin & SAVEFLAG_TRUE_COLOUR) != 0, c.bpp > 8);
    const Bytes file = out.read();
    ASSERT_EQ(file.size(), c.length);
    EXPECT_EQ(le32At(file, 2), c.length);
    EXPECT_EQ(le32At(file, 10), c.rowsAt);
    EXPECT_EQ(tail(file, c.rowsAt), supply.rowsBottomFirst());
    expectCleanUp(supply, true, false);
  }
}

// The 744 bytes after the directory are a 40-byte header, 16 palette entries of 4 bytes, 32 image
// rows of 16 bytes and 32 mask rows of 4 bytes: 40 + 64 + 512 + 128.
TEST(SaveDriver, IconRowsThenMaskRowsInvertedInTheSameOrder) {
  for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
    fixtures::KernelScope scope;
    savetest::installPatternMaskHook();
    fixtures::TempFile out;
    FakeSupply supply(32, 32, 4, view);
    SaveRequest request = supply.request(out.c_str(), FMT_ICO);
    ASSERT_EQ(fltSave(&request), SUCCESS);
    const Bytes file = out.read();
    ASSERT_EQ(file.size(), 766u);  // 22 + 744
    const size_t rowsAt = 22 + 40 + 64;
    EXPECT_EQ(Bytes(file.begin() + rowsAt, file.begin() + rowsAt + 32 * 16),
              supply.rowsBottomFirst());
    std::vector<int32_t> expectedRows;
    Bytes expectedMask;
    for (int32_t i = 0; i < 32; ++i) {
      // The file runs from the bottom row up. In a bottom-left view row 0 is the bottom one, so
      // rows are asked for as 0, 1, 2 and so on; in a top-left view the first row asked for is 31.
      const int32_t r = view == VIEW_BOTTOM_LEFT ? i : 31 - i;
      expectedRows.push_back(r);
      for (int32_t k = 0; k < 4; ++k)
        expectedMask.push_back(static_cast<uint8_t>(~savetest::maskPattern(r, k)));
    }
    EXPECT_EQ(supply.rowsAsked, expectedRows);
    // Mask rows must be fetched in the very order of the image rows. If the two orders differed,
    // the mask would lie upside down over the picture, though the file would still have the right
    // size.
    std::vector<int32_t> maskRowsFetched;
    for (const auto& call : imgk::callLog())
      if (call.op == KernelOp::GetRow) {
        maskRowsFetched.push_back(static_cast<int32_t>(call.a));
        // 32 mask pixels at one bit each fill exactly 4 bytes, so there is no padding to consider
        // in this test.
        EXPECT_EQ(call.b, 4);
      }
    EXPECT_EQ(maskRowsFetched, expectedRows);
    EXPECT_EQ(tail(file, rowsAt + 32 * 16), expectedMask) << "view " << view;
    expectCleanUp(supply, true, true);
  }
}

// A mask row that the kernel does not hand over ends the save with the
// kernel's result: the row buffer still holds the last image row, which must
// never be written as the mask.
TEST(SaveDriver, MaskRowTheKernelCannotGiveFailsTheSave) {
  for (int32_t refusal : {0, -3}) {
    fixtures::KernelScope scope;
    fixtures::TempFile out;
    FakeSupply supply(8, 2, 4, VIEW_BOTTOM_LEFT);
    SaveRequest request = supply.request(out.c_str(), FMT_ICO);
    // The image has two rows, so the second GetRow is the last mask row. The file then holds 22 +
    // 40 + 64 bytes of headers and palette, two image rows of 4 bytes and one mask row of 4: 138
    // in all.
    imgk::injectFault(KernelOp::GetRow, 2, {imgk::Fault::Fail, refusal});
    // The kernel's value comes back unchanged, 0 included, and is not turned into one of the
    // filter's own error codes.
    EXPECT_EQ(fltSave(&request), refusal);
    // Only the first mask row was written.
    EXPECT_EQ(out.read().size(), 22u + 40 + 64 + 2 * 4 + 4);
    expectCleanUp(supply, true, true);
  }
}

// A clear mask bit shows the pixel, and the save inverts what it fetches. The filter's own mask
// therefore ends as zeros across the whole 4-byte row, padding too. The kernel's mask sets just 16
// bits of a 16-pixel row, so the other 16 are inverted to FF FF.
TEST(SaveDriver, IconMaskWithoutAHookOrFromTheKernelsOwnShowsEveryPixel) {
  struct Case {
    int32_t format, bpp, width, height;
    bool kernelHook;
    size_t length, maskAt;
    Bytes maskRow;
  } cases[] = {
      {FMT_CUR, 1, 20, 3, false, 94, 82, Bytes(4, 0x00)},
      // The kernel's mask sets the image's bits only; its padding comes out set.
      {FMT_ICO, 24, 16, 16, true, 894, 22 + 40 + 768, hex("00 00 FF FF")},
  };
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    // An empty hook slot makes the filter build the mask itself; the other case leaves the
    // kernel's hook in place.
    if (!c.kernelHook) imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, nullptr);
    fixtures::TempFile out;
    FakeSupply supply(c.width, c.height, c.bpp, VIEW_BOTTOM_LEFT);
    SaveRequest request = supply.request(out.c_str(), c.format);
    ASSERT_EQ(fltSave(&request), SUCCESS);
    const Bytes file = out.read();
    ASSERT_EQ(file.size(), c.length);
    // The type word of the directory is the one field here that tells a cursor (2) from an icon
    // (1).
    EXPECT_EQ(flt::readLe16(file.data() + 2), c.format == FMT_CUR ? 2 : 1);
    Bytes mask;
    for (int32_t r = 0; r < c.height; ++r)
      mask.insert(mask.end(), c.maskRow.begin(), c.maskRow.end());
    EXPECT_EQ(tail(file, c.maskAt), mask);
    expectCleanUp(supply, true, true);
  }
}

// In the first case the top-left view puts the third row first: five 09 become 05 09. The middle
// row has no repeats and becomes an absolute run of 5 bytes with a pad byte to keep the count
// even. The top row is a run of four 01 and a single 02. None of the EE padding bytes may appear
// in the codes.
TEST(SaveDriver, RleFilesEndWithEndOfBitmapAndCarryTheirRealSizes) {
  struct Case {
    int32_t bpp, width, view;
    std::vector<Bytes> rows;  // as saveRow hands them out, padding included
    Bytes codes;              // bottom row first
    size_t headers;
    uint32_t compression;
  } cases[] = {
      {8,
       5,
       VIEW_TOP_LEFT,
       {hex("01 01 01 01 02 EE EE EE"), hex("03 04 05 06 07 EE EE EE"),
        hex("09 09 09 09 09 EE EE EE")},
       hex("05 09 00 00, 00 05 03 04 05 06 07 00 00 00, 04 01 01 02 00 00, 00 01"),
       1078,
       1},
      // Odd width at 4 bits: the codes count 3 pixels, not the filler nibble,
      // and the third is a repeat of its own.
      {4,
       3,
       VIEW_BOTTOM_LEFT,
       {hex("12 30 FF FF"), hex("55 55 FF FF")},
       hex("02 12 01 30 00 00, 03 55 00 00, 00 01"),
       118,
       2},
      {8, 4, VIEW_TOP_LEFT, {}, hex("00 01"), 1078, 1},  // height 0
  };
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    fixtures::TempFile out;
    // The height comes from the number of rows listed, so the case with an empty list is a picture
    // of height 0. Its data is the end-of-bitmap code alone, which makes a file of 1078 + 2 bytes.
    const auto height = static_cast<int32_t>(c.rows.size());
    FakeSupply supply(c.width, height, c.bpp, c.view);
    for (int32_t r = 0; r < height; ++r) supply.setRow(r, c.rows[static_cast<size_t>(r)]);
    SaveRequest request = supply.request(out.c_str(), FMT_BMP_RLE);
    ASSERT_EQ(fltSave(&request), SUCCESS);
    const Bytes file = out.read();
    SCOPED_TRACE(testing::Message() << c.bpp << " bits, " << c.width << "x" << height);
    ASSERT_EQ(file.size(), c.headers + c.codes.size());
    EXPECT_EQ(tail(file, c.headers), c.codes);
    // The encoded length is known only after the last row, so the file size at offset 2 and the
    // image size at offset 34 are patched in afterwards. The offset of the rows at 10 does not
    // depend on it.
    EXPECT_EQ(le32At(file, 2), file.size());
    EXPECT_EQ(le32At(file, 10), c.headers);
    EXPECT_EQ(le32At(file, 30), c.compression);
    EXPECT_EQ(le32At(file, 34), file.size() - c.headers);
    expectCleanUp(supply, true, false);
  }
}

TEST(SaveDriver, FailedSeekSkipsOnlyItsSizeField) {
  // Seeks of the patch: the position, then field 2, then field 34. Without the
  // position neither size can be told: the save fails and the fields keep the
  // sizes of uncompressed rows, never a value made from -1.
  struct Case {
    int failingSeek;
    bool fileSizePatched, imageSizePatched;
    int32_t result;
  } cases[] = {
      {1, false, false, ERR_FILE_WRITE}, {2, false, true, SUCCESS}, {3, true, false, SUCCESS}};
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    fixtures::TempFile out;
    FakeSupply supply(4, 2, 8, VIEW_TOP_LEFT);
    SaveRequest request = supply.request(out.c_str(), FMT_BMP_RLE);
    // Seeks are counted from 1. Failing the second loses the file size only: field 2 keeps 1086
    // while field 34 still receives the encoded length, and the save reports success.
    imgk::injectFault(KernelOp::Seek, c.failingSeek, {imgk::Fault::Fail, -1});
    ASSERT_EQ(fltSave(&request), c.result);
    const Bytes file = out.read();
    // What the headers say before the patch: two uncompressed rows of 4 bytes after 1078 bytes of
    // headers and palette, so 1086 for the file and 8 for the image.
    const uint32_t plainSize = 1078 + 2 * 4;
    EXPECT_EQ(le32At(file, 2), c.fileSizePatched ? file.size() : plainSize);
    EXPECT_EQ(le32At(file, 34), c.imageSizePatched ? file.size() - 1078 : 8u);
    expectCleanUp(supply, true, false);
  }
}

// One variant of each finishing step, small enough to fail at every write.
struct Variant {
  const char* name;
  int32_t format, bpp, width, height;
};
const Variant FAILURE_VARIANTS[] = {
    {"BMP", FMT_BMP, 24, 3, 3},
    {"RLE8", FMT_BMP_RLE, 8, 5, 3},
    {"RLE4", FMT_BMP_RLE, 4, 6, 2},
    {"icon", FMT_ICO, 4, 8, 2},
};

// Counts the writes of an undisturbed save of the same picture, so that the failure loop reaches
// each write without a number that would need changing whenever the writer splits its output
// differently.
int writesOfCleanSave(const Variant& v) {
  fixtures::KernelScope scope;
  fixtures::TempFile out;
  FakeSupply supply(v.width, v.height, v.bpp, VIEW_TOP_LEFT);
  SaveRequest request = supply.request(out.c_str(), v.format);
  EXPECT_EQ(fltSave(&request), SUCCESS);
  return imgk::callCount(KernelOp::Write);
}

TEST(SaveDriver, ShortWriteAnywhereEndsTheSaveCleanly) {
  for (const Variant& v : FAILURE_VARIANTS) {
    const int writes = writesOfCleanSave(v);
    // The two size fields that an RLE file patches last are not checked.
    const int checked = v.format == FMT_BMP_RLE ? writes - 2 : writes;
    for (int n = 1; n <= writes; ++n) {
      fixtures::KernelScope scope;
      fixtures::TempFile out;
      FakeSupply supply(v.width, v.height, v.bpp, VIEW_TOP_LEFT);
      SaveRequest request = supply.request(out.c_str(), v.format);
      // Exactly one write, the nth, comes up short. Later ones would work again, so a save that
      // ignored the result would carry on and be caught by the count of writes below.
      imgk::injectFault(KernelOp::Write, n, {imgk::Fault::Short, 0});
      SCOPED_TRACE(testing::Message() << v.name << ", short write " << n << " of " << writes);
      const int32_t result = fltSave(&request);
      if (n <= checked) {
        EXPECT_EQ(result, ERR_FILE_WRITE);
        EXPECT_EQ(imgk::callCount(KernelOp::Write), n) << "wrote on after the short write";
        EXPECT_EQ(imgk::callCount(KernelOp::Seek), 0) << "size fields patched after a failure";
      } else {
        EXPECT_EQ(result, SUCCESS);
      }
      // The mask is made before the file is opened, so an icon has both to give back even when its
      // very first write fails.
      expectCleanUp(supply, true, isIcon(v.format));
    }
  }
}

TEST(SaveDriver, FailedSaveBeginIsPassedOnAfterSaveEnd) {
  // Whatever saveBegin returns below 1 is the result of the save as it stands. Even then saveEnd
  // is owed, because saveBegin was called.
  for (int32_t beginResult : {0, -3, -1000}) {
    fixtures::KernelScope scope;
    fixtures::TempFile out;
    FakeSupply supply(4, 4, 8, VIEW_TOP_LEFT);
    supply.beginResult = beginResult;
    SaveRequest request = supply.request(out.c_str(), FMT_ICO);
    EXPECT_EQ(fltSave(&request), beginResult);
    EXPECT_EQ(supply.rowCalls, 0);
    // The format is an icon, yet no mask bitmap was created: the mask is made only after saveBegin
    // has succeeded.
    EXPECT_EQ(imgk::callSequence(), std::vector<KernelOp>{KernelOp::GetHooks});
    expectCleanUp(supply, false, false);
  }
  fixtures::KernelScope scope;
  fixtures::TempFile out;
  FakeSupply supply(4, 4, 8, VIEW_TOP_LEFT);
  supply.beginResult = 2;  // anything from 1 up means ready
  SaveRequest request = supply.request(out.c_str(), FMT_BMP);
  EXPECT_EQ(fltSave(&request), SUCCESS);
  expectCleanUp(supply, true, false);
}

// A saveRow result of 2 is a failure, although the same value from saveBegin means ready. The RLE
// case is 24 bits deep and so takes the uncompressed route, with its rows at 54 like the plain
// bitmap.
TEST(SaveDriver, FailedRowIsPassedOnWithTheRowsBeforeItWritten) {
  struct Case {
    int32_t format, rowResult;
    size_t rowsAt;
  } cases[] = {{FMT_BMP, 0, 54}, {FMT_BMP, 2, 54}, {FMT_ICO, 0, 62}, {FMT_BMP_RLE, -7, 54}};
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    fixtures::TempFile out;
    FakeSupply supply(3, 5, 24, VIEW_BOTTOM_LEFT);
    // The third call fails, so two rows of 12 bytes are in the file already. They stay there: the
    // save closes the file but does not remove it.
    supply.failingRowCall = 3;
    supply.failingRowResult = c.rowResult;
    SaveRequest request = supply.request(out.c_str(), c.format);
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", saveRow " << c.rowResult);
    EXPECT_EQ(fltSave(&request), c.rowResult);
    EXPECT_EQ(supply.rowCalls, 3);
    const Bytes rows = supply.rowsBottomFirst();
    EXPECT_EQ(tail(out.read(), c.rowsAt), Bytes(rows.begin(), rows.begin() + 2 * 12));
    expectCleanUp(supply, true, isIcon(c.format));
  }
}

// Only a hook result of 1 counts as a mask; 2 fails just as 0 does. Each of these failures is
// reported as ERR_NO_MEMORY, and the hook's own number is not passed on.
TEST(SaveDriver, NoMaskMeansNoFile) {
  struct Case {
    const char* name;
    int32_t hookResult;  // -100: no hook, the filter builds the mask
    KernelOp failing;
  } cases[] = {{"hook gives 0", 0, KernelOp::Count},
               {"hook gives 2", 2, KernelOp::Count},
               {"bitmap not created", -100, KernelOp::CreateBitmap},
               {"no memory", 1, KernelOp::Alloc}};
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    if (c.hookResult == -100)
      imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, nullptr);
    else
      savetest::installPatternMaskHook(c.hookResult);
    // KernelOp::Count stands for no injected fault, for the cases in which the hook's result alone
    // causes the failure.
    if (c.failing != KernelOp::Count) imgk::injectFault(c.failing, 1, {imgk::Fault::Fail, 0});
    fixtures::TempFile out;
    // The temporary file is removed first, so that finding none afterwards proves the save did not
    // create it.
    std::remove(out.c_str());
    FakeSupply supply(4, 4, 4, VIEW_TOP_LEFT);
    SaveRequest request = supply.request(out.c_str(), FMT_CUR);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fltSave(&request), ERR_NO_MEMORY);
    EXPECT_EQ(imgk::callCount(KernelOp::Open), 0);
    EXPECT_EQ(imgk::callCount(KernelOp::FillBitmap), 0);
    EXPECT_FALSE(fileExists(out.path()));
    expectCleanUp(supply, false, false);
  }
}

TEST(SaveDriver, FileThatCannotBeCreated) {
  for (int32_t format : {FMT_BMP, FMT_ICO}) {
    fixtures::KernelScope scope;
    fixtures::TempFile out;
    FakeSupply supply(4, 4, 8, VIEW_TOP_LEFT);
    SaveRequest request = supply.request(out.c_str(), format);
    imgk::injectFault(KernelOp::Open, 1, {imgk::Fault::Fail, -1});
    EXPECT_EQ(fltSave(&request), ERR_OPEN_WRITE);
    // The mask comes before the file.
    EXPECT_LT(lastCallOf(KernelOp::AccessBitmap), lastCallOf(KernelOp::Open));
    EXPECT_EQ(imgk::callCount(KernelOp::Write), 0);
    // For the icon the mask must be released although there is no file to close; for the bitmap
    // neither a close nor a release may be logged.
    expectCleanUp(supply, false, isIcon(format));
  }
}

TEST(SaveDriver, RefusedRequestOnlyRefreshesTheHooks) {
  struct Case {
    int32_t format, bpp, width;
    int32_t result;
  } cases[] = {{FMT_ICO, 16, 16, ERR_BPP_UNSUPPORTED},
               {FMT_OS2, 32, 16, ERR_BPP_UNSUPPORTED},
               {FMT_CUR, 8, 256, ERR_IMAGE_TOO_LARGE},
               {FMT_OS2, 8, 65537, ERR_IMAGE_TOO_LARGE}};
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    FakeSupply supply(c.width, 4, c.bpp, VIEW_TOP_LEFT);
    SaveRequest request = supply.request("never-written", c.format);
    EXPECT_EQ(fltSave(&request), c.result);
    EXPECT_EQ(imgk::callSequence(), std::vector<KernelOp>{KernelOp::GetHooks});
    // A request refused by its format, depth or size never reaches saveBegin, so no saveEnd is
    // owed either. This differs from a saveBegin that was called and failed.
    EXPECT_EQ(supply.beginCalls + supply.endCalls, 0);
    EXPECT_EQ(request.format, c.format);
    // The true-colour flag stays clear even for the 16 and 32-bit cases: a refused request goes
    // back to the caller as it came.
    EXPECT_EQ(request.flags, 0u);
  }
}

// An icon or cursor goes to the append if its page is 2 or higher, if the options hold the insert
// or replace bit, or if the request itself carries the insert flag. Other formats never do.
// SAVEFLAG_INSERT counts only in the request's flags and has no effect among the option bits.
TEST(SaveDriver, WhichIconSavesGoToTheAppend) {
  struct Case {
    int32_t format;
    uint32_t optionFlags;
    int32_t page;
    bool appended;
    uint32_t requestFlags = 0;
  } cases[] = {
      {FMT_ICO, 0, 1, false},
      {FMT_ICO, 0, 0, false},
      {FMT_ICO, 0, -1, false},
      {FMT_ICO, 0, 2, true},
      {FMT_CUR, 0, 3, true},
      {FMT_CUR, SAVEOPT_INSERT, 1, true},
      {FMT_ICO, SAVEOPT_REPLACE, -1, true},
      {FMT_ICO, SAVEOPT_INSERT | SAVEOPT_REPLACE, 0, true},
      {FMT_ICO, 0x1 | SAVEFLAG_INSERT, 1, false},  // other option bits are not read
      // The request's own insert flag inserts whatever the page.
      {FMT_ICO, 0, 1, true, SAVEFLAG_INSERT},
      {FMT_CUR, 0, 0, true, SAVEFLAG_INSERT},
      {FMT_BMP, 0, 0, false, SAVEFLAG_INSERT},
      {FMT_BMP, SAVEOPT_INSERT, 5, false},
      {FMT_OS2, 0, 2, false},
  };
  for (const Case& c : cases) {
    SaveOptions options{c.optionFlags, c.page};
    // The request is zeroed and only three fields are set, since the choice of route is asked for
    // directly and no save is run.
    SaveRequest request{};
    request.format = c.format;
    request.flags = c.requestFlags;
    request.options = &options;
    EXPECT_EQ(flt::goesToIconAppend(request), c.appended)
        << "format " << c.format << ", options " << c.optionFlags << ", page " << c.page
        << ", request flags " << c.requestFlags;
  }
}

// The insert flag of the request adds the image as page 1 (page 0 or 1): the
// existing pages stay, nothing is written over them.
TEST(SaveDriver, RequestInsertFlagAddsToAnExistingIcon) {
  fixtures::IconImageFixture page;
  page.width = 2;
  page.height = 2;
  page.pixels.assign(2 * 4, 0);
  page.mask.assign(2 * 4, 0);
  for (int32_t pageNumber : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "page " << pageNumber);
    fixtures::KernelScope scope;
    const Bytes before = fixtures::composeIcon({page, page});
    fixtures::TempFile out(before);
    FakeSupply supply(4, 4, 4, VIEW_TOP_LEFT);
    // The option bits are 0 and the page is below 2, so without the request's flag this save would
    // replace the whole file.
    supply.options = {0, pageNumber};
    SaveRequest request = supply.request(out.c_str(), FMT_ICO);
    request.flags |= SAVEFLAG_INSERT;
    ASSERT_EQ(fltSave(&request), SUCCESS);
    const Bytes file = out.read();
    ASSERT_EQ(flt::readLe16(file.data() + 4), 3);
    // The first directory entry starts at 6 and keeps its data offset 12 bytes in. The added entry
    // pushes the old images back by 16 bytes, so the new image begins at the old size plus 16.
    EXPECT_EQ(flt::readLe32(file.data() + 6 + 12), before.size() + 16);  // new page 1, at the end
    EXPECT_EQ(file.size(), before.size() + 16 + 40 + 64 + 4 * 4 + 4 * 4);
  }
}

TEST(SaveDriver, IconSaveWritesANewFileWhenThereIsNoneToAddTo) {
  fixtures::KernelScope scope;
  fixtures::TempFile out;
  std::remove(out.c_str());
  FakeSupply supply(16, 16, 24, VIEW_TOP_LEFT);
  supply.options = {SAVEOPT_INSERT, 1};
  SaveRequest request = supply.request(out.c_str(), FMT_ICO);
  ASSERT_EQ(fltSave(&request), SUCCESS);
  const Bytes file = out.read();
  // 22 bytes of directory, then a 40-byte header, 16 rows of 48 bytes and 16 mask rows of 4 bytes:
  // 40 + 768 + 64 = 872.
  EXPECT_EQ(file.size(), 22u + 872u);
  EXPECT_EQ(flt::readLe16(file.data() + 4), 1);
  // Falling back from the append to a new file must not start the conversion a second time.
  EXPECT_EQ(supply.beginCalls, 1);
  expectCleanUp(supply, true, true);
}

TEST(SaveDriver, IconSaveOfPageOneReplacesAnExistingFile) {
  fixtures::KernelScope scope;
  fixtures::IconImageFixture page;
  page.width = 2;
  page.height = 2;
  page.pixels.assign(2 * 4, 0);
  page.mask.assign(2 * 4, 0);
  fixtures::TempFile out(fixtures::composeIcon({page, page, page}));
  FakeSupply supply(4, 4, 4, VIEW_TOP_LEFT);
  supply.options = {0, 1};
  SaveRequest request = supply.request(out.c_str(), FMT_ICO);
  ASSERT_EQ(fltSave(&request), SUCCESS);
  const Bytes file = out.read();
  EXPECT_EQ(file.size(), 22u + 40u + 64u + 4 * 4 + 4 * 4);
  EXPECT_EQ(flt::readLe16(file.data() + 4), 1);
  EXPECT_EQ(imgk::callLog().front().op, KernelOp::GetHooks);
  // A single open, with the create flags, shows that the three-page file was not first opened to
  // look for pages to keep.
  ASSERT_EQ(imgk::callCount(KernelOp::Open), 1);
  const imgk::KernelCall& open = imgk::callLog()[static_cast<size_t>(lastCallOf(KernelOp::Open))];
  EXPECT_EQ(open.a, OPEN_READ_WRITE_CREATE);
  EXPECT_EQ(open.b, MODE_WRITABLE);
  expectCleanUp(supply, true, true);
}

// Builds the same bytes on every call, so a test can compare a file with a fresh copy to show that
// it was not touched.
fixtures::Bytes oneImageCursor() {
  fixtures::IconImageFixture page;
  page.width = 2;
  page.height = 2;
  page.pixels.assign(2 * 4, 0x11);
  page.mask.assign(2 * 4, 0);
  return fixtures::composeIcon({page}, 2);
}

TEST(SaveDriver, PageOptionsHandTheSaveToTheAppend) {
  fixtures::KernelScope scope;
  fixtures::TempFile out(oneImageCursor());
  const size_t before = out.read().size();
  FakeSupply supply(4, 4, 4, VIEW_TOP_LEFT);
  supply.options = {0, 3};  // after the last page, whatever page is named
  SaveRequest request = supply.request(out.c_str(), FMT_CUR);
  ASSERT_EQ(fltSave(&request), SUCCESS);
  const Bytes file = out.read();
  EXPECT_EQ(flt::readLe16(file.data() + 2), 2);  // still a cursor
  EXPECT_EQ(flt::readLe16(file.data() + 4), 2);
  // The file grows by one directory entry of 16 bytes and the new image: header 40, palette 64,
  // four rows of 4 bytes and four mask rows of 4 bytes, 152 in all.
  EXPECT_EQ(file.size(), before + 16 + 40 + 64 + 4 * 4 + 4 * 4);
  EXPECT_EQ(supply.beginCalls, 1);
  std::vector<int64_t> openFlags;
  for (const auto& call : imgk::callLog())
    if (call.op == KernelOp::Open) openFlags.push_back(call.a);
  EXPECT_EQ(openFlags, std::vector<int64_t>{OPEN_READ_WRITE}) << "the file was created anew";
  expectCleanUp(supply, true, true);
}

TEST(SaveDriver, AppendFailureIsTheResultAndNoNewFileIsMade) {
  fixtures::KernelScope scope;
  fixtures::TempFile out(oneImageCursor());
  FakeSupply supply(4, 4, 4, VIEW_TOP_LEFT);
  supply.options = {SAVEOPT_INSERT, 1};
  supply.beginResult = 0;
  SaveRequest request = supply.request(out.c_str(), FMT_ICO);
  EXPECT_EQ(fltSave(&request), 0);
  // One open means that a failed append does not go on to the new-file route, which would have
  // wiped the existing cursor.
  EXPECT_EQ(imgk::callCount(KernelOp::Open), 1);
  EXPECT_EQ(out.read(), oneImageCursor());
  EXPECT_EQ(supply.beginCalls, 1);
  // expectCleanUp does not fit here, because it allows no kernel call after saveEnd. The close has
  // to be the first call after it: its index in the log, counted from 0, equals the number of
  // calls made before.
  EXPECT_EQ(supply.endCalls, 1);
  // Without a mask yet, the append ends the conversion before it closes its file.
  EXPECT_EQ(lastCallOf(KernelOp::Close), static_cast<long>(supply.kernelCallsBeforeEnd));
}

// A file of zero bytes holds no directory to extend, so the save takes the new-file route and the
// requested page 2 becomes the only page.
TEST(SaveDriver, EmptyFileToAddToGivesANewFile) {
  fixtures::KernelScope scope;
  fixtures::TempFile out(Bytes{});
  FakeSupply supply(4, 4, 4, VIEW_TOP_LEFT);
  supply.options = {SAVEOPT_REPLACE, 2};
  SaveRequest request = supply.request(out.c_str(), FMT_ICO);
  ASSERT_EQ(fltSave(&request), SUCCESS);
  const Bytes file = out.read();
  EXPECT_EQ(file.size(), 22u + 40 + 64 + 4 * 4 + 4 * 4);
  EXPECT_EQ(flt::readLe16(file.data() + 4), 1);
  EXPECT_EQ(supply.beginCalls, 1);
  expectCleanUp(supply, true, true);
}

}  // namespace
