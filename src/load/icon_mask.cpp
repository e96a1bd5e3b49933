#include "load/icon_mask.hpp"

#include "kernel/hooks.hpp"

namespace flt {

namespace {

constexpr int32_t MASK_BITS_PER_PIXEL = 1;
constexpr int32_t MASK_PALETTE_ENTRIES = 2;
// The constants the kernel expects around the mask in the hook call.
constexpr int32_t MASK_HOOK_ZERO = 0;
constexpr int32_t MASK_HOOK_SIX = 6;

// Releases the bitmap set up by kernelInitBitmap, then its record.
void freeMaskBitmap(ImageHandle* mask) {
  kernelFreeBitmap(mask);
  kernelFree(mask);
}

constexpr uint8_t END_OF_BITMAP_CODE[2] = {0, 1};

// The mask bytes as the reader gives them, after up to two bytes already taken
// from it to look for an end-of-bitmap code.
struct MaskBytes {
  ReadBuffer& reader;
  KernelFile file;
  uint8_t lead[2] = {};
  uint32_t leadCount = 0;

  // Takes the next two bytes; they stay mask bytes unless they are the code.
  void stepOverEndOfBitmap() {
    leadCount = readBuffered(reader, file, lead, 2);
    if (leadCount == 2 && lead[0] == END_OF_BITMAP_CODE[0] && lead[1] == END_OF_BITMAP_CODE[1])
      leadCount = 0;
  }

  uint32_t read(uint8_t* destination, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < leadCount && n < count; ++i) destination[n++] = lead[i];
    if (n > 0) {
      leadCount -= n;
      if (leadCount > 0) lead[0] = lead[n];
    }
    return n + readBuffered(reader, file, destination + n, count - n);
  }
};

// Copies every mask row into the bitmap, under row access.
int32_t readMaskRows(MaskBytes& bytes, ImageHandle* mask, uint8_t* row) {
  const uint32_t rowBytes = static_cast<uint32_t>(mask->bytesPerLine);
  for (int32_t i = 0; i < mask->height; ++i) {
    if (bytes.read(row, rowBytes) < rowBytes) return ERR_FILE_READ;
    (void)kernelPutRow(mask, row, i, mask->bytesPerLine);
  }
  return SUCCESS;
}

}  // namespace

int32_t loadIconMask(KernelFile file, ImageHandle& target, int32_t width, ReadBuffer& reader,
                     bool afterRleCodes) {
  const MaskAttachHook attach = maskAttachHook();
  if (!attach) return ERR_INVALID_PARAMETER;

  auto* mask = static_cast<ImageHandle*>(kernelAlloc(sizeof(ImageHandle)));
  if (!mask) return ERR_NO_MEMORY;
  const int32_t init =
      kernelInitBitmap(mask, sizeof(ImageHandle), width, target.height, MASK_BITS_PER_PIXEL);
  if (init != SUCCESS) {
    kernelFree(mask);
    return init;
  }
  const int32_t storage = kernelAllocBitmapData(mask, 1);
  if (storage != SUCCESS) {
    freeMaskBitmap(mask);
    return storage;
  }
  auto* row = static_cast<uint8_t*>(kernelAlloc(static_cast<uint32_t>(mask->bytesPerLine)));
  if (!row) {
    freeMaskBitmap(mask);
    return ERR_NO_MEMORY;
  }

  uint8_t palette[MASK_PALETTE_ENTRIES * 4] = {};
  (void)kernelDefaultPalette(palette, MASK_BITS_PER_PIXEL);
  (void)kernelSetPalette(mask, palette, MASK_PALETTE_ENTRIES);

  (void)kernelAccessBitmap(mask);
  MaskBytes bytes{reader, file};
  if (afterRleCodes) bytes.stepOverEndOfBitmap();
  const int32_t rows = readMaskRows(bytes, mask, row);
  (void)kernelReleaseBitmap(mask);
  // The hook takes what it needs during the call; the bitmap goes right after.
  const int32_t result =
      rows == SUCCESS ? attach(&target, MASK_HOOK_ZERO, mask, MASK_HOOK_SIX) : rows;
  freeMaskBitmap(mask);
  kernelFree(row);
  return result;
}

}  // namespace flt
