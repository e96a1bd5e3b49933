// The edits of an icon or cursor directory that the page operations share: the
// directory header checked, the image count and the entries' offsets corrected
// after a move.
#pragma once

#include <cstdint>

#include "format/layouts.hpp"
#include "kernel/kernel.h"

namespace flt {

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
