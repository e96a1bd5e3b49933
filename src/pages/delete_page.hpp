#pragma once

#include "kernel/kernel.h"

namespace flt {

// The body of fltDeletePage.
int32_t deletePage(DeletePageRequest& request);

}  // namespace flt
