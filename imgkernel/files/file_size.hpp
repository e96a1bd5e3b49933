// The size of a file as the host judges files before it reads or edits them.
#pragma once

#include <cstdint>
#include <string>

namespace imgk {

// The size of a regular file or of a source the kernel serves
// (imgkernel/ops/served.hpp), or -1 for anything else.
int64_t regularFileSize(const std::string& path);

}  // namespace imgk
