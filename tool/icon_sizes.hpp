// The page sizes `bmpf icon` makes, and which of them are stored as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bmpf {

// A named set of page sizes.
struct SizeSet {
  std::string_view name;
  std::vector<int32_t> sides;
};
// windows (16 to 256, as Windows asks for them), favicon, cursor.
const std::vector<SizeSet>& sizeSets();

// "16,32,48,256" or the name of a set: the sides in increasing order, each
// once. A UsageError for anything else or a side outside 1 to 256.
std::vector<int32_t> parseIconSizes(const std::string& text);

}  // namespace bmpf
