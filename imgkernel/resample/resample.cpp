#include "imgkernel/resample/resample.hpp"

#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <new>
#include <thread>

#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

constexpr size_t CHANNELS = 4;
constexpr int ALPHA_CHANNEL = 3;

struct FilterName {
  ResampleFilter filter;
  std::string_view name;
  stbir_filter stb;
};

constexpr std::array<FilterName, 5> FILTERS = {{
    {ResampleFilter::Box, "box", STBIR_FILTER_BOX},
    {ResampleFilter::Triangle, "triangle", STBIR_FILTER_TRIANGLE},
    {ResampleFilter::CubicBSpline, "bspline", STBIR_FILTER_CUBICBSPLINE},
    {ResampleFilter::CatmullRom, "catmull-rom", STBIR_FILTER_CATMULLROM},
    {ResampleFilter::Mitchell, "mitchell", STBIR_FILTER_MITCHELL},
}};

const FilterName& entryOf(ResampleFilter filter) {
  for (const FilterName& entry : FILTERS)
    if (entry.filter == filter) return entry;
  return FILTERS.front();
}

double srgbDecoded(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

const std::array<float, 256>& decodingTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (size_t v = 0; v < t.size(); ++v) t[v] = static_cast<float>(srgbDecoded(v / 255.0));
    return t;
  }();
  return table;
}

// The linear levels halfway between neighbouring 8-bit sRGB values: a level
// below entry k encodes as k or less. Encoding through them rounds in sRGB
// exactly, where a table indexed by the linear level would be coarse in the
// shadows.
const std::array<float, 255>& encodingThresholds() {
  static const std::array<float, 255> table = [] {
    std::array<float, 255> t{};
    for (size_t k = 0; k < t.size(); ++k)
      t[k] = static_cast<float>(srgbDecoded((static_cast<double>(k) + 0.5) / 255.0));
    return t;
  }();
  return table;
}

// Slots of the table that starts each encoding (linearToSrgb).
constexpr size_t ENCODING_SLOTS = 4096;

uint8_t alphaByte(float alpha) {
  return static_cast<uint8_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
}

// One resized pixel, premultiplied linear, as straight 8-bit sRGB. The
// filter's negative lobes can leave a colour above its coverage or below 0;
// both are clamped.
void storePixel(const float* linear, uint8_t* out) {
  const float alpha = linear[ALPHA_CHANNEL];
  out[ALPHA_CHANNEL] = alphaByte(alpha);
  if (out[ALPHA_CHANNEL] == 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  for (size_t c = 0; c < 3; ++c) out[c] = linearToSrgb(std::clamp(linear[c] / alpha, 0.0f, 1.0f));
}

uint64_t floatBytes(int64_t width, int64_t height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * CHANNELS * sizeof(float);
}

}  // namespace

std::string_view resampleFilterName(ResampleFilter filter) { return entryOf(filter).name; }

std::optional<ResampleFilter> resampleFilterNamed(std::string_view name) {
  for (const FilterName& entry : FILTERS)
    if (entry.name == name) return entry.filter;
  return std::nullopt;
}

const std::vector<ResampleFilter>& resampleFilters() {
  static const std::vector<ResampleFilter> all = [] {
    std::vector<ResampleFilter> filters;
    for (const FilterName& entry : FILTERS) filters.push_back(entry.filter);
    return filters;
  }();
  return all;
}

uint8_t linearToSrgb(float linear) {
  // A table over the linear range gives the lowest value a level of its
  // slot can encode as; the thresholds then settle it in a step or two.
  static const std::array<uint8_t, ENCODING_SLOTS + 1> lowest = [] {
    std::array<uint8_t, ENCODING_SLOTS + 1> t{};
    const std::array<float, 255>& thresholds = encodingThresholds();
    for (size_t slot = 0; slot < t.size(); ++slot) {
      const float level = static_cast<float>(slot) / ENCODING_SLOTS;
      t[slot] = static_cast<uint8_t>(std::upper_bound(thresholds.begin(), thresholds.end(), level) -
                                     thresholds.begin());
    }
    return t;
  }();
  if (!(linear > 0.0f)) return 0;  // NaN too
  const std::array<float, 255>& thresholds = encodingThresholds();
  const float clamped = std::min(linear, 1.0f);
  size_t value = lowest[static_cast<size_t>(clamped * ENCODING_SLOTS)];
  while (value < thresholds.size() && thresholds[value] <= clamped) ++value;
  return static_cast<uint8_t>(value);
}

float srgbToLinear(uint8_t value) { return decodingTable()[value]; }

RgbaPicture pictureOfImage(const ImageHandle& image) {
  return {image.width, image.height, toRgbaTopDown(image)};
}

