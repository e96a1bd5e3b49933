#pragma once

#include "kernel/kernel.h"

namespace flt {

// Writes the request's image as a new file of the request's format, holding
// this one image: headers, rows, then the RLE end or the icon's AND mask. The
// request has been validated (validateSaveRequest).
int32_t saveNewFile(SaveRequest& request);

}  // namespace flt
