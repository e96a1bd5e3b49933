/*
 * Settles what kind of file to write and at which depth, then writes it and words the failures. A
 * Target is picked from one static table by name, extension or format code; its depth questions go
 * to the library's rule for that format, so the two agree. writeImage takes the result with a
 * PageWrite, whose page storage pageStorageFrom checks against the command line and setPageStorage
 * adapts to each source.
 */
#include "tool/targets.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>

#include "format/layouts.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/host/target_rules.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_io.hpp"
#include "tool/batch.hpp"
#include "tool/cli.hpp"
#include "tool/source.hpp"

namespace bmpf {
namespace {

// The library's targets, with the depth each takes (imgk::targetRules).
const std::vector<Target>& targets() {
  // Built on the first call and constant afterwards, so the Target references that the lookups
  // below return stay good until the program ends.
  static const std::vector<Target> all = [] {
    std::vector<Target> made;
    for (const imgk::TargetRule& rule : imgk::targetRules())
      made.push_back({rule.name, rule.description, rule.extension, rule.format, rule.depths,
                      rule.defaultDepths, rule.maxSide});
    return made;
  }();
  return all;
}

// Expects a Target whose format comes from the library's rules, as those in targets() do, since
// the lookup's result is dereferenced at once.
const imgk::TargetRule& ruleOf(const Target& target) { return *imgk::targetRuleFor(target.format); }

[[noreturn]] void failTooLarge(const std::string& path, int64_t width, int64_t height,
                               const Target& target) {
  throw Failure{path + ": the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; " + target.description + " holds at most " +
                std::to_string(target.maxSide) + " x " + std::to_string(target.maxSide)};
}

std::string depthRefusal(const Target& target, int32_t depth) {
  return imgk::depthRefusalWords(ruleOf(target), depth);
}

// Handles the codes whose wording needs the target, the depth or the image's size; every other
// code goes on to failWriteWith. The path is used for messages only, so the caller may pass a
// display name.
void reportSaveFailure(const std::string& path, const ImageHandle& image, const Target& target,
                       int32_t depth, int32_t code) {
  if (code == imgk::HOST_NOT_REGULAR)
    throw Failure{path +
                  ": not a regular file, so it is not written over (give - to write to "
                  "standard output)"};
  if (code == imgk::HOST_BAD_HOT_SPOT)
    throw Failure{path + ": the hot spot lies outside the " + std::to_string(image.width) + " x " +
                  std::to_string(image.height) + " image"};
  if (code == ERR_BPP_UNSUPPORTED) throw Failure{path + ": " + depthRefusal(target, depth)};
  if (code == ERR_IMAGE_TOO_LARGE) failTooLarge(path, image.width, image.height, target);
  failWriteWith(path, code);
}

// Whether a bitmap written at `depth` loses the image's transparency: every
// bitmap but a Windows one at 32 bits, which the host writes with an alpha
// mask.
bool dropsTransparency(const ImageHandle& image, const Target& target, int32_t depth) {
  // The cheap format test comes first, so the image is examined only when the target could lose
  // something: a Windows bitmap at 24 bits gets that far, one at 32 does not.
  if (isIconFormat(target.format) || (target.format == FMT_BMP && depth == 32)) return false;
  return imgk::hasTransparency(image);
}

}  // namespace

imgk::PngPages parsePngPages(const std::string& text) {
  if (text == "none") return imgk::PngPages::None;
  if (text == "large") return imgk::PngPages::Large;
  if (text == "all") return imgk::PngPages::All;
  throw UsageError{"--png-pages must be none, large or all, not " + text};
}

std::string listDepths(const std::vector<int32_t>& depths) { return imgk::listDepths(depths); }

const Target& targetNamed(const std::string& name) {
  for (const Target& t : targets())
    if (t.name == name) return t;
  // The names are spelled out here by hand, so a target added to the library's rules has to be
  // added to this text as well.
  throw UsageError{"unknown target \"" + name + "\" (bmp, bmp-rle, os2, os2v2, ico, cur or png)"};
}

std::vector<std::string> targetNames() {
  std::vector<std::string> names;
  for (const Target& t : targets()) names.push_back(t.name);
  return names;
}

const Target& targetForFormat(int32_t format) {
  for (const Target& t : targets())
    if (t.format == format) return t;
  // Unlike targetNamed, an unknown code is no error here: it gets the table's first target, which
  // requires the table not to be empty.
  return targets().front();
}

const Target& chooseTarget(const std::optional<std::string>& to, const std::string& path) {
  // With --to the extension is not looked at, so out.bmp with --to png becomes a PNG target. The
  // OS/2 targets have no extension in the table below and are reached by --to alone.
  if (to) return targetNamed(*to);
  // The extensions OUT may end in, and the target each one names.
  static const std::vector<std::pair<std::string, std::string>> byExtension = {
      {"bmp", "bmp"}, {"dib", "bmp"}, {"rle", "bmp-rle"},
      {"ico", "ico"}, {"cur", "cur"}, {"png", "png"}};
  const std::string ext = lowerExtension(path);
  // Collects the extensions tried so far; the list is complete exactly when the loop ends without
  // a match, which is when the message needs it.
  std::string known;
  for (const auto& [extension, name] : byExtension) {
    if (ext == extension) return targetNamed(name);
    known += (known.empty() ? "." : ", .") + extension;
  }
  throw UsageError{"cannot tell the target format from \"" + path + "\" (" + known +
                   "); give --to"};
}

int32_t chooseDepth(const Target& target, int32_t sourceDepth, std::optional<int32_t> asked) {
  // A bare depth tells nothing about transparency, so the rule is told there is none; the overload
  // below asks the picture itself.
  return imgk::chooseDepth(ruleOf(target), sourceDepth, false, asked);
}

int32_t chooseDepth(const Target& target, const SourceImage& source, std::optional<int32_t> asked) {
  // Needs the source's image loaded, because its pixels are checked for transparency.
  return imgk::chooseDepth(ruleOf(target), source.bitsPerPixel,
                           imgk::hasTransparency(*source.image), asked);
}

void requireDepthTaken(const Target& target, std::optional<int32_t> depth) {
  // No depth asked for passes, as chooseDepth then picks one itself.
  if (depth && !imgk::takesDepth(ruleOf(target), *depth))
    throw UsageError{depthRefusal(target, *depth)};
}

void requireTargetHolds(const std::string& path, const PictureSize& size, const Target& target) {
  // One side over the limit is enough: with a maxSide of 256, 256 x 256 passes and 257 x 1 is
  // refused. Other targets pass here, and a size they refuse comes back as a code from the save.
  if (isIconFormat(target.format) && (size.width > target.maxSide || size.height > target.maxSide))
    failTooLarge(path, size.width, size.height, target);
}

void writeImage(imgk::Host& host, const std::string& path, const ImageHandle& image,
                const Target& target, int32_t depth, const PageWrite& how) {
  const std::string& shown = how.shownAs.empty() ? path : how.shownAs;
  if (target.format == PNG_TARGET_FORMAT) {
    // A stored stream that is not empty goes out byte for byte, so the level and thread count play
    // no part; a null or empty one means the image is encoded.
    const int32_t result =
        how.storedPng && !how.storedPng->empty()
            ? imgk::writeFileBytes(path, *how.storedPng, host.settings().durability)
            : imgk::writePng(path, image, host.settings().limits(), how.pngLevel, how.pngThreads,
                             host.settings().durability);
    if (result != SUCCESS) reportSaveFailure(shown, image, target, depth, result);
    return;
  }
  imgk::SaveTarget saveTarget;
  saveTarget.format = target.format;
  saveTarget.bitsPerPixel = depth;
  saveTarget.optionFlags = how.optionFlags;
  saveTarget.page = how.page;
  // The hot spot is handed on for a cursor only; one set for another target is dropped without a
  // message.
  if (target.format == FMT_CUR) saveTarget.hotSpot = how.hotSpot;
  saveTarget.keepLayout = how.keepLayout;
  saveTarget.sourcePng = how.sourcePng;
  saveTarget.pngPages = how.pngPages;
  saveTarget.keepDepth = how.keepDepth;
  saveTarget.rgb565 = how.rgb565;
  saveTarget.background = how.background;
  saveTarget.alphaThreshold = how.alphaThreshold;
  const int32_t result = host.save(path, image, saveTarget);
  if (result != SUCCESS) reportSaveFailure(shown, image, target, depth, result);
  // Reached only after a successful save. With a background the loss was asked for, so there is no
  // note. The advice depends on the target: --bpp 32 for a Windows bitmap, --to bmp for the
  // others.
  if (!how.background && dropsTransparency(image, target, depth))
    toolErr() << "bmpf: note: " << shown << " keeps no transparency: " << target.description
              << " at " << depth << " bits per pixel holds none ("
              << (target.format == FMT_BMP ? "--bpp 32" : "--to bmp")
              << " keeps it; --background COLOUR flattens it onto a colour)\n";
}

PageStorage pageStorageFrom(const Arguments& args, const Target& target,
                            std::optional<int32_t> depth) {
  const bool png = args.has("--png");
  const std::optional<std::string> pages = args.value("--png-pages");
  // Tested before the clash of the two options, so with both given for a bitmap the message is
  // about the target and names --png.
  if ((png || pages) && !isIconFormat(target.format))
    throw UsageError{std::string(png ? "--png" : "--png-pages") +
                     " applies to icon and cursor pages only"};
  if (png && pages) throw UsageError{"give --png or --png-pages, not both"};
  PageStorage storage;
  // False without --bpp and for --bpp 32, true for --bpp 8.
  storage.keepDepth = depth && *depth != 32;
  if (png) storage.pngPages = imgk::PngPages::All;
  if (pages) storage.pngPages = parsePngPages(*pages);
  // Checked after both options are merged, so --png --bpp 8 and --png-pages all --bpp 8 are
  // refused alike, while --png-pages large --bpp 8 passes.
  if (storage.pngPages == imgk::PngPages::All && storage.keepDepth)
    throw UsageError{"a PNG page is stored as 32-bit RGBA; give no other --bpp"};
  return storage;
}

void setPageStorage(PageWrite& how, const PageStorage& storage, const SourceImage& source) {
  how.pngPages = storage.pngPages;
  // The source can switch this on but not off: a 24-bit bitmap page keeps its depth without --bpp,
  // a 32-bit one only if storage says so.
  how.keepDepth = storage.keepDepth || (source.bitmapIconPage && source.bitsPerPixel <= 24);
}

imgk::HotSpot parseHotSpot(const std::string& text) {
  // The first comma splits the text, so "1,2,3" leaves "2,3" to be parsed as Y.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) throw UsageError{"--hotspot takes X,Y, not \"" + text + "\""};
  imgk::HotSpot spot;
  // The bounds are those of uint16_t, so the casts lose nothing.
  spot.x = static_cast<uint16_t>(parseNumber(text.substr(0, comma), "--hotspot X", 0, 65535));
  spot.y = static_cast<uint16_t>(parseNumber(text.substr(comma + 1), "--hotspot Y", 0, 65535));
  return spot;
}

}  // namespace bmpf
