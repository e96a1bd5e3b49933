// The rules of the family that several readers and writers share: row sizes,
// resolution units, directory positions, palette sizes and accepted depths.
#pragma once

#include <cstdint>

namespace flt {

// Bytes of one stored row: the row's bits made up to whole 4-byte groups.
// 0 for a depth the family does not have.
int32_t rowBytesFor(int32_t bitsPerPixel, int32_t width);

// Bytes of one AND-mask row of an icon written by this filter.
int32_t andMaskRowBytes(int32_t width);

// Pixels per metre to dots per inch, signed 32-bit, truncated toward zero.
int32_t dotsPerInchFromPixelsPerMetre(int32_t pixelsPerMetre);
// Dots per inch to pixels per metre, on unsigned 32-bit values; 0 for a
// resolution below 0.
int32_t pixelsPerMetreFromDotsPerInch(int32_t dotsPerInch);

// File offset of the directory entry of page k (counting from 1).
constexpr int32_t iconEntryPosition(int32_t page) { return 16 * page - 10; }

// The most pages an icon or cursor directory can count (idCount is 16 bits).
constexpr uint16_t ICON_MAX_PAGE_COUNT = 0xFFFF;

// Every compression value but none and bit fields: the probe reports such a
// file as run-length encoded.
bool isRunLengthCompression(uint32_t compression);

// How many palette entries a bitmap holds and where its pixel data start,
// from the start of the file. The palette starts at `paletteStart`, right
// after the headers and the bit-field masks that follow them, with `entries`
// entries of `entryBytes` bytes as the header counts them. The declared
// offset (bfOffBits) decides:
//   - at the palette's start or before it (inside the headers or the masks,
//     or 0): it cannot be where the pixels are; the palette is whole and the
//     pixels follow it;
//   - inside the palette: the palette is shorter than the header counts; it
//     holds the whole entries before the offset, and the pixels start there;
//   - at the palette's end or beyond: the palette is whole, the pixels start
//     at the offset.
struct PixelDataPlace {
  int32_t paletteEntries = 0;
  int64_t pixelsAt = 0;
};
PixelDataPlace placePixelData(uint32_t declaredOffset, int64_t paletteStart, int32_t entries,
                              int32_t entryBytes);

// 1, 4, 8, 16, 24 or 32.
bool isFileDepth(int32_t bitsPerPixel);

// Whether the filter writes `format` at that depth: only the Windows bitmap
// without compression stores 16- and 32-bit pixels; every other target takes
// the palette depths and 24 bits.
bool depthWrittenFor(int32_t format, int32_t bitsPerPixel);

// The Windows header sizes that follow the 40-byte header with masks and
// colour-space fields (52, 56, 108 and 124 bytes).
bool isExtendedWindowsHeader(uint32_t headerBytes);

// 2^bitsPerPixel for palette images (8 bits or fewer), else 0.
int32_t paletteColourCount(int32_t bitsPerPixel);

// Entries in the palette after a 40-byte header: biClrUsed when it is above 0
// and at most the colour count, else the colour count.
int32_t infoHeaderPaletteEntries(int32_t bitsPerPixel, uint32_t colorsUsed);

// Whether a save to an icon or cursor adds its image to the file that is
// there rather than writing a new file: with the request's insert flag, a page
// option (insert or replace), or a page above 1. The host checks edits by it.
bool savesIntoExistingIcon(uint32_t requestFlags, uint32_t pageOptions, int32_t page);
// Whether such a save adds a page: every one but a replace alone.
bool savingAddsIconPage(uint32_t requestFlags, uint32_t pageOptions);

}  // namespace flt
