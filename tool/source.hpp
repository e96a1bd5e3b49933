// Reading the files the verbs work on: the page records of a file, and the
// image of a page (a BMP-family file, an icon page that holds a PNG, or a PNG).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/page_picture.hpp"
#include "imgkernel/results/results.hpp"

namespace bmpf {

// A page as the host describes it, for the verbs that load pages through the
// host.
struct PageReport {
  imgk::FileKind kind = imgk::FileKind::Bitmap;  // of the file
  imgk::PageDescription described;               // as the host describes the page

  const FileInfo& info() const { return described.info; }
  // Why the page cannot be described; empty for a good page.
  std::string problem() const {
    return described.described() ? "" : imgk::resultMessage(described.result);
  }
};

// "PATH: what is wrong" for a result code of the filter or the host.
[[noreturn]] void failWith(const std::string& path, int32_t code);
// The same for a write that failed, with the system's reason where it gave one.
[[noreturn]] void failWriteWith(const std::string& path, int32_t code);

// "NAME: what is wrong" for a failed call of the library.
[[noreturn]] void failWithStatus(const bmpfilter::Status& status);

[[noreturn]] void failNoSuchPage(const std::string& path, int32_t page, int32_t total);

// "1 page", "4 pages".
std::string pageCountText(int32_t pages);

// Refuses a path that is missing or not a regular file.
void requireFile(const std::string& path);
// Makes the folder `dir` (and its parents) unless it is there already.
void requireFolder(const std::string& dir);

// The host's records of every page of a BMP-family file. A file the filter
// refuses is a Failure; a page of an icon or cursor that the filter cannot
// describe has its `problem` set.
std::vector<PageReport> hostPages(imgk::Host& host, const std::string& path);

inline bool isIconFormat(int32_t format) { return format == FMT_ICO || format == FMT_CUR; }

// The width and height of a picture as its header gives them.
struct PictureSize {
  int64_t width = 0;
  int64_t height = 0;
};

// A page to read, as the host describes it, in the file it belongs to.
struct SourcePage {
  std::string path;
  imgk::FileKind kind = imgk::FileKind::Bitmap;
  int32_t pages = 1;  // in the file
  imgk::PageDescription described;
};

// Page `page` of a BMP-family or PNG file (page 1 only), described: a file
// that cannot be read, a page beyond the last or one that cannot be
// described is a Failure. Nothing of its pixels is read.
SourcePage findSource(imgk::Host& host, const std::string& path, int32_t page);

// The size of the picture, from its header alone (the PNG header, or the
// filter's probe), so that a verb can refuse it before any pixels are loaded.
PictureSize sizeOf(const SourcePage& source);

// A picture as the library loads it (imgk::PagePicture), and the pages of
// the file it came from.
struct SourceImage : imgk::PagePicture {
  int32_t pages = 1;
};

// The PNG stream the picture was decoded from, when it may become an icon
// page as it is: a page that holds a PNG, or a small PNG file; else empty.
inline const std::vector<uint8_t>& pngStreamOf(const SourceImage& source) {
  return source.pngStream();
}

// The picture of a page that findSource found.
SourceImage loadSource(imgk::Host& host, const SourcePage& source);

// The picture of a page that hostPages described: the file is not
// described again.
SourceImage loadPage(imgk::Host& host, const std::string& path, const PageReport& page);

// Headerless pixel data.
SourceImage loadRawSource(imgk::Host& host, const std::string& path, const imgk::RawLayout& layout);

}  // namespace bmpf
