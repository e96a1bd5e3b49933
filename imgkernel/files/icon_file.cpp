#include "imgkernel/files/icon_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/bytes.hpp"
#include "format/rules.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

// Reads exactly `size` bytes at `offset`; false on a short read.
bool readAt(int fd, uint64_t offset, uint8_t* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// As readAt, from a stream.
bool readStreamAt(std::istream& file, uint64_t offset, uint8_t* into, size_t size) {
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
  return static_cast<size_t>(file.gcount()) == size;
}

// The directory from a file's first bytes: `head` holds at least the ICONDIR.
int32_t parseDirectoryHead(const uint8_t* head, size_t available, uint64_t fileSize,
                           IconDirectory& out) {
  out = IconDirectory{};
  out.fileSize = fileSize;
  if (available < static_cast<size_t>(flt::ICON_DIR_BYTES)) return ERR_FILE_FORMAT;
  const flt::IconDir dir = flt::readIconDir(head);
  if (!flt::isIconDirectory(dir)) return ERR_FILE_FORMAT;
  // A directory that lists more entries than the file holds is no icon any
  // reader can take, whatever its first entries say.
  const uint64_t entriesEnd = static_cast<uint64_t>(flt::iconEntryPosition(dir.idCount + 1));
  if (entriesEnd > available) return ERR_FILE_READ;
  out.type = dir.idType;
  for (int32_t page = 1; page <= dir.idCount; ++page)
    out.entries.push_back(flt::readIconDirEntry(head + flt::iconEntryPosition(page)));
  return SUCCESS;
}

// The whole directory of a file read through `read(offset, into, size)`,
// which reads exactly that many bytes or fails: ICONDIR and every entry.
template <typename ReadAt>
int32_t readDirectoryWith(ReadAt read, uint64_t fileSize, IconDirectory& out) {
  uint8_t dirBytes[flt::ICON_DIR_BYTES];
  if (!read(0, dirBytes, sizeof dirBytes)) return ERR_FILE_FORMAT;
  const uint16_t count = flt::readIconDir(dirBytes).idCount;
  // No more than the file holds: a directory that claims more is refused.
  const auto wanted = static_cast<uint64_t>(flt::iconEntryPosition(count + 1));
  std::vector<uint8_t> head(static_cast<size_t>(std::min(wanted, fileSize)));
  if (!read(0, head.data(), head.size())) return ERR_FILE_READ;
  return parseDirectoryHead(head.data(), head.size(), fileSize, out);
}

// The same of a file open in `fd`.
int32_t readDirectoryOf(int fd, uint64_t fileSize, IconDirectory& out) {
  return readDirectoryWith(
      [fd](uint64_t offset, uint8_t* into, size_t size) { return readAt(fd, offset, into, size); },
      fileSize, out);
}

// SUCCESS when the model may take every image of the directory: ERR_FILE_READ
// when one runs past the end of the file or is empty, ERR_FILE_FORMAT when
// the images together claim more bytes than the file holds. Entries that
// share their bytes do that, and since the model keeps a copy of each image,
// a small file of such entries could make it take many times its own size.
int32_t checkModelImages(const IconDirectory& dir) {
  uint64_t claimed = 0;
  for (size_t k = 0; k < dir.entries.size(); ++k) {
    if (!dir.holdsImage(k)) return ERR_FILE_READ;
    claimed += dir.entries[k].dwBytesInRes;
  }
  return claimed > dir.fileSize ? ERR_FILE_FORMAT : SUCCESS;
}

// Runs `read` on the file at `path`, open for reading; ERR_OPEN_READ when it
// cannot be opened (HOST_NOT_REGULAR when it is no regular file).
template <typename Read>
int32_t withFileOf(const std::string& path, Read read) {
  const InputFile file(path);
  if (!file.ok()) return file.status() == HOST_NOT_REGULAR ? HOST_NOT_REGULAR : ERR_OPEN_READ;
  return read(file);
}

int32_t readDirectoryOf(const InputFile& file, IconDirectory& out) {
  return readDirectoryWith([&file](uint64_t offset, uint8_t* into,
                                   size_t size) { return file.readAt(offset, into, size); },
                           file.size(), out);
}

// The model of an open file: its directory, then each image read on its own.
int32_t readModelOf(const InputFile& file, IconModel& out) {
  IconDirectory dir;
  int32_t result = readDirectoryOf(file, dir);
  if (result == SUCCESS) result = checkModelImages(dir);
  if (result != SUCCESS) return result;
  out.type = dir.type;
  // The images lie inside the file and claim no more bytes than it holds,
  // so what is taken here is bounded by the file's size.
  for (const flt::IconDirEntry& e : dir.entries) {
    IconPage page{e, std::vector<uint8_t>(e.dwBytesInRes)};
    if (!file.readAt(e.dwImageOffset, page.bytes.data(), page.bytes.size())) return ERR_FILE_READ;
    out.pages.push_back(std::move(page));
  }
  return SUCCESS;
}

}  // namespace

