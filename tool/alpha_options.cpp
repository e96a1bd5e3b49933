#include "tool/alpha_options.hpp"

namespace bmpf {

imgk::Colour parseBackground(const std::string& text) {
  if (const std::optional<imgk::Colour> colour = imgk::colourNamed(text)) return *colour;
  throw UsageError{"--background takes " + imgk::colourForms() + ", not " + text};
}

AlphaOptions alphaOptionsFrom(const Arguments& args) {
  AlphaOptions options;
  // Verbs that share a writer with one that takes them may not declare them.
  if (!args.takes("--background")) return options;
  if (auto text = args.value("--background")) {
    const imgk::Colour colour = parseBackground(*text);
    options.background = imgk::packColour(colour.r, colour.g, colour.b);
  }
  if (auto text = args.value("--alpha-threshold"))
    options.alphaThreshold = static_cast<int>(parseNumber(*text, "--alpha-threshold", 1, 255));
  return options;
}

}  // namespace bmpf
