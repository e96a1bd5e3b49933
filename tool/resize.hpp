// convert --resize WxH and --fit N: the picture read resized through the
// library's resampler (in linear light), or an SVG drawn at that size.
#pragma once

#include <optional>
#include <string>

#include "imgkernel/resample/resample.hpp"
#include "tool/cli.hpp"
#include "tool/source.hpp"

namespace bmpf {

// --resample NAME, when given: a UsageError names the filters.
std::optional<imgk::ResampleFilter> filterFrom(const Arguments& args);

// The size asked for: --resize WxH exactly, or --fit N, the longer side
// made N and the other kept in proportion (at least 1). Neither given: none.
// A UsageError for both, or for a malformed value.
struct ResizeRequest {
  std::optional<PictureSize> exact;
  std::optional<int32_t> fit;
};
ResizeRequest resizeFrom(const Arguments& args);
bool asksResize(const ResizeRequest& request);
PictureSize resizedSize(const PictureSize& size, const ResizeRequest& request);

// The source read from `path` at `size`: drawn from its shapes when it is
// an SVG (`vector`), else resampled with `filter` or the default for the
// change of size. A cursor's hot spot moves with the pixels; stored streams
// are dropped, since the pixels change.
void resizeSource(imgk::Host& host, const std::string& path, bool vector, const PictureSize& size,
                  std::optional<imgk::ResampleFilter> filter, SourceImage& source);

}  // namespace bmpf
