// The hook table: the only state the filter keeps between calls. It is all null
// when the library is loaded; each load of a file with headers and each save
// asks the kernel to rewrite it.
#pragma once

#include "kernel/kernel.h"

namespace flt {

void refreshHooks();
MaskAttachHook maskAttachHook();
MaskExtractHook maskExtractHook();

}  // namespace flt
