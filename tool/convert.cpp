#include <fstream>
#include <iterator>
#include <sstream>

#include "imgkernel/pixels/save_supply.hpp"
#include "tool/cli.hpp"
#include "tool/source.hpp"
#include "tool/targets.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

imgk::RawSpec::Compression parseCompression(const std::string& text) {
  using C = imgk::RawSpec::Compression;
  if (text == "none") return C::None;
  if (text == "rle4") return C::Rle4;
  if (text == "rle8") return C::Rle8;
  if (text == "bitfields") return C::Bitfields;
  throw UsageError{"--compression must be none, rle4, rle8 or bitfields, not " + text};
}

// "R,G,B", each decimal or 0x-prefixed hexadecimal.
void parseMasks(const std::string& text, uint32_t (&masks)[3]) {
  std::stringstream list(text);
  std::string item;
  int n = 0;
  while (std::getline(list, item, ',')) {
    if (n == 3) throw UsageError{"--masks takes three masks: red, green, blue"};
    size_t used = 0;
    unsigned long value = 0;
    try {
      value = std::stoul(item, &used, 0);
    } catch (...) {
      used = 0;
    }
    if (item.empty() || used != item.size() || value > 0xFFFFFFFFul)
      throw UsageError{"--masks: \"" + item + "\" is not a 32-bit mask"};
    masks[n++] = static_cast<uint32_t>(value);
  }
  if (n != 3) throw UsageError{"--masks takes three masks: red, green, blue"};
}

// Palette files hold up to 256 entries of 4 bytes: blue, green, red, 0.
std::vector<uint8_t> readPaletteFile(const std::string& path) {
  requireFile(path);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() % 4 != 0 || bytes.size() > 256 * 4)
    throw Failure{path +
                  ": a palette file holds 1 to 256 entries of 4 bytes (blue, green, red, 0)"};
  return bytes;
}

imgk::RawSpec rawSpecFrom(const Arguments& args) {
  imgk::RawSpec spec;
  const auto need = [&](const char* option) {
    auto text = args.value(option);
    if (!text) throw UsageError{std::string("--raw needs ") + option};
    return *text;
  };
  spec.width = static_cast<int32_t>(parseNumber(need("--width"), "--width", 1, 1 << 30));
  spec.height = static_cast<int32_t>(parseNumber(need("--height"), "--height", 1, 1 << 30));
  spec.bitsPerPixel = parseDepth(need("--bpp"));
  if (auto text = args.value("--offset"))
    spec.offset = static_cast<int32_t>(parseNumber(*text, "--offset", 0, INT32_MAX));
  if (auto text = args.value("--compression")) spec.compression = parseCompression(*text);
  if (auto text = args.value("--masks")) parseMasks(*text, spec.masks);
  if (auto text = args.value("--palette")) spec.palette = readPaletteFile(*text);
  spec.topDown = args.has("--top-down");
  return spec;
}

}  // namespace

int runConvert(imgk::Host& host, const Words& words) {
  const Arguments args(words,
                       {"--to", "--bpp", "--page", "--width", "--height", "--offset",
                        "--compression", "--masks", "--palette"},
                       {"--dither", "--raw", "--top-down"});
  args.expectPositional(2);
  const std::string& in = args.positional()[0];
  const std::string& out = args.positional()[1];
  const Target& target = chooseTarget(args.value("--to"), out);
  std::optional<int32_t> depth;
  if (auto text = args.value("--bpp"); text && !args.has("--raw")) depth = parseDepth(*text);
  if (depth && target.format == 0) throw UsageError{"--bpp does not apply to PNG output"};

  const bool raw = args.has("--raw");
  if (!raw) {
    for (const char* option :
         {"--width", "--height", "--offset", "--compression", "--masks", "--palette", "--top-down"})
      if (args.has(option)) throw UsageError{std::string(option) + " needs --raw"};
  } else if (args.has("--page")) {
    throw UsageError{"--page does not apply to raw data"};
  }
  int32_t page = 1;
  if (auto text = args.value("--page")) page = parsePage(*text);

  std::optional<imgk::RawSpec> rawSpec;
  if (raw) rawSpec = rawSpecFrom(args);

  requireFilter(host);
  const SourceImage source =
      rawSpec ? loadRawSource(host, in, *rawSpec) : loadSource(host, in, page);
  imgk::setConversionOptions({args.has("--dither")});
  writeImage(host, out, *source.image, target, chooseDepth(target, source.bitsPerPixel, depth));
  return 0;
}

}  // namespace bmpf
