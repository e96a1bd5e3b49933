// Run-length encoding of one converted row into RLE8 or RLE4 codes, written
// straight to the file as each code is decided. Every row ends with the
// end-of-line code; the end-of-bitmap code is the caller's.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

// `length` bytes of one palette index each. SUCCESS or ERR_FILE_WRITE.
int32_t encodeRowRle8(KernelFile file, const uint8_t* row, int32_t length);
// `width` pixels, two to a byte, high nibble first. The codes describe exactly
// `width` pixels: for an odd width the last code is a repeat of an odd count
// (one pixel when it ends a literal section), and the filler nibble of the
// row's last byte is not encoded as a pixel; absolute runs hold whole bytes.
// SUCCESS or ERR_FILE_WRITE.
int32_t encodeRowRle4(KernelFile file, const uint8_t* row, int32_t width);

}  // namespace flt
