// Everything of a new file that comes before its pixel rows: the file header or
// the icon directory with its one entry, the image header, the colour table.
#pragma once

#include <cstdint>

#include "format/layouts.hpp"
#include "kernel/kernel.h"
#include "save/save_request.hpp"

namespace flt {

// Bytes in front of the pixel rows of a new file of this kind at this depth:
// where its rows start.
int32_t headersLength(SaveHeaderKind kind, int32_t depth);

// The directory entry of an icon or cursor image made from `converted` at
// `depth`. Its dwImageOffset is left 0 for the caller to place; the hot spot of
// a cursor is 0, 0.
IconDirEntry iconDirEntryFor(const ImageHandle& converted, int32_t depth);

// Writes the headers and colour table of `kind` at the file's current position.
// `colourEntries` are the 4-byte palette entries (read at 8 bits or fewer).
// SUCCESS, or ERR_FILE_WRITE at the first short write.
int32_t writeFileHeaders(KernelFile file, const ImageHandle& converted, int32_t depth,
                         SaveHeaderKind kind, const uint8_t* colourEntries);

// The part of writeFileHeaders after the file header or directory: the image
// header and the colour table, which is also all that an image added to an
// existing icon file brings besides its entry.
int32_t writeImageHeaderAndColours(KernelFile file, const ImageHandle& converted, int32_t depth,
                                   SaveHeaderKind kind, const uint8_t* colourEntries);

}  // namespace flt
