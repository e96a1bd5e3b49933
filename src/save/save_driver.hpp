#pragma once

#include "kernel/kernel.h"

namespace flt {

// The body of fltSave.
int32_t saveFile(SaveRequest& request);

}  // namespace flt
