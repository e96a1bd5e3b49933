// Resizing pictures for icon pages and previews. Pixels are filtered in
// linear light with premultiplied alpha: colours are decoded from sRGB and
// weighted by their coverage, so that an edge against transparency keeps its
// colour (no dark fringe) and mixed colours keep their brightness. The
// filtering itself is stb_image_resize's (Debian's libstb).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "imgkernel/limits/limits.hpp"
#include "imgkernel/ops/bitmap.hpp"

namespace imgk {

// The filters a resize can use, as stb_image_resize offers them.
enum class ResampleFilter {
  Box,           // area averaging (exact at whole factors)
  Triangle,      // bilinear
  CubicBSpline,  // smooth, no ringing, soft
  CatmullRom,    // interpolating cubic, sharp
  Mitchell,      // Mitchell-Netravali B = C = 1/3
};

// The filters used when none is asked for, as measured (bench/README.md,
// "Icon resampling"): for reducing, the one that scored best at every icon
// size from a 1024-pixel source against exact area averaging in linear
// light; for enlarging, the one that came closest to that reference from a
// 48-pixel source.
inline constexpr ResampleFilter DEFAULT_RESAMPLE_FILTER = ResampleFilter::Box;
inline constexpr ResampleFilter DEFAULT_ENLARGING_FILTER = ResampleFilter::CatmullRom;
// The default for resizing a side of `from` pixels to `to`.
constexpr ResampleFilter defaultResampleFilter(int32_t from, int32_t to) {
  return to > from ? DEFAULT_ENLARGING_FILTER : DEFAULT_RESAMPLE_FILTER;
}

// "box", "triangle", "bspline", "catmull-rom", "mitchell".
std::string_view resampleFilterName(ResampleFilter filter);
std::optional<ResampleFilter> resampleFilterNamed(std::string_view name);
// Every filter, in the order above.
const std::vector<ResampleFilter>& resampleFilters();

// A picture as 8-bit sRGB red, green, blue and straight (not premultiplied)
// alpha, top row first, 4 bytes per pixel.
struct RgbaPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The picture of a kernel image (its transparency as alpha), and a 24-bit
// image with that alpha as its transparency made of a picture. Both throw
// std::bad_alloc when the memory cannot be had; the forms that fill `out`
// return ERR_NO_MEMORY instead.
RgbaPicture pictureOfImage(const ImageHandle& image);
OwnedImage imageOfPicture(const RgbaPicture& picture);
int32_t pictureOfImage(const ImageHandle& image, RgbaPicture& out) noexcept;
int32_t imageOfPicture(const RgbaPicture& picture, OwnedImage& out) noexcept;

// How a picture that is not square becomes a square one.
enum class Framing {
  Pad,   // centred on transparent pixels, to the longer side
  Crop,  // its centre, to the shorter side
};

// Where the picture's own pixels lie on the square that framing makes of it:
// the square's side and the offset of the picture's top-left pixel (negative
// when cropped away).
struct SquareFrame {
  int32_t side = 0;
  int32_t left = 0;
  int32_t top = 0;
};
SquareFrame squareFrameOf(int32_t width, int32_t height, Framing framing);
// The picture on its square frame.
RgbaPicture framedSquare(RgbaPicture picture, Framing framing);

// The most memory that making icon pages from a picture of this size takes,
// from its size alone, so that a source too large is refused before it is
// loaded: the picture as the host loads it (24 bits a pixel and its
// transparency), its RGBA copy, the square that framing makes of it, and
// that square in linear light, which the pages are resampled from.
uint64_t iconSourceBytes(int32_t width, int32_t height, Framing framing);

// A picture decoded once into linear light, premultiplied, 4 floats a pixel,
// ready to be resized to many sizes.
class LinearPicture {
 public:
  // ERR_NO_MEMORY when the floats do not fit the memory limit, or cannot be
  // allocated; HOST_EMPTY_IMAGE for a picture of no pixels.
  static int32_t fromRgba(const RgbaPicture& picture, const ImageLimits& limits,
                          LinearPicture& out);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const std::vector<float>& values() const { return values_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<float> values_;
};

// Resizes `source` to width x height with `filter`, into 8-bit straight sRGB.
// SUCCESS, HOST_EMPTY_IMAGE for a size of 0, HOST_MEMORY_LIMIT or
// ERR_NO_MEMORY.
int32_t resample(const LinearPicture& source, int32_t width, int32_t height, ResampleFilter filter,
                 const ImageLimits& limits, RgbaPicture& out);

// The same for many squares at once: out[k] is `source` resized to
// sides[k] x sides[k]. The sizes are made in parallel, on up to as many
// threads as the machine has processors; with the box filter, a side that
// divides a larger one whose pixels tile the source exactly is averaged from
// that one's (linear) pixels, which gives the same block means. SUCCESS or
// the first refusal.
int32_t resampleToSquares(const LinearPicture& source, const std::vector<int32_t>& sides,
                          ResampleFilter filter, const ImageLimits& limits,
                          std::vector<RgbaPicture>& out);

// The 8-bit sRGB value of a linear-light level in [0, 1] and back: the
// decoding that resampling uses, for callers that measure or mix colours.
uint8_t linearToSrgb(float linear);
float srgbToLinear(uint8_t value);

}  // namespace imgk
