#include "imgkernel/host/page_choice.hpp"

#include <climits>

#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/png/png_header.hpp"

namespace imgk {

namespace {

int64_t areaOf(const PageSize& page) { return int64_t{page.width} * page.height; }

bool covers(const PageSize& page, int32_t width, int32_t height) {
  return page.width >= width && page.height >= height;
}

// Whether `page` serves the size better than `best`, both of the same kind
// (both covering it, or neither): among covering pages the smaller, among
// the others the larger; of one area the deeper.
bool serves(const PageSize& page, const PageSize& best, bool covering) {
  const int64_t a = areaOf(page), b = areaOf(best);
  if (a != b) return covering ? a < b : a > b;
  return page.bitsPerPixel > best.bitsPerPixel;
}

}  // namespace

int32_t choosePage(const std::vector<PageSize>& pages, int32_t width, int32_t height) {
  int32_t best = -1;
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageSize& page = pages[i];
    if (!page.usable) continue;
    if (best < 0) {
      best = static_cast<int32_t>(i);
      continue;
    }
    const PageSize& chosen = pages[static_cast<size_t>(best)];
    const bool pageCovers = covers(page, width, height);
    const bool chosenCovers = covers(chosen, width, height);
    // A page that covers the size beats one that does not; the smallest of
    // those that cover it is the one of exactly that size when there is one.
    if (pageCovers != chosenCovers ? pageCovers : serves(page, chosen, pageCovers))
      best = static_cast<int32_t>(i);
  }
  return best;
}

int32_t largestPage(const std::vector<PageSize>& pages) {
  return choosePage(pages, INT32_MAX, INT32_MAX);
}

std::vector<PageSize> pageSizesOf(const FileDescription& file) {
  std::vector<PageSize> sizes;
  for (const PageDescription& page : file.pages) {
    PageSize size{page.info.width, page.info.height, page.info.bitsPerPixel, page.described()};
    if (page.form == PageForm::PngStream && page.png) {
      size.width = page.png->width;
      size.height = page.png->height;
      size.bitsPerPixel = pngBitsPerPixel(*page.png);
    }
    sizes.push_back(size);
  }
  return sizes;
}

int32_t pageOrLargest(Host& host, const std::string& path, int32_t page) {
  if (page != 0) return page;
  FileDescription file;
  if (host.describe(path, file) != SUCCESS) return 1;
  const int32_t chosen = largestPage(pageSizesOf(file));
  return chosen < 0 ? 1 : file.pages[static_cast<size_t>(chosen)].number;
}

}  // namespace imgk
