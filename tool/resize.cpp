/*
 * Turns the size options into a ResizeRequest, works out the target size, and replaces a loaded
 * picture's pixels with ones of that size. resizeFrom reads the options, resizedSize applies them
 * to the picture's own size, and resizeSource redraws or resamples to the size it is given. Option
 * values are held to 1..1048576 a side when parsed, which is what lets later code narrow them to
 * int32_t.
 */
#include "tool/resize.hpp"

#include <algorithm>
#include <cmath>

#include "imgkernel/sources/picture_file.hpp"

namespace bmpf {
namespace {

constexpr int64_t MAX_SIDE = 1 << 20;

PictureSize parseWxH(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) throw UsageError{"--resize takes WxH, such as 180x180, not " + text};
  // Splits at the first x: "180x90" gives "180" and "90", and the x itself is dropped.
  return {parseNumber(text.substr(0, x), "--resize width", 1, MAX_SIDE),
          parseNumber(text.substr(x + 1), "--resize height", 1, MAX_SIDE)};
}

}  // namespace

std::optional<imgk::ResampleFilter> filterFrom(const Arguments& args) {
  const auto text = args.value("--resample");
  if (!text) return std::nullopt;
  if (auto filter = imgk::resampleFilterNamed(*text)) return *filter;
  std::string names;
  for (imgk::ResampleFilter f : imgk::resampleFilters())
    names += (names.empty() ? "" : ", ") + std::string(imgk::resampleFilterName(f));
  throw UsageError{"--resample takes " + names + ", not " + *text};
}

ResizeRequest resizeFrom(const Arguments& args) {
  ResizeRequest request;
  const auto exact = args.value("--resize");
  const auto fit = args.value("--fit");
  if (exact && fit) throw UsageError{"--resize and --fit both give the size; give one"};
  if (exact) request.exact = parseWxH(*exact);
  if (fit) request.fit = static_cast<int32_t>(parseNumber(*fit, "--fit", 1, MAX_SIDE));
  return request;
}

bool asksResize(const ResizeRequest& request) { return request.exact || request.fit; }

PictureSize resizedSize(const PictureSize& size, const ResizeRequest& request) {
  if (request.exact) return *request.exact;
  if (!request.fit) return size;
  const int64_t longer = std::max(size.width, size.height);
  // Guards the division below: a picture with no positive side keeps its size.
  if (longer <= 0) return size;
  const auto scaled = [&](int64_t side) {
    // With --fit 180, 400x300 becomes 180x135; with --fit 100, 1000x2 would round to 100x0, so the
    // short side is raised to 1.
    return std::max<int64_t>(1, std::llround(double(side) * *request.fit / double(longer)));
  };
  return {scaled(size.width), scaled(size.height)};
}

void resizeSource(imgk::Host& host, const std::string& path, bool vector, const PictureSize& size,
                  std::optional<imgk::ResampleFilter> filter, SourceImage& source) {
  const imgk::ImageLimits limits = host.settings().limits();
  const auto width = static_cast<int32_t>(size.width), height = static_cast<int32_t>(size.height);
  imgk::RgbaPicture picture;
  int32_t result = SUCCESS;
  // Taken now because imageOfPicture puts the new image in source.image, and the hot spot needs
  // the old sides.
  const int32_t oldWidth = source.image->width, oldHeight = source.image->height;
  if (vector) {
    result = imgk::renderVector(path, width, height, limits, picture);
  } else {
    imgk::LinearPicture linear;
    result = imgk::LinearPicture::fromRgba(imgk::pictureOfImage(*source.image), limits, linear);
    const int32_t from = std::max(source.image->width, source.image->height);
    // Without a given filter the choice rests on the longer sides before and after.
    const imgk::ResampleFilter chosen =
        filter.value_or(imgk::defaultResampleFilter(from, std::max(width, height)));
    if (result == SUCCESS) result = imgk::resample(linear, width, height, chosen, limits, picture);
  }
  if (result == SUCCESS) result = imgk::imageOfPicture(picture, source.image);
  if (result != SUCCESS) failWith(path, result);
  if (source.hotSpot) {
    const auto moved = [](uint16_t at, int32_t from, int32_t to) {
      // Scaling 32 to 16 moves 31 to 15 (15.5 cut down); the cap at to - 1 keeps a spot on or past
      // the old edge inside the picture.
      return static_cast<uint16_t>(std::min<int64_t>(to - 1, int64_t{at} * to / from));
    };
    source.hotSpot = imgk::HotSpot{moved(source.hotSpot->x, oldWidth, width),
                                   moved(source.hotSpot->y, oldHeight, height)};
  }
  // The pixels are new: a palette or a stored stream no longer holds them.
  source.bitsPerPixel = 24;
  source.storedPng.clear();
  source.pngFile.clear();
  source.bitmapIconPage = false;
}

}  // namespace bmpf
