// bmpf favicon DIR SOURCE: the files a web site's icons take, made from one
// picture: favicon.ico (16, 32 and 48, by the icon verb), apple-touch-icon.png
// (180, opaque), icon-192.png and icon-512.png, and site.webmanifest naming
// the last two; then the HTML lines that point to them.
#include <filesystem>
#include <iostream>

#include "imgkernel/files/transaction.hpp"
#include "imgkernel/pixels/flatten.hpp"
#include "imgkernel/pixels/save_supply.hpp"
#include "imgkernel/png/png_io.hpp"
#include "imgkernel/resample/resample.hpp"
#include "imgkernel/sources/picture_file.hpp"
#include "tool/alpha_options.hpp"
#include "tool/commands.hpp"
#include "tool/resize.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

constexpr int32_t TOUCH_SIDE = 180;
constexpr int32_t MANIFEST_SIDES[] = {192, 512};

std::string inFolder(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// favicon.ico through the icon verb itself, so that it is made as
// `bmpf icon favicon.ico SOURCE --sizes favicon` makes it.
void writeFaviconIco(Library& library, const std::string& dir, const std::string& source,
                     const Arguments& args) {
  Words words{inFolder(dir, "favicon.ico"), source, "--sizes", "favicon", "--quiet"};
  if (args.has("--crop")) words.push_back("--crop");
  if (auto filter = args.value("--resample")) words.insert(words.end(), {"--resample", *filter});
  const Command& icon = *findCommand("icon");
  icon.run(library, Arguments(words, icon));
}

// The square pictures of `sides`: an SVG drawn at each, any other picture
// framed as the icon verb frames it and resampled in linear light.
std::vector<imgk::RgbaPicture> squaresOf(imgk::Host& host, const std::string& path,
                                         const std::vector<int32_t>& sides, imgk::Framing framing,
                                         std::optional<imgk::ResampleFilter> filter) {
  const imgk::ImageLimits limits = host.settings().limits();
  const SourcePage found = findSource(host, path, 1);
  std::vector<imgk::RgbaPicture> squares(sides.size());
  if (found.kind == imgk::FileKind::Svg) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const int32_t result = imgk::renderVectorSquare(path, sides[k], framing, limits, squares[k]);
      if (result != SUCCESS) failWith(path, result);
    }
    return squares;
  }
  const SourceImage source = loadSource(host, found);
  const imgk::RgbaPicture square = imgk::framedSquare(imgk::pictureOfImage(*source.image), framing);
  imgk::LinearPicture linear;
  int32_t result = imgk::LinearPicture::fromRgba(square, limits, linear);
  if (result != SUCCESS) failWith(path, result);
  // Each side with the filter asked for, else the default for its change of
  // size, as convert --fit makes it.
  for (size_t k = 0; k < sides.size(); ++k) {
    const imgk::ResampleFilter chosen =
        filter.value_or(imgk::defaultResampleFilter(square.width, sides[k]));
    result = imgk::resample(linear, sides[k], sides[k], chosen, limits, squares[k]);
    if (result != SUCCESS) failWith(path, result);
  }
  return squares;
}

void writePngFile(imgk::Host& host, const std::string& path, const imgk::RgbaPicture& picture) {
  imgk::OwnedImage image;
  int32_t result = imgk::imageOfPicture(picture, image);
  if (result == SUCCESS)
    result = imgk::writePng(path, *image, host.settings().limits(), imgk::DEFAULT_PNG_LEVEL, 0,
                            host.settings().durability);
  if (result != SUCCESS) failWriteWith(path, result);
}

std::string manifestText() {
  std::string icons;
  for (int32_t side : MANIFEST_SIDES) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    icons += std::string(icons.empty() ? "" : ",\n") + "    {\"src\": \"/icon-" +
             std::to_string(side) + ".png\", \"sizes\": \"" + size + "\", \"type\": \"image/png\"}";
  }
  return "{\n  \"icons\": [\n" + icons + "\n  ]\n}\n";
}

}  // namespace

int runFavicon(Library& library, const Arguments& args) {
  args.expectPositional(2);
  const std::string& dir = args.positional()[0];
  const std::string& source = args.positional()[1];
  if (isStandardStream(source)) throw UsageError{"favicon reads SOURCE from a file, not from -"};
  const imgk::Framing framing = args.has("--crop") ? imgk::Framing::Crop : imgk::Framing::Pad;
  const std::optional<imgk::ResampleFilter> filter = filterFrom(args);
  imgk::Colour background = imgk::WHITE;
  if (auto text = args.value("--background")) background = parseBackground(*text);
  requireFile(source);
  requireFolder(dir);
  requireFilter(library.codec);

  writeFaviconIco(library, dir, source, args);
  std::vector<int32_t> sides{TOUCH_SIDE};
  sides.insert(sides.end(), std::begin(MANIFEST_SIDES), std::end(MANIFEST_SIDES));
  std::vector<imgk::RgbaPicture> squares = squaresOf(library.host, source, sides, framing, filter);
  imgk::flattenOnto(squares[0], background);
  writePngFile(library.host, inFolder(dir, "apple-touch-icon.png"), squares[0]);
  for (size_t k = 1; k < sides.size(); ++k)
    writePngFile(library.host, inFolder(dir, "icon-" + std::to_string(sides[k]) + ".png"),
                 squares[k]);
  const std::string manifest = manifestText();
  const std::string manifestPath = inFolder(dir, "site.webmanifest");
  const int32_t written =
      imgk::writeFileBytes(manifestPath, std::vector<uint8_t>(manifest.begin(), manifest.end()),
                           library.host.settings().durability);
  if (written != SUCCESS) failWriteWith(manifestPath, written);

  std::cout << "<link rel=\"icon\" href=\"/favicon.ico\" sizes=\"48x48\">\n"
               "<link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\">\n"
               "<link rel=\"manifest\" href=\"/site.webmanifest\">\n";
  return 0;
}

}  // namespace bmpf
