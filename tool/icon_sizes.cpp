#include "tool/icon_sizes.hpp"

#include <algorithm>
#include <sstream>

#include "imgkernel/files/png_page.hpp"
#include "tool/cli.hpp"

namespace bmpf {

const std::vector<SizeSet>& sizeSets() {
  static const std::vector<SizeSet> sets = {
      {"windows", {16, 20, 24, 32, 40, 48, 64, 96, 128, 256}},
      {"favicon", {16, 32, 48}},
      {"cursor", {32, 48, 64, 96, 128}},
  };
  return sets;
}

std::vector<int32_t> parseIconSizes(const std::string& text) {
  for (const SizeSet& set : sizeSets())
    if (set.name == text) return set.sides;
  std::vector<int32_t> sides;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ','))
    sides.push_back(
        static_cast<int32_t>(parseNumber(item, "a size of --sizes", 1, imgk::ICON_PAGE_MAX_SIDE)));
  if (sides.empty() || text.back() == ',')
    throw UsageError{"--sizes takes sizes such as 16,32,48,256, or windows, favicon or cursor"};
  std::sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  return sides;
}

}  // namespace bmpf
