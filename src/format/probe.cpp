#include "format/probe.hpp"

#include <cstdint>

#include "format/bytes.hpp"
#include "format/image_header.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"

namespace flt {
namespace {

// Shown by the kernel for compressed files; UTF-16 with its terminator.
constexpr char16_t RUN_LENGTH_NAME[] = u"Run Length";
static_assert(sizeof(RUN_LENGTH_NAME) / sizeof(char16_t) <= COMPRESSION_NAME_UNITS);

// What a refused file still reports: the pages of an icon or cursor (and the
// page settled in the kernel's options), the size of a header too short to
// hold a depth.
void describeWhatIsKnown(const ImageHeader& header, FileInfo& info, LoadOptions* options) {
  if (header.pagesKnown) {
    info.totalPages = header.pageCount;
    info.pageNumber = header.page;
    if (options) options->pageNumber = header.page;
  }
  if (header.sizeKnown) {
    info.format = header.format;
    info.width = header.width;
    info.height = header.height;
  }
}

void describeHeader(const ImageHeader& header, FileInfo& info) {
  info.bitsPerPixel = header.bitsPerPixel;
  takeResolutions(header, info.xResolution, info.yResolution);
}

void writeCompressionName(FileInfo& info) {
  int i = 0;
  for (char16_t unit : RUN_LENGTH_NAME) info.compressionName[i++] = unit;
}

// What every kind of file reports alike once its header has been taken.
int32_t finishDescription(FileInfo& info, uint32_t compression) {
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
  if (isRunLengthCompression(compression)) writeCompressionName(info);
  return SUCCESS;
}

}  // namespace

int32_t probeFile(InfoRequest& request) {
  FileInfo& info = *request.fileInfo;
  LoadOptions* options = request.loadOptions;
  const int32_t askedPage = options ? options->pageNumber : 1;
  ImageHeader header;
  const int32_t read =
      readImageHeader(request.fileHandle, askedPage, HeaderReading::Lenient, header);
  describeWhatIsKnown(header, info, options);
  if (read != SUCCESS) return read;
  describeHeader(header, info);
  return finishDescription(info, header.compression);
}

}  // namespace flt
