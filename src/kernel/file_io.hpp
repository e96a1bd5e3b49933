// Whole transfers through the kernel's file operations, for the writers and the
// page operations alike.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

// Each is true only when the seek landed where asked and every byte moved.
bool seekTo(KernelFile file, int32_t position);
bool readExactly(KernelFile file, uint8_t* buffer, uint32_t count);
bool writeExactly(KernelFile file, const uint8_t* buffer, uint32_t count);
bool readAt(KernelFile file, int32_t position, uint8_t* buffer, uint32_t count);
bool writeAt(KernelFile file, int32_t position, const uint8_t* buffer, uint32_t count);

// The position of the end of the file, or -1.
int32_t seekToEnd(KernelFile file);

}  // namespace flt
