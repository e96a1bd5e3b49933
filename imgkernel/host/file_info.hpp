// What a probe's FileInfo record holds, read out as the host and the page
// describer use it.
#pragma once

#include <string>

#include "kernel/kernel.h"

namespace imgk {

// The compression text the probe left in the record, as UTF-8 ("" if none).
std::string compressionText(const FileInfo& info);

}  // namespace imgk
