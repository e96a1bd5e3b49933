#pragma once

#include "kernel/kernel.h"

namespace flt {

// The body of fltSave.
int32_t saveFile(SaveRequest& request);

// An icon or cursor save whose options ask for a page of an existing file: an
// insert, a replacement, or a page after the first.
bool goesToIconAppend(const SaveRequest& request);

}  // namespace flt