bool isPngStream(const uint8_t* data, size_t size) {
  static constexpr uint8_t SIGNATURE[PNG_SIGNATURE_BYTES] = {0x89, 'P',  'N',  'G',
                                                             '\r', '\n', 0x1A, '\n'};
  return size >= sizeof SIGNATURE && std::memcmp(data, SIGNATURE, sizeof SIGNATURE) == 0;
}

bool IconDirectory::holdsImage(size_t index) const {
  const flt::IconDirEntry& e = entries.at(index);
  return e.dwBytesInRes != 0 && uint64_t{e.dwImageOffset} + e.dwBytesInRes <= fileSize;
}

HotSpot hotSpotOf(const flt::IconDirEntry& entry) { return {entry.wPlanes, entry.wBitCount}; }

void setHotSpot(flt::IconDirEntry& entry, HotSpot spot) {
  entry.wPlanes = spot.x;
  entry.wBitCount = spot.y;
}

int32_t parseIconDirectory(const uint8_t* data, size_t size, IconDirectory& out) {
  return parseDirectoryHead(data, size, size, out);
}

int32_t parseIconModel(const uint8_t* data, size_t size, IconModel& out) {
  out = IconModel{};
  IconDirectory dir;
  int32_t result = parseIconDirectory(data, size, dir);
  if (result == SUCCESS) result = checkModelImages(dir);
  if (result != SUCCESS) return result;
  out.type = dir.type;
  for (const flt::IconDirEntry& e : dir.entries)
    out.pages.push_back(
        {e, std::vector<uint8_t>(data + e.dwImageOffset, data + e.dwImageOffset + e.dwBytesInRes)});
  return SUCCESS;
}

int32_t readIconDirectory(const std::string& path, IconDirectory& out) {
  out = IconDirectory{};
  return withFileOf(path, [&out](const InputFile& file) { return readDirectoryOf(file, out); });
}

int32_t readIconModel(const std::string& path, IconModel& out) {
  out = IconModel{};
  const int32_t result =
      withFileOf(path, [&out](const InputFile& file) { return readModelOf(file, out); });
  if (result != SUCCESS) out = IconModel{};
  return result;
}

bool readIconEntry(std::istream& file, int32_t page, flt::IconDirEntry& entry) {
  uint8_t dirBytes[flt::ICON_DIR_BYTES];
  if (!readStreamAt(file, 0, dirBytes, sizeof dirBytes)) return false;
  const flt::IconDir dir = flt::readIconDir(dirBytes);
  if (!flt::isIconDirectory(dir) || page < 1 || page > dir.idCount) return false;
  uint8_t entryBytes[flt::ICON_ENTRY_BYTES];
  if (!readStreamAt(file, static_cast<uint64_t>(flt::iconEntryPosition(page)), entryBytes,
                    sizeof entryBytes))
    return false;
  entry = flt::readIconDirEntry(entryBytes);
  return true;
}

namespace {

bool holdsPngStream(const IconPage& page) {
  return isPngStream(page.bytes.data(), page.bytes.size());
}

// An icon's entry gives its bitmap's planes (1) and bits per pixel, which
// readers such as Windows use to choose among pages of one size. The filter
// leaves both 0; they are taken from the bitmap's own header here. A
// cursor's entry holds its hot spot there instead.
void givePlanesAndDepth(uint16_t type, const IconPage& page, flt::IconDirEntry& entry) {
  if (type != flt::ICON_DIR_TYPE_ICON || entry.wPlanes != 0 || entry.wBitCount != 0 ||
      holdsPngStream(page) || page.bytes.size() < 16)
    return;
  // The bit count follows the size and the planes: 16-bit sides in the
  // 12-byte OS/2 header, 32-bit ones in the others.
  const bool core = flt::readLe32(page.bytes.data()) == uint32_t(flt::CORE_HEADER_BYTES);
  entry.wPlanes = 1;
  entry.wBitCount = flt::readLe16(page.bytes.data() + (core ? 10 : 14));
}

}  // namespace

