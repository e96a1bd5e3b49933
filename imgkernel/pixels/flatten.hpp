// Flattening: a picture's transparency composited over an opaque colour, for
// the writes that drop alpha (a bitmap without an alpha channel, the pixels an
// icon's AND mask shows) and for pictures that must be opaque (an Apple touch
// icon). Compositing is in sRGB, as browsers and ImageMagick's -flatten do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/resample/resample.hpp"

namespace imgk {

struct Colour {
  uint8_t red = 255;
  uint8_t green = 255;
  uint8_t blue = 255;
  bool operator==(const Colour&) const = default;
};

// "#RRGGBB", "#RGB" (either without the #), or white, black, red, green,
// blue, grey or gray; none for anything else.
std::optional<Colour> colourNamed(std::string_view text);
// The forms colourNamed takes, for messages.
std::string colourForms();

// Every pixel of `picture` over `background`: opaque afterwards.
void flattenOnto(RgbaPicture& picture, Colour background);

// The same for a 24- or 32-bit kernel image with transparency: a pixel whose
// alpha is at least `keepFrom` is composited over `background` and made
// opaque; one below keeps its alpha (an icon's mask hides it). With
// keepFrom 0 every pixel is composited and the transparency dropped. An image
// of another depth, or without transparency, is left as it is.
void flattenImage(ImageHandle& image, Colour background, int keepFrom = 0);

}  // namespace imgk
