#include "load/row_delivery.hpp"

#include <cstring>

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "load/icon_mask.hpp"
#include "load/reader.hpp"
#include "load/rle_decoders.hpp"

namespace flt {

namespace {

constexpr int32_t ROW_BUFFER_BYTES_PER_PIXEL = 4;

uint32_t rowFlags(int32_t r, int32_t end, bool rleDecoded) {
  uint32_t flags = ROWFLAGS_ALWAYS;
  if (r == 0) flags |= ROWFLAG_FIRST;
  if (r == end - 1) flags |= ROWFLAG_LAST;
  if (!rleDecoded) flags |= ROWFLAG_UNCOMPRESSED;
  return flags;
}

// The buffers of one delivery, both from the kernel, freed with the object.
struct RowBuffers {
  uint8_t* row = nullptr;
  uint8_t* block = nullptr;
  ~RowBuffers() {
    if (block) kernelFree(block);
    if (row) kernelFree(row);
  }
};

// Where the stored rows come from: the file through one reader, plainly or
// through a decoder that carries its state from row to row.
struct RowSource {
  RowReading reading;
  KernelFile file;
  ReadBuffer reader;
  RleState rle;
  int32_t rowCapacity;  // bytes the row buffer holds, the row and the room after it

  // Fills `row` with the next stored row. A kernelRead that failed fails the
  // row, whatever the reading; data that simply end fail only a plain row
  // that is not the delivery's last (a cut RLE stream gives zero rows).
  int32_t fill(uint8_t* row, int32_t rowBytes, int32_t is565, bool lastOfDelivery) {
    const int32_t filled = read(row, rowBytes, is565, lastOfDelivery);
    return filled == SUCCESS && reader.readFailed ? ERR_FILE_READ : filled;
  }

  int32_t read(uint8_t* row, int32_t rowBytes, int32_t is565, bool lastOfDelivery) {
    switch (reading) {
      case RowReading::Plain: {
        // A row that the current fill holds whole is converted on its way out
        // of the read buffer: one pass instead of a copy and a conversion.
        if (is565)
          if (const uint8_t* whole = takeSpan(reader, rowBytes)) {
            copy565To555(whole, row, rowBytes);
            return SUCCESS;
          }
        const uint32_t want = static_cast<uint32_t>(rowBytes);
        // A short last row is still delivered (many writers leave out the
        // last row's padding); the bytes the file does not hold are 0.
        const uint32_t got = readBuffered(reader, file, row, want);
        if (got < want) {
          if (!lastOfDelivery) return ERR_FILE_READ;
          std::memset(row + got, 0, want - got);
        }
        if (is565) convert565To555(row, rowBytes);
        return SUCCESS;
      }
      case RowReading::Rle8:
        decodeRowRle8(reader, file, row, rowBytes, rle, rowCapacity);
        return SUCCESS;
      case RowReading::Rle4:
        decodeRowRle4(reader, file, row, rowBytes, rle, rowCapacity);
        return SUCCESS;
      case RowReading::Refused: break;
    }
    return ERR_FILE_FORMAT;
  }

