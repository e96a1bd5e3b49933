#include "pages/delete_page.hpp"

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "kernel/file_io.hpp"
#include "pages/directory_io.hpp"
#include "pages/move_tail.hpp"

namespace flt {
namespace {

// Takes the page's entry out of the directory. The images stay where they are
// in the file, so every one of them is now 16 bytes earlier and every
// remaining entry's offset drops by 16, those before the page included.
int32_t removePageEntry(KernelFile file, int32_t page) {
  IconDir dir;
  if (readIconDirectory(file, dir) != DirectoryRead::Valid) return ERR_FILE_FORMAT;
  const int32_t count = dir.idCount;
  if (page == 1 && count == 1) return ERR_ONLY_PAGE;
  if (page < 1 || page > count) return ERR_PAGE_OUT_OF_RANGE;

  const int32_t entry = iconEntryPosition(page);
  if (!seekTo(file, entry)) return ERR_FILE_WRITE;
  const uint32_t entryStart = static_cast<uint32_t>(entry);
  if (moveFileTail(file, entryStart + ICON_ENTRY_BYTES, entryStart) != SUCCESS)
    return ERR_FILE_WRITE;
  if (!changeImageCount(file, -1)) return ERR_FILE_WRITE;
  for (int32_t k = 1; k <= count - 1; ++k)
    if (!shiftImageOffset(file, k, -ICON_ENTRY_BYTES)) return ERR_FILE_WRITE;
  return SUCCESS;
}

}  // namespace

int32_t deletePage(DeletePageRequest& request) {
  const KernelFile file = kernelOpen(request.fileName, OPEN_READ_WRITE, MODE_READABLE);
  if (file == -1) return ERR_OPEN_WRITE;
  const int32_t result = removePageEntry(file, request.page);
  kernelClose(file);
  return result;
}

}  // namespace flt
