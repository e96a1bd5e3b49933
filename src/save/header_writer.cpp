/*
 * Composes and writes what precedes the pixel rows of a new bitmap, icon or cursor file. The kind
 * picks the leading structure, the image header layout and the size of a colour entry, while the
 * depth decides how many colours follow. Each structure is filled from the converted image,
 * composed into a byte buffer and written in file order, and the first short write ends the
 * sequence. headersLength computes the same layout without writing, so its sizes and the writers
 * must change together.
 */
#include "save/header_writer.hpp"

#include "format/bytes.hpp"
#include "format/rules.hpp"
#include "kernel/file_io.hpp"

namespace flt {

namespace {

constexpr int32_t RGBQUAD_BYTES = 4;
constexpr int32_t RGBTRIPLE_BYTES = 3;

bool isIconKind(SaveHeaderKind kind) { return kind == HDR_ICO || kind == HDR_CUR; }

int32_t colourEntryBytes(SaveHeaderKind kind) {
  return kind == HDR_OS2 ? RGBTRIPLE_BYTES : RGBQUAD_BYTES;
}

// Has to agree with the header that writeImageHeader composes for the same kind, since this length
// decides how many of the composed bytes reach the file.
int32_t imageHeaderBytes(SaveHeaderKind kind) {
  switch (kind) {
    case HDR_OS2: return CORE_HEADER_BYTES;
    case HDR_OS2_2: return INFO2_HEADER_MAX_BYTES;
    default: return INFO_HEADER_BYTES;
  }
}

int32_t leadingBytes(SaveHeaderKind kind) {
  return isIconKind(kind) ? ICON_DIR_BYTES + ICON_ENTRY_BYTES : FILE_HEADER_BYTES;
}

// The converted rows as stored, without compression.
uint32_t plainImageBytes(const ImageHandle& converted) {
  return static_cast<uint32_t>(wrapMul(converted.bytesPerLine, converted.height));
}

// An icon image stores its colour rows and then as many AND-mask rows.
uint32_t iconRowBytes(const ImageHandle& converted) {
  // At 32 x 32 and 4 bits a colour row takes 16 bytes and a mask row 4, so the image holds 20 * 32
  // = 640 bytes.
  const int32_t perRow = wrapAdd(andMaskRowBytes(converted.width), converted.bytesPerLine);
  return static_cast<uint32_t>(wrapMul(perRow, converted.height));
}

bool writeBitmapFileHeader(KernelFile file, const ImageHandle& converted, int32_t depth,
                           SaveHeaderKind kind) {
  BitmapFileHeader header;
  header.bfOffBits = static_cast<uint32_t>(headersLength(kind, depth));
  // For HDR_BMP_RLE this is provisional, as is biSizeImage: both count uncompressed rows until
  // finishRleStream patches them with the encoded length.
  header.bfSize = header.bfOffBits + plainImageBytes(converted);
  uint8_t bytes[FILE_HEADER_BYTES];
  composeFileHeader(header, bytes);
  return writeExactly(file, bytes, FILE_HEADER_BYTES);
}

bool writeIconDirectory(KernelFile file, const ImageHandle& converted, int32_t depth,
                        SaveHeaderKind kind) {
  IconDir dir;
  dir.idType = kind == HDR_CUR ? ICON_DIR_TYPE_CURSOR : ICON_DIR_TYPE_ICON;
  dir.idCount = 1;
  IconDirEntry entry = iconDirEntryFor(converted, depth);
  // The only image follows its entry directly, at byte 6 + 16 = 22.
  entry.dwImageOffset = ICON_DIR_BYTES + ICON_ENTRY_BYTES;
  uint8_t bytes[ICON_DIR_BYTES + ICON_ENTRY_BYTES];
  composeIconDir(dir, bytes);
  composeIconDirEntry(entry, bytes + ICON_DIR_BYTES);
  return writeExactly(file, bytes, ICON_DIR_BYTES) &&
         writeExactly(file, bytes + ICON_DIR_BYTES, ICON_ENTRY_BYTES);
}

// Resolution is not set for icons; those fields keep the defaults of BitmapInfoHeader.
BitmapInfoHeader iconInfoHeaderFor(const ImageHandle& converted, int32_t depth) {
  BitmapInfoHeader header;
  header.biWidth = converted.width;
  header.biHeight = wrapMul(converted.height, 2);  // colour rows and mask rows
  header.biBitCount = static_cast<uint16_t>(depth);
  header.biSizeImage = iconRowBytes(converted);
  return header;
}

BitmapInfoHeader bitmapInfoHeaderFor(const ImageHandle& converted, int32_t depth,
                                     SaveHeaderKind kind) {
  BitmapInfoHeader header;
  header.biWidth = converted.width;
  header.biHeight = converted.height;
  header.biBitCount = static_cast<uint16_t>(depth);
  // Any depth but 8 is marked RLE4, the same choice writeRleRows makes between the encoders; the
  // two must stay in step or readers would decode the rows wrongly.
  if (kind == HDR_BMP_RLE) header.biCompression = depth == 8 ? BI_RLE8 : BI_RLE4;
  header.biSizeImage = plainImageBytes(converted);
  header.biXPelsPerMeter = pixelsPerMetreFromDotsPerInch(converted.xResolution);
  header.biYPelsPerMeter = pixelsPerMetreFromDotsPerInch(converted.yResolution);
  return header;
}

BitmapInfoHeader2 os2InfoHeaderFor(const ImageHandle& converted, int32_t depth) {
  BitmapInfoHeader2 header;
  header.cx = converted.width;
  header.cy = converted.height;
  header.cBitCount = static_cast<uint16_t>(depth);
  header.cbImage = plainImageBytes(converted);
  header.cxResolution = pixelsPerMetreFromDotsPerInch(converted.xResolution);
  header.cyResolution = pixelsPerMetreFromDotsPerInch(converted.yResolution);
  return header;
}

// The OS/2 1.x header has 16-bit dimensions and no fields for image size or resolution, so nothing
// else is carried over.
BitmapCoreHeader coreHeaderFor(const ImageHandle& converted, int32_t depth) {
  BitmapCoreHeader header;
  header.bcWidth = static_cast<uint16_t>(converted.width);
  header.bcHeight = static_cast<uint16_t>(converted.height);
  header.bcBitCount = static_cast<uint16_t>(depth);
  return header;
}

bool writeImageHeader(KernelFile file, const ImageHandle& converted, int32_t depth,
                      SaveHeaderKind kind) {
  // Sized for the longest of the headers, so one buffer serves each case below.
  uint8_t bytes[INFO2_HEADER_MAX_BYTES];
  switch (kind) {
    case HDR_OS2: composeCoreHeader(coreHeaderFor(converted, depth), bytes); break;
    case HDR_OS2_2: composeInfoHeader2(os2InfoHeaderFor(converted, depth), bytes); break;
    case HDR_ICO:
    case HDR_CUR: composeInfoHeader(iconInfoHeaderFor(converted, depth), bytes); break;
    default: composeInfoHeader(bitmapInfoHeaderFor(converted, depth, kind), bytes); break;
  }
  return writeExactly(file, bytes, static_cast<uint32_t>(imageHeaderBytes(kind)));
}

// OS/2 1.x colour entries drop the fourth byte, one write per entry; every
// other kind takes the entries as they stand, in one write.
bool writeColourTable(KernelFile file, SaveHeaderKind kind, const uint8_t* entries, int32_t count) {
  // Without a palette the entries pointer is never read.
  if (count == 0) return true;
  if (kind != HDR_OS2)
    return writeExactly(file, entries, static_cast<uint32_t>(RGBQUAD_BYTES * count));
  // The source advances by 4 bytes while 3 are written, which skips the unused last byte of each
  // entry.
  for (int32_t i = 0; i < count; ++i, entries += RGBQUAD_BYTES)
    if (!writeExactly(file, entries, RGBTRIPLE_BYTES)) return false;
  return true;
}

}  // namespace

// Gives both bfOffBits and the amount finishRleStream subtracts from the file length to get the
// size of the codes. An 8-bit HDR_BMP_RLE file has 14 + 40 + 4 * 256 = 1078 bytes here.
int32_t headersLength(SaveHeaderKind kind, int32_t depth) {
  return leadingBytes(kind) + imageHeaderBytes(kind) +
         colourEntryBytes(kind) * paletteColourCount(depth);
}

IconDirEntry iconDirEntryFor(const ImageHandle& converted, int32_t depth) {
  IconDirEntry entry;
  // The entry stores each dimension in one byte: 48 stays 48, while 256 becomes 0, which the icon
  // format defines as 256.
  entry.bWidth = static_cast<uint8_t>(converted.width);
  entry.bHeight = static_cast<uint8_t>(converted.height);
  // The low byte of 2^bits: 0 from 8 bits on.
  entry.bColorCount = static_cast<uint8_t>(paletteColourCount(converted.bitsPerPixel));
  // Counts the image header, colour table, colour rows and mask rows, but not the directory entry
  // itself. A 32 x 32 image at 4 bits gives 40 + 64 + 640 = 744.
  entry.dwBytesInRes = static_cast<uint32_t>(INFO_HEADER_BYTES) +
                       static_cast<uint32_t>(RGBQUAD_BYTES * paletteColourCount(depth)) +
                       iconRowBytes(converted);
  return entry;
}

int32_t writeImageHeaderAndColours(KernelFile file, const ImageHandle& converted, int32_t depth,
                                   SaveHeaderKind kind, const uint8_t* colourEntries) {
  // The colour table is attempted only after the header was written in full.
  const bool written = writeImageHeader(file, converted, depth, kind) &&
                       writeColourTable(file, kind, colourEntries, paletteColourCount(depth));
  return written ? SUCCESS : ERR_FILE_WRITE;
}

int32_t writeFileHeaders(KernelFile file, const ImageHandle& converted, int32_t depth,
                         SaveHeaderKind kind, const uint8_t* colourEntries) {
  // The offsets stored by either writer count from the start of the file, so the file must be
  // positioned at byte 0 on entry.
  const bool leading = isIconKind(kind) ? writeIconDirectory(file, converted, depth, kind)
                                        : writeBitmapFileHeader(file, converted, depth, kind);
  if (!leading) return ERR_FILE_WRITE;
  return writeImageHeaderAndColours(file, converted, depth, kind, colourEntries);
}

}  // namespace flt
