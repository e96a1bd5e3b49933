// File access shared by the page operations: whole transfers at known positions
// and the edits of an icon or cursor directory that follow a move.
#pragma once

#include <cstdint>

#include "format/layouts.hpp"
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

enum class DirectoryRead { Valid, Empty, NotADirectory };

// Reads the directory header at the start of a freshly opened file and checks
// that the file really is an icon or cursor file whose directory fits in it.
// Empty: the read gave no bytes at all.
DirectoryRead readIconDirectory(KernelFile file, IconDir& dir);

// Rereads the directory header and writes it back with idCount changed by
// `delta`; idReserved and idType stay as they are.
bool changeImageCount(KernelFile file, int32_t delta);

// Adds `delta` to the dwImageOffset of entry `page` (counting from 1), keeping
// every other byte of the entry.
bool shiftImageOffset(KernelFile file, int32_t page, int32_t delta);

}  // namespace flt
