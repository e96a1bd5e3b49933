// Saves from the caller's RGBA or RGB pixels: an image of the kernel made from
// them, then the host's save or PNG writer.
#include <new>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/api/codec_impl.hpp"
#include "imgkernel/api/status.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/save_supply.hpp"
#include "imgkernel/png/png_io.hpp"

namespace bmpfilter {

namespace {

static_assert(static_cast<int>(PngPages::All) == static_cast<int>(imgk::PngPages::All));

// The save options of the calling thread for the length of one save.
class ConversionScope {
 public:
  explicit ConversionScope(bool dither) {
    imgk::ConversionOptions options;
    options.dither = dither;
    imgk::setConversionOptions(options);
  }
  ~ConversionScope() { imgk::setConversionOptions({}); }
};

int32_t formatOf(Target target) {
  switch (target) {
    case Target::Bmp: return FMT_BMP;
    case Target::BmpRle: return FMT_BMP_RLE;
    case Target::Os2: return FMT_OS2;
    case Target::Os2v2: return FMT_OS2_2;
    case Target::Icon: return FMT_ICO;
    case Target::Cursor: return FMT_CUR;
    case Target::Png: break;
  }
  return 0;
}

// The pixels as the kernel's 24-bit image, with their alpha as its
// transparency when any pixel is not opaque. Null when memory ran out.
imgk::OwnedImage imageOf(const ConstPixelBuffer& pixels) {
  imgk::OwnedImage image;
  if (imgk::makeImage(image, pixels.width, pixels.height, 24, VIEW_TOP_LEFT) != SUCCESS)
    return nullptr;
  const int32_t channels = channelsOf(pixels.format);
  imgk::KernelBitmap* bitmap = imgk::bitmapOf(image.get());
  const auto width = static_cast<size_t>(pixels.width);
  bool opaque = true;
  for (int32_t y = 0; y < pixels.height; ++y) {
    const uint8_t* from = pixels.data + pixels.stride * static_cast<size_t>(y);
    uint8_t* to = imgk::rowPointer(*image, y);
    for (size_t x = 0; x < width; ++x, from += channels, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      if (channels == 4 && from[3] != 255) opaque = false;
    }
  }
  if (opaque) return image;
  bitmap->alpha.resize(width * static_cast<size_t>(pixels.height));
  for (int32_t y = 0; y < pixels.height; ++y) {
    const uint8_t* from = pixels.data + pixels.stride * static_cast<size_t>(y);
    uint8_t* alpha = bitmap->alpha.data() + width * static_cast<size_t>(y);
    for (size_t x = 0; x < width; ++x) alpha[x] = from[4 * x + 3];
  }
  return image;
}

imgk::SaveTarget saveTargetOf(const EncodeOptions& options) {
  imgk::SaveTarget target;
  target.format = formatOf(options.target);
  target.bitsPerPixel = options.bitsPerPixel;
  if (options.edit != PageEdit::NewFile) {
    target.optionFlags = options.edit == PageEdit::Insert ? SAVEOPT_INSERT : SAVEOPT_REPLACE;
    target.page = options.page;
  }
  if (options.hotSpot) target.hotSpot = imgk::HotSpot{options.hotSpot->x, options.hotSpot->y};
  target.pngPages = static_cast<imgk::PngPages>(options.pngPages);
  target.keepDepth = options.keepDepth;
  target.rgb565 = options.rgb565;
  return target;
}

bool fits(const ConstPixelBuffer& pixels) {
  return pixels.data && pixels.width > 0 && pixels.height > 0 &&
         pixels.stride >= static_cast<size_t>(pixels.width) * channelsOf(pixels.format);
}

}  // namespace

Status Codec::encode(const std::string& path, const ConstPixelBuffer& pixels,
                     const EncodeOptions& options) const noexcept {
  if (!status()) return status();
  try {
    if (!fits(pixels)) return imgk::failure(imgk::HOST_BAD_BUFFER, path, std::nullopt, "");
    const imgk::ImageLimits limits = impl_->host.settings().limits();
    const uint64_t bytes = imgk::bitmapBytes(pixels.width, pixels.height, 24, true);
    if (const int32_t refused = imgk::checkImage(limits, pixels.width, pixels.height, bytes);
        refused != SUCCESS)
      return imgk::failure(refused, path, std::nullopt, "");
    const imgk::OwnedImage image = imageOf(pixels);
    if (!image) return imgk::failure(ERR_NO_MEMORY, path, std::nullopt, "");
    image->xResolution = options.xResolution;
    image->yResolution = options.yResolution;
    int32_t result = SUCCESS;
    imgk::SaveProgress progress(options.progress);
    const ConversionScope conversion(options.dither);
    if (options.target == Target::Png) {
      if (options.progress && !options.progress(0, pixels.height)) result = imgk::HOST_CANCELLED;
      if (result == SUCCESS) result = imgk::writePng(path, *image, limits);
    } else {
      result = impl_->host.save(path, *image, saveTargetOf(options));
    }
    if (progress.cancelled()) result = imgk::HOST_CANCELLED;
    if (result == SUCCESS) return {};
    const bool paged = options.edit != PageEdit::NewFile;
    return imgk::failure(result, path, paged ? std::optional<int32_t>(options.page) : std::nullopt,
                         "");
  } catch (const std::bad_alloc&) {
    return imgk::failure(ERR_NO_MEMORY, path, std::nullopt, "");
  } catch (...) {
    return imgk::failure(imgk::HOST_CANCELLED, path, std::nullopt, "the progress callback failed");
  }
}

}  // namespace bmpfilter
