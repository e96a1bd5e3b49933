// What each kind of file the host writes takes: its name and words, the
// depths it holds and those a save picks from when none is asked for, the
// largest side it holds, and whether it has pages to edit. The tool, the C
// and C++ API and Python all take their depth rule from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imgk {

// The format code of a PNG target: no filter format, the host writes it.
constexpr int32_t PNG_TARGET_FORMAT = 0;

struct TargetRule {
  std::string name;                    // "bmp", "bmp-rle", "os2", "os2v2", "ico", "cur", "png"
  std::string description;             // "a run-length encoded Windows bitmap"
  std::string extension;               // of the files written, without the dot
  int32_t format = 0;                  // a filter format code, or PNG_TARGET_FORMAT
  std::vector<int32_t> depths;         // empty: the depth is not asked (PNG)
  std::vector<int32_t> defaultDepths;  // what a save picks from
  int32_t maxSide = 0;                 // 0: no limit of its own
};

// Every target, in the order the tool lists them.
const std::vector<TargetRule>& targetRules();
// Null for a name or format code that is no target.
const TargetRule* targetRuleNamed(std::string_view name);
const TargetRule* targetRuleFor(int32_t format);

// Whether the target holds pages that a save may insert or replace.
bool takesPageEdits(const TargetRule& rule);
// Whether the target holds `depth` (any, for a PNG target).
bool takesDepth(const TargetRule& rule, int32_t depth);
// "1, 4, 8 or 24".
std::string listDepths(const std::vector<int32_t>& depths);
// "a run-length encoded Windows bitmap cannot hold 24 bits per pixel; it
// takes 4 or 8"
std::string depthRefusalWords(const TargetRule& rule, int32_t depth);

// The depth a save writes: `asked` when given; else 32 for a Windows bitmap
// of a picture with transparency, which only that depth keeps; else the
// source's depth when the target takes it, else the least it takes above the
// source's (a 2-bit picture keeps its four colours at 4 bits), else the
// deepest it takes.
int32_t chooseDepth(const TargetRule& rule, int32_t sourceDepth, bool transparent,
                    std::optional<int32_t> asked = std::nullopt);

}  // namespace imgk
