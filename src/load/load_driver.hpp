// The body of fltLoad: reads the headers of every variant of the family (or
// takes the kernel's description of raw pixel data), describes the image in
// the target and hands over to the row loop.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

int32_t loadFile(LoadRequest& request);

// Pixel data without headers, described by the target image and the request's
// raw-data options.
int32_t loadRawData(LoadRequest& request, int32_t width, int32_t height, int32_t bitsPerPixel);

// Accepts the 5-5-5 and 5-6-5 mask sets at 16 bits (setting *is565) and 8-8-8
// at 32 bits; ERR_FILE_FORMAT for anything else.
int32_t checkBitFields(const uint32_t masks[3], int32_t* is565, int32_t bitsPerPixel);

}  // namespace flt
