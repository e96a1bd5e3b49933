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
#include "imgkernel/pixels/quantize.hpp"
#include "imgkernel/resample/resample.hpp"

namespace imgk {

constexpr Colour WHITE{255, 255, 255};

// "#RRGGBB", "#RGB" (either without the #), or white, black, red, green,
// blue, grey or gray; none for anything else.
std::optional<Colour> colourNamed(std::string_view text);
// The forms colourNamed takes, for messages.
std::string colourForms();

// Every pixel of `picture` over `background`: opaque afterwards.
void flattenOnto(RgbaPicture& picture, Colour background);

// A copy of a kernel image with its transparency over `background`: a pixel
// whose alpha is at least `keepFrom` is composited and made opaque, one below
// keeps its alpha (an icon's mask hides it). With keepFrom 0 every pixel is
// composited and the copy has no transparency. The copy is 24 bits, top row
// first, with the image's resolution; ERR_NO_MEMORY when it cannot be made.
int32_t flattenedImage(const ImageHandle& image, Colour background, int keepFrom,
                       OwnedImage& out) noexcept;

}  // namespace imgk
