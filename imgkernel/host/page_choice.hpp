// The one rule for which page of a file serves a wanted size, and which page
// is read when none is asked for: the tool's icon maker and convert, the C
// and C++ API (pickPage, bmpf_pick_page) and Python all choose through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imgk {

class Host;
struct FileDescription;

struct PageSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  bool usable = true;  // false: the page does not load, and is never chosen
};

// The index in `pages` of the page that serves a picture of width x height:
// one of exactly that size; else the smallest (by area) that is at least as
// wide and as high; else the largest (by area). The deepest wins among pages
// of one size, the first among pages of one size and depth. -1 when no page
// is usable.
int32_t choosePage(const std::vector<PageSize>& pages, int32_t width, int32_t height);

// The page read when none is asked for: the largest usable page, the deepest
// among equals (choosePage of a size no page reaches). -1 when none is usable.
int32_t largestPage(const std::vector<PageSize>& pages);

// The pages of a described file as the rule sees them.
std::vector<PageSize> pageSizesOf(const FileDescription& file);

// `page` when it is not 0; for 0, the number of the file's largest page
// (1 when none can be told).
int32_t pageOrLargest(Host& host, const std::string& path, int32_t page);

}  // namespace imgk
