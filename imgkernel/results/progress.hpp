// Progress of a load or save, reported to the caller row by row.
#pragma once

#include <cstdint>
#include <functional>

namespace imgk {

// Rows done, of rows in all. Returning false stops the work, which then fails
// with HOST_CANCELLED.
using Progress = std::function<bool(int32_t done, int32_t total)>;

}  // namespace imgk
