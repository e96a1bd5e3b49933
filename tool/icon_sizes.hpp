// The page sizes `bmpf icon` makes, as --sizes gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bmpf {

// "16,32,48,256" or the name of one of the library's sets
// (bmpfilter::iconSizeSets): the sides in increasing order, each once. A
// UsageError for anything else or a side outside 1 to 256.
std::vector<int32_t> parseIconSizes(const std::string& text);

}  // namespace bmpf
