// Writing a whole icon or cursor of many pages at once: every page is made
// (bitmap pages by the filter, PNG pages by the host) and the file is written
// in one transaction, so that a failure at any page leaves the file as it was
// and readers never see a file with some of the pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgkernel/files/hot_spot.hpp"
#include "imgkernel/host/host.hpp"

namespace imgk {

// One page of the new file.
struct NewIconPage {
  const ImageHandle* image = nullptr;
  // 32: a page that keeps the image's alpha, a 32-bit bitmap with its AND
  // mask or a PNG stream as `pngPages` says; 1, 4, 8 or 24: a bitmap page
  // written by the filter, its colours reduced by the kernel's conversion and
  // its mask from alpha below 128.
  int32_t bitsPerPixel = 32;
  PngPages pngPages = PngPages::Large;
  HotSpot hotSpot;  // of a cursor page; must lie inside the image
  // The PNG stream the image was decoded from, if any: a PNG page stores it
  // as it is when it decodes to a picture of the image's size.
  const std::vector<uint8_t>* sourcePng = nullptr;
  // A page below 32 bits: the pixels its mask shows are composited over
  // this colour first (SaveTarget::background).
  std::optional<uint32_t> background = std::nullopt;  // 0xRRGGBB
};

// Writes `pages`, in this order, as the icon (format FMT_ICO) or cursor
// (FMT_CUR) at `path`, replacing any file there. SUCCESS, or the first
// refusal: ERR_INVALID_PARAMETER for no pages or another format,
// ERR_IMAGE_TOO_LARGE for a side above 256, HOST_BAD_HOT_SPOT, the filter's
// or the PNG encoder's result, or a HOST_* code of the transaction.
// `alphaThreshold` is the alpha from which the pages' AND masks show a pixel.
int32_t writeIconPages(Host& host, const std::string& path, int32_t format,
                       const std::vector<NewIconPage>& pages, int alphaThreshold = 128);

}  // namespace imgk
