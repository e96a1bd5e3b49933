// What a file is and what its pages are, as Host::describe finds them: the
// one place where the host tells the kinds of file and of page apart, so that
// loading, converting and listing a file all start from the same answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imgkernel/files/hot_spot.hpp"
#include "imgkernel/png/png_header.hpp"
#include "imgkernel/sources/picture_file.hpp"
#include "kernel/kernel.h"

namespace imgk {

// The kinds of file the host reads. Headerless pixel data have no kind of
// their own: the caller describes them (RawLayout).
enum class FileKind {
  Bitmap,  // a Windows or OS/2 bitmap (or OS/2 bitmap array), read by the filter
  Icon,
  Cursor,
  Png,  // a PNG file, read by the host itself
  // Pictures of other formats, read by the host through their codecs
  // (imgkernel/sources): one page each.
  Jpeg,
  WebP,
  Gif,
  Svg,
};

// How the image of a page is stored.
enum class PageForm {
  Bitmap,     // bitmap headers and rows, read by the filter
  PngStream,  // a PNG stream: a page of an icon or cursor, or a whole PNG file
  Picture,    // a JPEG, WebP, GIF or SVG file
};

// Which reader decodes a page. The host reads what the filter refuses but
// every common reader takes (imgkernel/readers/host_readers.hpp).
enum class PageReader {
  Filter,
  Png,            // the host through libpng: a PNG file, or a page stored as a PNG stream
  BitFields,      // the host: bit-field masks the filter does not take, or an alpha mask
  TwoBitPalette,  // the host: 2 bits per pixel (Windows CE)
  EmbeddedPng,    // the host through libpng: a bitmap whose pixel data are a PNG stream
  EmbeddedJpeg,   // the host through libjpeg: a bitmap whose pixel data are a JPEG stream
  Picture,        // the host through the picture's codec: a JPEG, WebP, GIF or SVG file
};

struct PageDescription {
  int32_t number = 1;  // from 1
  PageForm form = PageForm::Bitmap;
  PageReader reader = PageReader::Filter;
  // SUCCESS, or why the page cannot be described. Only a page of an icon or
  // cursor is described on its own, so only such a page can be broken while
  // the others are described; its `info` then holds the file's format and the
  // page numbers alone.
  int32_t result = SUCCESS;
  // A bitmap page: what the filter's probe says. A PNG stream: the file's
  // format (FMT_ICO or FMT_CUR; 0 for a PNG file), the page numbers, the size
  // and resolution from the stream's header chunks (sides at most
  // INT32_MAX), and the depth and row order that a load gives it (24 bits,
  // top row first). pageNumber and totalPages are always set.
  FileInfo info{};
  std::optional<HotSpot> hotSpot;  // of a cursor page
  // Of a described PNG stream: a page, a PNG file, or the pixel data of a
  // bitmap with PNG compression.
  std::optional<PngDescription> png;
  // Of a JPEG, WebP, GIF or SVG file: its format and size.
  std::optional<PictureDescription> picture;
  // Where the page's image lies in the file: an icon or cursor page's entry,
  // the whole file for any other.
  uint64_t offset = 0;
  uint64_t bytes = 0;
  // An icon or cursor page: the width and height its directory entry gives
  // (an entry's 0 stands for 256); 0 for any other page.
  int32_t entryWidth = 0;
  int32_t entryHeight = 0;

  bool described() const { return result == SUCCESS; }
};

struct FileDescription {
  FileKind kind = FileKind::Bitmap;
  int32_t pageCount = 0;
  uint64_t fileSize = 0;
  // Every page in file order, broken ones too; or the one asked for.
  std::vector<PageDescription> pages;
};

inline bool hasPages(FileKind kind) { return kind == FileKind::Icon || kind == FileKind::Cursor; }

// A file of another format than the BMP family's and PNG: JPEG, WebP, GIF, SVG.
inline bool isPictureKind(FileKind kind) {
  return kind == FileKind::Jpeg || kind == FileKind::WebP || kind == FileKind::Gif ||
         kind == FileKind::Svg;
}
// Read by the host alone: no file of the filter's.
inline bool readByHostAlone(FileKind kind) { return kind == FileKind::Png || isPictureKind(kind); }

// The bytes of a page stored as a PNG stream, as the description locates
// them. HOST_PNG_READ when the page is no PNG stream, or the file no longer
// holds one there; ERR_OPEN_READ when it cannot be read.
int32_t readStoredPng(const std::string& path, const PageDescription& page,
                      std::vector<uint8_t>& out);

}  // namespace imgk
