// The kernel's side of a save: saveBegin converts the source image to the
// requested depth, saveRow hands out its rows in the file's layout, saveEnd
// releases everything.
#pragma once

#include <cstdint>

#include "imgkernel/ops/bitmap.hpp"
#include "kernel/kernel.h"

namespace imgk {

struct ConversionOptions {
  bool dither = false;  // error diffusion when colours are quantized
};

// Puts the kernel's saveBegin, saveRow and saveEnd into the request.
void attachSaveSupply(SaveRequest& request);
// The options saveBegin uses from now on, for saves made by the calling thread.
void setConversionOptions(const ConversionOptions& options);

// The conversion saveBegin performs: the source at the given depth (1, 4, 8,
// 16 as 5-5-5, 24, 32), same size and row numbering. Where the source's colours
// fit the target palette they are kept exactly; otherwise they are quantized.
OwnedImage convertToDepth(const ImageHandle& source, int32_t bitsPerPixel,
                          const ConversionOptions& options);

}  // namespace imgk
