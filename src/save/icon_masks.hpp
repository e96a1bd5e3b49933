// The 1-bit AND mask of an image saved as an icon or cursor.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"
#include "save/save_request.hpp"

namespace flt {

// A mask bitmap of the source image with row access begun, from the kernel's
// maskExtractHook or, without one, a fully opaque mask; null when none can be made.
ImageHandle* createIconMask(ImageHandle* source);
// Ends row access, frees the bitmap and its record; null does nothing.
void releaseIconMask(ImageHandle* mask);
void invertBytes(uint8_t* buffer, uint32_t count);

// Writes the mask rows in `order`, each fetched into rowBuffer, inverted and
// written. SUCCESS, ERR_FILE_WRITE, or the result of a kernelGetRow that did
// not hand its row over.
int32_t writeIconMaskRows(KernelFile file, ImageHandle* mask, uint8_t* rowBuffer,
                          const RowOrder& order);

}  // namespace flt
