#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

// Adds the request's image to an existing icon or cursor file, as a new page or
// in place of one; the images already there are moved at most 16 bytes and
// never rewritten. ERR_OPEN_WRITE when there is no file to add to (missing or
// empty), ERR_FILE_FORMAT when the file is no icon or cursor file and
// ERR_PAGE_OUT_OF_RANGE when the page asked for lies before the first one;
// none of these three touches the file.
int32_t appendIconImage(SaveRequest& request);

}  // namespace flt
