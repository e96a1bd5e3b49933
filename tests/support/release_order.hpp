// Checks on the kernel's call log that the ledger alone cannot make: the order
// in which a bitmap that the filter set up for itself is given back.
#pragma once

#include <string>
#include <vector>

#include "imgkernel/ops/control.hpp"

namespace fixtures {

// Empty when every bitmap the filter set up in this log was handed back in
// order: row access ended (kernelReleaseBitmap) before kernelFreeBitmap, rows
// read or stored only while access was open, and nothing done with the bitmap
// between kernelFreeBitmap and the kernelFree of its record. Otherwise a
// description of the first breach. The filter holds at most one such bitmap at
// a time (an icon mask), which is what lets the log stand in for pointers.
std::string releaseOrderBreach(const std::vector<imgk::KernelCall>& log);

}  // namespace fixtures
