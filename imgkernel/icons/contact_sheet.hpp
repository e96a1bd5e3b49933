// A contact sheet of an icon or cursor: every page at its own size on a
// checkerboard, small pages magnified too, each labelled with its size, depth
// and storage, a cursor's hot spot marked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imgkernel/files/hot_spot.hpp"
#include "imgkernel/resample/resample.hpp"

namespace imgk {

// One page as the sheet shows it.
struct SheetPage {
  RgbaPicture picture;
  int32_t bitsPerPixel = 0;  // as stored
  bool pngStream = false;    // stored as a PNG stream, else a bitmap
  std::optional<HotSpot> hotSpot;
  std::vector<std::string> caption;  // lines above the label of size, depth and storage
};

// The sheet of `pages`, in their order, left to right in rows.
RgbaPicture contactSheet(const std::vector<SheetPage>& pages);

}  // namespace imgk
