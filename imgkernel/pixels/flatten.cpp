#include "imgkernel/pixels/flatten.hpp"

#include <array>
#include <cctype>

namespace imgk {
namespace {

uint8_t over(uint8_t colour, uint8_t alpha, uint8_t background) {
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
    return static_cast<uint8_t>(hex.size() == 3 ? digits[k] * 17
                                                : digits[2 * k] * 16 + digits[2 * k + 1]);
  };
  return Colour{channel(0), channel(1), channel(2)};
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
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return hexColour(text);
}

std::string colourForms() { return "#RRGGBB, #RGB, white, black, red, green, blue or grey"; }

void flattenOnto(RgbaPicture& picture, Colour background) {
  for (size_t at = 0; at + 3 < picture.pixels.size(); at += 4) {
    uint8_t* p = &picture.pixels[at];
    p[0] = over(p[0], p[3], background.red);
    p[1] = over(p[1], p[3], background.green);
    p[2] = over(p[2], p[3], background.blue);
    p[3] = 255;
  }
}

void flattenImage(ImageHandle& image, Colour background, int keepFrom) {
  KernelBitmap* bitmap = bitmapOf(&image);
  const uint8_t* alpha = alphaOf(image);
  if (!bitmap || !alpha || (image.bitsPerPixel != 24 && image.bitsPerPixel != 32)) return;
  const int32_t bytes = image.bitsPerPixel / 8;
  const auto width = static_cast<size_t>(image.width);
  for (int32_t row = 0; row < image.height; ++row) {
    uint8_t* pixel = rowPointer(image, row);
    uint8_t* a = bitmap->alpha.data() + static_cast<size_t>(row) * width;
    for (size_t x = 0; x < width; ++x, pixel += bytes) {
      if (a[x] < keepFrom) continue;
      // Blue, green, red in the image's rows.
      pixel[0] = over(pixel[0], a[x], background.blue);
      pixel[1] = over(pixel[1], a[x], background.green);
      pixel[2] = over(pixel[2], a[x], background.red);
      a[x] = 255;
    }
  }
  if (keepFrom == 0) bitmap->alpha.clear();
}

}  // namespace imgk
