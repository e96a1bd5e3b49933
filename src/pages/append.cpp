#include "pages/append.hpp"

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "kernel/file_io.hpp"
#include "pages/directory_io.hpp"
#include "pages/move_tail.hpp"
#include "save/header_writer.hpp"
#include "save/icon_masks.hpp"
#include "save/save_request.hpp"

namespace flt {
namespace {

// Where the new image goes: the number of its directory entry, and whether
// that entry is inserted (the directory grows) or replaces the one there.
struct Placement {
  int32_t page = 0;
  bool grow = false;
};

Placement placeNewImage(const SaveRequest& request, int32_t count) {
  bool insert = (request.flags & SAVEFLAG_INSERT) != 0;
  int32_t page = request.options->page;
  const uint32_t options = request.options->flags;
  const bool pageOption = (options & (SAVEOPT_INSERT | SAVEOPT_REPLACE)) != 0;
  // A page above 1 without a page option adds the image after the last page,
  // whatever page was named.
  if (!insert && !pageOption && page > 1) {
    page = -1;
    insert = true;
  }
  Placement place;
  place.grow = insert || (options & SAVEOPT_INSERT) != 0;
  if (page > count || page == -1)
    place.page = place.grow ? count + 1 : count;
  else
    place.page = page == 0 ? 1 : page;
  return place;
}

// The entry and the header are those of a new file's image; only the entry's
// offset differs: the image goes at the end of the file.
bool writeEntry(KernelFile file, int32_t page, IconDirEntry entry, uint32_t imageOffset) {
  entry.dwImageOffset = imageOffset;
  uint8_t bytes[ICON_ENTRY_BYTES];
  composeIconDirEntry(entry, bytes);
  return writeAt(file, iconEntryPosition(page), bytes, ICON_ENTRY_BYTES);
}

// Opens a 16-byte gap at the new entry's place and corrects the offsets of all
// the other entries, whose images have moved with the gap, then the count.
int32_t makeRoomForEntry(KernelFile file, int32_t page, int32_t count) {
  const uint32_t entry = static_cast<uint32_t>(iconEntryPosition(page));
  if (moveFileTail(file, entry, entry + ICON_ENTRY_BYTES) != SUCCESS) return ERR_FILE_WRITE;
  for (int32_t k = 1; k <= count + 1; ++k)
    if (k != page && !shiftImageOffset(file, k, ICON_ENTRY_BYTES)) return ERR_FILE_WRITE;
  return changeImageCount(file, 1) ? SUCCESS : ERR_FILE_WRITE;
}

// Everything that is written once the conversion has begun and the mask exists.
int32_t writeNewPage(KernelFile file, SaveRequest& request, SavingState& state, ImageHandle* mask,
                     const Placement& place, int32_t count) {
  if (place.grow) {
    const int32_t room = makeRoomForEntry(file, place.page, count);
    if (room != SUCCESS) return room;
  }
  const ImageHandle& converted = *state.convertedImage;
  const int32_t depth = request.bitsPerPixel;
  const int32_t imageOffset = seekToEnd(file);
  if (imageOffset < 0) return ERR_FILE_WRITE;
  if (!writeEntry(file, place.page, iconDirEntryFor(converted, depth),
                  static_cast<uint32_t>(imageOffset)))
    return ERR_FILE_WRITE;
  if (seekToEnd(file) < 0) return ERR_FILE_WRITE;
  const int32_t headers = writeImageHeaderAndColours(
      file, converted, depth, headerKindForFormat(request.format), paletteEntries(state));
  if (headers != SUCCESS) return headers;
  const RowOrder order = rowOrderFor(*request.image);
  const int32_t rows = writePlainRows(request, state, file, order);
  if (rows != SUCCESS) return rows;
  return writeIconMaskRows(file, mask, state.rowBuffer, order);
}

// The conversion and the mask live around the writing; once the mask exists
// the file is closed before the mask goes and the conversion ends.
int32_t convertAndWrite(KernelFile file, SaveRequest& request, const Placement& place,
                        int32_t count) {
  SavingState state;
  const int32_t begun = beginConversion(request, state);
  if (begun < 1) {
    endConversion(request, state);
    kernelClose(file);
    return begun;
  }
  ImageHandle* mask = createIconMask(request.image);
  if (!mask) {
    endConversion(request, state);
    kernelClose(file);
    return ERR_NO_MEMORY;
  }
  const int32_t result = writeNewPage(file, request, state, mask, place, count);
  kernelClose(file);
  releaseIconMask(mask);
  endConversion(request, state);
  return result;
}

// Reads and checks the directory and settles the place of the new image;
// SUCCESS when the append may go on.
int32_t choosePlace(KernelFile file, const SaveRequest& request, Placement& place, int32_t& count) {
  IconDir dir;
  switch (readIconDirectory(file, dir)) {
    case DirectoryRead::Empty: return ERR_OPEN_WRITE;
    case DirectoryRead::NotADirectory: return ERR_FILE_FORMAT;
    case DirectoryRead::Valid: break;
  }
  count = dir.idCount;
  place = placeNewImage(request, count);
  // A page before the first entry has no place in the directory, and a full
  // directory cannot count one more image.
  if (place.page < 1) return ERR_PAGE_OUT_OF_RANGE;
  if (place.grow && dir.idCount == ICON_MAX_PAGE_COUNT) return ERR_PAGE_OUT_OF_RANGE;
  return seekTo(file, iconEntryPosition(place.page)) ? SUCCESS : ERR_FILE_WRITE;
}

}  // namespace

int32_t appendIconImage(SaveRequest& request) {
  const KernelFile file = kernelOpen(request.fileName, OPEN_READ_WRITE, MODE_READABLE);
  if (file == -1) return ERR_OPEN_WRITE;
  Placement place;
  int32_t count = 0;
  const int32_t placed = choosePlace(file, request, place, count);
  if (placed != SUCCESS) {
    kernelClose(file);
    return placed;
  }
  return convertAndWrite(file, request, place, count);
}

}  // namespace flt
