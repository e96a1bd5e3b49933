// Helpers shared by the tests of the page operations: reading a directory back
// out of file bytes, icon fixtures with distinct images, and a file held open
// through the kernel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "support/fixtures.hpp"

namespace pages_test {

using fixtures::Bytes;

struct Directory {
  flt::IconDir header;
  std::vector<flt::IconDirEntry> entries;
};

// The header and its idCount entries, as far as the bytes reach.
inline Directory readDirectory(const Bytes& file) {
  Directory d{flt::readIconDir(file.data()), {}};
  for (int32_t k = 1; k <= d.header.idCount; ++k) {
    const size_t at = static_cast<size_t>(flt::iconEntryPosition(k));
    if (at + flt::ICON_ENTRY_BYTES > file.size()) break;
    d.entries.push_back(flt::readIconDirEntry(file.data() + at));
  }
  return d;
}

inline std::vector<uint32_t> imageOffsets(const Directory& d) {
  std::vector<uint32_t> out;
  for (const auto& e : d.entries) out.push_back(e.dwImageOffset);
  return out;
}

// The bytes of the image that an entry names.
inline Bytes imageBytes(const Bytes& file, const flt::IconDirEntry& e) {
  return fixtures::slice(file, e.dwImageOffset, e.dwBytesInRes);
}

// A 4-bit image whose width tells the images of one file apart and whose
// pixels and mask depend on that width too.
inline fixtures::IconImageFixture distinctImage(int32_t width, int32_t height = 3) {
  fixtures::IconImageFixture s;
  s.width = width;
  s.height = height;
  s.bitsPerPixel = 4;
  for (uint32_t i = 0; i < 16; ++i) s.palette.push_back(0x00100000u * i + 0x0807u * width);
  const size_t rowBytes = static_cast<size_t>(flt::rowBytesFor(4, width));
  s.pixels.resize(rowBytes * height);
  for (size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = static_cast<uint8_t>(i * 17 + width);
  s.mask.assign(static_cast<size_t>(flt::andMaskRowBytes(width)) * height,
                static_cast<uint8_t>(0x0F * width));
  return s;
}

// Images of widths 1, 2, 3 ... so each page names itself by its width.
inline Bytes iconWithPages(int32_t pages, uint16_t type = 1) {
  std::vector<fixtures::IconImageFixture> images;
  for (int32_t w = 1; w <= pages; ++w) images.push_back(distinctImage(w));
  return fixtures::composeIcon(images, type);
}

inline std::vector<int> pageWidths(const Directory& d) {
  std::vector<int> out;
  for (const auto& e : d.entries) out.push_back(e.bWidth);
  return out;
}

// A file opened for reading and writing through the kernel, closed with the
// object.
class OpenFile {
 public:
  explicit OpenFile(const char* path) : file_(kernelOpen(path, OPEN_READ_WRITE, MODE_READABLE)) {
    EXPECT_NE(file_, -1);
  }
  ~OpenFile() {
    if (file_ != -1) kernelClose(file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  KernelFile handle() const { return file_; }

 private:
  KernelFile file_;
};

// Bytes whose value depends on their position, so a moved block can be told
// from one left behind.
inline Bytes patternBytes(size_t count, uint8_t seed = 0) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed);
  return out;
}

// A page as fltLoad delivers it: its stored rows (row 0 first, in the loaded
// image's numbering), its palette and the transparency taken from its mask.
struct LoadedPage {
  int32_t width = 0, height = 0, bitsPerPixel = 0, viewPerspective = 0;
  Bytes rows, palette, alpha;
  bool operator==(const LoadedPage&) const = default;
};

// Loads every page of an icon or cursor file through the filter; a page that
// fails to load fails the test.
inline std::vector<LoadedPage> loadEveryPage(const std::string& path) {
  imgk::Host host;
  std::vector<LoadedPage> pages;
  int32_t result = 0;
  const size_t count = host.probeAll(path, &result).size();
  EXPECT_EQ(result, SUCCESS) << "probing " << path;
  for (size_t page = 1; page <= count; ++page) {
    imgk::LoadedImage loaded;
    EXPECT_EQ(host.load(path, static_cast<int32_t>(page), loaded), SUCCESS) << "page " << page;
    if (!loaded.image) return pages;
    const ImageHandle& image = *loaded.image;
    const imgk::KernelBitmap& bitmap = *imgk::bitmapOf(&image);
    pages.push_back(
        {image.width, image.height, image.bitsPerPixel, image.viewPerspective,
         Bytes(bitmap.pixels.begin(), bitmap.pixels.end()),
         Bytes(bitmap.palette.begin(), bitmap.palette.begin() + 4 * bitmap.paletteCount),
         bitmap.alpha});
  }
  return pages;
}

}  // namespace pages_test
