// The AND mask of an icon or cursor image, read after its colour rows into a
// 1-bit kernel bitmap and handed to the kernel through maskAttachHook.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"
#include "load/reader.hpp"

namespace flt {

// Reads the mask rows from where the pixel data stopped, as they stand in the
// file (row 0 is the first stored mask row), `width` pixels wide: the file's
// width, which the colour rows have too. With `afterRleCodes`, an
// end-of-bitmap code that still stands between the last decoded row and the
// mask is stepped over. Returns the hook's result, or ERR_INVALID_PARAMETER
// without a hook, ERR_NO_MEMORY, the kernel's result of setting up the bitmap,
// or ERR_FILE_READ for a mask cut short. Everything it obtains is released
// before it returns.
int32_t loadIconMask(KernelFile file, ImageHandle& target, int32_t width, ReadBuffer& reader,
                     bool afterRleCodes);

}  // namespace flt
