/*
 * Derives a page's alpha and palette facts from the most telling description it has, a PNG header
 * before a stored one, and puts the probe's order codes into words.
 */
#include "imgkernel/host/page_facts.hpp"

namespace imgk {

bool pageHasAlpha(FileKind file, const PageDescription& page, const StoredHeader* header) {
  if (page.png) return page.png->transparency;
  if (page.picture) return page.picture->alpha;
  if (header && declaresAlphaMask(*header)) return true;
  // Depth alone does not give a 32-bit bitmap file alpha; it needs the mask tested above.
  return file != FileKind::Bitmap && page.info.bitsPerPixel == 32;
}

int32_t pagePaletteSize(const PageDescription& page, const StoredHeader* header) {
  if (page.png) return page.png->paletteSize;
  return header ? storedPaletteEntries(*header) : 0;
}

std::string viewPerspectiveName(int32_t view) {
  switch (view) {
    case VIEW_TOP_LEFT: return "top-left";
    case VIEW_BOTTOM_LEFT: return "bottom-left";
    default: return "unknown";
  }
}

std::string pixelOrderName(int32_t order) {
  return order == 1 ? "colour values" : "palette indices";
}

}  // namespace imgk
