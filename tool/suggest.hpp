// "Did you mean": the known name nearest to a mistyped verb or option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bmpf {

// The one name of `known` that `typed` is a prefix of, else the nearest by
// edits (a letter added, dropped, changed or two swapped) when it takes at
// most a third of the name's letters (one at least); none when nothing is
// that close, or two names are equally so.
std::optional<std::string> nearestName(std::string_view typed,
                                       const std::vector<std::string_view>& known);

// "; did you mean X?" for the nearest name, "" when there is none.
std::string didYouMean(std::string_view typed, const std::vector<std::string_view>& known);

}  // namespace bmpf
