// The kernel's side of a save: saveBegin prepares the conversion of the source
// image to the requested depth, saveRow hands out each row in the file's
// layout (the source's own bytes when the depth matches), saveEnd releases
// everything. No second image of the whole picture is made, but for error
// diffusion.
#pragma once

#include <cstdint>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/results/progress.hpp"
#include "kernel/kernel.h"

namespace imgk {

struct ConversionOptions {
  bool dither = false;  // error diffusion when colours are quantized
  // For icon and cursor targets: the pixels that the AND mask hides (alpha
  // below 128) get colour 0, black, so that drawing the mask and then the
  // colours shows the background there. At palette depths black takes an
  // entry of its own, kept free when colours are reduced.
  bool clearHidden = false;
};

// Reports each row saveRow hands out on this thread to `progress` for as long
// as the object lives; when it asks to stop, saveRow refuses the row with
// HOST_CANCELLED and cancelled() says so.
class SaveProgress {
 public:
  explicit SaveProgress(const Progress& progress);
  ~SaveProgress();
  SaveProgress(const SaveProgress&) = delete;
  SaveProgress& operator=(const SaveProgress&) = delete;
  bool cancelled() const;
};

// Puts the kernel's saveBegin, saveRow and saveEnd into the request, with the
// format being written as their first kernel value: an icon or cursor format
// there makes the conversion clear the hidden pixels.
void attachSaveSupply(SaveRequest& request);
// The options saveBegin uses from now on, for saves made by the calling thread
// (clearHidden is set by each save from its format).
void setConversionOptions(const ConversionOptions& options);
// The options a save to `format` on this thread converts with: those set,
// with clearHidden for icons and cursors.
ConversionOptions conversionOptionsFor(int32_t format);

// The conversion saveBegin performs: the source at the given depth (1, 4, 8,
// 16 as 5-5-5, 24, 32), same size and row numbering. Where the source's colours
// fit the target palette they are kept exactly; otherwise they are quantized.
OwnedImage convertToDepth(const ImageHandle& source, int32_t bitsPerPixel,
                          const ConversionOptions& options);

// Whether the conversion from `sourceDepth` to `targetDepth` makes each row
// from that row of the source alone: to a true-colour depth, or to a palette
// depth that holds every index of a palette source. A reduction of colours
// chooses its palette from every pixel first.
bool depthConvertsRowByRow(int32_t sourceDepth, int32_t targetDepth);

// A source record without storage whose makeRow hands out rows as they come
// (a picture being loaded while it is saved) throws RowUnavailable for a row
// it cannot give; the save then fails.
struct RowUnavailable {};

// The same conversion as saveBegin sets it up: a record at the new depth whose
// rows are made one at a time from the source when asked for, or, where error
// diffusion must run down the picture, an image converted whole.
OwnedImage beginRowConversion(const ImageHandle& source, int32_t bitsPerPixel,
                              const ConversionOptions& options);

}  // namespace imgk
