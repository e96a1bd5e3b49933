// Decoders of the RLE8 and RLE4 code streams, one stored row per call. What
// outlives a row (the end of the bitmap, a column to resume at, rows still to
// skip) lives in RleState, which the row loop keeps for one image.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"
#include "load/reader.hpp"

namespace flt {

struct RleState {
  int32_t endOfBitmap = 0;   // 1 once an end-of-bitmap code was decoded
  int32_t columnOffset = 0;  // where the next decoded row begins (RLE8 bytes, RLE4 pixels)
  int32_t rowsToSkip = 0;    // rows still to come back zero-filled
  // Codes of the last row decoded: many short codes make the next RLE4 row
  // worth decoding one byte per pixel (where the row has room for it).
  int32_t codesInLastRow = 0;
};

// `rowBytes` is 0 or more. Each call writes the first `rowBytes` bytes of `row`
// and returns `rowBytes`. Decoding never fails: a stream that ends early reads
// as zeros, and runs or deltas beyond the row's end write nothing.
// `rowCapacity` is what the buffer at `row` holds: with room after the row
// (RLE8: 16 bytes; RLE4: twice the row and 16 bytes), the decoder uses that
// room as scratch, which must hold zeros and is left holding zeros. The bytes
// read and the row written are the same either way.
int32_t decodeRowRle8(ReadBuffer& reader, KernelFile file, uint8_t* row, int32_t rowBytes,
                      RleState& state, int32_t rowCapacity);
int32_t decodeRowRle4(ReadBuffer& reader, KernelFile file, uint8_t* row, int32_t rowBytes,
                      RleState& state, int32_t rowCapacity);

}  // namespace flt
