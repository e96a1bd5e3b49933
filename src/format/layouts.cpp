/*
 * Converts the BMP, OS/2 and icon structures between file bytes and plain structs, one field at a
 * time at fixed offsets. Each reader and its composer repeat the same offsets, so a change to one
 * must be made in the other. Buffer lengths are not checked: the caller supplies at least the
 * structure's size. The two larger image headers pass through one shared intermediate struct, and
 * only isIconDirectory judges the values.
 */
#include "format/layouts.hpp"

#include "format/bytes.hpp"

namespace flt {

// The file packs these fields into 14 bytes with bfSize at offset 2, where a compiler would
// normally pad the struct, so a plain memory copy would misplace them.
BitmapFileHeader readFileHeader(const uint8_t* p) {
  BitmapFileHeader h;
  h.bfType = readLe16(p);
  h.bfSize = readLe32(p + 2);
  h.bfReserved1 = readLe16(p + 6);
  h.bfReserved2 = readLe16(p + 8);
  h.bfOffBits = readLe32(p + 10);
  return h;
}

// bfSize must stay at offset 2, because FILE_SIZE_FIELD_OFFSET lets a later rewrite find it.
void composeFileHeader(const BitmapFileHeader& h, uint8_t* out) {
  writeLe16(out, h.bfType);
  writeLe32(out + 2, h.bfSize);
  writeLe16(out + 6, h.bfReserved1);
  writeLe16(out + 8, h.bfReserved2);
  writeLe32(out + 10, h.bfOffBits);
}

BitmapArrayFileHeader readArrayHeader(const uint8_t* p) {
  BitmapArrayFileHeader h;
  h.usType = readLe16(p);
  h.cbSize = readLe32(p + 2);
  h.offNext = readLe32(p + 6);
  h.cxDisplay = readLe16(p + 10);
  h.cyDisplay = readLe16(p + 12);
  return h;
}

void composeArrayHeader(const BitmapArrayFileHeader& h, uint8_t* out) {
  writeLe16(out, h.usType);
  writeLe32(out + 2, h.cbSize);
  writeLe32(out + 6, h.offNext);
  writeLe16(out + 10, h.cxDisplay);
  writeLe16(out + 12, h.cyDisplay);
}

// Both sides are unsigned 16-bit values, so this header cannot express a negative, top-row-first
// height.
BitmapCoreHeader readCoreHeader(const uint8_t* p) {
  BitmapCoreHeader h;
  h.bcSize = readLe32(p);
  h.bcWidth = readLe16(p + 4);
  h.bcHeight = readLe16(p + 6);
  h.bcPlanes = readLe16(p + 8);
  h.bcBitCount = readLe16(p + 10);
  return h;
}

void composeCoreHeader(const BitmapCoreHeader& h, uint8_t* out) {
  writeLe32(out, h.bcSize);
  writeLe16(out + 4, h.bcWidth);
  writeLe16(out + 6, h.bcHeight);
  writeLe16(out + 8, h.bcPlanes);
  writeLe16(out + 10, h.bcBitCount);
}

// The 40-byte info header and the first 40 bytes of an OS/2 2.x header share
// one layout; these two helpers are that layout.
namespace {
// The field order matters: callers fill this struct by position, so swapping two members of the
// same type would compile and silently exchange their values.
struct Info40 {
  uint32_t size;
  int32_t width, height;
  uint16_t planes, bitCount;
  uint32_t compression, sizeImage;
  int32_t xRes, yRes;
  uint32_t used, important;
};

// Height is read signed because its sign carries the row order: stored 0xFFFFFFFF becomes -1, one
// row, top first.
Info40 readInfo40(const uint8_t* p) {
  return Info40{readLe32(p),      readLe32Signed(p + 4),  readLe32Signed(p + 8),
                readLe16(p + 12), readLe16(p + 14),       readLe32(p + 16),
                readLe32(p + 20), readLe32Signed(p + 24), readLe32Signed(p + 28),
                readLe32(p + 32), readLe32(p + 36)};
}

void composeInfo40(const Info40& h, uint8_t* out) {
  writeLe32(out, h.size);
  writeLe32(out + 4, static_cast<uint32_t>(h.width));
  writeLe32(out + 8, static_cast<uint32_t>(h.height));
  writeLe16(out + 12, h.planes);
  writeLe16(out + 14, h.bitCount);
  writeLe32(out + 16, h.compression);
  writeLe32(out + 20, h.sizeImage);
  writeLe32(out + 24, static_cast<uint32_t>(h.xRes));
  writeLe32(out + 28, static_cast<uint32_t>(h.yRes));
  writeLe32(out + 32, h.used);
  writeLe32(out + 36, h.important);
}
}  // namespace

BitmapInfoHeader readInfoHeader(const uint8_t* p) {
  Info40 f = readInfo40(p);
  return BitmapInfoHeader{f.size,      f.width, f.height, f.planes, f.bitCount, f.compression,
                          f.sizeImage, f.xRes,  f.yRes,   f.used,   f.important};
}

void composeInfoHeader(const BitmapInfoHeader& h, uint8_t* out) {
  composeInfo40(
      {h.biSize, h.biWidth, h.biHeight, h.biPlanes, h.biBitCount, h.biCompression, h.biSizeImage,
       h.biXPelsPerMeter, h.biYPelsPerMeter, h.biClrUsed, h.biClrImportant},
      out);
}

// Takes only the first 40 of the 64 bytes. With a cbFix of 16 the file's data end after cBitCount,
// so ulCompression and later fields come from the caller's zeroed bytes.
BitmapInfoHeader2 readInfoHeader2(const uint8_t* p) {
  Info40 f = readInfo40(p);
  return BitmapInfoHeader2{f.size,      f.width, f.height, f.planes, f.bitCount, f.compression,
                           f.sizeImage, f.xRes,  f.yRes,   f.used,   f.important};
}

void composeInfoHeader2(const BitmapInfoHeader2& h, uint8_t* out) {
  composeInfo40({h.cbFix, h.cx, h.cy, h.cPlanes, h.cBitCount, h.ulCompression, h.cbImage,
                 h.cxResolution, h.cyResolution, h.cclrUsed, h.cclrImportant},
                out);
  // Clears bytes 40 to 63, which would otherwise keep whatever the caller's buffer held.
  for (int i = INFO_HEADER_BYTES; i < INFO2_HEADER_MAX_BYTES; ++i) out[i] = 0;
}

IconDir readIconDir(const uint8_t* p) {
  return IconDir{readLe16(p), readLe16(p + 2), readLe16(p + DIR_COUNT_FIELD)};
}

void composeIconDir(const IconDir& d, uint8_t* out) {
  writeLe16(out, d.idReserved);
  writeLe16(out + 2, d.idType);
  writeLe16(out + DIR_COUNT_FIELD, d.idCount);
}

// The one-byte sides are passed on as stored, so a side of 256 arrives as 0 and the caller must
// interpret it.
IconDirEntry readIconDirEntry(const uint8_t* p) {
  return IconDirEntry{p[0],
                      p[1],
                      p[2],
                      p[3],
                      readLe16(p + 4),
                      readLe16(p + 6),
                      readLe32(p + 8),
                      readLe32(p + ENTRY_IMAGE_OFFSET_FIELD)};
}

void composeIconDirEntry(const IconDirEntry& e, uint8_t* out) {
  out[0] = e.bWidth;
  out[1] = e.bHeight;
  out[2] = e.bColorCount;
  out[3] = e.bReserved;
  writeLe16(out + 4, e.wPlanes);
  writeLe16(out + 6, e.wBitCount);
  writeLe32(out + 8, e.dwBytesInRes);
  writeLe32(out + ENTRY_IMAGE_OFFSET_FIELD, e.dwImageOffset);
}

// A bitmap fails on its first word, 0x4D42, and an all-zero buffer fails on idType.
bool isIconDirectory(const IconDir& d) {
  return d.idReserved == ICON_FILE_SIGNATURE &&
         (d.idType == ICON_DIR_TYPE_ICON || d.idType == ICON_DIR_TYPE_CURSOR) && d.idCount != 0;
}

}  // namespace flt
