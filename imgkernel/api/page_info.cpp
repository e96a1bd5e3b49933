#include "imgkernel/api/page_info.hpp"

#include <optional>

#include "format/layouts.hpp"
#include "imgkernel/api/status.hpp"
#include "imgkernel/host/file_info.hpp"
#include "imgkernel/host/page_facts.hpp"
#include "imgkernel/host/page_picture.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/png/png_header.hpp"
#include "imgkernel/readers/host_readers.hpp"

namespace imgk {
namespace {

using bmpfilter::FileKind;
using bmpfilter::PageInfo;

FileKind kindOf(const FileDescription& file, int32_t format) {
  switch (file.kind) {
    case imgk::FileKind::Icon: return FileKind::Icon;
    case imgk::FileKind::Cursor: return FileKind::Cursor;
    case imgk::FileKind::Png: return FileKind::Png;
    case imgk::FileKind::Jpeg: return FileKind::Jpeg;
    case imgk::FileKind::WebP: return FileKind::WebP;
    case imgk::FileKind::Gif: return FileKind::Gif;
    case imgk::FileKind::Svg: return FileKind::Svg;
    case imgk::FileKind::Bitmap: break;
  }
  switch (format) {
    case FMT_OS2: return FileKind::Os2;
    case FMT_OS2_2: return FileKind::Os2v2;
    default: return FileKind::Bmp;
  }
}

const char* kindName(FileKind kind) {
  switch (kind) {
    case FileKind::Bmp: return "Windows bitmap";
    case FileKind::Os2: return "OS/2 1.x bitmap";
    case FileKind::Os2v2: return "OS/2 2.x bitmap";
    case FileKind::Icon: return "Windows icon";
    case FileKind::Cursor: return "Windows cursor";
    case FileKind::Png: return "PNG";
    case FileKind::Jpeg: return "JPEG";
    case FileKind::WebP: return "WebP";
    case FileKind::Gif: return "GIF";
    case FileKind::Svg: return "SVG";
  }
  return "unknown";
}

// The name of the probe's format code.
std::string probedFormatName(int32_t format) {
  switch (format) {
    case FMT_BMP: return "Windows bitmap";
    case FMT_BMP_RLE: return "Windows bitmap, run-length encoded";
    case FMT_OS2: return "OS/2 1.x bitmap";
    case FMT_OS2_2: return "OS/2 2.x bitmap";
    case FMT_ICO: return "Windows icon";
    case FMT_CUR: return "Windows cursor";
    default: return "unknown format";
  }
}

// The Windows headers that the probe's format code reads the OS/2 2.x way.
std::string extendedHeaderText(uint32_t bytes) {
  switch (bytes) {
    case flt::INFO_V4_HEADER_BYTES: return "V4 header";
    case flt::INFO_V5_HEADER_BYTES: return "V5 header";
    default: return std::to_string(bytes) + "-byte header";
  }
}

// The format's name as the stored header shows it: a Windows header longer
// than 40 bytes makes a Windows bitmap whatever the probe's code says, a
// compression is named as stored (the probe counts every compression but
// none and bit fields as run-length encoding; JPEG and PNG are not), and the
// first bitmap of an OS/2 bitmap array says where it is.
std::string storedFormatName(int32_t format, const StoredHeader* header) {
  std::string name = probedFormatName(format);
  if (!header) return name;
  if (isLongWindowsHeader(header->bytes))
    name = "Windows bitmap, " + extendedHeaderText(header->bytes);
  const std::string code = compressionCodeName(header->bytes, header->compression);
  if (format == FMT_BMP_RLE && header->compression > flt::BI_RLE4 && !code.empty())
    name = "Windows bitmap, " + code + " compression";
  if (header->bitmapArray) name = "OS/2 bitmap array, first bitmap: " + name;
  return name;
}

bool hasCompressionField(const StoredHeader& header) {
  return header.bytes != static_cast<uint32_t>(flt::CORE_HEADER_BYTES);
}

// The stored header, its compression code and name, and its masks. The
// compression's name is the probe's ("Run Length"), else "none"; but the
// stored code's where the probe names none (bit fields) or calls it
// run-length encoding though it is not (JPEG, PNG).
void describeStorage(const PageDescription& described, const StoredHeader* header, PageInfo& page) {
  const std::string probed = compressionText(described.info);
  page.compression = probed.empty() ? "none" : probed;
  if (!header) return;
  page.headerKind = headerKindName(header->bytes);
  page.headerBytes = header->bytes;
  page.bitFieldMasks.assign(header->masks, header->masks + header->maskCount);
  page.bitmapArray = header->bitmapArray;
  if (!hasCompressionField(*header)) return;
  if (header->hasResolution) page.pixelsPerMetre = {header->xPelsPerMeter, header->yPelsPerMeter};
  page.compressionCode = static_cast<int32_t>(header->compression);
  page.compressionCodeName = compressionCodeName(header->bytes, header->compression);
  if (header->compression > flt::BI_RLE4 && !page.compressionCodeName.empty())
    page.compression = page.compressionCodeName;
}

// The header a bitmap page has in the file, where it can be read: also when
// its pixel data are a PNG or JPEG stream.
std::optional<StoredHeader> storedHeaderOf(const std::string& path,
                                           const PageDescription& described) {
  StoredHeader header;
  if (described.form != PageForm::Bitmap || !readStoredHeader(path, described.number, header))
    return std::nullopt;
  return header;
}

// A PNG stream: its colour type and depth, and what a conversion makes of it
// by default: a palette bitmap that holds a grey or palette picture exactly,
// else 24 bits.
void describePngStream(const PngDescription& png, PageInfo& page) {
  page.bitsPerPixel = pngBitsPerPixel(png);
  page.pngBitDepth = png.bitDepth;
  page.pngColourType = png.colourType;
  page.convertsAsBitsPerPixel = pngDepthKept(png);
  page.convertsWithTransparency = png.transparency;
}

}  // namespace

PageInfo pageInfoOf(const std::string& path, const std::string& name, const FileDescription& file,
                    const PageDescription& described) {
  const FileInfo& info = described.info;
  PageInfo page;
  page.number = described.number;
  page.totalPages = file.pageCount;
  page.kind = kindOf(file, info.format);
  page.kindName = kindName(page.kind);
  page.formatName = page.kindName;
  if (described.hotSpot)
    page.hotSpot = bmpfilter::HotSpot{described.hotSpot->x, described.hotSpot->y};
  page.reader = pageReaderKey(described.reader);
  page.readerName = pageReaderName(described.reader);
  page.fileBytes = file.fileSize;
  page.entryWidth = described.entryWidth;
  page.entryHeight = described.entryHeight;
  if (!described.described()) {
    page.described = false;
    page.loadable = false;
    page.problem = failure(described.result, name, described.number, "",
                           refusalDetail(path, described.number));
    return page;
  }
  page.formatCode = info.format;
  page.width = info.width;
  page.height = info.height;
  page.bitsPerPixel = info.bitsPerPixel;
  page.topDown = info.viewPerspective == VIEW_TOP_LEFT;
  page.viewPerspective = info.viewPerspective;
  page.viewPerspectiveName = viewPerspectiveName(info.viewPerspective);
  page.xResolution = info.xResolution;
  page.yResolution = info.yResolution;
  const std::optional<StoredHeader> header = storedHeaderOf(path, described);
  const StoredHeader* stored = header ? &*header : nullptr;
  page.hasAlpha = pageHasAlpha(file.kind, described, stored);
  page.paletteSize = pagePaletteSize(described, stored);
  if (described.form == PageForm::Picture) {
    page.storage = bmpfilter::Storage::Picture;
    page.compression = page.kindName;
    return page;
  }
  if (described.form == PageForm::PngStream) {
    page.storage = bmpfilter::Storage::Png;
    page.compression = "PNG";
    if (described.png) describePngStream(*described.png, page);
    return page;
  }
  page.formatName = storedFormatName(info.format, stored);
  page.imageSize = imageSizeOf(info);
  page.order = info.order;
  page.orderName = pixelOrderName(info.order);
  describeStorage(described, stored, page);
  // JPEG or PNG streams that the host does not read itself.
  if (info.format == FMT_BMP_RLE && described.reader == PageReader::Filter &&
      storedAsForeignStream(path, page.number)) {
    page.loadable = false;
    page.problem = failure(HOST_UNSUPPORTED_COMPRESSION, name,
                           hasPages(file.kind) ? std::optional<int32_t>(page.number) : std::nullopt,
                           "", refusalDetail(path, page.number));
  }
  return page;
}

}  // namespace imgk
