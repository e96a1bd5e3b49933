// Pages that the host adds to an icon or cursor through its model. The filter
// writes bitmap pages of up to 255 x 255 pixels at 1 to 24 bits with a 1-bit
// AND mask; a page of 256 pixels on a side is written by the host as a PNG
// stream, as Windows expects, and a page with alpha as a 32-bit bitmap
// (imgkernel/files/alpha_page.hpp).
#pragma once

#include <cstdint>
#include <optional>

#include "imgkernel/files/icon_file.hpp"
#include "kernel/kernel.h"

namespace imgk {

// The largest side of an icon or cursor page: 256, stored as 0 in the entry.
inline constexpr int32_t ICON_PAGE_MAX_SIDE = 256;
// The largest side of a bitmap page the filter writes.
inline constexpr int32_t BITMAP_PAGE_MAX_SIDE = 255;

// The directory entry of a 32-bit page of this size, PNG stream or bitmap:
// width and height bytes 0 for 256; for an icon 1 plane of 32 bits, for a
// cursor its hot spot in their place. Size and offset are the model's to set.
flt::IconDirEntry truecolourPageEntry(int32_t width, int32_t height, uint16_t type,
                                      HotSpot hotSpot);
// The same for a bitmap page of `bitsPerPixel` bits: below 8 bits its colour
// count too.
flt::IconDirEntry bitmapPageEntry(int32_t width, int32_t height, int32_t bitsPerPixel,
                                  uint16_t type, HotSpot hotSpot);

// Where a new page goes among `count` pages, by the rules the filter's image
// append follows for the save options: `index` from 0, and whether it is
// inserted there or takes the place of the page there. None when the options
// name no place (a replace in a file of no pages), or a page is to be added
// to a directory that counts as many as it can.
struct PagePlace {
  size_t index = 0;
  bool insert = true;
};
std::optional<PagePlace> placeOfPage(uint32_t requestFlags, uint32_t optionFlags, int32_t page,
                                     size_t count);

// Puts the page into the model at that place.
void placePage(IconModel& model, IconPage page, PagePlace place);

}  // namespace imgk