OwnedImage imageOfPicture(const RgbaPicture& picture) {
  OwnedImage image = makeImage(picture.width, picture.height, 24, VIEW_TOP_LEFT);
  KernelBitmap* bitmap = bitmapOf(image.get());
  bitmap->alpha.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
  for (int32_t y = 0; y < picture.height; ++y) {
    uint8_t* row = rowPointer(*image, y);
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(picture.width);
    for (size_t x = 0; x < static_cast<size_t>(picture.width); ++x) {
      const uint8_t* rgba = &picture.pixels[(first + x) * CHANNELS];
      row[3 * x] = rgba[2];
      row[3 * x + 1] = rgba[1];
      row[3 * x + 2] = rgba[0];
      bitmap->alpha[first + x] = rgba[ALPHA_CHANNEL];
    }
  }
  return image;
}

int32_t pictureOfImage(const ImageHandle& image, RgbaPicture& out) noexcept {
  out = RgbaPicture{image.width, image.height, {}};
  const int32_t converted = toRgbaTopDown(image, out.pixels);
  if (converted != SUCCESS) out = RgbaPicture{};
  return converted;
}

int32_t imageOfPicture(const RgbaPicture& picture, OwnedImage& out) noexcept {
  out.reset();
  try {
    out = imageOfPicture(picture);
    return SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

SquareFrame squareFrameOf(int32_t width, int32_t height, Framing framing) {
  SquareFrame frame;
  frame.side = framing == Framing::Pad ? std::max(width, height) : std::min(width, height);
  frame.left = (frame.side - width) / 2;
  frame.top = (frame.side - height) / 2;
  return frame;
}

RgbaPicture framedSquare(RgbaPicture picture, Framing framing) {
  if (picture.width == picture.height) return picture;
  const SquareFrame frame = squareFrameOf(picture.width, picture.height, framing);
  RgbaPicture square;
  square.width = square.height = frame.side;
  square.pixels.assign(static_cast<size_t>(frame.side) * static_cast<size_t>(frame.side) * CHANNELS,
                       0);
  // The rows and columns of the picture that land on the square.
  const int32_t firstX = std::max(0, -frame.left);
  const int32_t lastX = std::min(picture.width, frame.side - frame.left);
  const int32_t firstY = std::max(0, -frame.top);
  const int32_t lastY = std::min(picture.height, frame.side - frame.top);
  for (int32_t y = firstY; y < lastY; ++y) {
    const uint8_t* from =
        &picture.pixels[(static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                         static_cast<size_t>(firstX)) *
                        CHANNELS];
    uint8_t* to =
        &square.pixels[(static_cast<size_t>(y + frame.top) * static_cast<size_t>(frame.side) +
                        static_cast<size_t>(firstX + frame.left)) *
                       CHANNELS];
    std::copy(from, from + static_cast<size_t>(lastX - firstX) * CHANNELS, to);
  }
  return square;
}

uint64_t iconSourceBytes(int32_t width, int32_t height, Framing framing) {
  const int32_t side = squareFrameOf(width, height, framing).side;
  const uint64_t parts[] = {bitmapBytes(width, height, 24, true), bitmapBytes(width, height, 32),
                            bitmapBytes(side, side, 32), floatBytes(side, side)};
  uint64_t total = 0;
  for (const uint64_t part : parts) total = part > UINT64_MAX - total ? UINT64_MAX : total + part;
  return total;
}

int32_t LinearPicture::fromRgba(const RgbaPicture& picture, const ImageLimits& limits,
                                LinearPicture& out) {
  const int32_t refused =
      checkImage(limits, picture.width, picture.height, floatBytes(picture.width, picture.height));
  if (refused != SUCCESS) return refused;
  try {
    const std::array<float, 256>& decode = decodingTable();
    out.width_ = picture.width;
    out.height_ = picture.height;
    out.values_.resize(picture.pixels.size());
    for (size_t i = 0; i < picture.pixels.size(); i += CHANNELS) {
      const float alpha = picture.pixels[i + ALPHA_CHANNEL] / 255.0f;
      for (size_t c = 0; c < 3; ++c) out.values_[i + c] = decode[picture.pixels[i + c]] * alpha;
      out.values_[i + ALPHA_CHANNEL] = alpha;
    }
    return SUCCESS;
  } catch (const std::bad_alloc&) {
    out.values_.clear();
    return ERR_NO_MEMORY;
  }
}

namespace {

// `values` (width x height, premultiplied linear) resized into `out`.
int32_t resizeLinear(const float* values, int32_t width, int32_t height, int32_t toWidth,
                     int32_t toHeight, ResampleFilter filter, const ImageLimits& limits,
                     std::vector<float>& out) {
  const int32_t refused = checkImage(limits, toWidth, toHeight, floatBytes(toWidth, toHeight));
  if (refused != SUCCESS) return refused;
  if (width <= 0 || height <= 0) return HOST_EMPTY_IMAGE;
  out.assign(static_cast<size_t>(toWidth) * static_cast<size_t>(toHeight) * CHANNELS, 0.0f);
  // Reflection at the borders: the picture's edge pixels weigh as its inside
  // does, neither darkened by an outside of zeros nor stretched.
  const int done = stbir_resize_float_generic(
      values, width, height, 0, out.data(), toWidth, toHeight, 0, static_cast<int>(CHANNELS),
      ALPHA_CHANNEL, STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_REFLECT, entryOf(filter).stb,
      STBIR_COLORSPACE_LINEAR, nullptr);
  return done ? SUCCESS : ERR_NO_MEMORY;
}

RgbaPicture storedPicture(const std::vector<float>& values, int32_t width, int32_t height) {
  RgbaPicture out{width, height, std::vector<uint8_t>(values.size())};
  for (size_t i = 0; i < values.size(); i += CHANNELS) storePixel(&values[i], &out.pixels[i]);
  return out;
}

// Runs job(0) to job(count - 1) on up to as many threads as there are
// processors, this one among them.
void inParallel(size_t count, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t k = next++; k < count; k = next++) job(k);
  };
  const size_t helpers =
      count == 0 ? 0
                 : std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency())) - 1;
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  try {
    for (size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  } catch (const std::exception&) {
    // Fewer threads than asked for: the ones running, and this one, do it all.
  }
  work();
  for (std::thread& thread : threads) thread.join();
}

