#pragma once

#include "kernel/kernel.h"

namespace flt {

// Adds the request's image to an existing icon or cursor file, as a new page or
// in place of one. ERR_OPEN_WRITE when there is no file to add to.
int32_t appendIconImage(SaveRequest& request);

}  // namespace flt
