#include "save/save_driver.hpp"

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "kernel/file_io.hpp"
#include "save/header_writer.hpp"
#include "save/icon_masks.hpp"
#include "save/rle_encoders.hpp"
#include "save/save_request.hpp"

namespace flt {

namespace {

constexpr KernelFile NO_FILE = -1;

// What one save holds between saveBegin and saveEnd.
struct SaveSession {
  SaveRequest& request;
  SavingState state;
  ImageHandle* mask = nullptr;
  KernelFile file = NO_FILE;
  RowOrder order;
};

// The one way out once saveBegin has been called: the file is closed before
// the mask goes, and saveEnd comes last, exactly once.
int32_t finish(SaveSession& session, int32_t result) {
  if (session.file != NO_FILE) (void)kernelClose(session.file);
  releaseIconMask(session.mask);
  endConversion(session.request, session.state);
  return result;
}

int32_t writeRleRows(SaveSession& session) {
  SaveRequest& request = session.request;
  const int32_t width = session.state.convertedImage->width;
  for (int32_t i = 0; i < session.order.count; ++i) {
    const int32_t fetched = fetchRow(request, session.state, session.order.row(i));
    if (fetched != SUCCESS) return fetched;
    const uint8_t* row = session.state.rowBuffer;
    const int32_t encoded = request.bitsPerPixel == 8 ? encodeRowRle8(session.file, row, width)
                                                      : encodeRowRle4(session.file, row, width);
    if (encoded != SUCCESS) return encoded;
  }
  return SUCCESS;
}

// Whether the patch took is not examined: the rows are already complete.
void writeSizeField(KernelFile file, uint32_t value) {
  uint8_t bytes[4];
  writeLe32(bytes, value);
  (void)kernelWrite(file, bytes, 4);
}

// The header writer put the sizes of uncompressed rows into the file; now that
// the codes are written their length is known. Without that length the sizes
// cannot be told, and the save fails. The two fields are patched in place: a
// failed seek to a field skips it and the save still succeeds.
int32_t finishRleStream(SaveSession& session) {
  const uint8_t endOfBitmap[2] = {0, 1};
  if (!writeExactly(session.file, endOfBitmap, 2)) return ERR_FILE_WRITE;
  const int32_t length = kernelSeek(session.file, 0, SEEK_FROM_CURRENT);
  if (length < 0) return ERR_FILE_WRITE;
  if (seekTo(session.file, FILE_SIZE_FIELD_OFFSET))
    writeSizeField(session.file, static_cast<uint32_t>(length));
  if (kernelSeek(session.file, INFO_SIZE_IMAGE_FIELD_OFFSET, SEEK_FROM_START) != -1) {
    const int32_t codes = wrapSub(length, headersLength(HDR_BMP_RLE, session.request.bitsPerPixel));
    writeSizeField(session.file, static_cast<uint32_t>(codes));
  }
  return SUCCESS;
}

int32_t writeImageRows(SaveSession& session) {
  if (session.request.format == FMT_BMP_RLE) return writeRleRows(session);
  return writePlainRows(session.request, session.state, session.file, session.order);
}

int32_t writeFinish(SaveSession& session) {
  if (session.request.format == FMT_BMP_RLE) return finishRleStream(session);
  if (isIconFormat(session.request.format))
    return writeIconMaskRows(session.file, session.mask, session.state.rowBuffer, session.order);
  return SUCCESS;
}

int32_t writeNewFile(SaveRequest& request, SaveHeaderKind kind) {
  SaveSession session{request, {}, nullptr, NO_FILE, rowOrderFor(*request.image)};
  const int32_t begun = beginConversion(request, session.state);
  if (begun < SUCCESS) return finish(session, begun);
  if (isIconFormat(request.format)) {
    session.mask = createIconMask(request.image);
    if (!session.mask) return finish(session, ERR_NO_MEMORY);
  }
  session.file = kernelOpen(request.fileName, OPEN_READ_WRITE_CREATE, MODE_WRITABLE);
  if (session.file == NO_FILE) return finish(session, ERR_OPEN_WRITE);
  if (writeFileHeaders(session.file, *session.state.convertedImage, request.bitsPerPixel, kind,
                       paletteEntries(session.state)) != SUCCESS)
    return finish(session, ERR_FILE_WRITE);
  const int32_t rows = writeImageRows(session);
  if (rows != SUCCESS) return finish(session, rows);
  return finish(session, writeFinish(session));
}

}  // namespace

int32_t saveNewFile(SaveRequest& request) {
  return writeNewFile(request, headerKindForFormat(request.format));
}

}  // namespace flt
