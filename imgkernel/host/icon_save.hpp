// Saves into icons and cursors: the hot spot a page keeps, the page a save
// writes, and pages the host writes itself through the icon model, as PNG
// streams or as 32-bit bitmaps with alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/layouts.hpp"
#include "imgkernel/files/hot_spot.hpp"
#include "imgkernel/host/host.hpp"

namespace imgk {

// Whether the hot spot is a pixel of the image.
bool insideImage(HotSpot spot, const ImageHandle& image);

// The hot spot a replaced cursor page had, when the new image has room for it.
std::optional<HotSpot> replacedHotSpot(const std::string& path, int32_t page,
                                       const ImageHandle& image);

// Whether the save edits the pages of an existing icon or cursor, and whether
// it adds a page to it (rather than replacing one).
bool addsToExistingFile(const SaveTarget& target);
bool addsAPage(const SaveTarget& target);

// The number of pages of an icon or cursor file; 0 for any other file.
size_t pageCount(const std::string& path);

// The page that holds the image after a save: the one replaced, the place it
// was inserted at (after the last page for any place beyond them), else 1.
int32_t pageWritten(const std::string& path, const SaveTarget& target);

// How a page of an icon or cursor is stored, by the rules of SaveTarget.
enum class IconPageKind {
  FilterBitmap,  // a bitmap of 1 to 24 bits and its mask, written by the filter
  LargeBitmap,   // the same at 256 pixels on a side, which the filter does not write
  AlphaBitmap,   // 32-bit pixels with alpha and a mask, written by the host
  Png,           // a PNG stream, written by the host
};
IconPageKind iconPageKind(const ImageHandle& image, const SaveTarget& target);
// The kind of a bitmap page of 1 to 24 bits: the filter's, or at 256 pixels
// on a side a LargeBitmap.
IconPageKind bitmapPageKind(const ImageHandle& image);

// The image bytes of a page the host writes (any kind but FilterBitmap): a
// PNG page is `sourcePng`, the stream the image was decoded from, as it is
// when there is one that decodes to a picture of the image's size, else the
// image encoded; an AlphaBitmap page is the image's pixels, alpha and mask; a
// LargeBitmap page the image converted to `bitsPerPixel` as a save to an icon
// converts it, and its mask.
int32_t composeHostPage(const ImageHandle& image, IconPageKind kind, int32_t bitsPerPixel,
                        const std::vector<uint8_t>* sourcePng, const ImageLimits& limits,
                        std::vector<uint8_t>& bytes);
// The directory entry of such a page (its size and offset are the model's).
flt::IconDirEntry hostPageEntry(const ImageHandle& image, IconPageKind kind, int32_t bitsPerPixel,
                                uint16_t type, HotSpot hotSpot);

// Writes the image as a page of that kind (AlphaBitmap or Png) through the
// icon model, in a transaction that holds the file's lock from reading it to
// putting the new one in place.
int32_t saveHostPage(const std::string& path, const ImageHandle& image, const SaveTarget& target,
                     IconPageKind kind, const ImageLimits& limits, Durability durability);

}  // namespace imgk
