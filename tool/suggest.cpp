/*
 * Finds the known name closest to a mistyped one and words it as a hint that continues an error
 * message. A name that typed begins wins outright when it is the only one; otherwise names compete
 * by edit distance, and a tie gives no hint.
 */
#include "tool/suggest.hpp"

#include <algorithm>

namespace bmpf {
namespace {

// Edits between two names, a swap of neighbours counting as one.
size_t editsBetween(std::string_view a, std::string_view b) {
  // d[i][j] is the cost of turning the first i letters of a into the first j of b; row and column
  // 0 are pure insertions or removals.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped cost one edit on top of the cell before both: "ab" to "ba" is 1,
      // not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> nearestName(std::string_view typed,
                                       const std::vector<std::string_view>& known) {
  std::vector<std::string_view> prefixed;
  for (std::string_view name : known)
    if (name.size() > typed.size() && name.substr(0, typed.size()) == typed)
      prefixed.push_back(name);
  // Several completions settle nothing, so the edit count decides then too.
  if (prefixed.size() == 1) return std::string(prefixed.front());
  std::optional<std::string_view> best;
  size_t bestEdits = 0;
  bool tied = false;
  for (std::string_view name : known) {
    const size_t edits = editsBetween(typed, name);
    // Integer division: three to five letters allow 1 edit, six allow 2.
    if (edits > std::max<size_t>(1, name.size() / 3)) continue;
    if (!best || edits < bestEdits) {
      best = name;
      bestEdits = edits;
      // A closer name cancels a tie found farther away.
      tied = false;
    } else if (edits == bestEdits) {
      tied = true;
    }
  }
  if (!best || tied) return std::nullopt;
  return std::string(*best);
}

std::string didYouMean(std::string_view typed, const std::vector<std::string_view>& known) {
  const std::optional<std::string> name = nearestName(typed, known);
  return name ? "; did you mean " + *name + "?" : "";
}

}  // namespace bmpf
