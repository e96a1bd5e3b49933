// The save request: which depth and size each target takes, the header kind of
// each format, and the row supply protocol around saveBegin, saveRow, saveEnd.
#include "save/save_request.hpp"

#include <gtest/gtest.h>

#include "support/save_fake_supply.hpp"

namespace {

using savetest::FakeSupply;

// Each row gets a fresh image and request, so nothing carries over from an earlier row. A refused
// row expects the format and flags it came with: run-length at 16 bits stays FMT_BMP_RLE, while at
// 1 or 24 bits it is accepted and rewritten to FMT_BMP.
TEST(SaveValidation, DepthSizeAndFormatRules) {
  // The two rows with this number expect 8 bits to pass and 32 to be refused, with the number
  // itself left in the request.
  constexpr int32_t UNLISTED = 77;
  struct Case {
    int32_t format, bpp, width, height;
    int32_t result, formatAfter;
  } cases[] = {
      {FMT_ICO, 1, 16, 16, SUCCESS, FMT_ICO},
      {FMT_ICO, 4, 16, 16, SUCCESS, FMT_ICO},
      {FMT_CUR, 8, 16, 16, SUCCESS, FMT_CUR},
      {FMT_CUR, 24, 16, 16, SUCCESS, FMT_CUR},
      {FMT_ICO, 16, 16, 16, ERR_BPP_UNSUPPORTED, FMT_ICO},
      {FMT_CUR, 32, 16, 16, ERR_BPP_UNSUPPORTED, FMT_CUR},
      {FMT_ICO, 255, 255, 255, ERR_BPP_UNSUPPORTED, FMT_ICO},
      {FMT_ICO, 8, 255, 255, SUCCESS, FMT_ICO},
      {FMT_ICO, 8, 256, 16, ERR_IMAGE_TOO_LARGE, FMT_ICO},
      {FMT_CUR, 8, 16, 256, ERR_IMAGE_TOO_LARGE, FMT_CUR},
      {FMT_ICO, 16, 300, 16, ERR_BPP_UNSUPPORTED, FMT_ICO},  // depth is tested first
      {FMT_BMP, 1, 300, 300, SUCCESS, FMT_BMP},  // no size limit outside icons and OS/2 1.x
      // The OS/2 1.x header holds 16 bits per side.
      {FMT_OS2, 8, 65535, 65535, SUCCESS, FMT_OS2},
      {FMT_OS2, 8, 65537, 2, ERR_IMAGE_TOO_LARGE, FMT_OS2},
      {FMT_OS2, 24, 2, 65536, ERR_IMAGE_TOO_LARGE, FMT_OS2},
      {FMT_OS2_2, 8, 65537, 2, SUCCESS, FMT_OS2_2},
      {FMT_BMP, 8, 65537, 2, SUCCESS, FMT_BMP},
      {FMT_BMP, 16, 4, 4, SUCCESS, FMT_BMP},
      {FMT_BMP, 32, 4, 4, SUCCESS, FMT_BMP},
      {FMT_BMP, 2, 4, 4, ERR_BPP_UNSUPPORTED, FMT_BMP},
      {FMT_BMP, 0, 4, 4, ERR_BPP_UNSUPPORTED, FMT_BMP},
      {FMT_OS2, 16, 4, 4, ERR_BPP_UNSUPPORTED, FMT_OS2},
      {FMT_OS2_2, 16, 4, 4, ERR_BPP_UNSUPPORTED, FMT_OS2_2},
      {FMT_OS2_2, 24, 4, 4, SUCCESS, FMT_OS2_2},
      {FMT_BMP_RLE, 8, 4, 4, SUCCESS, FMT_BMP_RLE},
      {FMT_BMP_RLE, 4, 4, 4, SUCCESS, FMT_BMP_RLE},
      {FMT_BMP_RLE, 1, 4, 4, SUCCESS, FMT_BMP},
      {FMT_BMP_RLE, 24, 4, 4, SUCCESS, FMT_BMP},
      {FMT_BMP_RLE, 16, 4, 4, ERR_BPP_UNSUPPORTED, FMT_BMP_RLE},
      {FMT_BMP_RLE, 32, 4, 4, ERR_BPP_UNSUPPORTED, FMT_BMP_RLE},
      {UNLISTED, 8, 4, 4, SUCCESS, UNLISTED},
      {UNLISTED, 32, 4, 4, ERR_BPP_UNSUPPORTED, UNLISTED},
  };
  for (const Case& c : cases) {
    ImageHandle image{};
    image.width = c.width;
    image.height = c.height;
    SaveRequest request{};
    request.image = &image;
    request.bitsPerPixel = c.bpp;
    request.format = c.format;
    request.flags = SAVEFLAG_INSERT;  // bits already set are kept
    const SaveRequest before = request;
    SCOPED_TRACE(testing::Message() << "format " << c.format << " at " << c.bpp << " bits, "
                                    << c.width << "x" << c.height);
    EXPECT_EQ(flt::validateSaveRequest(request), c.result);
    EXPECT_EQ(request.format, c.formatAfter);
    // The true-colour bit is expected just for accepted depths above 8: a 24-bit cursor ends with
    // both bits, an 8-bit one with SAVEFLAG_INSERT alone, and so does a refused 32-bit one.
    const uint32_t expectedFlags =
        c.result == SUCCESS && c.bpp > 8 ? SAVEFLAG_INSERT | SAVEFLAG_TRUE_COLOUR : SAVEFLAG_INSERT;
    EXPECT_EQ(request.flags, expectedFlags);
    EXPECT_EQ(request.bitsPerPixel, before.bitsPerPixel);
  }
}

// The last two rows pin the fallback: FMT_RAW and 0 both expect HDR_OS2_2.
TEST(SaveValidation, HeaderKindOfEachFormat) {
  struct Case {
    int32_t format;
    flt::SaveHeaderKind kind;
  } cases[] = {{FMT_BMP, flt::HDR_BMP},   {FMT_CUR, flt::HDR_CUR},
               {FMT_ICO, flt::HDR_ICO},   {FMT_BMP_RLE, flt::HDR_BMP_RLE},
               {FMT_OS2, flt::HDR_OS2},   {FMT_OS2_2, flt::HDR_OS2_2},
               {FMT_RAW, flt::HDR_OS2_2}, {0, flt::HDR_OS2_2}};
  for (const Case& c : cases) EXPECT_EQ(flt::headerKindForFormat(c.format), c.kind) << c.format;
}

// Both orders walk the picture from its bottom row upwards, and only the numbers differ. With
// three rows, top-left numbering calls the bottom row 2 and gives 2, 1, 0; bottom-left calls it 0
// and gives 0, 1, 2.
TEST(SaveRowSupply, RowOrderIsBottomRowFirstInTheSourceNumbering) {
  struct Case {
    int32_t view, height;
    std::vector<int32_t> rows;
  } cases[] = {{VIEW_TOP_LEFT, 3, {2, 1, 0}},
               {VIEW_BOTTOM_LEFT, 3, {0, 1, 2}},
               {0, 2, {1, 0}},  // anything but bottom-left counts as top-left
               {VIEW_TOP_LEFT, 0, {}},
               {VIEW_BOTTOM_LEFT, 0, {}}};
  for (const Case& c : cases) {
    ImageHandle image{};
    image.height = c.height;
    image.viewPerspective = c.view;
    const flt::RowOrder order = flt::rowOrderFor(image);
    std::vector<int32_t> rows;
    // row(i) is asked just for i below count, so a height of 0 must give a count of 0 for the list
    // to stay empty.
    for (int32_t i = 0; i < order.count; ++i) rows.push_back(order.row(i));
    EXPECT_EQ(rows, c.rows) << "view " << c.view << ", height " << c.height;
  }
}

TEST(SaveRowSupply, FlagWordGoesToSaveBeginAndComesBackWhateverTheResult) {
  // A 0 from saveBegin must come back as it is, yet the flags and the converted image are still
  // handed over and the conversion still has to be ended.
  for (int32_t beginResult : {1, 0}) {
    fixtures::KernelScope scope;
    FakeSupply supply(2, 2, 24, VIEW_TOP_LEFT);
    supply.beginResult = beginResult;
    supply.flagsSetByBegin = 0x20;
    supply.flagsClearedByBegin = SAVEFLAG_TRUE_COLOUR;
    SaveRequest request = supply.request("unused", FMT_BMP);
    request.flags = SAVEFLAG_TRUE_COLOUR | 0x1;
    flt::SavingState state;
    EXPECT_EQ(flt::beginConversion(request, state), beginResult);
    EXPECT_EQ(supply.flagsSeenByBegin, SAVEFLAG_TRUE_COLOUR | 0x1u);
    // The word starts as SAVEFLAG_TRUE_COLOUR with 0x1; the supply clears the first and sets 0x20,
    // which leaves 0x01 + 0x20 = 0x21.
    EXPECT_EQ(request.flags, 0x21u);
    EXPECT_EQ(state.convertedImage, &supply.converted);
    EXPECT_EQ(flt::fetchRow(request, state, 1), 1);
    EXPECT_EQ(supply.rowsAsked, std::vector<int32_t>{1});
    EXPECT_EQ(supply.rowBuffer, supply.row(1));
    flt::endConversion(request, state);
    // The second call must not reach the supply again: endCalls stays at 1.
    flt::endConversion(request, state);
    EXPECT_EQ(supply.endCalls, 1);
    EXPECT_TRUE(supply.argumentsAsExpected);
  }
}

// The entries start 8 bytes into the palette block. A null palette must give null, not an address
// 8 bytes past null.
TEST(SaveRowSupply, PaletteEntriesFollowTheKernelBytes) {
  FakeSupply supply(2, 2, 4, VIEW_TOP_LEFT);
  flt::SavingState state;
  state.palette = supply.paletteBlock.data();
  EXPECT_EQ(flt::paletteEntries(state), supply.paletteBlock.data() + 8);
  state.palette = nullptr;
  EXPECT_EQ(flt::paletteEntries(state), nullptr);
}

}  // namespace
