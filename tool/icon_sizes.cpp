/*
 * Turns the text of --sizes into a list of sides, or throws a UsageError that says what is
 * accepted. The names of the library's sets are tried first, and a match returns its sides as the
 * library gives them. Failing that, a leading letter selects the refusal for an unknown name, and
 * other text is read as numbers between commas.
 */
#include "tool/icon_sizes.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "bmpfilter/bmpfilter.hpp"
#include "tool/cli.hpp"
#include "tool/suggest.hpp"

namespace bmpf {

std::vector<int32_t> parseIconSizes(const std::string& text) {
  std::string names;
  for (const bmpfilter::IconSizeSet& set : bmpfilter::iconSizeSets()) {
    if (set.name == text) return set.sides;
    names += (names.empty() ? "" : ", ") + set.name;
  }
  // A word is a set's name: the refusal lists the sets with their sizes.
  if (!text.empty() && std::isalpha(static_cast<unsigned char>(text.front()))) {
    std::string sets;
    std::vector<std::string_view> known;
    for (const bmpfilter::IconSizeSet& set : bmpfilter::iconSizeSets()) {
      std::string sides;
      for (int32_t side : set.sides) sides += (sides.empty() ? "" : ", ") + std::to_string(side);
      sets += std::string(sets.empty() ? "" : "; ") + set.name + " (" + sides + ")";
      known.push_back(set.name);
    }
    throw UsageError{"--sizes takes sizes such as 16,32,48,256 or a set: " + sets + "; not \"" +
                     text + "\"" + didYouMean(text, known)};
  }
  std::vector<int32_t> sides;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ','))
    sides.push_back(
        static_cast<int32_t>(parseNumber(item, "a size of --sizes", 1, bmpfilter::ICON_MAX_SIDE)));
  // getline gives no empty item after a final comma, so "16," reads as plain 16 and the comma must
  // be looked for. back() is reached only when a side was read, so the text is not empty then.
  if (sides.empty() || text.back() == ',') {
    const size_t last = names.rfind(", ");
    if (last != std::string::npos) names.replace(last, 2, " or ");
    throw UsageError{"--sizes takes sizes such as 16,32,48,256, or " + names};
  }
  // unique drops only neighbouring repeats, hence the sort: 32,16,32 becomes 16,32.
  std::sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  return sides;
}

}  // namespace bmpf
