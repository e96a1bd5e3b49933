#include "imgkernel/icons/icon_maker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "imgkernel/host/icon_write.hpp"
#include "imgkernel/host/page_choice.hpp"
#include "imgkernel/sources/picture_file.hpp"

namespace imgk {
namespace {

// A picture made square, as pages are made from it.
struct Candidate {
  const IconPicture* source = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  // A bitmap page of an icon of 24 bits or fewer, whose depth a page copied
  // from it keeps, as an added page keeps it.
  bool keepsDepth = false;
  SquareFrame frame;
  RgbaPicture square;
  // The PNG stream of a square picture, which a PNG page copied from it
  // stores as it is; null for any other.
  const std::vector<uint8_t>* png = nullptr;
};

Candidate candidateOf(const IconPicture& source, Framing framing) {
  const PagePicture& picture = source.picture;
  Candidate c;
  c.source = &source;
  c.width = picture.image->width;
  c.height = picture.image->height;
  c.depth = picture.bitsPerPixel;
  c.keepsDepth = picture.bitmapIconPage && picture.bitsPerPixel <= 24;
  c.frame = squareFrameOf(c.width, c.height, framing);
  c.square = framedSquare(pictureOfImage(*picture.image), framing);
  if (c.width == c.height) c.png = &picture.pngStream();
  return c;
}

bool drawn(const Candidate& c) { return !c.source->vectorPath.empty(); }

// The picture to make a page of `side` from, by the library's page-choice
// rule over the squares (host/page_choice.hpp), with an SVG, drawn at any
// side, before any picture of another side.
Candidate& sourceForSide(std::vector<Candidate>& candidates, int32_t side) {
  std::vector<PageSize> sizes;
  Candidate* vector = nullptr;
  for (Candidate& c : candidates) {
    sizes.push_back({c.frame.side, c.frame.side, c.depth, true});
    if (drawn(c) && !vector) vector = &c;
  }
  Candidate& chosen = candidates[static_cast<size_t>(choosePage(sizes, side, side))];
  return chosen.frame.side != side && vector ? *vector : chosen;
}

Candidate& largestCandidate(std::vector<Candidate>& candidates) {
  return sourceForSide(candidates, std::numeric_limits<int32_t>::max());
}

// The picture of a page and the depth it is stored at.
struct SidePicture {
  RgbaPicture picture;
  int32_t depth = 32;
  const std::vector<uint8_t>* png = nullptr;  // the stream of the source copied
};

// The picture of every side: a copy of the source of exactly that side (at
// its depth, when that is a bitmap page's of 24 bits or fewer; with its PNG
// stream, when it is square and has one), or a resampling of the one chosen
// for it with the filter asked for, else the default for reducing or for
// enlarging; the sides that a source makes with one filter are made at once.
int32_t picturesAtSides(const ImageLimits& limits, std::vector<Candidate>& candidates,
                        const IconPlan& plan, std::vector<SidePicture>& pictures,
                        IconRefusal& refusal) {
  const std::vector<int32_t>& sides = plan.sides;
  pictures.assign(sides.size(), {});
  // The sides each source makes with each filter.
  std::map<std::pair<Candidate*, ResampleFilter>, std::vector<size_t>> resampled;
  for (size_t k = 0; k < sides.size(); ++k) {
    Candidate& source = sourceForSide(candidates, sides[k]);
    if (drawn(source) && source.frame.side != sides[k]) {
      const int32_t result = renderVectorSquare(source.source->vectorPath, sides[k], plan.framing,
                                                limits, pictures[k].picture);
      if (result != SUCCESS) {
        refusal = {result, source.source->name, ""};
        return result;
      }
      continue;
    }
    if (source.frame.side == sides[k]) {
      pictures[k].picture = source.square;
      pictures[k].png = source.png;
      if (source.keepsDepth && source.width == source.height) pictures[k].depth = source.depth;
      continue;
    }
    const ResampleFilter filter =
        plan.filter.value_or(defaultResampleFilter(source.frame.side, sides[k]));
    resampled[{&source, filter}].push_back(k);
  }
  std::map<Candidate*, LinearPicture> decoded;
  for (auto& [made, indices] : resampled) {
    auto [source, filter] = made;
    int32_t result = SUCCESS;
    if (!decoded.count(source))
      result = LinearPicture::fromRgba(source->square, limits, decoded[source]);
    std::vector<int32_t> wanted;
    for (size_t k : indices) wanted.push_back(sides[k]);
    std::vector<RgbaPicture> pages;
    if (result == SUCCESS)
      result = resampleToSquares(decoded[source], wanted, filter, limits, pages);
    if (result != SUCCESS) {
      refusal = {result, source->source->name, ""};
      return result;
    }
    for (size_t i = 0; i < indices.size(); ++i) pictures[indices[i]].picture = std::move(pages[i]);
  }
  return SUCCESS;
}

// The hot spot of a page of `side`: the pixel under the same point of the
// square picture as `spot` on the largest source, kept inside the page.
HotSpot scaledHotSpot(HotSpot spot, const Candidate& reference, int32_t side) {
  const auto scaled = [&](int32_t at, int32_t offset) {
    const double fraction = (at + offset + 0.5) / reference.frame.side;
    return static_cast<uint16_t>(
        std::clamp(static_cast<int32_t>(std::floor(fraction * side)), 0, side - 1));
  };
  return {scaled(spot.x, reference.frame.left), scaled(spot.y, reference.frame.top)};
}

// The cursor's hot spot on the largest picture: the one asked for, which must
// lie inside it, else its own.
int32_t referenceHotSpot(const IconPlan& plan, const Candidate& reference, HotSpot& spot,
                         IconRefusal& refusal) {
  spot = plan.hotSpot.value_or(reference.source->picture.hotSpot.value_or(HotSpot{}));
  if (spot.x < reference.width && spot.y < reference.height) return SUCCESS;
  refusal = {HOST_BAD_HOT_SPOT, reference.source->name,
             "the hot spot " + std::to_string(spot.x) + ", " + std::to_string(spot.y) +
                 " lies outside the picture (" + std::to_string(reference.width) + " x " +
                 std::to_string(reference.height) + "), whose pixels it counts"};
  return HOST_BAD_HOT_SPOT;
}

}  // namespace

const std::vector<IconSizeSet>& iconSizeSets() {
  static const std::vector<IconSizeSet> sets = {
      {"windows", {16, 20, 24, 32, 40, 48, 64, 96, 128, 256}},
      {"favicon", {16, 32, 48}},
      {"cursor", {32, 48, 64, 96, 128}},
  };
  return sets;
}

const std::vector<int32_t>* iconSizeSet(std::string_view name) {
  for (const IconSizeSet& set : iconSizeSets())
    if (set.name == name) return &set.sides;
  return nullptr;
}

int32_t makeIcon(Host& host, const std::string& path, const std::vector<IconPicture>& pictures,
                 const IconPlan& plan, IconRefusal& refusal) {
  refusal = {};
  std::vector<Candidate> candidates;
  for (const IconPicture& picture : pictures)
    candidates.push_back(candidateOf(picture, plan.framing));
  if (candidates.empty() || plan.sides.empty()) {
    refusal = {ERR_INVALID_PARAMETER, "",
               "an icon is made of one picture at least, at one size at least"};
    return ERR_INVALID_PARAMETER;
  }
  const bool cursor = plan.format == FMT_CUR;
  const Candidate& reference = largestCandidate(candidates);
  HotSpot spot;
  if (cursor) {
    if (const int32_t refused = referenceHotSpot(plan, reference, spot, refusal);
        refused != SUCCESS)
      return refused;
  }
  std::vector<SidePicture> sidePictures;
  if (const int32_t refused =
          picturesAtSides(host.settings().limits(), candidates, plan, sidePictures, refusal);
      refused != SUCCESS)
    return refused;
  // The pages, smallest first; at each size the full-colour page (or the one
  // copied), then the legacy ones.
  std::vector<OwnedImage> images;
  std::vector<NewIconPage> pages;
  for (size_t k = 0; k < plan.sides.size(); ++k) {
    const int32_t side = plan.sides[k];
    images.push_back(imageOfPicture(sidePictures[k].picture));
    NewIconPage page;
    page.image = images.back().get();
    page.bitsPerPixel = sidePictures[k].depth;
    page.hotSpot = cursor ? scaledHotSpot(spot, reference, side) : HotSpot{};
    page.pngPages = plan.pngPages;
    page.sourcePng = sidePictures[k].png;
    page.background = plan.background;
    pages.push_back(page);
    if (!plan.legacy || side > LEGACY_MAX_SIDE) continue;
    for (int32_t depth : LEGACY_DEPTHS) {
      if (depth == sidePictures[k].depth) continue;  // the copied page is one already
      page.bitsPerPixel = depth;
      pages.push_back(page);
    }
  }
  const int32_t result = writeIconPages(host, path, plan.format, pages, plan.alphaThreshold);
  if (result != SUCCESS) refusal = {result, "", ""};
  return result;
}

}  // namespace imgk
