/*
 * Builds the directory entry for a page that is to be added, decides where among the existing
 * pages it belongs, and puts it there. The place is worked out from the save flags and the page
 * count alone, so it fits only a model that still has that many pages when the page is put in.
 */
#include "imgkernel/files/png_page.hpp"

#include <algorithm>
#include <iterator>

#include "format/rules.hpp"
#include "imgkernel/ops/bitmap.hpp"

namespace imgk {

flt::IconDirEntry truecolourPageEntry(int32_t width, int32_t height, uint16_t type,
                                      HotSpot hotSpot) {
  return bitmapPageEntry(width, height, 32, type, hotSpot);
}

flt::IconDirEntry bitmapPageEntry(int32_t width, int32_t height, int32_t bitsPerPixel,
                                  uint16_t type, HotSpot hotSpot) {
  flt::IconDirEntry entry;
  // A side of 256 does not fit the byte; 0 stands for it.
  entry.bWidth = static_cast<uint8_t>(width & 0xFF);
  entry.bHeight = static_cast<uint8_t>(height & 0xFF);
  // The low byte of 2^bits: 0 from 8 bits on.
  entry.bColorCount = static_cast<uint8_t>(flt::paletteColourCount(bitsPerPixel));
  if (type == flt::ICON_DIR_TYPE_CURSOR) {
    setHotSpot(entry, hotSpot);
  } else {
    entry.wPlanes = 1;
    entry.wBitCount = static_cast<uint16_t>(bitsPerPixel);
  }
  return entry;
}

std::optional<PagePlace> placeOfPage(uint32_t requestFlags, uint32_t optionFlags, int32_t page,
                                     size_t count) {
  bool insert = (requestFlags & SAVEFLAG_INSERT) != 0;
  const bool asked = (optionFlags & (SAVEOPT_INSERT | SAVEOPT_REPLACE)) != 0;
  // No option and a page above 1: after the last page.
  if (!insert && !asked && page > 1) {
    page = -1;
    insert = true;
  }
  const bool grow = insert || (optionFlags & SAVEOPT_INSERT) != 0;
  const auto pages = static_cast<int64_t>(count);
  int64_t n = page;  // from 1
  // With 3 pages and page 5 asked, a replace falls back to the last page (n = 3, index 2), while
  // an insert goes behind it (n = 4, index 3).
  if (page == -1 || page > pages)
    n = grow ? pages + 1 : pages;
  else if (page == 0)
    n = 1;
  // Reached with n = 0 when the last of no pages is to be replaced, and with negative pages other
  // than -1.
  if (n < 1) return std::nullopt;
  // A full directory cannot count one more page.
  if (grow && pages >= flt::ICON_MAX_PAGE_COUNT) return std::nullopt;
  return PagePlace{static_cast<size_t>(n - 1), grow};
}

void placePage(IconModel& model, IconPage page, PagePlace place) {
  // An index past the last page adds the page at the end even without insert, so the assignment
  // below has a page to replace.
  if (place.insert || place.index >= model.pages.size()) {
    const size_t at = std::min(place.index, model.pages.size());
    model.pages.insert(model.pages.begin() + static_cast<std::ptrdiff_t>(at), std::move(page));
    return;
  }
  model.pages[place.index] = std::move(page);
}

}  // namespace imgk
