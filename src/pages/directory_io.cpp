/*
 * Checks the directory header of an icon or cursor file and patches single records in place. Each
 * edit reads a whole record, changes one field and writes the record back where it was. A Valid
 * check leaves the file positioned at its end, so the caller must seek before reading on.
 */
#include "pages/directory_io.hpp"

#include "format/rules.hpp"
#include "kernel/file_io.hpp"

namespace flt {

DirectoryRead readIconDirectory(KernelFile file, IconDir& dir) {
  uint8_t bytes[ICON_DIR_BYTES];
  const int32_t got = kernelRead(file, bytes, ICON_DIR_BYTES);
  if (got == 0) return DirectoryRead::Empty;
  if (got != ICON_DIR_BYTES) return DirectoryRead::NotADirectory;
  dir = readIconDir(bytes);
  if (!isIconDirectory(dir)) return DirectoryRead::NotADirectory;
  // The entries must all lie inside the file, or the edits would write past it.
  const int32_t directoryEnd = iconEntryPosition(dir.idCount + 1);
  // The position one past the last entry is where the directory ends. A failed seek gives a
  // negative length and is refused here too.
  if (seekToEnd(file) < directoryEnd) return DirectoryRead::NotADirectory;
  return DirectoryRead::Valid;
}

bool changeImageCount(KernelFile file, int32_t delta) {
  uint8_t bytes[ICON_DIR_BYTES];
  if (!readAt(file, 0, bytes, ICON_DIR_BYTES)) return false;
  IconDir dir = readIconDir(bytes);
  dir.idCount = static_cast<uint16_t>(dir.idCount + delta);
  composeIconDir(dir, bytes);
  return writeAt(file, 0, bytes, ICON_DIR_BYTES);
}

bool shiftImageOffset(KernelFile file, int32_t page, int32_t delta) {
  const int32_t position = iconEntryPosition(page);
  uint8_t bytes[ICON_ENTRY_BYTES];
  if (!readAt(file, position, bytes, ICON_ENTRY_BYTES)) return false;
  IconDirEntry entry = readIconDirEntry(bytes);
  // A negative delta works through unsigned wraparound: -16 becomes 4294967280, and an offset of
  // 38 becomes 22.
  entry.dwImageOffset += static_cast<uint32_t>(delta);
  composeIconDirEntry(entry, bytes);
  return writeAt(file, position, bytes, ICON_ENTRY_BYTES);
}

}  // namespace flt
