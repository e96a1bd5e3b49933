// bmpf icon: a whole icon or cursor of many sizes made from one picture or a
// few, resampled in linear light, and written in one transaction.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>

#include "imgkernel/host/icon_write.hpp"
#include "imgkernel/host/page_choice.hpp"
#include "imgkernel/pixels/save_supply.hpp"
#include "imgkernel/resample/resample.hpp"
#include "imgkernel/sources/picture_file.hpp"
#include "tool/alpha_options.hpp"
#include "tool/animation.hpp"
#include "tool/cli.hpp"
#include "tool/icon_sizes.hpp"
#include "tool/report.hpp"
#include "tool/resize.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/targets.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

// The deepest pages of old systems, made at the small sizes only.
constexpr int32_t LEGACY_MAX_SIDE = 48;
constexpr int32_t LEGACY_DEPTHS[] = {8, 4};

// One picture that pages can be made from: a source file or one of its pages,
// made square.
struct Candidate {
  std::string name;  // "PATH" or "PATH:PAGE", for messages
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  // A bitmap page of an icon of 24 bits or fewer, whose depth a page copied
  // from it keeps, as add-page keeps it.
  bool keepsDepth = false;
  std::optional<imgk::HotSpot> hotSpot;  // a cursor page's own
  imgk::SquareFrame frame;
  imgk::RgbaPicture square;
  // The PNG stream of a square source, which a PNG page copied from it
  // stores as it is (as add-page does); empty for any other.
  std::vector<uint8_t> png;
  // An SVG file: every page is drawn from its shapes at the page's size.
  std::string vectorPath;
};

// "PATH" or "PATH:N"; a name that is a file as it stands is never split.
struct SourceName {
  std::string path;
  std::optional<int32_t> page;
};

SourceName splitSourceName(const std::string& text) {
  std::error_code error;
  const size_t colon = text.rfind(':');
  if (std::filesystem::exists(text, error) || colon == std::string::npos || colon == 0 ||
      colon + 1 == text.size())
    return {text, std::nullopt};
  const std::string tail = text.substr(colon + 1);
  if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {text, std::nullopt};
  return {text.substr(0, colon), parsePage(tail)};
}

Candidate candidateOf(const std::string& name, SourceImage source, imgk::Framing framing) {
  Candidate c;
  c.name = name;
  c.width = source.image->width;
  c.height = source.image->height;
  c.depth = source.bitsPerPixel;
  c.keepsDepth = source.bitmapIconPage && source.bitsPerPixel <= 24;
  c.hotSpot = source.hotSpot;
  c.frame = imgk::squareFrameOf(c.width, c.height, framing);
  c.square = imgk::framedSquare(imgk::pictureOfImage(*source.image), framing);
  if (c.width == c.height) c.png = pngStreamOf(source);
  return c;
}

// Refuses a picture that making pages of would take more memory than the
// limit allows, from its size, before any of it is loaded; the squares of
// the pictures taken before it count too.
void requireMemoryFor(const imgk::Host& host, const SourcePage& source, const std::string& name,
                      imgk::Framing framing, const std::vector<Candidate>& taken) {
  uint64_t held = 0;
  for (const Candidate& c : taken) held += c.square.pixels.size();
  const PictureSize size = sizeOf(source);
  const auto width = static_cast<int32_t>(size.width);
  const auto height = static_cast<int32_t>(size.height);
  const uint64_t bytes = imgk::iconSourceBytes(width, height, framing);
  const int32_t refused = imgk::checkImage(host.settings().limits(), width, height,
                                           bytes > UINT64_MAX - held ? UINT64_MAX : held + bytes);
  if (refused != SUCCESS) failWith(name, refused);
}

// Every picture a source names: the one page asked for, or every page of an
// icon or cursor given whole.
void addCandidates(imgk::Host& host, const std::string& text, imgk::Framing framing,
                   std::vector<Candidate>& out) {
  const SourceName name = splitSourceName(text);
  const InputFile file(name.path);
  file.run([&] {
    const SourcePage first = findSource(host, file.path(), name.page.value_or(1));
    if (name.page || first.pages == 1) {
      if (first.kind != imgk::FileKind::Svg) requireMemoryFor(host, first, text, framing, out);
      out.push_back(candidateOf(text, loadSource(host, first), framing));
      if (first.kind == imgk::FileKind::Svg) out.back().vectorPath = file.path();
      return;
    }
    for (const PageReport& page : hostPages(host, file.path())) {
      const std::string pageName = text + ":" + std::to_string(page.info().pageNumber);
      if (!page.problem().empty()) throw Failure{pageName + ": " + page.problem()};
      requireMemoryFor(host, {file.path(), page.kind, first.pages, page.described}, pageName,
                       framing, out);
      out.push_back(candidateOf(pageName, loadPage(host, file.path(), page), framing));
    }
  });
}

