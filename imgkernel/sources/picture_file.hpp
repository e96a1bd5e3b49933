// Picture files of other formats that the host reads as sources: JPEG
// (through libjpeg, which the host links), WebP, GIF (its first frame) and
// SVG, each through its own codec library, opened the first time a file
// needs it (codec_library.hpp). Each is one page, decoded into the form a PNG
// file takes: a 24-bit top-down image with its alpha, if any, as the
// bitmap's transparency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "imgkernel/limits/limits.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/resample/resample.hpp"

namespace imgk {

enum class PictureFormat { Jpeg, WebP, Gif, Svg };

// "JPEG", "WebP", "GIF", "SVG".
const char* pictureFormatName(PictureFormat format);

// How many bytes from the start of a file pictureFormatOf looks at: an SVG
// may begin with an XML declaration, comments and a document type.
constexpr size_t PICTURE_SNIFF_BYTES = 4096;

// The format whose signature `head` (the first bytes of a file) begins with;
// an SVG is a text whose first element is <svg>.
std::optional<PictureFormat> pictureFormatOf(const uint8_t* head, size_t count);

struct PictureDescription {
  PictureFormat format = PictureFormat::Jpeg;
  int32_t width = 0;
  int32_t height = 0;
  // Whether its pixels may be other than opaque: a WebP with alpha, a GIF
  // with a transparent colour or a first frame smaller than its canvas, any
  // SVG.
  bool alpha = false;
  // An SVG: drawn at any size from its shapes (renderVector).
  bool vector() const { return format == PictureFormat::Svg; }
};

// The picture's size, from its headers (an SVG from its width and height, or
// its viewBox when they are relative; 256 on a side when it has neither).
// SUCCESS; ERR_OPEN_READ when the file cannot be read; HOST_JPEG_READ or
// HOST_PICTURE_READ when its headers cannot be read; HOST_CODEC_MISSING when
// the codec library cannot be loaded (picturesMissing then says why).
int32_t describePicture(const std::string& path, PictureFormat format, PictureDescription& out,
                        const ImageLimits& limits = {});

// The picture at its own size (an SVG at the size describePicture gives),
// refused by the limits from its size before it is decoded; a picture that is
// opaque everywhere has no transparency. The same results as
// describePicture, and ERR_NO_MEMORY.
int32_t readPicture(const std::string& path, const PictureDescription& picture,
                    const ImageLimits& limits, OwnedImage& out);

// An SVG drawn from its shapes at width x height: its own aspect ratio kept,
// centred, as its preserveAspectRatio says.
int32_t renderVector(const std::string& path, int32_t width, int32_t height,
                     const ImageLimits& limits, RgbaPicture& out);

// An SVG drawn from its shapes onto a square of `side`, framed as a square
// picture of it would be (padded or cropped, centred), so that an icon page
// of every size is drawn rather than resampled from one large raster.
int32_t renderVectorSquare(const std::string& path, int32_t side, Framing framing,
                           const ImageLimits& limits, RgbaPicture& out);

// Why the codec library that the last HOST_CODEC_MISSING on this thread
// wanted cannot be loaded, with the Debian package that holds it.
std::string picturesMissing();

}  // namespace imgk
