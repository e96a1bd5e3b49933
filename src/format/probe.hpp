#pragma once

#include "kernel/kernel.h"

namespace flt {

// The body of fltInfo: describes the open file in request.fileInfo and, for an
// icon or cursor, settles request.loadOptions->pageNumber.
int32_t probeFile(InfoRequest& request);

}  // namespace flt
