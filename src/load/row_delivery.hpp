// The row loop: reads or decodes the stored rows one at a time and hands each
// to the kernel's rowCallback with flags that say where it stands.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

// How stored rows are read. For depths 4 and 8 the compression values 1 to 3
// mean the decoder of that depth; other depths follow the value itself. A
// value above 3 names a coding no reader of this filter knows (JPEG, PNG,
// the CMYK codes, or none at all) at every depth: it is refused rather than
// decoded as runs, which would give garbage.
enum class RowReading { Plain, Rle8, Rle4, Refused };
RowReading chooseRowReading(int32_t bitsPerPixel, uint32_t compression);

// ERR_FILE_FORMAT for images the row loop cannot hold or read: a negative
// width, a width whose row buffer (4 bytes a pixel) leaves the signed 32-bit
// range, a height of -2^31 (it has no positive counterpart), and compression
// values that name no row reading for the depth. SUCCESS otherwise.
int32_t checkRowLayout(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t compression);

// In place, over rowBytes / 2 little-endian words: 5-6-5 becomes 5-5-5.
void convert565To555(uint8_t* row, int32_t rowBytes);
// The same from one row into another (or into itself); only the words are
// written, an odd last byte of `to` is left as it was.
void copy565To555(const uint8_t* from, uint8_t* to, int32_t rowBytes);

// The stored rows to deliver, start to end - 1: the whole image, or the band
// the request asks for (never for RLE-decoded rows).
struct RowRange {
  int32_t start;
  int32_t end;
};
RowRange rowsToDeliver(const LoadRequest& request, int32_t height, bool rleDecoded);

// Whether the stored rows are followed by an AND mask, as an icon or cursor
// image's are.
enum class AndMask { None, FollowsRows };

// Delivers the rows from the file's current position. An AND mask that follows
// the rows is loaded before the last stored row goes out. Returns SUCCESS, the
// first failure, or the callback's refusal.
int32_t deliverRows(LoadRequest& request, KernelFile file, int32_t width, int32_t height,
                    int32_t bitsPerPixel, uint32_t compression, int32_t is565, AndMask mask);

}  // namespace flt
