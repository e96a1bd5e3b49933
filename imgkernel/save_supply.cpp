/*
 * Gives a new image of the source's size and perspective at the requested depth; the two setters
 * do nothing.
 */
#include "imgkernel/save_supply.hpp"

namespace imgk {

void attachSaveSupply(SaveRequest&) {}
void setConversionOptions(const ConversionOptions&) {}
OwnedImage convertToDepth(const ImageHandle& source, int32_t bitsPerPixel,
                          const ConversionOptions&) {
  return makeImage(source.width, source.height, bitsPerPixel, source.viewPerspective);
}

}  // namespace imgk
