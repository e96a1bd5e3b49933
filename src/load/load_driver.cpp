#include "load/load_driver.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "format/bytes.hpp"
#include "format/image_header.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "kernel/file_io.hpp"
#include "kernel/hooks.hpp"
#include "load/row_delivery.hpp"

namespace flt {

namespace {

constexpr int32_t PALETTE_ENTRIES = 256;
constexpr int32_t PALETTE_ENTRY_BYTES = 4;
constexpr int32_t CORE_PALETTE_ENTRY_BYTES = 3;
using Palette = uint8_t[PALETTE_ENTRIES * PALETTE_ENTRY_BYTES];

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

// Reads `count` entries of `entryBytes` each through a kernel block and keeps
// their blue, green and red bytes.
int32_t readConvertedPalette(KernelFile file, Palette& palette, int32_t count, int32_t entryBytes) {
  if (count == 0) return SUCCESS;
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

// The fourth byte of every entry is cleared whatever the file holds.
int32_t readWindowsPalette(KernelFile file, const ImageHeader& image, int32_t entries,
                           Palette& palette) {
  if (!readExactly(file, palette, static_cast<uint32_t>(entries * PALETTE_ENTRY_BYTES)))
    return ERR_FILE_READ;
  const int32_t colours = paletteColourCount(image.bitsPerPixel);
  for (int32_t i = 0; i < colours; ++i) palette[PALETTE_ENTRY_BYTES * i + 3] = 0;
  return SUCCESS;
}

// The palette as the header counts it: 40-byte headers (and the extended
// Windows ones) name how many entries are present; OS/2 headers always have
// one for every colour, 3 bytes each after a 12-byte header.
struct PaletteLayout {
  int32_t entries = 0;
  int32_t entryBytes = PALETTE_ENTRY_BYTES;
};

PaletteLayout paletteLayoutOf(const ImageHeader& image) {
  if (image.bitsPerPixel > 8) return {};
  const int32_t colours = paletteColourCount(image.bitsPerPixel);
  const int32_t counted = infoHeaderPaletteEntries(image.bitsPerPixel, image.colorsUsed);
  switch (image.kind) {
    case ImageHeaderKind::Windows: return {counted, PALETTE_ENTRY_BYTES};
    case ImageHeaderKind::Os2Core: return {colours, CORE_PALETTE_ENTRY_BYTES};
    case ImageHeaderKind::Os2Info2:
      return {image.extendedWindows ? counted : colours, PALETTE_ENTRY_BYTES};
  }
  return {};
}

// Reads the first `entries` entries of the palette; the others stay 0.
int32_t readPalette(KernelFile file, const ImageHeader& image, int32_t entries, Palette& palette) {
  switch (image.kind) {
    case ImageHeaderKind::Windows: return readWindowsPalette(file, image, entries, palette);
    case ImageHeaderKind::Os2Core:
      return readConvertedPalette(file, palette, entries, CORE_PALETTE_ENTRY_BYTES);
    case ImageHeaderKind::Os2Info2:
      return readConvertedPalette(file, palette, entries, PALETTE_ENTRY_BYTES);
  }
  return ERR_FILE_FORMAT;
}

int32_t readBitFieldMasks(KernelFile file, const ImageHeader& image, int32_t* is565) {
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
// pass for its failure). The file usually stands there already, right after
// the palette.
int32_t moveToPixelData(KernelFile file, int64_t pixelsAt) {
  if (pixelsAt > INT32_MAX) return ERR_FILE_SEEK;
  const auto offset = static_cast<int32_t>(pixelsAt);
  if (kernelSeek(file, 0, SEEK_FROM_CURRENT) == offset) return SUCCESS;
  return kernelSeek(file, offset, SEEK_FROM_START) == offset ? SUCCESS : ERR_FILE_SEEK;
}

// Writes what the file says into the target; returns the height of the image
// in stored rows.
int32_t describeTarget(ImageHandle& target, const ImageHeader& image, const Palette& palette,
                       int32_t presetOrder) {
  target.colorCount = paletteColourCount(image.bitsPerPixel);
  if (target.colorCount > 0) (void)kernelSetPalette(&target, palette, target.colorCount);
  takeResolutions(image, target.xResolution, target.yResolution);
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

int32_t loadImage(LoadRequest& request, KernelFile file, const ImageHeader& image,
                  int32_t presetOrder) {
  if (!isFileDepth(image.bitsPerPixel)) return ERR_FILE_FORMAT;
  const int32_t layout =
      checkRowLayout(image.width, image.height, image.bitsPerPixel, image.compression);
  if (layout != SUCCESS) return layout;

  Palette palette = {};
  int32_t is565 = 0;
  const PaletteLayout stored = paletteLayoutOf(image);
  const PixelDataPlace place =
      placePixelData(image.pixelOffset, image.paletteOffset, stored.entries, stored.entryBytes);
  const int32_t described = image.bitsPerPixel <= 8
                                ? readPalette(file, image, place.paletteEntries, palette)
                                : readBitFieldMasks(file, image, &is565);
  if (described != SUCCESS) return described;
  const int32_t positioned = moveToPixelData(file, place.pixelsAt);
  if (positioned != SUCCESS) return positioned;

  const int32_t height = describeTarget(*request.image, image, palette, presetOrder);
  return deliverRows(request, file, image.width, height, image.bitsPerPixel, image.compression,
                     is565,
                     image.signature == ICON_FILE_SIGNATURE ? AndMask::FollowsRows : AndMask::None);
}

int32_t loadHeaderedFile(LoadRequest& request, KernelFile file, int32_t presetOrder) {
  const int32_t askedPage = request.loadOptions ? request.loadOptions->pageNumber : 1;
  ImageHeader image;
  const int32_t headers = readImageHeader(file, askedPage, HeaderReading::Strict, image);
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
                     AndMask::None);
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

}  // namespace flt
