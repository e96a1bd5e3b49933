// A small bitmap font for the labels of a contact sheet: 5 x 7 pixel glyphs
// for digits, the letters the labels use and a little punctuation.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace imgk {

inline constexpr int32_t GLYPH_WIDTH = 5;
inline constexpr int32_t GLYPH_HEIGHT = 7;
// From the left edge of one glyph to the next.
inline constexpr int32_t GLYPH_ADVANCE = GLYPH_WIDTH + 1;

// The rows of a glyph, top first; bit 4 is the leftmost pixel. A character
// the font lacks is drawn as a box.
const std::array<uint8_t, GLYPH_HEIGHT>& glyphRows(char c);

// The width in pixels of a line of text.
int32_t textWidth(std::string_view text);

}  // namespace imgk
