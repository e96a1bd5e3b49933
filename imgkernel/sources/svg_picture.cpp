// SVG pictures through librsvg and cairo, opened on first use: drawn from
// their shapes at the size asked for. The document is parsed from its bytes
// in memory with no base location, so it cannot pull in other files.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "imgkernel/results/results.hpp"
#include "imgkernel/sources/codec_library.hpp"
#include "imgkernel/sources/picture_codecs.hpp"

namespace imgk {
namespace {

// An SVG that gives no size of its own is drawn at this many pixels a side.
constexpr int32_t SVG_DEFAULT_SIDE = 256;

// librsvg's calls, and those of cairo, GObject and GLib, which librsvg
// loads with it.
struct SvgCalls {
  CodecLibrary library{"librsvg-2.so.2"};
  decltype(&rsvg_handle_new_from_data) fromData = nullptr;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) sizeInPixels = nullptr;
  decltype(&rsvg_handle_get_intrinsic_dimensions) dimensions = nullptr;
  decltype(&rsvg_handle_render_document) render = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_error_free) freeError = nullptr;
  decltype(&cairo_image_surface_create) surfaceCreate = nullptr;
  decltype(&cairo_surface_status) surfaceStatus = nullptr;
  decltype(&cairo_surface_flush) surfaceFlush = nullptr;
  decltype(&cairo_surface_destroy) surfaceDestroy = nullptr;
  decltype(&cairo_image_surface_get_data) surfaceData = nullptr;
  decltype(&cairo_image_surface_get_stride) surfaceStride = nullptr;
  decltype(&cairo_create) contextCreate = nullptr;
  decltype(&cairo_destroy) contextDestroy = nullptr;

  SvgCalls() {
    library.find("rsvg_handle_new_from_data", fromData);
    library.find("rsvg_handle_get_intrinsic_size_in_pixels", sizeInPixels);
    library.find("rsvg_handle_get_intrinsic_dimensions", dimensions);
    library.find("rsvg_handle_render_document", render);
    library.find("g_object_unref", unref);
    library.find("g_error_free", freeError);
    library.find("cairo_image_surface_create", surfaceCreate);
    library.find("cairo_surface_status", surfaceStatus);
    library.find("cairo_surface_flush", surfaceFlush);
    library.find("cairo_surface_destroy", surfaceDestroy);
    library.find("cairo_image_surface_get_data", surfaceData);
    library.find("cairo_image_surface_get_stride", surfaceStride);
    library.find("cairo_create", contextCreate);
    library.find("cairo_destroy", contextDestroy);
  }
};

// A parsed document, released on every path; not ok() when it cannot be parsed.
class SvgDocument {
 public:
  SvgDocument(const SvgCalls& calls, const Bytes& file) : calls_(calls) {
    GError* error = nullptr;
    handle_ = calls.fromData(file.data(), file.size(), &error);
    if (error) calls.freeError(error);
  }
  ~SvgDocument() {
    if (handle_) calls_.unref(handle_);
  }
  SvgDocument(const SvgDocument&) = delete;
  SvgDocument& operator=(const SvgDocument&) = delete;
  bool ok() const { return handle_ != nullptr; }
  RsvgHandle* handle() const { return handle_; }

 private:
  const SvgCalls& calls_;
  RsvgHandle* handle_ = nullptr;
};

int32_t wholePixels(double side) {
  if (!(side > 0)) return 0;
  return static_cast<int32_t>(std::min(std::ceil(side - 1e-6), double(INT32_MAX)));
}

// The size in pixels its width and height give, else its viewBox's, else
// the default.
void naturalSize(const SvgCalls& calls, const SvgDocument& document, int32_t& width,
                 int32_t& height) {
  double w = 0, h = 0;
  if (calls.sizeInPixels(document.handle(), &w, &h) && w > 0 && h > 0) {
    width = wholePixels(w);
    height = wholePixels(h);
    return;
  }
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength lengthW{}, lengthH{};
  RsvgRectangle viewBox{};
  calls.dimensions(document.handle(), &hasWidth, &lengthW, &hasHeight, &lengthH, &hasViewBox,
                   &viewBox);
  if (hasViewBox && viewBox.width > 0 && viewBox.height > 0) {
    width = wholePixels(viewBox.width);
    height = wholePixels(viewBox.height);
    return;
  }
  width = height = SVG_DEFAULT_SIDE;
}

// Cairo's pixels are premultiplied, in a 32-bit word per pixel, alpha
// highest: blue, green, red, alpha in memory on a little-endian machine.
void takeCairoPixels(const uint8_t* data, int stride, RgbaPicture& out) {
  for (int32_t y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
    uint8_t* to = &out.pixels[size_t(y) * size_t(out.width) * 4];
    for (int32_t x = 0; x < out.width; ++x, to += 4) {
      const uint32_t word = row[x];
      const uint32_t a = word >> 24;
      if (a == 0) continue;  // the pixels were cleared to transparent
      const auto straight = [a](uint32_t premultiplied) {
        return static_cast<uint8_t>(std::min<uint32_t>(255, (premultiplied * 255 + a / 2) / a));
      };
      to[0] = straight((word >> 16) & 0xFF);
      to[1] = straight((word >> 8) & 0xFF);
      to[2] = straight(word & 0xFF);
      to[3] = static_cast<uint8_t>(a);
    }
  }
}

}  // namespace

int32_t describeSvg(const Bytes& file, PictureDescription& out) {
  const SvgCalls* calls = openedCalls<SvgCalls>("librsvg2-2");
  if (!calls) return HOST_CODEC_MISSING;
  const SvgDocument document(*calls, file);
  if (!document.ok()) return HOST_PICTURE_READ;
  naturalSize(*calls, document, out.width, out.height);
  out.alpha = true;
  return SUCCESS;
}

int32_t renderSvg(const Bytes& file, const SvgPlacement& placement, const ImageLimits& limits,
                  RgbaPicture& out) {
  out = RgbaPicture{};
  const SvgCalls* calls = openedCalls<SvgCalls>("librsvg2-2");
  if (!calls) return HOST_CODEC_MISSING;
  if (const int32_t refused =
          checkPictureSize(limits, placement.canvasWidth, placement.canvasHeight);
      refused != SUCCESS)
    return refused;
  const SvgDocument document(*calls, file);
  if (!document.ok()) return HOST_PICTURE_READ;
  cairo_surface_t* surface =
      calls->surfaceCreate(CAIRO_FORMAT_ARGB32, placement.canvasWidth, placement.canvasHeight);
  if (calls->surfaceStatus(surface) != CAIRO_STATUS_SUCCESS) {
    calls->surfaceDestroy(surface);
    return ERR_NO_MEMORY;
  }
  cairo_t* context = calls->contextCreate(surface);
  const RsvgRectangle viewport{placement.left, placement.top, placement.width, placement.height};
  GError* error = nullptr;
  const bool drawn = calls->render(document.handle(), context, &viewport, &error);
  if (error) calls->freeError(error);
  calls->contextDestroy(context);
  calls->surfaceFlush(surface);
  int32_t result = drawn ? SUCCESS : HOST_PICTURE_READ;
  if (result == SUCCESS) {
    try {
      out.width = placement.canvasWidth;
      out.height = placement.canvasHeight;
      out.pixels.assign(size_t(out.width) * size_t(out.height) * 4, 0);
      takeCairoPixels(calls->surfaceData(surface), calls->surfaceStride(surface), out);
    } catch (const std::bad_alloc&) {
      out = RgbaPicture{};
      result = ERR_NO_MEMORY;
    }
  }
  calls->surfaceDestroy(surface);
  return result;
}

}  // namespace imgk
