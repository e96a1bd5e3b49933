// The PNG stream of a kernel image, compressed on several threads: the rows
// are cut into strips of a fixed size, each filtered and deflated on its own
// (primed with the bytes before it, ended on a byte boundary by a sync
// flush) and the pieces joined in order into one zlib stream whose checksum
// is combined from theirs. The strips do not depend on the number of
// threads, so neither does a byte of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "imgkernel/png/png_io.hpp"
#include "kernel/kernel.h"

namespace imgk {

// Takes the stream's bytes in order; false when they cannot be written.
using PngSink = std::function<bool(const uint8_t* data, size_t size)>;

struct PngEncoding {
  int level = DEFAULT_PNG_LEVEL;  // zlib level, 0 (stored) to 9
  int threads = 1;                // that compress strips at once; 0: one per core available
  bool alwaysAlpha = false;       // RGBA even for an opaque image
};

// SUCCESS; ERR_NO_MEMORY when memory ran out; HOST_PNG_WRITE when the sink
// refused bytes.
int32_t compressPng(const ImageHandle& image, const PngEncoding& how, const PngSink& sink);

// The bytes an encoding takes beside the image, at most.
uint64_t pngEncodingBytes(const ImageHandle& image, const PngEncoding& how);

// The threads an encoding of `threads` uses: as asked, or one per core this
// process may run on for 0.
int pngThreadsFor(int threads);

}  // namespace imgk
