// The bitmap header that a file really has, read from the file itself: the
// probe's format code says how the filter treats the file (a Windows V4 or V5
// header is read the OS/2 2.x way, for example), this says what is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace imgk {

struct StoredHeader {
  uint32_t bytes = 0;  // the header's own size field
  uint16_t bitCount = 0;
  uint32_t compression = 0;  // as stored; 0 for the 12-byte OS/2 1.x header
  // Bit-field masks, present when the compression says bit fields: red,
  // green, blue and, with four, alpha.
  int32_t maskCount = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  // Bytes of masks that follow the header rather than lie inside it (a
  // 40-byte header's bit fields: 12, or 16 with an alpha mask).
  uint32_t maskBytesAfterHeader = 0;
  // The colours-used field of a header of 36 bytes or more, else 0.
  uint32_t colorsUsed = 0;
  // The resolution fields, in pixels per metre as stored, of a header of 32
  // bytes or more (the 12-byte OS/2 1.x header has none).
  bool hasResolution = false;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  // Read from the first bitmap of an OS/2 bitmap array ("BA").
  bool bitmapArray = false;
  // A bitmap's (not an icon page's): where the header starts in the file,
  // and the pixel-data offset of the file header before it.
  uint64_t at = 0;
  std::optional<uint32_t> pixelDataOffset;
};

// Entries in the palette that follows the header: for 8 bits per pixel or
// fewer, a Windows header's colours used when it is above 0 and not above
// 2^bits, else 2^bits (OS/2 headers count 2^bits); 0 above 8 bits. Fewer
// when a bitmap's pixel data start inside that palette: the entries before
// them (flt::placePixelData).
int32_t storedPaletteEntries(const StoredHeader& header);

// True when the header gives the pixels an alpha channel: a bit-field alpha
// mask that is not 0.
bool declaresAlphaMask(const StoredHeader& header);

// Bytes from the start of a header that hold all that parseStoredHeader
// reads: a 124-byte header, or a 40-byte one and the four masks after it.
inline constexpr size_t STORED_HEADER_READ_BYTES = 124;

// Reads a header from its first `length` bytes at `head`. False when they do
// not hold a header of a size the family has, or are too few for its fields.
bool parseStoredHeader(const uint8_t* head, size_t length, StoredHeader& out);

// Reads the header of `page` (from 1) of an icon or cursor, of the first
// bitmap of an OS/2 bitmap array, or of a bitmap. False when there is none to
// read there: a page that holds a PNG, a file too short, another kind of file.
bool readStoredHeader(const std::string& path, int32_t page, StoredHeader& out);

// True when a Windows header's compression says that the pixel data are a
// JPEG or PNG stream, which bitmaps may carry for printers and which the
// filter does not decode.
bool holdsForeignStream(const StoredHeader& header);
// The same of the header of `page` of the file at `path`.
bool storedAsForeignStream(const std::string& path, int32_t page);

// What in the stored header the filter refuses to decode, in words
// ("compression 4 (JPEG) is not supported", "bit-field masks
// 0x0F00/0x00F0/0x000F are not supported"); "" when the header shows no such
// reason.
std::string refusedStorage(const StoredHeader& header);
// Compression codes of Windows headers beyond the filter's: pixel data that
// are a JPEG or PNG stream, bit fields with an alpha mask.
inline constexpr uint32_t BI_JPEG = 4;
inline constexpr uint32_t BI_PNG = 5;
inline constexpr uint32_t BI_ALPHABITFIELDS = 6;

// A Windows header: 40 bytes, or one of the longer sizes.
bool isWindowsHeader(uint32_t bytes);
// A Windows header longer than 40 bytes (52, 56, 108 or 124), which the
// probe's format code reads the OS/2 2.x way.
bool isLongWindowsHeader(uint32_t bytes);

// An OS/2 2.x header: 16 to 64 bytes, other than the Windows sizes.
bool isOs2InfoHeader(uint32_t bytes);

// "Windows V5", "OS/2 1.x", ... by the header's size.
std::string headerKindName(uint32_t bytes);

// "JPEG", "RLE8", ... for a stored compression code under a header of this
// size; "" for a code that has no name.
std::string compressionCodeName(uint32_t bytes, uint32_t compression);

// "0x0F00/0x00F0/0x000F" (four hexadecimal digits, or eight when a mask
// needs them).
std::string maskListText(const StoredHeader& header);

}  // namespace imgk
