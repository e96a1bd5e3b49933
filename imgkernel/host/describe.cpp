// Host::describe: what a file is and what its pages are.
#include <algorithm>
#include <climits>
#include <functional>
#include <new>

#include "format/layouts.hpp"
#include "imgkernel/files/file_size.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/readers/host_readers.hpp"

namespace imgk {
namespace {

// Reads up to `count` bytes at `offset`; the number read.
size_t readUpTo(std::istream& file, uint64_t offset, uint8_t* into, size_t count) {
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
  return static_cast<size_t>(file.gcount());
}

int32_t saturatedSide(uint32_t side) {
  return static_cast<int32_t>(std::min<uint32_t>(side, INT32_MAX));
}

// A page stored as a PNG stream `offset` bytes into the file, described from
// its header chunks; a stream they do not describe is a broken page.
void describePngStream(const std::string& path, uint64_t offset, PageDescription& page) {
  page.form = PageForm::PngStream;
  page.reader = PageReader::Png;
  PngDescription png;
  page.result = describePngAt(path, offset, png);
  if (page.result != SUCCESS) return;
  page.info.width = saturatedSide(png.width);
  page.info.height = saturatedSide(png.height);
  page.info.bitsPerPixel = 24;
  page.info.viewPerspective = VIEW_TOP_LEFT;
  if (png.resolution) {
    page.info.xResolution = png.resolution->x;
    page.info.yResolution = png.resolution->y;
  }
  page.png = png;
}

// The filter's probe of a page of the file being described.
using ProbePage = std::function<int32_t(int32_t page, FileInfo& info)>;

bool wanted(std::optional<int32_t> only, int32_t number) { return !only || *only == number; }

bool startsIconDirectory(const uint8_t* head, size_t size) {
  return size >= static_cast<size_t>(flt::ICON_DIR_BYTES) &&
         flt::isIconDirectory(flt::readIconDir(head));
}

// Places a page in its file: the file's format and the page numbers, which
// are all that is known of a page the filter refuses.
void placePage(PageDescription& page, int32_t format, int32_t total) {
  if (!page.described()) page.info = FileInfo{};
  page.info.format = format;
  page.info.pageNumber = page.number;
  page.info.totalPages = total;
}

// The icon or cursor page of entry `index`: a PNG stream when its image
// begins with the signature, else a bitmap for the probe. An entry whose
// image does not lie inside the file names no page.
PageDescription iconPage(const ProbePage& probe, const std::string& path, std::istream& file,
                         const IconDirectory& dir, size_t index) {
  const flt::IconDirEntry& entry = dir.entries[index];
  PageDescription page;
  page.number = static_cast<int32_t>(index + 1);
  page.offset = entry.dwImageOffset;
  page.bytes = entry.dwBytesInRes;
  page.entryWidth = entry.bWidth == 0 ? 256 : entry.bWidth;
  page.entryHeight = entry.bHeight == 0 ? 256 : entry.bHeight;
  if (dir.type == flt::ICON_DIR_TYPE_CURSOR) page.hotSpot = hotSpotOf(entry);
  uint8_t head[PNG_SIGNATURE_BYTES];
  size_t read = 0;
  if (dir.holdsImage(index))
    read = readUpTo(file, page.offset, head, std::min<size_t>(page.bytes, sizeof head));
  if (!dir.holdsImage(index))
    page.result = ERR_FILE_READ;
  else if (isPngStream(head, read))
    describePngStream(path, page.offset, page);
  else
    page.result = probe(page.number, page.info);
  placePage(page, iconFormatOf(dir.type), static_cast<int32_t>(dir.entries.size()));
  return page;
}

int32_t describeIcon(const ProbePage& probe, const std::string& path, std::istream& file,
                     const IconDirectory& dir, std::optional<int32_t> only, FileDescription& out) {
  out.kind = dir.type == flt::ICON_DIR_TYPE_CURSOR ? FileKind::Cursor : FileKind::Icon;
  out.pageCount = static_cast<int32_t>(dir.entries.size());
  for (size_t index = 0; index < dir.entries.size(); ++index)
    if (wanted(only, static_cast<int32_t>(index + 1)))
      out.pages.push_back(iconPage(probe, path, file, dir, index));
  return SUCCESS;
}

// A bitmap: what the filter's probe says of it, or why it refuses the file.
// A bitmap that one of the host's readers takes is described even when its
// stream is broken: the page then says why it cannot be read.
int32_t describeBitmap(const ProbePage& probe, const std::string& path, std::optional<int32_t> only,
                       FileDescription& out) {
  PageDescription page;
  page.result = probe(1, page.info);
  takeHostReader(path, page);
  if (page.result != SUCCESS && page.reader == PageReader::Filter) return page.result;
  page.bytes = out.fileSize;
  out.kind = FileKind::Bitmap;
  out.pageCount = 1;
  if (wanted(only, 1)) out.pages.push_back(page);
  return SUCCESS;
}

// A PNG file: one page, or the reason it cannot be read.
int32_t describePngFile(const std::string& path, std::optional<int32_t> only,
                        FileDescription& out) {
  out.kind = FileKind::Png;
  out.pageCount = 1;
  PageDescription page;
  describePngStream(path, 0, page);
  if (!page.described()) return page.result;
  page.bytes = out.fileSize;
  page.info.pageNumber = page.info.totalPages = 1;
  if (wanted(only, 1)) out.pages.push_back(page);
  return SUCCESS;
}

// A JPEG, WebP, GIF or SVG file: one page of the size its headers give, or
// the reason it cannot be read.
int32_t describePictureFile(const std::string& path, PictureFormat format,
                            const ImageLimits& limits, std::optional<int32_t> only,
                            FileDescription& out) {
  constexpr FileKind KINDS[] = {FileKind::Jpeg, FileKind::WebP, FileKind::Gif, FileKind::Svg};
  out.kind = KINDS[static_cast<int>(format)];
  out.pageCount = 1;
  PageDescription page;
  page.form = PageForm::Picture;
  page.reader = PageReader::Picture;
  PictureDescription picture;
  if (const int32_t result = describePicture(path, format, picture, limits); result != SUCCESS)
    return result;
  page.picture = picture;
  page.info.width = picture.width;
  page.info.height = picture.height;
  page.info.bitsPerPixel = 24;
  page.info.viewPerspective = VIEW_TOP_LEFT;
  page.info.pageNumber = page.info.totalPages = 1;
  page.bytes = out.fileSize;
  if (wanted(only, 1)) out.pages.push_back(page);
  return SUCCESS;
}

}  // namespace

int32_t Host::describe(const std::string& path, FileDescription& out, std::optional<int32_t> page) {
  out = FileDescription{};
  const FilePin pin(path);
  try {
    const int64_t size = regularFileSize(path);
    InputFile input(path);
    if (input.status() == HOST_NOT_REGULAR) return HOST_NOT_REGULAR;
    std::istream& file = input.stream();
    if (size < 0 || !input.ok()) return ERR_OPEN_READ;
    out.fileSize = static_cast<uint64_t>(size);
    uint8_t head[PICTURE_SNIFF_BYTES];
    const size_t read = readUpTo(file, 0, head, sizeof head);
    if (isPngStream(head, read)) return describePngFile(path, page, out);
    if (const std::optional<PictureFormat> picture = pictureFormatOf(head, read))
      return describePictureFile(path, *picture, settings_.limits(), page, out);
    const ProbePage probe = [&](int32_t number, FileInfo& info) {
      return probeFilter(path, number, info);
    };
    // A file that begins as an icon or cursor is read by its directory alone:
    // a directory the host refuses is refused for every use of the file.
    if (!startsIconDirectory(head, read)) return describeBitmap(probe, path, page, out);
    IconDirectory dir;
    const int32_t result = readIconDirectory(path, dir);
    if (result != SUCCESS) {
      out = FileDescription{};
      return result;
    }
    return describeIcon(probe, path, file, dir, page, out);
  } catch (const std::bad_alloc&) {
    out = FileDescription{};
    return ERR_NO_MEMORY;
  }
}

int32_t readStoredPng(const std::string& path, const PageDescription& page,
                      std::vector<uint8_t>& out) {
  out.clear();
  if (page.form != PageForm::PngStream) return HOST_PNG_READ;
  const FilePin pin(path);
  const int64_t size = regularFileSize(path);
  InputFile input(path);
  std::istream& file = input.stream();
  if (size < 0 || !input.ok()) return ERR_OPEN_READ;
  if (page.offset + page.bytes > static_cast<uint64_t>(size)) return HOST_PNG_READ;
  try {
    // No more than the file holds, as checked above.
    out.resize(static_cast<size_t>(page.bytes));
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  if (readUpTo(file, page.offset, out.data(), out.size()) != out.size() ||
      !isPngStream(out.data(), out.size())) {
    out.clear();
    return HOST_PNG_READ;
  }
  return SUCCESS;
}

}  // namespace imgk
