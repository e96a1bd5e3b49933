#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

// Moves the bytes from `from` to the end of the file so that they start at
// `to`, closing or opening a gap, through one 1024-byte buffer. The bytes
// between the two positions are left for the caller to overwrite; an opened
// gap beyond the old end holds zeros. SUCCESS, or ERR_FILE_WRITE as soon as a
// seek, read or write falls short; what was moved until then stays moved.
int32_t moveFileTail(KernelFile file, uint32_t from, uint32_t to);

}  // namespace flt