// The picture to make a page of `side` from: one of exactly that side (the
// deepest of several), else an SVG, drawn at any side, else the smallest
// larger one, else the largest.
Candidate& sourceForSide(std::vector<Candidate>& candidates, int32_t side) {
  std::vector<imgk::PageSize> sizes;
  Candidate* vector = nullptr;
  for (Candidate& c : candidates) {
    sizes.push_back({c.frame.side, c.frame.side, c.depth, true});
    if (!c.vectorPath.empty() && !vector) vector = &c;
  }
  // The library's page-choice rule, with an SVG before any picture of
  // another side.
  Candidate& chosen = candidates[static_cast<size_t>(imgk::choosePage(sizes, side, side))];
  return chosen.frame.side != side && vector ? *vector : chosen;
}

Candidate& largestCandidate(std::vector<Candidate>& candidates) {
  return sourceForSide(candidates, std::numeric_limits<int32_t>::max());
}

// The picture of a page and the depth it is stored at.
struct PagePicture {
  imgk::RgbaPicture picture;
  int32_t depth = 32;
  const std::vector<uint8_t>* png = nullptr;  // the stream of the source copied
};

// The picture of every side: a copy of the source of exactly that side (at
// its depth, when that is a bitmap page's of 24 bits or fewer; with its PNG
// stream, when it is square and has one), or a resampling of the one chosen
// for it with the filter asked for, else the default for reducing or for
// enlarging; the sides that a source makes with one filter are made at once.
std::vector<PagePicture> picturesAtSides(imgk::Host& host, std::vector<Candidate>& candidates,
                                         const std::vector<int32_t>& sides,
                                         std::optional<imgk::ResampleFilter> asked,
                                         imgk::Framing framing) {
  std::vector<PagePicture> pictures(sides.size());
  // The sides each source makes with each filter.
  std::map<std::pair<Candidate*, imgk::ResampleFilter>, std::vector<size_t>> resampled;
  for (size_t k = 0; k < sides.size(); ++k) {
    Candidate& source = sourceForSide(candidates, sides[k]);
    if (!source.vectorPath.empty() && source.frame.side != sides[k]) {
      const int32_t result = imgk::renderVectorSquare(
          source.vectorPath, sides[k], framing, host.settings().limits(), pictures[k].picture);
      if (result != SUCCESS) failWith(source.name, result);
      continue;
    }
    if (source.frame.side == sides[k]) {
      pictures[k].picture = source.square;
      pictures[k].png = &source.png;
      if (source.keepsDepth && source.width == source.height) pictures[k].depth = source.depth;
      continue;
    }
    const imgk::ResampleFilter filter =
        asked.value_or(imgk::defaultResampleFilter(source.frame.side, sides[k]));
    resampled[{&source, filter}].push_back(k);
  }
  const imgk::ImageLimits limits = host.settings().limits();
  std::map<Candidate*, imgk::LinearPicture> decoded;
  for (auto& [made, indices] : resampled) {
    auto [source, filter] = made;
    int32_t result = SUCCESS;
    if (!decoded.count(source))
      result = imgk::LinearPicture::fromRgba(source->square, limits, decoded[source]);
    std::vector<int32_t> wanted;
    for (size_t k : indices) wanted.push_back(sides[k]);
    std::vector<imgk::RgbaPicture> pages;
    if (result == SUCCESS)
      result = imgk::resampleToSquares(decoded[source], wanted, filter, limits, pages);
    if (result != SUCCESS) failWith(source->name, result);
    for (size_t i = 0; i < indices.size(); ++i) pictures[indices[i]].picture = std::move(pages[i]);
  }
  return pictures;
}

// The hot spot of a page of `side`: the pixel under the same point of the
// square picture as `spot` on the largest source, kept inside the page.
imgk::HotSpot scaledHotSpot(imgk::HotSpot spot, const Candidate& reference, int32_t side) {
  const auto scaled = [&](int32_t at, int32_t offset) {
    const double fraction = (at + offset + 0.5) / reference.frame.side;
    return static_cast<uint16_t>(
        std::clamp(static_cast<int32_t>(std::floor(fraction * side)), 0, side - 1));
  };
  return {scaled(spot.x, reference.frame.left), scaled(spot.y, reference.frame.top)};
}

