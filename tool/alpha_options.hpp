// --background COLOUR and --alpha-threshold N, translated into the library's
// save options (imgk::SaveTarget): the colour that flattens transparency
// wherever a write drops it, and the alpha from which an icon's AND mask
// shows a pixel.
#pragma once

#include <optional>
#include <string>

#include "imgkernel/pixels/flatten.hpp"
#include "tool/cli.hpp"

namespace bmpf {

// A UsageError names the forms a colour takes.
imgk::Colour parseBackground(const std::string& text);

struct AlphaOptions {
  std::optional<uint32_t> background;  // 0xRRGGBB
  int alphaThreshold = 128;
};
AlphaOptions alphaOptionsFrom(const Arguments& args);

}  // namespace bmpf
