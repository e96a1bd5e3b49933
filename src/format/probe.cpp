#include "format/probe.hpp"

#include <cstdint>

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"

namespace flt {
namespace {

// The probe reads at most this many bytes at the start of the file.
constexpr uint32_t PROBE_READ_BYTES = 64;
// The buffer is longer than any read so that the bitmap header of an OS/2
// bitmap array, which starts at offset 28, can be handed whole to the header
// readers. Bytes past the read are zero and feed only fields the probe skips.
constexpr int32_t PROBE_BUFFER_BYTES = ARRAY_IMAGE_HEADER_OFFSET + INFO2_HEADER_MAX_BYTES;

// Header sizes from which an OS/2 2.x header carries a field the probe reads.
constexpr uint32_t INFO2_COMPRESSION_FROM_BYTES = 20;
constexpr uint32_t INFO2_RESOLUTION_FROM_BYTES = 32;

constexpr uint16_t ICON_TYPE = 1;

// Shown by the kernel for compressed files; UTF-16 with its terminator.
constexpr char16_t RUN_LENGTH_NAME[] = u"Run Length";
static_assert(sizeof(RUN_LENGTH_NAME) / sizeof(char16_t) <= COMPRESSION_NAME_UNITS);

struct Probe {
  KernelFile file;
  FileInfo& info;
  uint32_t compression = BI_RGB;
  uint8_t buffer[PROBE_BUFFER_BYTES] = {};
};

// Reads `count` bytes from `offset` into the start of the buffer. A read that
// may come back short clears the buffer first, so the missing bytes read as 0.
int32_t readAt(Probe& probe, int32_t offset, uint32_t count, bool clearFirst) {
  kernelSeek(probe.file, offset, SEEK_FROM_START);
  if (clearFirst)
    for (uint8_t& b : probe.buffer) b = 0;
  return kernelRead(probe.file, probe.buffer, count);
}

// Pages count from 1; a page outside the file is taken as the nearest one and
// the kernel is told which page that was.
int32_t settlePage(LoadOptions& options, int32_t pageCount) {
  if (options.pageNumber < 1)
    options.pageNumber = 1;
  else if (options.pageNumber > pageCount)
    options.pageNumber = pageCount;
  return options.pageNumber;
}

// Windows headers store 0 when they carry no resolution; the kernel's value
// then stands.
void takeResolutionIfSet(int32_t& dotsPerInch, int32_t pixelsPerMetre) {
  if (pixelsPerMetre != 0) dotsPerInch = dotsPerInchFromPixelsPerMetre(pixelsPerMetre);
}

void takeInfoHeader(Probe& probe, const BitmapInfoHeader& h, int32_t height) {
  probe.info.width = h.biWidth;
  probe.info.height = height;
  probe.info.bitsPerPixel = h.biBitCount;
  probe.compression = h.biCompression;
  takeResolutionIfSet(probe.info.xResolution, h.biXPelsPerMeter);
  takeResolutionIfSet(probe.info.yResolution, h.biYPelsPerMeter);
}

int32_t describeIconImage(Probe& probe, const IconDir& dir, LoadOptions& options) {
  probe.info.totalPages = dir.idCount;
  const int32_t page = settlePage(options, dir.idCount);
  probe.info.pageNumber = page;

  if (readAt(probe, iconEntryPosition(page), ICON_ENTRY_BYTES, true) <= 0) return ERR_FILE_READ;
  const IconDirEntry entry = readIconDirEntry(probe.buffer);
  const int32_t imageOffset = static_cast<int32_t>(entry.dwImageOffset);
  if (readAt(probe, imageOffset, INFO_HEADER_BYTES, false) != INFO_HEADER_BYTES)
    return ERR_FILE_READ;

  const BitmapInfoHeader h = readInfoHeader(probe.buffer);
  if (h.biSize != static_cast<uint32_t>(INFO_HEADER_BYTES)) return FAILURE;
  // The stored height covers the colour rows and the mask rows.
  takeInfoHeader(probe, h, h.biHeight / 2);
  probe.info.format = dir.idType == ICON_TYPE ? FMT_ICO : FMT_CUR;
  return SUCCESS;
}

bool isRunLength(uint32_t compression) {
  return compression != BI_RGB && compression != BI_BITFIELDS;
}

void describeInfoHeader(Probe& probe, const uint8_t* header) {
  const BitmapInfoHeader h = readInfoHeader(header);
  probe.info.format = isRunLength(h.biCompression) ? FMT_BMP_RLE : FMT_BMP;
  takeInfoHeader(probe, h, h.biHeight);
}

void describeCoreHeader(Probe& probe, const uint8_t* header) {
  const BitmapCoreHeader h = readCoreHeader(header);
  probe.info.format = FMT_OS2;
  probe.info.width = h.bcWidth;
  probe.info.height = h.bcHeight;
  probe.info.bitsPerPixel = h.bcBitCount;
  probe.compression = BI_RGB;
}

// OS/2 2.x headers may end after any field; only the fields that the header's
// size covers are taken.
int32_t describeInfoHeader2(Probe& probe, const uint8_t* header) {
  const BitmapInfoHeader2 h = readInfoHeader2(header);
  probe.info.format = FMT_OS2_2;
  probe.info.width = h.cx;
  probe.info.height = h.cy;
  if (h.cbFix < static_cast<uint32_t>(INFO2_HEADER_MIN_BYTES)) return FAILURE;
  probe.info.bitsPerPixel = h.cBitCount;
  probe.compression = h.cbFix >= INFO2_COMPRESSION_FROM_BYTES ? h.ulCompression : BI_RGB;
  if (h.cbFix >= INFO2_RESOLUTION_FROM_BYTES) {
    probe.info.xResolution = dotsPerInchFromPixelsPerMetre(h.cxResolution);
    probe.info.yResolution = dotsPerInchFromPixelsPerMetre(h.cyResolution);
  }
  return SUCCESS;
}

// A plain bitmap starts with its file header; an OS/2 bitmap array is probed
// through its first element. -1 when the file is neither.
int32_t fileHeaderStart(const uint8_t* buffer) {
  if (readFileHeader(buffer).bfType == SIGNATURE_BM) return 0;
  if (readArrayHeader(buffer).usType == SIGNATURE_BA &&
      readFileHeader(buffer + ARRAY_HEADER_BYTES).bfType == SIGNATURE_BM)
    return ARRAY_HEADER_BYTES;
  return -1;
}

int32_t describeBitmap(Probe& probe) {
  const int32_t start = fileHeaderStart(probe.buffer);
  if (start < 0) return ERR_FILE_FORMAT;
  const uint8_t* header = probe.buffer + start + FILE_HEADER_BYTES;
  const uint32_t headerSize = readLe32(header);
  if (headerSize < static_cast<uint32_t>(CORE_HEADER_BYTES)) return ERR_FILE_FORMAT;
  if (headerSize == static_cast<uint32_t>(INFO_HEADER_BYTES)) {
    describeInfoHeader(probe, header);
    return SUCCESS;
  }
  if (headerSize == static_cast<uint32_t>(CORE_HEADER_BYTES)) {
    describeCoreHeader(probe, header);
    return SUCCESS;
  }
  return describeInfoHeader2(probe, header);
}

void writeCompressionName(FileInfo& info) {
  int i = 0;
  for (char16_t unit : RUN_LENGTH_NAME) info.compressionName[i++] = unit;
}

// What every kind of file reports alike once its header has been taken.
int32_t finishDescription(Probe& probe) {
  FileInfo& info = probe.info;
  if (!isFileDepth(info.bitsPerPixel)) return ERR_FILE_FORMAT;
  // The most negative height has no positive counterpart; the load refuses it
  // too.
  if (info.height == INT32_MIN) return ERR_FILE_FORMAT;
  if (info.height < 0) {
    info.height = -info.height;
    info.viewPerspective = VIEW_TOP_LEFT;
  } else {
    info.viewPerspective = VIEW_BOTTOM_LEFT;
  }
  info.order = info.bitsPerPixel > 8 ? 1 : 0;
  info.imageSize = wrapMul(rowBytesFor(info.bitsPerPixel, info.width), info.height);
  if (isRunLength(probe.compression)) writeCompressionName(info);
  return SUCCESS;
}

}  // namespace

int32_t probeFile(InfoRequest& request) {
  Probe probe{request.fileHandle, *request.fileInfo};
  if (readAt(probe, 0, PROBE_READ_BYTES, true) <= 0) return ERR_FILE_READ;

  const IconDir dir = readIconDir(probe.buffer);
  const int32_t described = isIconDirectory(dir)
                                ? describeIconImage(probe, dir, *request.loadOptions)
                                : describeBitmap(probe);
  if (described != SUCCESS) return described;
  return finishDescription(probe);
}

}  // namespace flt