// For area averaging, a side that divides another made from the source, whose
// pixels tile the source's exactly, is the block mean of that one's pixels:
// the same as from the source, from far fewer pixels. parents[k] is the
// smallest such side's index, or none.
std::vector<std::optional<size_t>> exactParents(const LinearPicture& source,
                                                const std::vector<int32_t>& sides,
                                                ResampleFilter filter) {
  std::vector<std::optional<size_t>> parents(sides.size());
  if (filter != ResampleFilter::Box) return parents;
  const auto tilesSource = [&](int32_t side) {
    return side > 0 && source.width() % side == 0 && source.height() % side == 0;
  };
  for (size_t k = 0; k < sides.size(); ++k)
    for (size_t p = 0; p < sides.size(); ++p) {
      const bool divides = sides[p] > sides[k] && sides[k] > 0 && sides[p] % sides[k] == 0;
      if (!divides || !tilesSource(sides[p])) continue;
      if (!parents[k] || sides[p] < sides[*parents[k]]) parents[k] = p;
    }
  // A parent is made from the source itself: one that has a parent of its
  // own passes it on.
  for (auto& parent : parents)
    while (parent && parents[*parent]) parent = parents[*parent];
  return parents;
}

}  // namespace

int32_t resample(const LinearPicture& source, int32_t width, int32_t height, ResampleFilter filter,
                 const ImageLimits& limits, RgbaPicture& out) {
  try {
    std::vector<float> resized;
    const int32_t result = resizeLinear(source.values().data(), source.width(), source.height(),
                                        width, height, filter, limits, resized);
    if (result == SUCCESS) out = storedPicture(resized, width, height);
    return result;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

int32_t resampleToSquares(const LinearPicture& source, const std::vector<int32_t>& sides,
                          ResampleFilter filter, const ImageLimits& limits,
                          std::vector<RgbaPicture>& out) {
  try {
    const size_t count = sides.size();
    const std::vector<std::optional<size_t>> parents = exactParents(source, sides, filter);
    std::vector<std::vector<float>> made(count);
    std::vector<int32_t> results(count, SUCCESS);
    // Each job catches its own running out of memory: nothing may leave a
    // thread.
    const auto make = [&](size_t k) {
      try {
        const std::optional<size_t>& parent = parents[k];
        if (!parent) {
          results[k] = resizeLinear(source.values().data(), source.width(), source.height(),
                                    sides[k], sides[k], filter, limits, made[k]);
        } else if (results[*parent] != SUCCESS) {
          results[k] = results[*parent];
        } else {
          const int32_t from = sides[*parent];
          results[k] = resizeLinear(made[*parent].data(), from, from, sides[k], sides[k], filter,
                                    limits, made[k]);
        }
      } catch (const std::bad_alloc&) {
        results[k] = ERR_NO_MEMORY;
      }
    };
    std::vector<size_t> fromSource, fromParent;
    for (size_t k = 0; k < count; ++k) (parents[k] ? fromParent : fromSource).push_back(k);
    inParallel(fromSource.size(), [&](size_t i) { make(fromSource[i]); });
    inParallel(fromParent.size(), [&](size_t i) { make(fromParent[i]); });
    for (int32_t result : results)
      if (result != SUCCESS) return result;
    out.clear();
    for (size_t k = 0; k < count; ++k) out.push_back(storedPicture(made[k], sides[k], sides[k]));
    return SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

}  // namespace imgk
