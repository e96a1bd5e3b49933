// The decoders behind picture_file.hpp, one per format, each working on the
// file's bytes in memory. Inside the sources only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgkernel/limits/limits.hpp"
#include "imgkernel/resample/resample.hpp"
#include "imgkernel/sources/picture_file.hpp"

namespace imgk {

using Bytes = std::vector<uint8_t>;

// SUCCESS when a picture of this size, decoded through an RGBA buffer into a
// 24-bit image with transparency, fits the limits.
int32_t checkPictureSize(const ImageLimits& limits, int64_t width, int64_t height);

// Each describer sets the size and whether the picture may have
// transparency.
int32_t describeWebP(const Bytes& file, PictureDescription& out);
int32_t decodeWebP(const Bytes& file, const ImageLimits& limits, RgbaPicture& out);

int32_t describeGif(const Bytes& file, PictureDescription& out);
int32_t decodeGif(const Bytes& file, const ImageLimits& limits, RgbaPicture& out);

// The size an SVG is drawn at when no size is asked for.
int32_t describeSvg(const Bytes& file, PictureDescription& out);
// The SVG on a canvas of canvasWidth x canvasHeight, fitted into the
// rectangle at (left, top) of width x height (the SVG keeps its aspect ratio
// inside it, as its preserveAspectRatio says).
struct SvgPlacement {
  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};
int32_t renderSvg(const Bytes& file, const SvgPlacement& placement, const ImageLimits& limits,
                  RgbaPicture& out);

}  // namespace imgk
