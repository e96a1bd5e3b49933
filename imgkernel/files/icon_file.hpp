// Icon and cursor files as a model: the directory's type and, per page in
// directory order, its entry and the bytes of its image exactly as stored
// (a bitmap with its mask, or a PNG stream). Reading a file into the model and
// writing the model out again gives a file without bytes that no entry names,
// its PNG streams and then its bitmaps stored in directory order, each entry
// kept but for its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "format/layouts.hpp"
#include "imgkernel/files/hot_spot.hpp"
#include "kernel/kernel.h"

namespace imgk {

// The directory's type (flt::ICON_DIR_TYPE_ICON or _CURSOR) and the format
// code that stands for it.
inline int32_t iconFormatOf(uint16_t type) {
  return type == flt::ICON_DIR_TYPE_CURSOR ? FMT_CUR : FMT_ICO;
}
inline uint16_t iconTypeOf(int32_t format) {
  return format == FMT_CUR ? flt::ICON_DIR_TYPE_CURSOR : flt::ICON_DIR_TYPE_ICON;
}

struct IconPage {
  flt::IconDirEntry entry;     // dwBytesInRes and dwImageOffset as read
  std::vector<uint8_t> bytes;  // the image, exactly dwBytesInRes bytes
};

struct IconModel {
  uint16_t type = flt::ICON_DIR_TYPE_ICON;  // or flt::ICON_DIR_TYPE_CURSOR
  std::vector<IconPage> pages;
};

// The directory alone, without any image bytes, and the size of the file.
struct IconDirectory {
  uint16_t type = flt::ICON_DIR_TYPE_ICON;
  std::vector<flt::IconDirEntry> entries;
  uint64_t fileSize = 0;
  // True when the entry's image lies wholly inside the file and is not empty.
  // An entry that does not hold its image names no page a reader can take
  // (icotool, ImageMagick and Pillow refuse such a file): the host refuses
  // the page.
  bool holdsImage(size_t index) const;
};

// An icon or cursor page's image is a PNG stream when its bytes begin with
// the PNG signature, of PNG_SIGNATURE_BYTES bytes; else it is a bitmap.
inline constexpr size_t PNG_SIGNATURE_BYTES = 8;
bool isPngStream(const uint8_t* data, size_t size);

// Entries of cursors keep the hot spot where icons keep planes and depth.
HotSpot hotSpotOf(const flt::IconDirEntry& entry);
void setHotSpot(flt::IconDirEntry& entry, HotSpot spot);

// From the bytes of a file. ERR_FILE_FORMAT unless they begin with an icon or
// cursor directory, ERR_FILE_READ when its entries run past the end of the
// file. parseIconModel also ERR_FILE_READ when an image runs past the end or
// is empty, and ERR_FILE_FORMAT when the images claim more bytes than the
// file holds (entries that share bytes), so that a model never takes more
// memory than the size of its file.
int32_t parseIconDirectory(const uint8_t* data, size_t size, IconDirectory& out);
int32_t parseIconModel(const uint8_t* data, size_t size, IconModel& out);

// From a file: as above, and ERR_OPEN_READ when it cannot be read. The
// directory is read without the images, so a file of any size costs little.
int32_t readIconDirectory(const std::string& path, IconDirectory& out);
int32_t readIconModel(const std::string& path, IconModel& out);

// The directory entry of `page` (from 1) of the file open in `file`, read
// without the rest of the directory; false unless the file begins with an
// icon or cursor directory that has that page and holds its entry.
bool readIconEntry(std::istream& file, int32_t page, flt::IconDirEntry& entry);

// The file the model stands for: the directory, then the images that are PNG
// streams and then the others, each in directory order (the order readers
// such as gdk-pixbuf need), each entry's size and offset set from its bytes.
std::vector<uint8_t> composeIconFile(const IconModel& model);

// Writes the composed file over `path` safely: a temporary copy beside it,
// flushed and renamed into place (see FileTransaction). SUCCESS or the code
// of the step that failed; `path` is unchanged on failure.
int32_t writeIconFile(const std::string& path, const IconModel& model);

}  // namespace imgk

namespace imgk {

// What the host does to a working file after the filter wrote it, before it is
// put in place (imgkernel/files/transaction.hpp): sets the hot spot of one
// cursor page, then, unless the layout is to be kept, compacts the file. A
// file that is no icon or cursor, or whose entries do not all lie inside it,
// is not compacted. SUCCESS, or HOST_WORK_COPY when a write failed.
struct IconFinish {
  int32_t hotSpotPage = 0;  // from 1; 0: none to set
  HotSpot hotSpot;
  bool keepLayout = false;
};
int32_t finishIconWrite(const std::string& workPath, const IconFinish& finish);

}  // namespace imgk
