/*
 * Composites RGBA pixels over one opaque colour, and parses such a colour from a name or hex
 * digits. flattenOnto works in place, while flattenedImage turns a kernel image into a picture,
 * flattens that and builds a new image from it; both share flattenFrom.
 */
#include "imgkernel/pixels/flatten.hpp"

#include <array>
#include <cctype>

#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

uint8_t over(uint8_t colour, uint8_t alpha, uint8_t background) {
  // Rounds to nearest: colour 200 at alpha 128 over 100 gives 38427 / 255 = 150. Alpha 255 returns
  // the colour itself, alpha 0 the background.
  return static_cast<uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::optional<Colour> hexColour(std::string_view hex) {
  if (hex.size() != 3 && hex.size() != 6) return std::nullopt;
  std::array<int, 6> digits{};
  for (size_t i = 0; i < hex.size(); ++i)
    if ((digits[i] = hexDigit(hex[i])) < 0) return std::nullopt;
  const auto channel = [&](size_t k) {
    // A short digit is doubled, as in CSS: f becomes 15 * 17 = 255, the same as ff.
    return static_cast<uint8_t>(hex.size() == 3 ? digits[k] * 17
                                                : digits[2 * k] * 16 + digits[2 * k + 1]);
  };
  return Colour{channel(0), channel(1), channel(2)};
}

// Composites the pixels whose alpha is at least `keepFrom` and makes them opaque.
void flattenFrom(RgbaPicture& picture, Colour background, int keepFrom) {
  for (size_t at = 0; at + 3 < picture.pixels.size(); at += 4) {
    uint8_t* p = &picture.pixels[at];
    // With keepFrom 128, a pixel of alpha 127 keeps both its colour and its alpha; with 0 no pixel
    // is skipped.
    if (p[3] < keepFrom) continue;
    p[0] = over(p[0], p[3], background.r);
    p[1] = over(p[1], p[3], background.g);
    p[2] = over(p[2], p[3], background.b);
    // Set last, because the three blends above still read the old alpha.
    p[3] = 255;
  }
}

}  // namespace

std::optional<Colour> colourNamed(std::string_view text) {
  struct Named {
    std::string_view name;
    Colour colour;
  };
  static constexpr Named NAMES[] = {
      {"white", {255, 255, 255}}, {"black", {0, 0, 0}},  {"red", {255, 0, 0}},
      {"green", {0, 128, 0}},     {"blue", {0, 0, 255}}, {"grey", {128, 128, 128}},
      {"gray", {128, 128, 128}},
  };
  for (const Named& named : NAMES)
    if (text == named.name) return named.colour;
  // Names are compared first, in lower case only and without a #; hex digits may be in either
  // case.
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return hexColour(text);
}

std::string colourForms() { return "#RRGGBB, #RGB, white, black, red, green, blue or grey"; }

void flattenOnto(RgbaPicture& picture, Colour background) { flattenFrom(picture, background, 0); }

int32_t flattenedImage(const ImageHandle& image, Colour background, int keepFrom,
                       OwnedImage& out) noexcept {
  // Emptied first, so a failure to read the image leaves no earlier result in out.
  out.reset();
  RgbaPicture picture;
  int32_t result = pictureOfImage(image, picture);
  if (result != SUCCESS) return result;
  flattenFrom(picture, background, keepFrom);
  result = imageOfPicture(picture, out);
  if (result != SUCCESS) return result;
  // Every pixel is opaque by now, so the alpha plane has nothing left to say. With a higher
  // keepFrom it must stay, as it holds the alpha of the skipped pixels.
  if (keepFrom == 0) bitmapOf(out.get())->alpha.clear();
  out->xResolution = image.xResolution;
  out->yResolution = image.yResolution;
  return SUCCESS;
}

}  // namespace imgk
