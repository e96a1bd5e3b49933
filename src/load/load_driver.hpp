#pragma once

#include "kernel/kernel.h"

namespace flt {

// The body of fltLoad.
int32_t loadFile(LoadRequest& request);

}  // namespace flt