std::vector<uint8_t> composeIconFile(const IconModel& model) {
  const auto count = static_cast<int32_t>(model.pages.size());
  size_t total = static_cast<size_t>(flt::iconEntryPosition(count + 1));
  for (const IconPage& page : model.pages) total += page.bytes.size();
  std::vector<uint8_t> file(total);
  flt::IconDir dir;
  dir.idType = model.type;
  dir.idCount = static_cast<uint16_t>(count);
  flt::composeIconDir(dir, file.data());
  size_t at = static_cast<size_t>(flt::iconEntryPosition(count + 1));
  // PNG streams first: gdk-pixbuf (2.42) decodes a bitmap page that lies
  // before a PNG stream in the file from the wrong bytes, ImageMagick's and
  // icotool's icons too, whatever the order of the directory.
  for (const bool png : {true, false})
    for (int32_t k = 0; k < count; ++k) {
      const IconPage& page = model.pages[static_cast<size_t>(k)];
      if (holdsPngStream(page) != png) continue;
      flt::IconDirEntry entry = page.entry;
      givePlanesAndDepth(model.type, page, entry);
      entry.dwBytesInRes = static_cast<uint32_t>(page.bytes.size());
      entry.dwImageOffset = static_cast<uint32_t>(at);
      flt::composeIconDirEntry(entry, file.data() + flt::iconEntryPosition(k + 1));
      std::copy(page.bytes.begin(), page.bytes.end(), file.begin() + static_cast<ptrdiff_t>(at));
      at += page.bytes.size();
    }
  return file;
}

int32_t writeIconFile(const std::string& path, const IconModel& model) {
  return writeFileBytes(path, composeIconFile(model));
}

}  // namespace imgk

namespace imgk {
namespace {

bool readWholeFile(int fd, std::vector<uint8_t>& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  return readAt(fd, 0, bytes.data(), bytes.size());
}

// Writes the hot spot into the entry of `page` where it stands in the file.
bool patchHotSpot(int fd, int32_t page, HotSpot spot) {
  IconDirectory dir;
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      readDirectoryOf(fd, static_cast<uint64_t>(st.st_size), dir) != SUCCESS ||
      dir.type != flt::ICON_DIR_TYPE_CURSOR || page < 1 ||
      static_cast<size_t>(page) > dir.entries.size())
    return true;  // not a cursor page: nothing to set
  flt::IconDirEntry entry = dir.entries[static_cast<size_t>(page) - 1];
  setHotSpot(entry, spot);
  uint8_t bytes[flt::ICON_ENTRY_BYTES];
  flt::composeIconDirEntry(entry, bytes);
  return !fileStepFails(FileStep::Write) &&
         ::pwrite(fd, bytes, sizeof bytes, flt::iconEntryPosition(page)) ==
             static_cast<ssize_t>(sizeof bytes);
}

bool compact(int fd) {
  // Any other kind of file is known from its first bytes, without reading it.
  IconDirectory dir;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (readDirectoryOf(fd, static_cast<uint64_t>(st.st_size), dir) != SUCCESS) return true;
  std::vector<uint8_t> bytes;
  if (!readWholeFile(fd, bytes)) return false;
  IconModel model;
  if (parseIconModel(bytes.data(), bytes.size(), model) != SUCCESS) return true;
  const std::vector<uint8_t> compacted = composeIconFile(model);
  return compacted == bytes || rewriteWholeFile(fd, compacted.data(), compacted.size());
}

}  // namespace

int32_t finishIconWrite(const std::string& workPath, const IconFinish& finish) {
  const int fd = ::open(workPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return HOST_WORK_COPY;
  bool done = finish.hotSpotPage == 0 || patchHotSpot(fd, finish.hotSpotPage, finish.hotSpot);
  if (done && !finish.keepLayout) done = compact(fd);
  ::close(fd);
  return done ? SUCCESS : HOST_WORK_COPY;
}

}  // namespace imgk
