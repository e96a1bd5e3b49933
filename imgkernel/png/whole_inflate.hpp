// PNG files of the common kinds decoded with libdeflate: the image data
// inflated in one call into a buffer of exactly the rows' size, the rows
// unfiltered and laid out as the libpng read lays them out.
#pragma once

#include "imgkernel/limits/limits.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/png/libpng_read.hpp"

namespace imgk {

// Decodes the stream of `source` from its position when it is an 8-bit
// grey, RGB or RGBA picture, not interlaced, with no transparent colour,
// whose chunks are all whole with their checksums right, whose image data
// decompress to exactly its rows, and nothing else after them but the end
// chunk. True with the picture in `out` (24-bit, top row first, with the
// alpha of an RGBA picture); false for any other stream, with `source` where
// it was, for the libpng read to take over: it decodes the others and gives
// the failures their result.
bool readWholeInflatedPng(PngSource& source, OwnedImage& out, const ImageLimits& limits);

}  // namespace imgk
