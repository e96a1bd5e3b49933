/*
 * Keeps one table of the file kinds that can be written and answers from it: lookups by name or
 * format code, whether a depth fits, the words for a refusal, and the depth to save at. `depths`
 * is what a target accepts on request, `defaultDepths` what chooseDepth picks from unasked.
 */
#include "imgkernel/host/target_rules.hpp"

#include <algorithm>

#include "format/layouts.hpp"
#include "imgkernel/files/png_page.hpp"
#include "kernel/kernel.h"

namespace imgk {

const std::vector<TargetRule>& targetRules() {
  // Built once, on the first call. The lookups below hand out pointers into this vector, which
  // stay valid because it is never changed.
  static const std::vector<TargetRule> all = {
      {"bmp", "a Windows bitmap", "bmp", FMT_BMP, {1, 4, 8, 16, 24, 32}, {1, 4, 8, 16, 24, 32}, 0},
      {"bmp-rle", "a run-length encoded Windows bitmap", "bmp", FMT_BMP_RLE, {4, 8}, {4, 8}, 0},
      {"os2",
       "an OS/2 1.x bitmap",
       "bmp",
       FMT_OS2,
       {1, 4, 8, 24},
       {1, 4, 8, 24},
       flt::CORE_HEADER_MAX_SIDE},
      {"os2v2", "an OS/2 2.x bitmap", "bmp", FMT_OS2_2, {1, 4, 8, 24}, {1, 4, 8, 24}, 0},
      // 32 bits: a page with alpha of its own (a 32-bit bitmap or a PNG stream).
      {"ico", "an icon", "ico", FMT_ICO, {1, 4, 8, 24, 32}, {1, 4, 8, 24}, ICON_PAGE_MAX_SIDE},
      {"cur", "a cursor", "cur", FMT_CUR, {1, 4, 8, 24, 32}, {1, 4, 8, 24}, ICON_PAGE_MAX_SIDE},
      {"png", "a PNG file", "png", PNG_TARGET_FORMAT, {}, {}, 0},
  };
  return all;
}

const TargetRule* targetRuleNamed(std::string_view name) {
  for (const TargetRule& rule : targetRules())
    if (rule.name == name) return &rule;
  return nullptr;
}

const TargetRule* targetRuleFor(int32_t format) {
  for (const TargetRule& rule : targetRules())
    if (rule.format == format) return &rule;
  return nullptr;
}

bool takesPageEdits(const TargetRule& rule) {
  return rule.format == FMT_ICO || rule.format == FMT_CUR;
}

namespace {

bool holds(const std::vector<int32_t>& depths, int32_t depth) {
  return std::find(depths.begin(), depths.end(), depth) != depths.end();
}

}  // namespace

bool takesDepth(const TargetRule& rule, int32_t depth) {
  return rule.depths.empty() || holds(rule.depths, depth);
}

std::string listDepths(const std::vector<int32_t>& depths) {
  std::string text;
  for (size_t i = 0; i < depths.size(); ++i) {
    if (i) text += i + 1 == depths.size() ? " or " : ", ";
    text += std::to_string(depths[i]);
  }
  return text;
}

// Meant for a rule that lists its depths; with an empty list, as for PNG, the sentence would end
// without any.
std::string depthRefusalWords(const TargetRule& rule, int32_t depth) {
  return rule.description + " cannot hold " + std::to_string(depth) +
         (depth == 1 ? " bit" : " bits") + " per pixel; it takes " + listDepths(rule.depths);
}

int32_t chooseDepth(const TargetRule& rule, int32_t sourceDepth, bool transparent,
                    std::optional<int32_t> asked) {
  // Returned unchecked, so a caller has to test an asked depth with takesDepth.
  if (asked) return *asked;
  if (rule.format == FMT_BMP && transparent) return 32;
  // Icons and cursors leave 32 out of their defaults, so a 32-bit source goes on to the search
  // below and gets 24.
  if (rule.defaultDepths.empty() || holds(rule.defaultDepths, sourceDepth)) return sourceDepth;
  std::optional<int32_t> atLeast;
  int32_t deepest = rule.defaultDepths.front();
  // For the run-length target (4, 8), a 1-bit source gets 4, the least that is enough; a 24-bit
  // source finds none and falls back to 8.
  for (int32_t d : rule.defaultDepths) {
    deepest = std::max(deepest, d);
    if (d >= sourceDepth && (!atLeast || d < *atLeast)) atLeast = d;
  }
  return atLeast.value_or(deepest);
}

}  // namespace imgk
