// The one reader of a file's headers: the icon directory or the bitmap file
// header, then the image header, parsed into what they say about the image.
// The probe and the load both read through it; how much it forgives is the
// caller's explicit choice.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

// How the headers are read and what a shortfall gives.
enum class HeaderReading {
  // The probe: the first 64 bytes at once, short reads taken with their
  // missing bytes as 0; an unreadable icon image ERR_FILE_READ, an icon header
  // or an OS/2 2.x header that is too short FAILURE.
  Lenient,
  // The load: each structure read whole in file order; anything short or out
  // of place is ERR_FILE_FORMAT.
  Strict,
};

// Which image header the file holds; it decides how the palette, the masks and
// the resolutions are read.
enum class ImageHeaderKind {
  Windows,   // 40 bytes; also every icon and cursor image
  Os2Core,   // 12 bytes (OS/2 1.x)
  Os2Info2,  // any other size, read as far as its first 64 bytes
};

// What the headers say about the image, as stored.
struct ImageHeader {
  uint16_t signature = 0;  // the file's first 16-bit word; 0 for icons and cursors
  int32_t format = 0;      // FMT_BMP ... FMT_CUR, as the probe reports it
  ImageHeaderKind kind = ImageHeaderKind::Windows;
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;  // negative: rows stored top row first; icons: colour rows only
  int32_t bitsPerPixel = 0;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;  // 40-byte and extended Windows headers
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  // Where the pixel data start, from the start of the file: bfOffBits, or
  // for icons the end of the image's header and palette (read strictly only).
  uint32_t pixelOffset = 0;
  // Where the palette starts, from the start of the file: the end of the
  // image header and of the bit-field masks that follow it (read strictly
  // only). See placePixelData for how the two offsets meet.
  int64_t paletteOffset = 0;
  // Extended Windows headers (see isExtendedWindowsHeader) are read the OS/2
  // 2.x way, but hold their bit-field masks, where others are followed by
  // them, and count their palette as a 40-byte header does. Strict only.
  bool extendedWindows = false;
  uint32_t headerMasks[3] = {};
  // Icons and cursors: the directory's image count and the page read, the
  // asked page settled into 1 ... count.
  int32_t pageCount = 0;
  int32_t page = 0;
  // How far the reading got before a refusal: the probe reports what is known.
  bool pagesKnown = false;  // pageCount and page
  bool sizeKnown = false;   // format, width and height
};

// Reads the headers of the file from its start. `askedPage` is the icon or
// cursor page wanted (counting from 1; out of range: the nearest page).
// SUCCESS, or the refusal the reading's rules give; `header` then holds what
// was read before it.
int32_t readImageHeader(KernelFile file, int32_t askedPage, HeaderReading reading,
                        ImageHeader& header);

// Whether the image is described by three bit-field masks, which follow the
// image header (or lie inside an extended Windows header): bit fields describe
// pixels of more than 8 bits (palette images with compression 3 are RLE).
bool hasBitFieldMasks(const ImageHeader& header);

// Writes the header's resolutions in dots per inch where the header carries
// them: a 40-byte header each field that is not 0, an OS/2 2.x header of 32
// bytes or more both fields, other headers none.
void takeResolutions(const ImageHeader& header, int32_t& xDotsPerInch, int32_t& yDotsPerInch);

// Reads a header of `headerSize` bytes into `buffer`, at most `capacity` of
// them, and moves past the rest. 1 when that worked, else 0.
int32_t readAndSkip(KernelFile file, uint8_t* buffer, uint32_t capacity, uint32_t headerSize);

}  // namespace flt
