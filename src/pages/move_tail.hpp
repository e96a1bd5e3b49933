#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

// Moves the bytes from `from` to the end of the file so that they start at
// `to`, closing or opening a gap, through one 1024-byte buffer.
void moveFileTail(KernelFile file, uint32_t from, uint32_t to);

}  // namespace flt
