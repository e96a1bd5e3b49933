// JPEG streams through libjpeg: the picture a bitmap with JPEG compression
// holds as its pixel data.
#pragma once

#include <cstdint>
#include <vector>

#include "imgkernel/limits/limits.hpp"
#include "imgkernel/ops/bitmap.hpp"

namespace imgk {

// What a JPEG stream's frame header says: its size and its colour components
// (1 grey, 3 colour, 4 CMYK).
struct JpegDescription {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t components = 0;
};

// True when `bytes` begin as a JPEG stream does (a start-of-image marker).
bool isJpegStream(const uint8_t* bytes, size_t count);

// SUCCESS, or HOST_JPEG_READ when the stream's headers cannot be read.
int32_t describeJpegMemory(const std::vector<uint8_t>& jpeg, JpegDescription& out);

// Decodes the stream into a 24-bit top-down image (grey as equal blue, green
// and red). Pictures beyond the limits are refused from the frame header,
// before anything is decoded; HOST_JPEG_READ for a stream libjpeg cannot
// decode or whose colours it cannot turn into RGB (CMYK).
int32_t readJpegMemory(const std::vector<uint8_t>& jpeg, OwnedImage& out,
                       const ImageLimits& limits = {});

}  // namespace imgk
