/*
 * Holds the arithmetic and yes/no rules for depths, row sizes, palettes, resolutions and icon
 * saving. The functions depend only on their arguments and keep no state, so they can be called in
 * any order. Some build on others: the written depths narrow the file depths, and the header's
 * palette count is limited by the depth's colour count.
 */
#include "format/rules.hpp"

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "kernel/kernel.h"

namespace flt {

int32_t rowBytesFor(int32_t bitsPerPixel, int32_t width) {
  // Unsigned arithmetic: the sum may wrap for absurd widths, never overflow.
  const uint32_t w = static_cast<uint32_t>(width);
  uint32_t bytes = 0;
  switch (bitsPerPixel) {
    case 1: bytes = (w + 7) / 8 + 3; break;
    case 2: bytes = (w + 3) / 4 + 3; break;
    case 4: bytes = (w + 1) / 2 + 3; break;
    case 8: bytes = w + 3; break;
    case 16: bytes = 2 * w + 3; break;
    case 24: bytes = 3 * w + 3; break;
    case 32: return static_cast<int32_t>(4 * w);
    default: return 0;
  }
  // Rows are padded to 4 bytes: the 3 added above and the cleared low bits round up, so 5 pixels
  // of 24 bits take 15 bytes, 18 with the addition, 16 stored.
  return static_cast<int32_t>(bytes & ~3u);
}

// One bit per pixel, padded to 4 bytes: width 32 gives 4, width 33 gives 8.
int32_t andMaskRowBytes(int32_t width) {
  return static_cast<int32_t>(((static_cast<uint32_t>(width) + 31) >> 3) & ~3u);
}

// An inch is 0.0254 metres, and the 5000 rounds to nearest: 2835 gives 725090 / 10000 = 72.
int32_t dotsPerInchFromPixelsPerMetre(int32_t pixelsPerMetre) {
  return wrapAdd(wrapMul(pixelsPerMetre, 254), 5000) / 10000;
}

int32_t pixelsPerMetreFromDotsPerInch(int32_t dotsPerInch) {
  // A resolution below 0 means nothing; written as unsigned it would claim
  // millions of pixels per metre.
  if (dotsPerInch < 0) return 0;
  return static_cast<int32_t>((static_cast<uint32_t>(dotsPerInch) * 10000u + 127u) / 254u);
}

bool isRunLengthCompression(uint32_t compression) {
  return compression != BI_RGB && compression != BI_BITFIELDS;
}

// With a palette at 54 and 256 entries of 4 bytes, the palette ends at 1078. A declared offset of
// 0 is replaced by 1078, 118 cuts the palette to 16 entries, and 2000 is kept with all 256.
PixelDataPlace placePixelData(uint32_t declaredOffset, int64_t paletteStart, int32_t entries,
                              int32_t entryBytes) {
  const int64_t declared = declaredOffset;
  const int64_t paletteEnd = paletteStart + int64_t{entries} * entryBytes;
  if (declared <= paletteStart) return {entries, paletteEnd};
  // An entryBytes of 0 cannot reach this division, since paletteEnd then equals paletteStart.
  if (declared < paletteEnd)
    return {static_cast<int32_t>((declared - paletteStart) / entryBytes), declared};
  return {entries, declared};
}

bool isFileDepth(int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
  }
}

bool depthWrittenFor(int32_t format, int32_t bitsPerPixel) {
  if (!isFileDepth(bitsPerPixel)) return false;
  return format == FMT_BMP || (bitsPerPixel != 16 && bitsPerPixel != 32);
}

bool isExtendedWindowsHeader(uint32_t headerBytes) {
  switch (headerBytes) {
    case INFO_RGB_MASKS_HEADER_BYTES:
    case INFO_RGBA_MASKS_HEADER_BYTES:
    case INFO_V4_HEADER_BYTES:
    case INFO_V5_HEADER_BYTES: return true;
    default: return false;
  }
}

int32_t paletteColourCount(int32_t bitsPerPixel) {
  return (bitsPerPixel >= 1 && bitsPerPixel <= 8) ? (1 << bitsPerPixel) : 0;
}

// At 8 bits a count of 16 is kept, while 0 or 300 gives the full 256; above 8 bits the result is
// 0.
int32_t infoHeaderPaletteEntries(int32_t bitsPerPixel, uint32_t colorsUsed) {
  const int32_t colours = paletteColourCount(bitsPerPixel);
  if (colorsUsed > 0 && colorsUsed <= static_cast<uint32_t>(colours))
    return static_cast<int32_t>(colorsUsed);
  return colours;
}

bool savesIntoExistingIcon(uint32_t requestFlags, uint32_t pageOptions, int32_t page) {
  // The request's own insert flag adds the image whatever the page says.
  return (requestFlags & SAVEFLAG_INSERT) != 0 ||
         (pageOptions & (SAVEOPT_INSERT | SAVEOPT_REPLACE)) != 0 || page > 1;
}

// False only when replace is set without either insert flag.
bool savingAddsIconPage(uint32_t requestFlags, uint32_t pageOptions) {
  return (requestFlags & SAVEFLAG_INSERT) != 0 || (pageOptions & SAVEOPT_INSERT) != 0 ||
         (pageOptions & SAVEOPT_REPLACE) == 0;
}

}  // namespace flt