imgk::HotSpot requestedHotSpot(const Arguments& args, const Candidate& reference) {
  const auto text = args.value("--hotspot");
  if (!text) return reference.hotSpot.value_or(imgk::HotSpot{});
  const imgk::HotSpot spot = parseHotSpot(*text);
  if (spot.x >= reference.width || spot.y >= reference.height)
    throw UsageError{"--hotspot " + *text + " lies outside " + reference.name + " (" +
                     std::to_string(reference.width) + " x " + std::to_string(reference.height) +
                     "), whose pixels it counts"};
  return spot;
}

// The pages, smallest first; at each size the full-colour page (or the one
// copied), then the legacy ones.
struct PagePlan {
  std::vector<imgk::OwnedImage> images;
  std::vector<imgk::NewIconPage> pages;
};

}  // namespace

namespace {

// Writes the icon or cursor (`format`) made from `sourceArgs` to `path`, by
// the options of the command line.
void writeIcon(Library& library, const Arguments& args, const std::vector<std::string>& sourceArgs,
               int32_t format, const std::string& path) {
  imgk::Host& host = library.host;
  const bool cursor = format == FMT_CUR;
  const std::vector<int32_t> sides =
      parseIconSizes(args.value("--sizes").value_or(cursor ? "cursor" : "windows"));
  const imgk::PngPages pngPages = parsePngPages(args.value("--png-pages").value_or("large"));
  const std::optional<imgk::ResampleFilter> filter = filterFrom(args);
  const imgk::Framing framing = args.has("--crop") ? imgk::Framing::Crop : imgk::Framing::Pad;
  const bool legacy = args.has("--legacy");
  const AlphaOptions alpha = alphaOptionsFrom(args);

  std::vector<Candidate> candidates;
  for (const std::string& source : sourceArgs) addCandidates(host, source, framing, candidates);
  Candidate& reference = largestCandidate(candidates);
  const imgk::HotSpot spot = cursor ? requestedHotSpot(args, reference) : imgk::HotSpot{};

  imgk::setConversionOptions({args.has("--dither")});
  const std::vector<PagePicture> pictures =
      picturesAtSides(host, candidates, sides, filter, framing);
  PagePlan plan;
  for (size_t k = 0; k < sides.size(); ++k) {
    const int32_t side = sides[k];
    plan.images.push_back(imgk::imageOfPicture(pictures[k].picture));
    imgk::NewIconPage page;
    page.image = plan.images.back().get();
    page.bitsPerPixel = pictures[k].depth;
    page.hotSpot = cursor ? scaledHotSpot(spot, reference, side) : imgk::HotSpot{};
    page.pngPages = pngPages;
    page.sourcePng = pictures[k].png;
    page.background = alpha.background;
    plan.pages.push_back(page);
    if (!legacy || side > LEGACY_MAX_SIDE) continue;
    for (int32_t depth : LEGACY_DEPTHS) {
      if (depth == pictures[k].depth) continue;  // the copied page is one already
      page.bitsPerPixel = depth;
      plan.pages.push_back(page);
    }
  }
  const int32_t result = imgk::writeIconPages(host, path, format, plan.pages, alpha.alphaThreshold);
  if (result != SUCCESS) failWith(path, result);
}

std::vector<std::string> sourceArguments(const Arguments& args) {
  return {args.positional().begin() + 1, args.positional().end()};
}

void requireSourcesReadOnce(const std::vector<std::string>& sourceArgs) {
  std::vector<std::string> sourcePaths;
  for (const std::string& source : sourceArgs) sourcePaths.push_back(splitSourceName(source).path);
  requireStandardInputOnce(sourcePaths);
}

constexpr const char* ANIMATION_OPTIONS[] = {"--rate", "--sequence", "--title", "--author"};

std::vector<int64_t> numberList(const std::string& text, const char* option, int64_t low,
                                int64_t high) {
  std::vector<int64_t> values;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    values.push_back(parseNumber(text.substr(at, comma - at), option, low, high));
    if (comma == std::string::npos) return values;
    at = comma + 1;
  }
}

