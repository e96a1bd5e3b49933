// Icon and cursor pages of 32-bit pixels with their alpha in the fourth byte,
// written by the host: the filter writes bitmap pages of at most 24 bits, and
// readers that take no PNG pages (gdk-pixbuf, older Windows) draw these with
// their alpha.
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

}  // namespace imgk
