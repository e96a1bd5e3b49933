#include "load/load_driver.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "filter/file_io.hpp"
#include "filter/hooks.hpp"
#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "load/row_delivery.hpp"

namespace flt {

namespace {

constexpr uint16_t ICON_SIGNATURE = 0;
constexpr int32_t SIGNATURE_BYTES = 2;

// Header sizes from which an OS/2 2.x header carries a field the load reads.
constexpr uint32_t INFO2_COMPRESSION_FROM_BYTES = 20;
constexpr uint32_t INFO2_RESOLUTION_FROM_BYTES = 32;
// Windows headers longer than 40 bytes carry the three bit-field masks right
// after the first 40 bytes, inside the header.
constexpr int32_t EXTENDED_HEADER_MASKS_OFFSET = INFO_HEADER_BYTES;

constexpr int32_t PALETTE_ENTRIES = 256;
constexpr int32_t PALETTE_ENTRY_BYTES = 4;
constexpr int32_t CORE_PALETTE_ENTRY_BYTES = 3;
using Palette = uint8_t[PALETTE_ENTRIES * PALETTE_ENTRY_BYTES];

enum class HeaderKind { Windows, Os2Core, Os2Info2 };

// What the headers of the file say about its image.
struct FileImage {
  uint16_t signature = 0;
  HeaderKind kind = HeaderKind::Windows;
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;  // negative: rows stored top row first
  int32_t bitsPerPixel = 0;
  uint32_t compression = BI_RGB;
  uint32_t colorsUsed = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t pixelOffset = 0;
  // Extended Windows headers (see isExtendedWindowsHeader) are read the OS/2
  // 2.x way, but hold their bit-field masks, where others are followed by
  // them, and count their palette as a 40-byte header does.
  bool extendedWindows = false;
  uint32_t headerMasks[3] = {};
};

// Closes the load's file on every way out.
struct OpenFile {
  KernelFile handle;
  ~OpenFile() { kernelClose(handle); }
};

bool isRawFormat(int32_t format) {
  return format == FMT_RAW || format == FMT_RAW_RLE4 || format == FMT_RAW_RLE8 ||
         format == FMT_RAW_BITFIELDS;
}

uint32_t rawCompression(int32_t format) {
  switch (format) {
    case FMT_RAW_RLE4: return BI_RLE4;
    case FMT_RAW_RLE8: return BI_RLE8;
    case FMT_RAW_BITFIELDS: return BI_BITFIELDS;
    default: return BI_RGB;
  }
}

// Whether the three masks follow the header: bit fields describe pixels of
// more than 8 bits (palette images with compression 3 are decoded as RLE).
bool hasBitFieldMasks(const FileImage& image) {
  return image.bitsPerPixel > 8 && image.compression == BI_BITFIELDS;
}

// Pages count from 1; a page outside the file is taken as the nearest one.
int32_t clampPage(const LoadOptions* options, int32_t pageCount) {
  const int32_t asked = options ? options->pageNumber : 1;
  return std::clamp(asked, 1, pageCount);
}

// The fields of a 40-byte header, as stored; the caller settles the height.
void takeInfoHeader(const BitmapInfoHeader& h, FileImage& image) {
  image.kind = HeaderKind::Windows;
  image.headerSize = h.biSize;
  image.width = h.biWidth;
  image.height = h.biHeight;
  image.bitsPerPixel = h.biBitCount;
  image.compression = h.biCompression;
  image.colorsUsed = h.biClrUsed;
  image.xPelsPerMeter = h.biXPelsPerMeter;
  image.yPelsPerMeter = h.biYPelsPerMeter;
}

// An icon or cursor image: a 40-byte header whose height counts the colour
// rows and the mask rows, then the palette, then the colour rows, which have no
// offset field of their own.
int32_t readIconHeaders(KernelFile file, const LoadRequest& request, FileImage& image) {
  uint8_t dirBytes[ICON_DIR_BYTES];
  if (!readExactly(file, dirBytes, ICON_DIR_BYTES)) return ERR_FILE_FORMAT;
  const IconDir dir = readIconDir(dirBytes);
  if (!isIconDirectory(dir)) return ERR_FILE_FORMAT;

  const int32_t page = clampPage(request.loadOptions, dir.idCount);
  (void)kernelSeek(file, iconEntryPosition(page), SEEK_FROM_START);
  uint8_t entryBytes[ICON_ENTRY_BYTES];
  if (!readExactly(file, entryBytes, ICON_ENTRY_BYTES)) return ERR_FILE_FORMAT;
  const uint32_t imageOffset = readIconDirEntry(entryBytes).dwImageOffset;

  (void)kernelSeek(file, static_cast<int32_t>(imageOffset), SEEK_FROM_START);
  uint8_t headerBytes[INFO_HEADER_BYTES];
  if (!readExactly(file, headerBytes, INFO_HEADER_BYTES)) return ERR_FILE_FORMAT;
  const BitmapInfoHeader h = readInfoHeader(headerBytes);
  if (h.biSize != static_cast<uint32_t>(INFO_HEADER_BYTES)) return ERR_FILE_FORMAT;
  takeInfoHeader(h, image);
  image.height = h.biHeight / 2;
  const int32_t entries = infoHeaderPaletteEntries(image.bitsPerPixel, image.colorsUsed);
  image.pixelOffset = imageOffset + static_cast<uint32_t>(INFO_HEADER_BYTES) +
                      static_cast<uint32_t>(entries * PALETTE_ENTRY_BYTES);
  // The bit-field masks, read after the header, come before the rows.
  if (hasBitFieldMasks(image)) image.pixelOffset += static_cast<uint32_t>(BITFIELD_MASKS_BYTES);
  return SUCCESS;
}

void takeCoreHeader(const BitmapCoreHeader& h, FileImage& image) {
  image.kind = HeaderKind::Os2Core;
  image.headerSize = h.bcSize;
  image.width = h.bcWidth;
  image.height = h.bcHeight;
  image.bitsPerPixel = h.bcBitCount;
  image.compression = BI_RGB;
}

int32_t readWindowsHeader(KernelFile file, FileImage& image) {
  uint8_t buffer[INFO_HEADER_BYTES] = {};
  if (!readAndSkip(file, buffer, INFO_HEADER_BYTES, INFO_HEADER_BYTES)) return ERR_FILE_FORMAT;
  takeInfoHeader(readInfoHeader(buffer), image);
  return SUCCESS;
}

// Any other header size: at most its first 64 bytes are read, the fields its
// size covers are taken.
int32_t readInfo2Header(KernelFile file, FileImage& image) {
  uint8_t buffer[INFO2_HEADER_MAX_BYTES] = {};
  if (!readAndSkip(file, buffer, INFO2_HEADER_MAX_BYTES, image.headerSize)) return ERR_FILE_FORMAT;
  const BitmapInfoHeader2 h = readInfoHeader2(buffer);
  if (h.cbFix < static_cast<uint32_t>(INFO2_HEADER_MIN_BYTES)) return ERR_FILE_FORMAT;
  image.kind = HeaderKind::Os2Info2;
  image.headerSize = h.cbFix;
  image.width = h.cx;
  image.height = h.cy;
  image.bitsPerPixel = h.cBitCount;
  image.compression = h.cbFix >= INFO2_COMPRESSION_FROM_BYTES ? h.ulCompression : BI_RGB;
  image.xPelsPerMeter = h.cxResolution;
  image.yPelsPerMeter = h.cyResolution;
  if (isExtendedWindowsHeader(h.cbFix)) {
    image.extendedWindows = true;
    image.colorsUsed = h.cclrUsed;
    for (int i = 0; i < 3; ++i)
      image.headerMasks[i] = readLe32(buffer + EXTENDED_HEADER_MASKS_OFFSET + 4 * i);
  }
  return SUCCESS;
}

// "BM" files and the first bitmap of a "BA" array.
int32_t readBitmapHeaders(KernelFile file, FileImage& image) {
  int32_t imageHeaderOffset = FILE_HEADER_BYTES;
  if (image.signature == SIGNATURE_BA) {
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
  image.pixelOffset = fileHeader.bfOffBits;

  uint8_t coreBytes[CORE_HEADER_BYTES];
  if (!readExactly(file, coreBytes, CORE_HEADER_BYTES)) return ERR_FILE_FORMAT;
  image.headerSize = readLe32(coreBytes);
  if (image.headerSize == static_cast<uint32_t>(CORE_HEADER_BYTES)) {
    takeCoreHeader(readCoreHeader(coreBytes), image);
    return SUCCESS;
  }
  if (kernelSeek(file, imageHeaderOffset, SEEK_FROM_START) != imageHeaderOffset)
    return ERR_FILE_SEEK;
  if (image.headerSize == static_cast<uint32_t>(INFO_HEADER_BYTES))
    return readWindowsHeader(file, image);
  return readInfo2Header(file, image);
}

// Reads `count` entries of `entryBytes` each through a kernel block and keeps
// their blue, green and red bytes.
int32_t readConvertedPalette(KernelFile file, Palette& palette, int32_t count, int32_t entryBytes) {
  const uint32_t bytes = static_cast<uint32_t>(count * entryBytes);
  auto* block = static_cast<uint8_t*>(kernelAlloc(bytes));
  if (!block) return ERR_NO_MEMORY;
  const bool whole = readExactly(file, block, bytes);
  if (whole)
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(palette + PALETTE_ENTRY_BYTES * i, block + entryBytes * i, 3);
  kernelFree(block);
  return whole ? SUCCESS : ERR_FILE_READ;
}

// 40-byte headers name how many entries are present; the fourth byte of every
// entry is cleared whatever the file holds.
int32_t readWindowsPalette(KernelFile file, const FileImage& image, Palette& palette) {
  const int32_t entries = infoHeaderPaletteEntries(image.bitsPerPixel, image.colorsUsed);
  if (!readExactly(file, palette, static_cast<uint32_t>(entries * PALETTE_ENTRY_BYTES)))
    return ERR_FILE_READ;
  const int32_t colours = paletteColourCount(image.bitsPerPixel);
  for (int32_t i = 0; i < colours; ++i) palette[PALETTE_ENTRY_BYTES * i + 3] = 0;
  return SUCCESS;
}

int32_t readPalette(KernelFile file, const FileImage& image, Palette& palette) {
  const int32_t colours = paletteColourCount(image.bitsPerPixel);
  switch (image.kind) {
    case HeaderKind::Windows: return readWindowsPalette(file, image, palette);
    case HeaderKind::Os2Core:
      return readConvertedPalette(file, palette, colours, CORE_PALETTE_ENTRY_BYTES);
    case HeaderKind::Os2Info2: {
      const int32_t entries = image.extendedWindows
                                  ? infoHeaderPaletteEntries(image.bitsPerPixel, image.colorsUsed)
                                  : colours;
      return readConvertedPalette(file, palette, entries, PALETTE_ENTRY_BYTES);
    }
  }
  return ERR_FILE_FORMAT;
}

int32_t readBitFieldMasks(KernelFile file, const FileImage& image, int32_t* is565) {
  if (!hasBitFieldMasks(image)) return SUCCESS;
  uint32_t masks[3];
  if (image.extendedWindows) {
    std::copy(std::begin(image.headerMasks), std::end(image.headerMasks), masks);
  } else {
    uint8_t bytes[BITFIELD_MASKS_BYTES];
    if (!readExactly(file, bytes, BITFIELD_MASKS_BYTES)) return ERR_FILE_READ;
    for (int i = 0; i < 3; ++i) masks[i] = readLe32(bytes + 4 * i);
  }
  return checkBitFields(masks, is565, image.bitsPerPixel);
}

// Offsets beyond the signed range cannot be reached by kernelSeek (and -1 would
// pass for its failure).
int32_t moveToPixelData(KernelFile file, uint32_t pixelOffset) {
  const int32_t offset = static_cast<int32_t>(pixelOffset);
  if (offset < 0) return ERR_FILE_SEEK;
  if (kernelSeek(file, 0, SEEK_FROM_CURRENT) == offset) return SUCCESS;
  return kernelSeek(file, offset, SEEK_FROM_START) == offset ? SUCCESS : ERR_FILE_SEEK;
}

// A resolution of 0 in a Windows header means "not given"; the kernel's value
// then stands.
void takeResolutionIfSet(int32_t& dotsPerInch, int32_t pixelsPerMetre) {
  if (pixelsPerMetre != 0) dotsPerInch = dotsPerInchFromPixelsPerMetre(pixelsPerMetre);
}

void describeResolution(ImageHandle& target, const FileImage& image) {
  switch (image.kind) {
    case HeaderKind::Windows:
      takeResolutionIfSet(target.xResolution, image.xPelsPerMeter);
      takeResolutionIfSet(target.yResolution, image.yPelsPerMeter);
      break;
    case HeaderKind::Os2Info2:
      if (image.headerSize < INFO2_RESOLUTION_FROM_BYTES) break;
      target.xResolution = dotsPerInchFromPixelsPerMetre(image.xPelsPerMeter);
      target.yResolution = dotsPerInchFromPixelsPerMetre(image.yPelsPerMeter);
      break;
    case HeaderKind::Os2Core: break;
  }
}

// Writes what the file says into the target; returns the height of the image
// in stored rows.
int32_t describeTarget(ImageHandle& target, const FileImage& image, const Palette& palette,
                       int32_t presetOrder) {
  target.colorCount = paletteColourCount(image.bitsPerPixel);
  if (target.colorCount > 0) (void)kernelSetPalette(&target, palette, target.colorCount);
  describeResolution(target, image);
  int32_t height = image.height;
  target.viewPerspective = VIEW_BOTTOM_LEFT;
  if (height < 0) {
    height = wrapSub(0, height);  // never -2^31: the row layout check refused it
    target.viewPerspective = VIEW_TOP_LEFT;
  }
  // A kernel that presets 0 or 1 keeps its choice of colour order.
  target.order =
      (presetOrder == 0 || presetOrder == 1) ? presetOrder : (image.bitsPerPixel > 8 ? 1 : 0);
  return height;
}

int32_t loadImage(LoadRequest& request, KernelFile file, const FileImage& image,
                  int32_t presetOrder) {
  if (!isFileDepth(image.bitsPerPixel)) return ERR_FILE_FORMAT;
  const int32_t layout =
      checkRowLayout(image.width, image.height, image.bitsPerPixel, image.compression);
  if (layout != SUCCESS) return layout;

  Palette palette = {};
  int32_t is565 = 0;
  const int32_t described = image.bitsPerPixel <= 8 ? readPalette(file, image, palette)
                                                    : readBitFieldMasks(file, image, &is565);
  if (described != SUCCESS) return described;
  const int32_t positioned = moveToPixelData(file, image.pixelOffset);
  if (positioned != SUCCESS) return positioned;

  const int32_t height = describeTarget(*request.image, image, palette, presetOrder);
  return deliverRows(request, file, image.width, height, image.bitsPerPixel, image.compression,
                     is565, image.signature);
}

int32_t loadHeaderedFile(LoadRequest& request, KernelFile file, int32_t presetOrder) {
  uint8_t signatureBytes[SIGNATURE_BYTES];
  if (!readExactly(file, signatureBytes, SIGNATURE_BYTES)) return ERR_FILE_FORMAT;
  FileImage image;
  image.signature = readLe16(signatureBytes);
  if (image.signature != SIGNATURE_BM && image.signature != SIGNATURE_BA &&
      image.signature != ICON_SIGNATURE)
    return ERR_FILE_FORMAT;
  (void)kernelSeek(file, 0, SEEK_FROM_START);

  const int32_t headers = image.signature == ICON_SIGNATURE ? readIconHeaders(file, request, image)
                                                            : readBitmapHeaders(file, image);
  if (headers != SUCCESS) return headers;
  return loadImage(request, file, image, presetOrder);
}

}  // namespace

int32_t loadFile(LoadRequest& request) {
  const ImageHandle& target = *request.image;
  const int32_t presetOrder = target.order;
  if (request.fileInfo && isRawFormat(request.fileInfo->format))
    return loadRawData(request, target.width, target.height, target.bitsPerPixel);

  refreshHooks();
  if (!isFileDepth(target.bitsPerPixel)) return ERR_BPP_UNSUPPORTED;
  const KernelFile handle = kernelOpen(request.fileName, OPEN_READ, MODE_READABLE);
  if (handle == -1) return ERR_OPEN_READ;
  const OpenFile file{handle};
  return loadHeaderedFile(request, file.handle, presetOrder);
}

int32_t loadRawData(LoadRequest& request, int32_t width, int32_t height, int32_t bitsPerPixel) {
  ImageHandle& target = *request.image;
  const RawDataOptions* options = request.rawOptions;
  const uint32_t flags = options ? options->flags : 0;
  int32_t is565 = 0;

  const bool paletted = bitsPerPixel <= 8;
  Palette palette = {};
  if (paletted) {
    if (flags & RAWOPT_PALETTE)
      std::memcpy(palette, options->palette, sizeof palette);
    else
      (void)kernelDefaultPalette(palette, bitsPerPixel);
  }
  const uint32_t compression = rawCompression(request.fileInfo->format);
  // The kernel's colour count is used as it stands, but never beyond the
  // entries this palette holds.
  if (paletted)
    (void)kernelSetPalette(&target, palette, std::clamp(target.colorCount, 0, PALETTE_ENTRIES));

  const KernelFile handle = kernelOpen(request.fileName, OPEN_READ, MODE_READABLE);
  if (handle == -1) return ERR_OPEN_READ;
  const OpenFile file{handle};
  const int32_t offset = (request.rawOffsetValid && options) ? options->dataOffset : 0;
  (void)kernelSeek(file.handle, offset, SEEK_FROM_START);
  // Only 16-bit data is told apart by its masks; 32-bit raw data is taken as
  // it comes.
  if ((flags & RAWOPT_BITFIELDS) && bitsPerPixel == 16) {
    const int32_t fields = checkBitFields(options->masks, &is565, bitsPerPixel);
    if (fields != SUCCESS) return fields;
  }
  return deliverRows(request, file.handle, width, height, bitsPerPixel, compression, is565,
                     SIGNATURE_BM);
}

int32_t checkBitFields(const uint32_t masks[3], int32_t* is565, int32_t bitsPerPixel) {
  const uint32_t red = masks[0], green = masks[1], blue = masks[2];
  if (bitsPerPixel == 16 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F) {
    *is565 = 0;
    return SUCCESS;
  }
  if (bitsPerPixel == 16 && red == 0xF800 && green == 0x07E0 && blue == 0x001F) {
    *is565 = 1;
    return SUCCESS;
  }
  if (bitsPerPixel == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF) return SUCCESS;
  return ERR_FILE_FORMAT;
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
