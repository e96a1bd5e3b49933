// Host::describe: what a file is and what its pages are.
#include <algorithm>
#include <climits>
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

// The icon or cursor page of entry `index`: a PNG stream when its image lies
// inside the file and begins with the signature, else a bitmap for the probe.
PageDescription iconPage(Host& host, const std::string& path, std::istream& file,
                         const IconDirectory& dir, size_t index) {
  const flt::IconDirEntry& entry = dir.entries[index];
  PageDescription page;
  page.number = static_cast<int32_t>(index + 1);
  page.offset = entry.dwImageOffset;
  page.bytes = entry.dwBytesInRes;
  if (dir.type == CURSOR_TYPE) page.hotSpot = hotSpotOf(entry);
  uint8_t head[PNG_SIGNATURE_BYTES];
  size_t read = 0;
  if (dir.holdsImage(index))
    read = readUpTo(file, page.offset, head, std::min<size_t>(page.bytes, sizeof head));
  if (isPngStream(head, read))
    describePngStream(path, page.offset, page);
  else
    page.result = host.probe(path, page.number, page.info);
  placePage(page, dir.type == CURSOR_TYPE ? FMT_CUR : FMT_ICO,
            static_cast<int32_t>(dir.entries.size()));
  return page;
}

int32_t describeIcon(Host& host, const std::string& path, std::istream& file,
                     const IconDirectory& dir, std::optional<int32_t> only, FileDescription& out) {
  out.kind = dir.type == CURSOR_TYPE ? FileKind::Cursor : FileKind::Icon;
  out.pageCount = static_cast<int32_t>(dir.entries.size());
  for (size_t index = 0; index < dir.entries.size(); ++index)
    if (wanted(only, static_cast<int32_t>(index + 1)))
      out.pages.push_back(iconPage(host, path, file, dir, index));
  return SUCCESS;
}

// A file whose kind the filter's probe tells: a bitmap, or an icon or cursor
// whose directory the host could not read (its pages are probed one by one).
int32_t describeProbed(Host& host, const std::string& path, std::optional<int32_t> only,
                       FileDescription& out) {
  PageDescription first;
  first.result = host.probe(path, 1, first.info);
  takeHostReader(path, first);
  // A bitmap that one of the host's readers takes is described even when its
  // stream is broken: the page then says why it cannot be read.
  if (first.result != SUCCESS && first.reader == PageReader::Filter) return first.result;
  first.bytes = out.fileSize;
  const int32_t format = first.info.format;
  if (format != FMT_ICO && format != FMT_CUR) {
    out.kind = FileKind::Bitmap;
    out.pageCount = 1;
    if (wanted(only, 1)) out.pages.push_back(first);
    return SUCCESS;
  }
  out.kind = format == FMT_CUR ? FileKind::Cursor : FileKind::Icon;
  out.pageCount = first.info.totalPages;
  for (int32_t number = 1; number <= out.pageCount; ++number) {
    if (!wanted(only, number)) continue;
    PageDescription page = number == 1 ? first : PageDescription{};
    page.number = number;
    if (number != 1) page.result = host.probe(path, number, page.info);
    placePage(page, format, out.pageCount);
    out.pages.push_back(page);
  }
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

}  // namespace

int32_t Host::describe(const std::string& path, FileDescription& out, std::optional<int32_t> page) {
  out = FileDescription{};
  try {
    const int64_t size = regularFileSize(path);
    InputFile input(path);
    if (input.status() == HOST_NOT_REGULAR) return HOST_NOT_REGULAR;
    std::istream& file = input.stream();
    if (size < 0 || !input.ok()) return ERR_OPEN_READ;
    out.fileSize = static_cast<uint64_t>(size);
    uint8_t head[flt::ICON_DIR_BYTES + PNG_SIGNATURE_BYTES];
    const size_t read = readUpTo(file, 0, head, sizeof head);
    if (isPngStream(head, read)) return describePngFile(path, page, out);
    IconDirectory dir;
    if (startsIconDirectory(head, read) && readIconDirectory(path, dir) == SUCCESS)
      return describeIcon(*this, path, file, dir, page, out);
    return describeProbed(*this, path, page, out);
  } catch (const std::bad_alloc&) {
    out = FileDescription{};
    return ERR_NO_MEMORY;
  }
}

int32_t readStoredPng(const std::string& path, const PageDescription& page,
                      std::vector<uint8_t>& out) {
  out.clear();
  if (page.form != PageForm::PngStream) return HOST_PNG_READ;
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
