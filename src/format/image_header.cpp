#include "format/image_header.hpp"

#include <algorithm>

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "kernel/file_io.hpp"

namespace flt {

namespace {

constexpr int32_t SIGNATURE_BYTES = 2;
// The lenient reading takes at most this many bytes at the start of the file.
constexpr uint32_t LENIENT_READ_BYTES = 64;
// Its buffer is longer than that read so that the image header of an OS/2
// bitmap array, which starts at offset 28, can be parsed whole. Bytes past the
// read are zero and feed only fields the lenient reading does not take.
constexpr int32_t LENIENT_BUFFER_BYTES = ARRAY_IMAGE_HEADER_OFFSET + INFO2_HEADER_MAX_BYTES;

// Header sizes from which an OS/2 2.x header carries a field that is read.
constexpr uint32_t INFO2_COMPRESSION_FROM_BYTES = 20;
constexpr uint32_t INFO2_RESOLUTION_FROM_BYTES = 32;
// Windows headers longer than 40 bytes carry the three bit-field masks right
// after the first 40 bytes, inside the header.
constexpr int32_t EXTENDED_HEADER_MASKS_OFFSET = INFO_HEADER_BYTES;
constexpr int32_t PALETTE_ENTRY_BYTES = 4;

// The refusal of each reading for the same shortfall.
int32_t refusal(HeaderReading reading, int32_t lenient) {
  return reading == HeaderReading::Lenient ? lenient : ERR_FILE_FORMAT;
}

// Pages count from 1; a page outside the file is taken as the nearest one.
int32_t settlePage(int32_t asked, int32_t pageCount) { return std::clamp(asked, 1, pageCount); }

// The fields of a 40-byte header, as stored; the caller settles the height.
void takeInfoHeader(const BitmapInfoHeader& h, ImageHeader& header) {
  header.kind = ImageHeaderKind::Windows;
  header.headerSize = h.biSize;
  header.width = h.biWidth;
  header.height = h.biHeight;
  header.bitsPerPixel = h.biBitCount;
  header.compression = h.biCompression;
  header.colorsUsed = h.biClrUsed;
  header.xPelsPerMeter = h.biXPelsPerMeter;
  header.yPelsPerMeter = h.biYPelsPerMeter;
  header.sizeKnown = true;
}

void takeCoreHeader(const BitmapCoreHeader& h, ImageHeader& header) {
  header.format = FMT_OS2;
  header.kind = ImageHeaderKind::Os2Core;
  header.headerSize = h.bcSize;
  header.width = h.bcWidth;
  header.height = h.bcHeight;
  header.bitsPerPixel = h.bcBitCount;
  header.compression = BI_RGB;
  header.sizeKnown = true;
}

// OS/2 2.x headers may end after any field; only the fields that the header's
// size covers are taken. `bytes` holds 64 bytes, zero past what was read.
int32_t takeInfo2Header(const uint8_t* bytes, HeaderReading reading, ImageHeader& header) {
  const BitmapInfoHeader2 h = readInfoHeader2(bytes);
  header.format = FMT_OS2_2;
  header.kind = ImageHeaderKind::Os2Info2;
  header.headerSize = h.cbFix;
  header.width = h.cx;
  header.height = h.cy;
  header.sizeKnown = true;
  if (h.cbFix < static_cast<uint32_t>(INFO2_HEADER_MIN_BYTES)) return refusal(reading, FAILURE);
  header.bitsPerPixel = h.cBitCount;
  header.compression = h.cbFix >= INFO2_COMPRESSION_FROM_BYTES ? h.ulCompression : BI_RGB;
  header.xPelsPerMeter = h.cxResolution;
  header.yPelsPerMeter = h.cyResolution;
  // The lenient reading has the first 64 bytes of the file only, which end
  // before the masks of an extended header.
  if (reading == HeaderReading::Strict && isExtendedWindowsHeader(h.cbFix)) {
    header.extendedWindows = true;
    header.colorsUsed = h.cclrUsed;
    for (int i = 0; i < 3; ++i)
      header.headerMasks[i] = readLe32(bytes + EXTENDED_HEADER_MASKS_OFFSET + 4 * i);
  }
  return SUCCESS;
}

// An icon or cursor image: a 40-byte header whose height counts the colour
// rows and the mask rows, then the palette (or masks), then the colour rows,
// which have no offset field of their own. `entryBytes` has room for 16 bytes.
int32_t readIconImageHeader(KernelFile file, const IconDir& dir, int32_t askedPage,
                            HeaderReading reading, uint8_t* entryBytes, ImageHeader& header) {
  header.pageCount = dir.idCount;
  header.page = settlePage(askedPage, dir.idCount);
  header.pagesKnown = true;

  (void)kernelSeek(file, iconEntryPosition(header.page), SEEK_FROM_START);
  const bool lenient = reading == HeaderReading::Lenient;
  if (lenient) std::fill_n(entryBytes, ICON_ENTRY_BYTES, uint8_t{0});
  const int32_t entryRead = kernelRead(file, entryBytes, ICON_ENTRY_BYTES);
  if (lenient ? entryRead <= 0 : entryRead != ICON_ENTRY_BYTES)
    return refusal(reading, ERR_FILE_READ);
  const uint32_t imageOffset = readIconDirEntry(entryBytes).dwImageOffset;

  (void)kernelSeek(file, static_cast<int32_t>(imageOffset), SEEK_FROM_START);
  uint8_t headerBytes[INFO_HEADER_BYTES];
  if (!readExactly(file, headerBytes, INFO_HEADER_BYTES)) return refusal(reading, ERR_FILE_READ);
  const BitmapInfoHeader h = readInfoHeader(headerBytes);
  if (h.biSize != static_cast<uint32_t>(INFO_HEADER_BYTES)) return refusal(reading, FAILURE);
  takeInfoHeader(h, header);
  header.height = h.biHeight / 2;
  header.format = dir.idType == ICON_DIR_TYPE_ICON ? FMT_ICO : FMT_CUR;
  const int32_t entries = infoHeaderPaletteEntries(header.bitsPerPixel, header.colorsUsed);
  header.pixelOffset = imageOffset + static_cast<uint32_t>(INFO_HEADER_BYTES) +
                       static_cast<uint32_t>(entries * PALETTE_ENTRY_BYTES);
  // The bit-field masks, read after the header, come before the rows.
  header.paletteOffset = int64_t{imageOffset} + INFO_HEADER_BYTES;
  if (hasBitFieldMasks(header)) {
    header.pixelOffset += static_cast<uint32_t>(BITFIELD_MASKS_BYTES);
    header.paletteOffset += BITFIELD_MASKS_BYTES;
  }
  return SUCCESS;
}

// The image header of a bitmap whose first bytes are all in `bytes`.
int32_t takeBitmapImageHeader(const uint8_t* bytes, HeaderReading reading, ImageHeader& header) {
  header.headerSize = readLe32(bytes);
  if (header.headerSize == static_cast<uint32_t>(INFO_HEADER_BYTES)) {
    const BitmapInfoHeader h = readInfoHeader(bytes);
    takeInfoHeader(h, header);
    header.format = isRunLengthCompression(h.biCompression) ? FMT_BMP_RLE : FMT_BMP;
    return SUCCESS;
  }
  if (header.headerSize == static_cast<uint32_t>(CORE_HEADER_BYTES)) {
    takeCoreHeader(readCoreHeader(bytes), header);
    return SUCCESS;
  }
  return takeInfo2Header(bytes, reading, header);
}

// Where a plain bitmap's file header starts in the first bytes of the file: 0,
// or after the array header of an OS/2 bitmap array. -1 when it is neither.
int32_t fileHeaderStart(const uint8_t* bytes) {
  if (readFileHeader(bytes).bfType == SIGNATURE_BM) return 0;
  if (readArrayHeader(bytes).usType == SIGNATURE_BA &&
      readFileHeader(bytes + ARRAY_HEADER_BYTES).bfType == SIGNATURE_BM)
    return ARRAY_HEADER_BYTES;
  return -1;
}

// The probe's way: one read of the first bytes, which hold the icon directory
// or every bitmap header it reports from.
int32_t readLeniently(KernelFile file, int32_t askedPage, ImageHeader& header) {
  uint8_t bytes[LENIENT_BUFFER_BYTES] = {};
  (void)kernelSeek(file, 0, SEEK_FROM_START);
  if (kernelRead(file, bytes, LENIENT_READ_BYTES) <= 0) return ERR_FILE_READ;
  header.signature = readLe16(bytes);

  const IconDir dir = readIconDir(bytes);
  if (isIconDirectory(dir))
    return readIconImageHeader(file, dir, askedPage, HeaderReading::Lenient, bytes, header);

  const int32_t start = fileHeaderStart(bytes);
  if (start < 0) return ERR_FILE_FORMAT;
  header.pixelOffset = readFileHeader(bytes + start).bfOffBits;
  const uint8_t* imageHeader = bytes + start + FILE_HEADER_BYTES;
  if (readLe32(imageHeader) < static_cast<uint32_t>(CORE_HEADER_BYTES)) return ERR_FILE_FORMAT;
  return takeBitmapImageHeader(imageHeader, HeaderReading::Lenient, header);
}

// "BM" files and the first bitmap of a "BA" array, each structure read whole
// in file order. The file stands at offset 0.
int32_t readBitmapStrictly(KernelFile file, ImageHeader& header) {
  int32_t imageHeaderOffset = FILE_HEADER_BYTES;
  if (header.signature == SIGNATURE_BA) {
    uint8_t arrayBytes[ARRAY_HEADER_BYTES];
    if (!readExactly(file, arrayBytes, ARRAY_HEADER_BYTES) ||
        readArrayHeader(arrayBytes).usType != SIGNATURE_BA)
      return ERR_FILE_FORMAT;
    imageHeaderOffset = ARRAY_IMAGE_HEADER_OFFSET;
  }
  uint8_t fileBytes[FILE_HEADER_BYTES];
  if (!readExactly(file, fileBytes, FILE_HEADER_BYTES)) return ERR_FILE_FORMAT;
  const BitmapFileHeader fileHeader = readFileHeader(fileBytes);
  if (fileHeader.bfType != SIGNATURE_BM) return ERR_FILE_FORMAT;
  header.pixelOffset = fileHeader.bfOffBits;

  uint8_t coreBytes[CORE_HEADER_BYTES];
  if (!readExactly(file, coreBytes, CORE_HEADER_BYTES)) return ERR_FILE_FORMAT;
  const uint32_t headerSize = readLe32(coreBytes);
  header.paletteOffset = int64_t{imageHeaderOffset} + headerSize;
  if (headerSize == static_cast<uint32_t>(CORE_HEADER_BYTES))
    return takeBitmapImageHeader(coreBytes, HeaderReading::Strict, header);
  if (kernelSeek(file, imageHeaderOffset, SEEK_FROM_START) != imageHeaderOffset)
    return ERR_FILE_SEEK;
  // Any other size than 40: at most its first 64 bytes are read.
  uint8_t bytes[INFO2_HEADER_MAX_BYTES] = {};
  const uint32_t capacity = headerSize == static_cast<uint32_t>(INFO_HEADER_BYTES)
                                ? INFO_HEADER_BYTES
                                : INFO2_HEADER_MAX_BYTES;
  if (!readAndSkip(file, bytes, capacity, headerSize)) return ERR_FILE_FORMAT;
  const int32_t taken = takeBitmapImageHeader(bytes, HeaderReading::Strict, header);
  // Masks after the header; an extended Windows header holds its own.
  if (hasBitFieldMasks(header) && !header.extendedWindows)
    header.paletteOffset += BITFIELD_MASKS_BYTES;
  return taken;
}

// The load's way: the signature, then every structure whole, leaving the file
// right after the image header.
int32_t readStrictly(KernelFile file, int32_t askedPage, ImageHeader& header) {
  uint8_t signatureBytes[SIGNATURE_BYTES];
  if (!readExactly(file, signatureBytes, SIGNATURE_BYTES)) return ERR_FILE_FORMAT;
  header.signature = readLe16(signatureBytes);
  if (header.signature != SIGNATURE_BM && header.signature != SIGNATURE_BA &&
      header.signature != ICON_FILE_SIGNATURE)
    return ERR_FILE_FORMAT;
  (void)kernelSeek(file, 0, SEEK_FROM_START);
  if (header.signature != ICON_FILE_SIGNATURE) return readBitmapStrictly(file, header);

  uint8_t dirBytes[ICON_ENTRY_BYTES];
  if (!readExactly(file, dirBytes, ICON_DIR_BYTES)) return ERR_FILE_FORMAT;
  const IconDir dir = readIconDir(dirBytes);
  if (!isIconDirectory(dir)) return ERR_FILE_FORMAT;
  return readIconImageHeader(file, dir, askedPage, HeaderReading::Strict, dirBytes, header);
}

}  // namespace

bool hasBitFieldMasks(const ImageHeader& header) {
  return header.bitsPerPixel > 8 && header.compression == BI_BITFIELDS;
}

int32_t readImageHeader(KernelFile file, int32_t askedPage, HeaderReading reading,
                        ImageHeader& header) {
  header = ImageHeader{};
  return reading == HeaderReading::Lenient ? readLeniently(file, askedPage, header)
                                           : readStrictly(file, askedPage, header);
}

void takeResolutions(const ImageHeader& header, int32_t& xDotsPerInch, int32_t& yDotsPerInch) {
  switch (header.kind) {
    case ImageHeaderKind::Windows:
      // A Windows header stores 0 when it gives no resolution; the value
      // already there then stands.
      if (header.xPelsPerMeter != 0)
        xDotsPerInch = dotsPerInchFromPixelsPerMetre(header.xPelsPerMeter);
      if (header.yPelsPerMeter != 0)
        yDotsPerInch = dotsPerInchFromPixelsPerMetre(header.yPelsPerMeter);
      break;
    case ImageHeaderKind::Os2Info2:
      if (header.headerSize < INFO2_RESOLUTION_FROM_BYTES) break;
      xDotsPerInch = dotsPerInchFromPixelsPerMetre(header.xPelsPerMeter);
      yDotsPerInch = dotsPerInchFromPixelsPerMetre(header.yPelsPerMeter);
      break;
    case ImageHeaderKind::Os2Core: break;
  }
}

int32_t readAndSkip(KernelFile file, uint8_t* buffer, uint32_t capacity, uint32_t headerSize) {
  if (headerSize <= capacity) return readExactly(file, buffer, headerSize) ? 1 : 0;
  if (!readExactly(file, buffer, capacity)) return 0;
  // A rest beyond the signed range would be a move backwards.
  const uint32_t rest = headerSize - capacity;
  if (rest > static_cast<uint32_t>(INT32_MAX)) return 0;
  return kernelSeek(file, static_cast<int32_t>(rest), SEEK_FROM_CURRENT) != -1 ? 1 : 0;
}

}  // namespace flt
