// The on-disk structures of the BMP family: sizes, field offsets, and a reader
// and composer for each. Field names are those of the published formats.
#pragma once

#include <cstdint>

namespace flt {

constexpr uint16_t SIGNATURE_BM = 0x4D42;  // "BM"
constexpr uint16_t SIGNATURE_BA = 0x4142;  // "BA"
// An icon or cursor file starts with the directory's idReserved, 0, where a
// bitmap starts with its signature.
constexpr uint16_t ICON_FILE_SIGNATURE = 0;
// The directory's idType.
constexpr uint16_t ICON_DIR_TYPE_ICON = 1;
constexpr uint16_t ICON_DIR_TYPE_CURSOR = 2;

constexpr int32_t FILE_HEADER_BYTES = 14;
constexpr int32_t ARRAY_HEADER_BYTES = 14;
constexpr int32_t CORE_HEADER_BYTES = 12;
constexpr int32_t CORE_HEADER_MAX_SIDE = 0xFFFF;  // the OS/2 1.x header holds 16 bits per side
constexpr int32_t INFO_HEADER_BYTES = 40;
// The largest side that a directory entry's one byte holds as itself (0 there
// stands for 256); the filter writes icon and cursor images up to it.
constexpr int32_t ICON_ENTRY_MAX_SIDE = 255;
// The Windows headers that follow the 40-byte fields with masks (52 and 56
// bytes) and then colour-space fields (V4 and V5).
constexpr int32_t INFO_RGB_MASKS_HEADER_BYTES = 52;
constexpr int32_t INFO_RGBA_MASKS_HEADER_BYTES = 56;
constexpr int32_t INFO_V4_HEADER_BYTES = 108;
constexpr int32_t INFO_V5_HEADER_BYTES = 124;
constexpr int32_t INFO2_HEADER_MAX_BYTES = 64;
constexpr int32_t INFO2_HEADER_MIN_BYTES = 16;
constexpr int32_t ICON_DIR_BYTES = 6;
constexpr int32_t ICON_ENTRY_BYTES = 16;
constexpr int32_t BITFIELD_MASKS_BYTES = 12;
// Where the image header of the first bitmap of an OS/2 bitmap array starts.
constexpr int32_t ARRAY_IMAGE_HEADER_OFFSET = ARRAY_HEADER_BYTES + FILE_HEADER_BYTES;

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

struct BitmapFileHeader {
  uint16_t bfType = SIGNATURE_BM;
  uint32_t bfSize = 0;
  uint16_t bfReserved1 = 0;
  uint16_t bfReserved2 = 0;
  uint32_t bfOffBits = 0;
};

struct BitmapArrayFileHeader {
  uint16_t usType = SIGNATURE_BA;
  uint32_t cbSize = 0;
  uint32_t offNext = 0;
  uint16_t cxDisplay = 0;
  uint16_t cyDisplay = 0;
};

struct BitmapCoreHeader {
  uint32_t bcSize = CORE_HEADER_BYTES;
  uint16_t bcWidth = 0;
  uint16_t bcHeight = 0;
  uint16_t bcPlanes = 1;
  uint16_t bcBitCount = 0;
};

struct BitmapInfoHeader {
  uint32_t biSize = INFO_HEADER_BYTES;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

// OS/2 2.x header: the fields of its first 40 bytes; the remaining 24 bytes
// (units, recording, rendering, halftoning, encoding, identifier) are never read
// and are written as zero.
struct BitmapInfoHeader2 {
  uint32_t cbFix = INFO2_HEADER_MAX_BYTES;
  int32_t cx = 0;
  int32_t cy = 0;
  uint16_t cPlanes = 1;
  uint16_t cBitCount = 0;
  uint32_t ulCompression = BI_RGB;
  uint32_t cbImage = 0;
  int32_t cxResolution = 0;
  int32_t cyResolution = 0;
  uint32_t cclrUsed = 0;
  uint32_t cclrImportant = 0;
};

struct IconDir {
  uint16_t idReserved = 0;
  uint16_t idType = ICON_DIR_TYPE_ICON;
  uint16_t idCount = 0;
};

struct IconDirEntry {
  uint8_t bWidth = 0;
  uint8_t bHeight = 0;
  uint8_t bColorCount = 0;
  uint8_t bReserved = 0;
  uint16_t wPlanes = 0;
  uint16_t wBitCount = 0;
  uint32_t dwBytesInRes = 0;
  uint32_t dwImageOffset = 0;
};

// Each reader takes exactly the structure's size in bytes; each composer writes
// exactly that many.
BitmapFileHeader readFileHeader(const uint8_t* p);
void composeFileHeader(const BitmapFileHeader& h, uint8_t* out);
BitmapArrayFileHeader readArrayHeader(const uint8_t* p);
void composeArrayHeader(const BitmapArrayFileHeader& h, uint8_t* out);
BitmapCoreHeader readCoreHeader(const uint8_t* p);
void composeCoreHeader(const BitmapCoreHeader& h, uint8_t* out);
BitmapInfoHeader readInfoHeader(const uint8_t* p);
void composeInfoHeader(const BitmapInfoHeader& h, uint8_t* out);
// Reads a 64-byte buffer holding an OS/2 2.x header; fields beyond cbFix are
// taken as they stand in the buffer (the caller zeroes it first).
BitmapInfoHeader2 readInfoHeader2(const uint8_t* p);
void composeInfoHeader2(const BitmapInfoHeader2& h, uint8_t* out);  // 64 bytes
IconDir readIconDir(const uint8_t* p);
void composeIconDir(const IconDir& d, uint8_t* out);
IconDirEntry readIconDirEntry(const uint8_t* p);
void composeIconDirEntry(const IconDirEntry& e, uint8_t* out);

// Byte offset of dwImageOffset inside an ICONDIRENTRY, and of idCount inside
// an ICONDIR: the page operations patch these in place.
constexpr int32_t ENTRY_IMAGE_OFFSET_FIELD = 12;
constexpr int32_t DIR_COUNT_FIELD = 4;
// Offsets of the two size fields that an RLE save rewrites at the end.
constexpr int32_t FILE_SIZE_FIELD_OFFSET = 2;
constexpr int32_t INFO_SIZE_IMAGE_FIELD_OFFSET = FILE_HEADER_BYTES + 20;

// A directory that names icon or cursor images: reserved 0, type 1 or 2, and a
// count that is not 0.
bool isIconDirectory(const IconDir& d);

}  // namespace flt