// The steps of --sequence and --rate: frames counted from 0, one rate for
// every step or one a step.
std::vector<bmpfilter::AnimationStep> stepsFrom(const Arguments& args, size_t frames,
                                                uint32_t& defaultJiffies) {
  std::vector<int64_t> sequence;
  if (auto text = args.value("--sequence")) {
    sequence = numberList(*text, "--sequence", 0, static_cast<int64_t>(frames) - 1);
  } else {
    for (size_t i = 0; i < frames; ++i) sequence.push_back(static_cast<int64_t>(i));
  }
  const std::vector<int64_t> rates =
      numberList(args.value("--rate").value_or("100"), "--rate", 1, 3600000);
  if (rates.size() != 1 && rates.size() != sequence.size())
    throw UsageError{"--rate gives " + std::to_string(rates.size()) + " rates for " +
                     std::to_string(sequence.size()) + " steps: give one, or one a step"};
  defaultJiffies = jiffiesOfMilliseconds(rates.front());
  std::vector<bmpfilter::AnimationStep> steps;
  for (size_t i = 0; i < sequence.size(); ++i)
    steps.push_back({static_cast<int32_t>(sequence[i]),
                     jiffiesOfMilliseconds(rates.size() == 1 ? rates.front() : rates[i])});
  return steps;
}

std::vector<uint8_t> bytesOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw Failure{path + ": cannot be read"};
  return bytes;
}

int runAnimatedIcon(Library& library, const Arguments& args, const std::string& outPath) {
  const std::vector<std::string> sources = sourceArguments(args);
  requireSourcesReadOnce(sources);
  requireFilter(library.codec);
  bmpfilter::Animation animation;
  animation.steps = stepsFrom(args, sources.size(), animation.defaultJiffies);
  animation.title = args.value("--title").value_or("");
  animation.author = args.value("--author").value_or("");
  for (const std::string& source : sources) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(cursorFileOf(library, args, source));
    animation.frames.push_back({bmpfilter::Source::bytes(bytes, source), bytes, {}});
  }
  const OutputFile output(outPath);
  output.run([&] {
    const bmpfilter::Status status = library.codec.encodeAnimation(output.path(), animation);
    if (!status) failWithStatus(status);
  });
  if (output.standardStream()) {
    output.finish();
  } else if (!args.has("--quiet")) {
    const bmpfilter::Animation written = readAnimation(library.codec, outPath, outPath);
    if (args.has("--json")) {
      printAnimationJson(std::cout, outPath, written);
    } else {
      printAnimation(std::cout, outPath, written, std::nullopt);
    }
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> cursorFileOf(Library& library, const Arguments& args,
                                  const std::string& source) {
  const SourceName name = splitSourceName(source);
  if (!args.has("--sizes") && !name.page && !isStandardStream(name.path)) {
    const Pages pages = describePages(library.codec, name.path);
    if (!pages.empty() && pages.front().kind == bmpfilter::FileKind::Cursor)
      return bytesOfFile(name.path);
  }
  const ScratchFile scratch;
  writeIcon(library, args, {source}, FMT_CUR, scratch.path());
  return bytesOfFile(scratch.path());
}

int runIcon(Library& library, const Arguments& args) {
  args.expectAtLeast(2);
  const std::string& outPath = args.positional()[0];
  const std::optional<std::string> to = args.value("--to");
  if (to ? *to == "ani" : lowerExtension(outPath) == "ani") {
    if (args.has("--hotspot") && sourceArguments(args).size() > 1)
      throw UsageError{"--hotspot applies to one source; each frame keeps its own"};
    return runAnimatedIcon(library, args, outPath);
  }
  for (const char* option : ANIMATION_OPTIONS)
    if (args.has(option))
      throw UsageError{std::string(option) + " applies to an animated cursor (.ani)"};
  const Target& target = chooseTarget(to, outPath);
  if (!isIconFormat(target.format))
    throw UsageError{outPath +
                     ": icon writes an icon (.ico), a cursor (.cur) or an animated "
                     "cursor (.ani)"};
  const bool cursor = target.format == FMT_CUR;
  if (args.has("--hotspot") && !cursor)
    throw UsageError{"--hotspot applies to a cursor, and " + outPath + " is an icon"};
  const std::vector<std::string> sources = sourceArguments(args);
  requireSourcesReadOnce(sources);
  requireFilter(library.codec);
  const OutputFile output(outPath);
  output.run([&] { writeIcon(library, args, sources, target.format, output.path()); });
  // Standard output is the icon; there is no room for the listing.
  if (output.standardStream()) {
    output.finish();
  } else {
    listPages(library.codec, outPath, args);
  }
  return 0;
}

}  // namespace bmpf
