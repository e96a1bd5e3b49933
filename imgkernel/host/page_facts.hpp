// What the page describer (imgkernel/api/page_info.hpp) says of a described
// page beyond the probe's numbers: whether its pixels carry alpha, the
// palette it stores, and the names of its row and pixel order.
#pragma once

#include <cstdint>
#include <string>

#include "imgkernel/host/description.hpp"
#include "imgkernel/host/stored_header.hpp"

namespace imgk {

// Whether the pixels carry alpha of their own: a PNG with transparency, a
// bit-field alpha mask, or the fourth bytes of a 32-bit icon or cursor page.
// `header` is the page's stored header, null where none was read.
bool pageHasAlpha(FileKind file, const PageDescription& page, const StoredHeader* header);
// The palette entries the page stores (a PNG's PLTE entries); 0 for none.
int32_t pagePaletteSize(const PageDescription& page, const StoredHeader* header);
// "top-left" or "bottom-left" for the probe's view perspective, else "unknown".
std::string viewPerspectiveName(int32_t view);
// "colour values" for the probe's order 1, "palette indices" otherwise.
std::string pixelOrderName(int32_t order);

}  // namespace imgk