  bool rleDecoded() const { return reading == RowReading::Rle8 || reading == RowReading::Rle4; }
};

}  // namespace

RowReading chooseRowReading(int32_t bitsPerPixel, uint32_t compression) {
  if (compression == BI_RGB) return RowReading::Plain;
  if (compression > BI_BITFIELDS) return RowReading::Refused;
  if (bitsPerPixel == 8) return RowReading::Rle8;
  if (bitsPerPixel == 4) return RowReading::Rle4;
  switch (compression) {
    case BI_RLE8: return RowReading::Rle8;
    case BI_RLE4: return RowReading::Rle4;
    // Bit fields describe pixels of 16 bits or more; at 1 bit they mean nothing.
    case BI_BITFIELDS: return bitsPerPixel == 1 ? RowReading::Refused : RowReading::Plain;
    default: return RowReading::Refused;
  }
}

int32_t checkRowLayout(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t compression) {
  if (width < 0 || width > INT32_MAX / ROW_BUFFER_BYTES_PER_PIXEL) return ERR_FILE_FORMAT;
  if (height == INT32_MIN) return ERR_FILE_FORMAT;
  if (chooseRowReading(bitsPerPixel, compression) == RowReading::Refused) return ERR_FILE_FORMAT;
  return SUCCESS;
}

namespace {

uint16_t word555(uint32_t w) { return static_cast<uint16_t>(((w >> 1) & 0x7FE0) | (w & 0x001F)); }

}  // namespace

void copy565To555(const uint8_t* from, uint8_t* to, int32_t rowBytes) {
  // Groups of a fixed number of words, all read before any is written (so
  // `from` may be `to`): loops of a known length that compilers turn into
  // vector instructions.
  constexpr int32_t GROUP = 16;
  const int32_t words = rowBytes / 2;
  int32_t k = 0;
  for (; k + GROUP <= words; k += GROUP) {
    uint16_t w[GROUP];
    readLe16Words(from + 2 * k, w);
    for (uint16_t& v : w) v = word555(v);
    writeLe16Words(to + 2 * k, w);
  }
  for (; k < words; ++k) writeLe16(to + 2 * k, word555(readLe16(from + 2 * k)));
}

void convert565To555(uint8_t* row, int32_t rowBytes) { copy565To555(row, row, rowBytes); }

RowRange rowsToDeliver(const LoadRequest& request, int32_t height, bool rleDecoded) {
  if (rleDecoded || request.bandEnabled == 0) return {0, height};
  // Band fields come from the kernel unchecked; the sums wrap rather than overflow.
  const int32_t start =
      request.image->viewPerspective == VIEW_BOTTOM_LEFT
          ? wrapSub(wrapSub(height, request.bandRowCount), request.bandTopBottomUp)
          : request.bandTop;
  return {start, wrapAdd(start, request.bandRowCount)};
}

int32_t deliverRows(LoadRequest& request, KernelFile file, int32_t width, int32_t height,
                    int32_t bitsPerPixel, uint32_t compression, int32_t is565, AndMask mask) {
  if (checkRowLayout(width, height, bitsPerPixel, compression) != SUCCESS) return ERR_FILE_FORMAT;
  if (request.readBufferSize < 0 || request.readBufferSize > MAX_READ_BUFFER_BYTES)
    return ERR_NO_MEMORY;
  const int32_t rowBytes = rowBytesFor(bitsPerPixel, width);
  const uint32_t rowBufferBytes = static_cast<uint32_t>(width) * ROW_BUFFER_BYTES_PER_PIXEL;

  RowBuffers buffers;
  buffers.row = static_cast<uint8_t*>(kernelAlloc(rowBufferBytes));
  if (!buffers.row) return ERR_NO_MEMORY;
  buffers.block = static_cast<uint8_t*>(kernelAlloc(static_cast<uint32_t>(request.readBufferSize)));
  if (!buffers.block) return ERR_NO_MEMORY;
  // Starting from zeros, no row handed out holds bytes that were never written.
  std::memset(buffers.row, 0, rowBufferBytes);
  RowSource source{chooseRowReading(bitsPerPixel, compression), file,
                   makeReadBuffer(buffers.block, request.readBufferSize), RleState{},
                   static_cast<int32_t>(rowBufferBytes)};
  const bool rleDecoded = source.rleDecoded();
  const RowRange range = rowsToDeliver(request, height, rleDecoded);
  // Moves forward over the stored rows before the band; a failed move is not
  // reported, the rows are then read from wherever the file stands.
  if (range.start != 0) (void)kernelSeek(file, wrapMul(rowBytes, range.start), SEEK_FROM_CURRENT);

  int32_t delivered = 0;
  for (int32_t r = range.start; r < range.end; ++r) {
    const bool last = r == range.end - 1;
    const int32_t filled = source.fill(buffers.row, rowBytes, is565, last);
    if (filled != SUCCESS) return filled;
    if (r == height - 1 && mask == AndMask::FollowsRows) {
      // Decoding stops at the last row's end of line; an end-of-bitmap code
      // may still stand before the mask.
      const bool codesMayFollow = rleDecoded && source.rle.endOfBitmap == 0;
      const int32_t masked =
          loadIconMask(file, *request.image, width, source.reader, codesMayFollow);
      if (masked != SUCCESS) return masked;
    }
    const int32_t taken =
        request.rowCallback(request.fileInfo, request.image, buffers.row,
                            rowFlags(r, range.end, rleDecoded), delivered, 1, request.userData);
    if (taken != SUCCESS) return taken;
    ++delivered;
  }
  return SUCCESS;
}

}  // namespace flt
