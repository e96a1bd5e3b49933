// The save request: validation, the header kind of each format, and the row
// supply through the kernel's saveBegin, saveRow and saveEnd. The save driver
// and the icon image append both follow this protocol.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

enum SaveHeaderKind : int32_t {
  HDR_BMP = 1,
  HDR_OS2 = 2,
  HDR_OS2_2 = 3,
  HDR_BMP_RLE = 4,
  HDR_CUR = 5,
  HDR_ICO = 6
};

// SUCCESS, ERR_BPP_UNSUPPORTED or ERR_IMAGE_TOO_LARGE; on success the request's
// format (RLE at a depth other than 4 and 8 becomes FMT_BMP) and flags (the true
// colour flag above 8 bits) may have changed.
int32_t validateSaveRequest(SaveRequest& request);
SaveHeaderKind headerKindForFormat(int32_t format);
// FMT_ICO or FMT_CUR: a directory of images, each with an AND mask.
bool isIconFormat(int32_t format);
// An icon or cursor save whose options ask for a page of an existing file: an
// insert, a replacement, or a page after the first.
bool goesToIconAppend(const SaveRequest& request);

// The saving state of one save, filled by saveBegin and released by saveEnd.
struct SavingState {
  ImageHandle* convertedImage = nullptr;
  uint8_t* rowBuffer = nullptr;
  uint8_t* palette = nullptr;  // 8 kernel bytes, then the colour entries
  uint32_t flags = 0;          // the working flag word
  bool begun = false;
};

// The colour entries of the palette block, after its kernel bytes.
const uint8_t* paletteEntries(const SavingState& state);

// Rows in the order the file stores them (bottom row first), in the source
// image's own row numbering.
struct RowOrder {
  int32_t first = 0;
  int32_t step = 1;
  int32_t count = 0;
  int32_t row(int32_t i) const { return first + step * i; }
};
RowOrder rowOrderFor(const ImageHandle& source);

// Calls saveBegin with a working copy of the request's flags and stores the
// word back into the request. Returns saveBegin's result; below 1 is failure.
int32_t beginConversion(SaveRequest& request, SavingState& state);
// Calls saveRow for one row; its result, exactly 1 when the row is ready.
int32_t fetchRow(SaveRequest& request, SavingState& state, int32_t row);
// Calls saveEnd once; later calls do nothing.
void endConversion(SaveRequest& request, SavingState& state);

// Fetches every row in file order and writes each as bytesPerLine bytes of the
// converted image. SUCCESS, ERR_FILE_WRITE, or saveRow's result.
int32_t writePlainRows(SaveRequest& request, SavingState& state, KernelFile file,
                       const RowOrder& order);

}  // namespace flt
