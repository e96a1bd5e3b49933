// Icon and cursor pages of 32-bit pixels with their alpha in the fourth byte,
// written by the host: the filter writes bitmap pages of at most 24 bits, and
// readers that take no PNG pages (gdk-pixbuf, older Windows) draw these with
// their alpha. Bitmap pages of fewer bits at sides the filter does not write.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/kernel.h"

namespace imgk {

// The image bytes of such a page, as an icon entry names them: a 40-byte
// header of twice the height (colours and mask) and 32 bits, the rows bottom
// first as blue, green, red and alpha, then the AND mask, whose bit is set
// where the alpha is below 128. Colours are kept as the source has them, but
// for pixels of alpha 0, which are stored black so that drawing the mask and
// then the colours shows the background there. Sides up to 256.
std::vector<uint8_t> composeAlphaBitmapPage(const ImageHandle& image);

// The image bytes of a bitmap page of 1 to 24 bits, laid out as the filter
// lays out its pages, for the sides it does not write (256): `converted` is
// the picture at the page's depth, with its palette and hidden pixels black
// (the save's conversion); the AND mask is set where `source`, the picture
// it was made from, has alpha below 128. The palette holds an entry for
// every colour of the depth.
std::vector<uint8_t> composeBitmapPage(const ImageHandle& converted, const ImageHandle& source);

}  // namespace imgk
