// The mask of an image saved as an icon or cursor: from the kernel's hook, or
// built fully opaque when the kernel has none, and released in order.
#include <gtest/gtest.h>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
#include "kernel/hooks.hpp"
#include "save/icon_masks.hpp"
#include "support/save_fake_supply.hpp"

namespace {

using fixtures::Bytes;
using imgk::KernelOp;

// The buffer takes its size from the mask's own bytesPerLine, so comparing the result with a
// literal row checks the padded row length as well as the bits.
Bytes maskRow(ImageHandle* mask, int32_t row) {
  Bytes bytes(static_cast<size_t>(mask->bytesPerLine));
  EXPECT_EQ(kernelGetRow(mask, bytes.data(), row, mask->bytesPerLine), 1);
  return bytes;
}

TEST(IconMask, WithoutAHookEveryPixelShows) {
  fixtures::KernelScope scope;
  // The slot is emptied before refreshHooks, so that the refresh picks up the missing hook and
  // createIconMask has to build the mask itself.
  imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, nullptr);
  flt::refreshHooks();
  const imgk::OwnedImage source = imgk::makeImage(20, 3, 24, VIEW_TOP_LEFT);
  ImageHandle* mask = flt::createIconMask(source.get());
  ASSERT_NE(mask, nullptr);
  // Building the source leaves no entry in this log: the single Alloc and CreateBitmap belong to
  // the mask. The indexes used below follow this order, 1 being Alloc and 3 FillBitmap.
  EXPECT_EQ(imgk::callSequence(),
            (std::vector<KernelOp>{KernelOp::GetHooks, KernelOp::Alloc, KernelOp::CreateBitmap,
                                   KernelOp::FillBitmap, KernelOp::AccessBitmap}));
  EXPECT_EQ(imgk::callLog()[1].a, static_cast<int64_t>(sizeof(ImageHandle)));
  EXPECT_EQ(imgk::callLog()[3].a, 0x1000001);
  EXPECT_EQ(mask->width, 20);
  EXPECT_EQ(mask->height, 3);
  EXPECT_EQ(mask->bitsPerPixel, 1);
  EXPECT_EQ(mask->viewPerspective, VIEW_TOP_LEFT);
  const uint8_t* palette = imgk::bitmapOf(mask)->palette.data();
  EXPECT_EQ(Bytes(palette, palette + 8), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
  // A set bit selects palette entry 1, white. Twenty pixels need 3 bytes, padded to 4, and the
  // padding bits are set too.
  for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(maskRow(mask, r), Bytes(4, 0xFF)) << r;

  // Clears the log so that it holds the release alone. The calls there undo AccessBitmap,
  // CreateBitmap and Alloc in reverse, since the handle block must outlive the bitmap it
  // describes.
  imgk::resetKernel();
  flt::releaseIconMask(mask);
  EXPECT_EQ(imgk::callSequence(),
            (std::vector<KernelOp>{KernelOp::ReleaseBitmap, KernelOp::FreeBitmap, KernelOp::Free}));
}

TEST(IconMask, HookResultDecides) {
  struct Case {
    int32_t hookResult;
    // Exactly 1 counts as success; other nonzero results such as 2 and -1 are refusals, just like
    // 0.
    bool made;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    savetest::installPatternMaskHook(c.hookResult);
    flt::refreshHooks();
    const imgk::OwnedImage source = imgk::makeImage(40, 2, 8, VIEW_BOTTOM_LEFT);
    ImageHandle* mask = flt::createIconMask(source.get());
    SCOPED_TRACE(c.hookResult);
    ASSERT_EQ(mask != nullptr, c.made);
    // The hook's bitmap is used as it stands; a refusal leaves only the block to free.
    const std::vector<KernelOp> expected =
        c.made ? std::vector<KernelOp>{KernelOp::GetHooks, KernelOp::Alloc, KernelOp::AccessBitmap}
               : std::vector<KernelOp>{KernelOp::GetHooks, KernelOp::Alloc, KernelOp::Free};
    EXPECT_EQ(imgk::callSequence(), expected);
    if (mask) {
      Bytes pattern;
      // Forty pixels at 1 bit take 5 bytes, padded to 8, hence eight pattern bytes for row 1.
      for (int32_t k = 0; k < 8; ++k) pattern.push_back(savetest::maskPattern(1, k));
      EXPECT_EQ(maskRow(mask, 1), pattern);
      flt::releaseIconMask(mask);
    }
  }
}

TEST(IconMask, KernelFailuresGiveNoMaskAndLeaveNothing) {
  struct Case {
    KernelOp failing;
    // Only what was obtained is given back: nothing after a failed Alloc, the block alone after a
    // failed CreateBitmap.
    std::vector<KernelOp> calls;
  } cases[] = {
      {KernelOp::Alloc, {KernelOp::GetHooks, KernelOp::Alloc}},
      {KernelOp::CreateBitmap,
       {KernelOp::GetHooks, KernelOp::Alloc, KernelOp::CreateBitmap, KernelOp::Free}},
  };
  for (const Case& c : cases) {
    fixtures::KernelScope scope;
    imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, nullptr);
    flt::refreshHooks();
    // The fault is set before the source is made, yet it is the mask's own call that meets it.
    imgk::injectFault(c.failing, 1, {imgk::Fault::Fail, 0});
    const imgk::OwnedImage source = imgk::makeImage(4, 4, 8, VIEW_BOTTOM_LEFT);
    EXPECT_EQ(flt::createIconMask(source.get()), nullptr);
    EXPECT_EQ(imgk::callSequence(), c.calls) << imgk::kernelOpName(c.failing);
  }
}

TEST(IconMask, ReleasingNothingCallsNothing) {
  fixtures::KernelScope scope;
  flt::releaseIconMask(nullptr);
  EXPECT_TRUE(imgk::callLog().empty());
}

// The fourth byte, 0x5A, lies just past the count and would reveal an overrun. A count of 0 must
// leave the buffer as the first call left it.
TEST(IconMask, InvertBytesComplementsExactlyTheCount) {
  Bytes bytes = {0x0F, 0xFF, 0x00, 0x5A};
  flt::invertBytes(bytes.data(), 3);
  EXPECT_EQ(bytes, (Bytes{0xF0, 0x00, 0xFF, 0x5A}));
  flt::invertBytes(bytes.data(), 0);
  EXPECT_EQ(bytes, (Bytes{0xF0, 0x00, 0xFF, 0x5A}));
}

}  // namespace
