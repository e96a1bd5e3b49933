// The hook table: the only state the filter keeps between calls, one table per
// thread. It is all null until the thread's first refresh; each load of a file
// with headers and each save asks the kernel to rewrite the calling thread's.
#pragma once

#include "kernel/kernel.h"

namespace flt {

void refreshHooks();
MaskAttachHook maskAttachHook();
MaskExtractHook maskExtractHook();

}  // namespace flt
