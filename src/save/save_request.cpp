/*
 * Checks a save request, names its header kind and draws converted rows from the kernel through
 * the request's own callbacks. A save validates first, because that may change the format and
 * flags that later steps read; it then begins the conversion, fetches rows in file order and ends
 * it. SavingState carries the converted image, row buffer, palette and working flags from one
 * callback to the next, so one state belongs to one save.
 */
#include "save/save_request.hpp"

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "kernel/file_io.hpp"

namespace flt {

namespace {

bool sidesAtMost(const ImageHandle& image, int32_t most) {
  return image.width <= most && image.height <= most;
}

}  // namespace

// Each refusal returns before the format or flags are touched, so a refused request comes back as
// it was.
int32_t validateSaveRequest(SaveRequest& request) {
  if (!depthWrittenFor(request.format, request.bitsPerPixel)) return ERR_BPP_UNSUPPORTED;
  if (isIconFormat(request.format) && !sidesAtMost(*request.image, ICON_ENTRY_MAX_SIDE))
    return ERR_IMAGE_TOO_LARGE;
  if (request.format == FMT_OS2 && !sidesAtMost(*request.image, CORE_HEADER_MAX_SIDE))
    return ERR_IMAGE_TOO_LARGE;
  // The run-length codes exist for 4 and 8 bits only; other depths are written
  // uncompressed, and the caller learns so from the changed format.
  if (request.format == FMT_BMP_RLE && request.bitsPerPixel != 4 && request.bitsPerPixel != 8)
    request.format = FMT_BMP;
  if (request.bitsPerPixel > 8) request.flags |= SAVEFLAG_TRUE_COLOUR;
  return SUCCESS;
}

// Call it after validateSaveRequest: an accepted 24-bit FMT_BMP_RLE request has become FMT_BMP by
// then and gets HDR_BMP.
SaveHeaderKind headerKindForFormat(int32_t format) {
  switch (format) {
    case FMT_BMP: return HDR_BMP;
    case FMT_CUR: return HDR_CUR;
    case FMT_ICO: return HDR_ICO;
    case FMT_BMP_RLE: return HDR_BMP_RLE;
    case FMT_OS2: return HDR_OS2;
    default: return HDR_OS2_2;
  }
}

bool isIconFormat(int32_t format) { return format == FMT_ICO || format == FMT_CUR; }

bool goesToIconAppend(const SaveRequest& request) {
  if (!isIconFormat(request.format) || !request.options) return false;
  return savesIntoExistingIcon(request.flags, request.options->flags, request.options->page);
}

const uint8_t* paletteEntries(const SavingState& state) {
  return state.palette ? state.palette + SAVE_PALETTE_HEADER_BYTES : nullptr;
}

// Views other than VIEW_BOTTOM_LEFT count as top-down: height 3 gives first 2 and step -1, so rows
// 2, 1, 0. A height of zero or less gives count 0, and first then goes unused.
RowOrder rowOrderFor(const ImageHandle& source) {
  RowOrder order;
  order.count = source.height > 0 ? source.height : 0;
  if (source.viewPerspective == VIEW_BOTTOM_LEFT) {
    order.first = 0;
    order.step = 1;
  } else {
    order.first = wrapSub(source.height, 1);
    order.step = -1;
  }
  return order;
}

int32_t beginConversion(SaveRequest& request, SavingState& state) {
  state.flags = request.flags;
  // Set before the call, so endConversion reaches saveEnd even when saveBegin fails.
  state.begun = true;
  const int32_t result = request.saveBegin(
      request.image, &state.convertedImage, request.bitsPerPixel, &state.flags, &state.rowBuffer, 1,
      request.convertArg1, request.convertArg2, &state.palette);
  // The kernel may change the flag word whatever the outcome; the caller sees it.
  request.flags = state.flags;
  return result;
}

int32_t fetchRow(SaveRequest& request, SavingState& state, int32_t row) {
  return request.saveRow(request.image, state.convertedImage, state.rowBuffer, row, 1, state.flags,
                         request.convertArg1, request.convertArg2, state.palette);
}

void endConversion(SaveRequest& request, SavingState& state) {
  if (!state.begun) return;
  state.begun = false;
  (void)request.saveEnd(request.image, &state.convertedImage, &state.flags, &state.rowBuffer,
                        &state.palette);
}

int32_t writePlainRows(SaveRequest& request, SavingState& state, KernelFile file,
                       const RowOrder& order) {
  // Needs a beginConversion that succeeded, as convertedImage is null until saveBegin fills it.
  const auto rowBytes = static_cast<uint32_t>(state.convertedImage->bytesPerLine);
  for (int32_t i = 0; i < order.count; ++i) {
    // Every fetch is handed the same row buffer, so a row must be written before the next is
    // fetched.
    const int32_t fetched = fetchRow(request, state, order.row(i));
    if (fetched != SUCCESS) return fetched;
    if (!writeExactly(file, state.rowBuffer, rowBytes)) return ERR_FILE_WRITE;
  }
  return SUCCESS;
}

}  // namespace flt
