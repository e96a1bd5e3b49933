// A whole icon or cursor of many sizes made from one picture or a few: which
// picture makes each size (copied when it has that size, else resampled in
// linear light), the hot spot at each size, the legacy pages, and the write
// of all the pages in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imgkernel/files/hot_spot.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/page_picture.hpp"
#include "imgkernel/resample/resample.hpp"

namespace imgk {

// A named set of page sizes.
struct IconSizeSet {
  std::string_view name;
  std::vector<int32_t> sides;
};
// windows (16 to 256, as Windows asks for them), favicon, cursor.
const std::vector<IconSizeSet>& iconSizeSets();
// The sides of the set of that name; null for another name.
const std::vector<int32_t>* iconSizeSet(std::string_view name);

// The deepest pages of old systems, made at the small sizes only.
inline constexpr int32_t LEGACY_MAX_SIDE = 48;
inline constexpr int32_t LEGACY_DEPTHS[] = {8, 4};

// One picture that pages can be made from: a source file or one of its pages.
struct IconPicture {
  std::string name;  // "NAME" or "NAME:PAGE", for messages
  PagePicture picture;
  // An SVG file, readable at this path while the icon is made: every page
  // that is not copied is drawn from its shapes at the page's size.
  std::string vectorPath;
};

// What the icon is to be.
struct IconPlan {
  int32_t format = FMT_ICO;    // FMT_ICO or FMT_CUR
  std::vector<int32_t> sides;  // increasing, each once, 1 to 256
  PngPages pngPages = PngPages::Large;
  std::optional<ResampleFilter> filter;  // unset: the default for reducing or enlarging
  Framing framing = Framing::Pad;
  bool legacy = false;  // 8- and 4-bit pages beside each page up to LEGACY_MAX_SIDE
  // A cursor's hot spot, in pixels of the largest picture; unset: that
  // picture's own, else 0, 0. It is scaled to each size.
  std::optional<HotSpot> hotSpot;
  std::optional<uint32_t> background;  // 0xRRGGBB (NewIconPage::background)
  int alphaThreshold = 128;
};

// Why an icon was refused: the code, the picture it concerns (empty: the
// file written) and what the code's words do not say.
struct IconRefusal {
  int32_t code = SUCCESS;
  std::string name;
  std::string detail;
};

// Writes the icon or cursor that `plan` asks for at `path` from `pictures`
// (one at least), replacing any file there, in one transaction. SUCCESS, or
// the refusal: HOST_BAD_HOT_SPOT for a hot spot outside the largest picture,
// the resampler's, or writeIconPages' result.
int32_t makeIcon(Host& host, const std::string& path, const std::vector<IconPicture>& pictures,
                 const IconPlan& plan, IconRefusal& refusal);

}  // namespace imgk
