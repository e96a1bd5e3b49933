#include "save/icon_masks.hpp"

#include "kernel/file_io.hpp"
#include "kernel/hooks.hpp"

namespace flt {

namespace {

constexpr int32_t RECORD_BYTES = static_cast<int32_t>(sizeof(ImageHandle));

// Without a hook from the kernel the mask shows every pixel: a 1-bit bitmap of
// the source's size and row numbering, filled with palette index 1.
bool buildOpaqueMask(const ImageHandle& source, ImageHandle* mask) {
  const uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  if (kernelCreateBitmap(mask, RECORD_BYTES, 1, source.width, source.height, 1, 0, blackWhite,
                         source.viewPerspective, 0, 0) != SUCCESS)
    return false;
  (void)kernelFillBitmap(mask, KERNEL_COLOUR_INDEX_1);
  return true;
}

}  // namespace

ImageHandle* createIconMask(ImageHandle* source) {
  auto* mask = static_cast<ImageHandle*>(kernelAlloc(RECORD_BYTES));
  if (!mask) return nullptr;
  const MaskExtractHook extract = maskExtractHook();
  // Any result of the hook but 1 means it made nothing; its value is not ours
  // to pass on.
  const bool made =
      extract ? extract(source, mask, RECORD_BYTES) == SUCCESS : buildOpaqueMask(*source, mask);
  if (!made) {
    kernelFree(mask);
    return nullptr;
  }
  (void)kernelAccessBitmap(mask);
  return mask;
}

void releaseIconMask(ImageHandle* mask) {
  if (!mask) return;
  (void)kernelReleaseBitmap(mask);
  (void)kernelFreeBitmap(mask);
  kernelFree(mask);
}

void invertBytes(uint8_t* buffer, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
}

int32_t writeIconMaskRows(KernelFile file, ImageHandle* mask, uint8_t* rowBuffer,
                          const RowOrder& order) {
  const int32_t rowBytes = mask->bytesPerLine;
  for (int32_t i = 0; i < order.count; ++i) {
    // A row the kernel could not hand over would leave the buffer's last image
    // row to be written as the mask: the kernel's failure ends the save.
    const int32_t got = kernelGetRow(mask, rowBuffer, order.row(i), rowBytes);
    if (got != SUCCESS) return got;
    // The bitmap marks shown pixels; the file's AND mask marks transparent ones.
    invertBytes(rowBuffer, static_cast<uint32_t>(rowBytes));
    if (!writeExactly(file, rowBuffer, static_cast<uint32_t>(rowBytes))) return ERR_FILE_WRITE;
  }
  return SUCCESS;
}

}  // namespace flt
