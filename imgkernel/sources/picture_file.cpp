/*
 * Recognises a picture from its first bytes, measures it and decodes it, choosing the decoder by
 * format. Measuring and reading are separate calls that each load the file anew, and the
 * description from the first supplies the format and size the second relies on. JPEG bytes become
 * an image directly, while the other formats pass through an RGBA buffer that is then converted.
 * SVG can also be drawn straight into RGBA at a requested size. The reason for a missing codec is
 * kept per thread beside these calls.
 */
#include "imgkernel/sources/picture_file.hpp"

#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "imgkernel/files/input.hpp"
#include "imgkernel/readers/jpeg_stream.hpp"
#include "imgkernel/results/results.hpp"
#include "imgkernel/sources/picture_codecs.hpp"

namespace imgk {
namespace {

// Written by codecMissing and not cleared by a later success, so it is meaningful only right after
// a HOST_CODEC_MISSING on the same thread.
thread_local std::string lastMissing;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Skips what may come before an SVG's root element: a byte-order mark,
// white space, an XML declaration, processing instructions, comments and a
// document type (with an internal subset in brackets).
std::string_view pastProlog(std::string_view text) {
  if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    std::string_view end;
    // The order of these tests matters: a comment also starts with "<!", and the document type
    // rule would end it at the first ">" inside its text.
    if (startsWith(text, "<?"))
      end = "?>";
    else if (startsWith(text, "<!--"))
      end = "-->";
    else if (startsWith(text, "<!"))
      end = text.find('[') < text.find('>') ? "]>" : ">";
    else
      return text;
    // For <?xml version="1.0"?> the end mark is found at 19 and 21 characters are dropped. A
    // construct left open in the text given yields an empty view, so the file is not taken for an
    // SVG.
    const size_t at = text.find(end);
    if (at == std::string_view::npos) return {};
    text.remove_prefix(at + end.size());
  }
}

// The name must be followed by white space, ">" or "/", so "<svgfoo>" is refused, and so is a text
// that stops right after "<svg".
bool beginsSvgElement(std::string_view text) {
  for (std::string_view open : {"<svg", "<svg:svg"}) {
    if (!startsWith(text, open) || text.size() == open.size()) continue;
    const char next = text[open.size()];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' || next == '/')
      return true;
  }
  return false;
}

// The whole file in memory: every decoder works on its bytes. A file larger
// than the memory budget is refused before it is read.
int32_t readWholeFile(const std::string& path, const ImageLimits& limits, Bytes& out) {
  InputFile input(path);
  if (!input.ok()) return input.status() == HOST_NOT_REGULAR ? HOST_NOT_REGULAR : ERR_OPEN_READ;
  if (input.size() > static_cast<uint64_t>(limits.maxMemory)) return HOST_MEMORY_LIMIT;
  try {
    out.resize(static_cast<size_t>(input.size()));
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  return input.readAt(0, out.data(), out.size()) ? SUCCESS : ERR_FILE_READ;
}

// Clamps rather than casts: a side of 3000000000 would turn into -1294967296, whereas 2147483647
// stays a huge positive side for the size check.
int32_t sideOf(uint32_t side) { return static_cast<int32_t>(std::min<uint32_t>(side, INT32_MAX)); }

// The caller sets out.format beforehand, since it selects the describer. For a JPEG, alpha keeps
// the value it came with.
int32_t describeBytes(const Bytes& file, PictureDescription& out) {
  switch (out.format) {
    case PictureFormat::Jpeg: {
      JpegDescription jpeg;
      const int32_t result = describeJpegMemory(file, jpeg);
      out.width = sideOf(jpeg.width);
      out.height = sideOf(jpeg.height);
      return result;
    }
    case PictureFormat::WebP: return describeWebP(file, out);
    case PictureFormat::Gif: return describeGif(file, out);
    case PictureFormat::Svg: return describeSvg(file, out);
  }
  return HOST_PICTURE_READ;
}

// An image whose alpha is 255 everywhere has no transparency, as a PNG
// without an alpha channel has none.
void dropOpaqueAlpha(ImageHandle& image) {
  KernelBitmap* bitmap = bitmapOf(&image);
  if (!bitmap) return;
  for (uint8_t a : bitmap->alpha)
    if (a != 255) return;
  // Clearing alone would keep the capacity; shrink_to_fit asks for the memory back.
  bitmap->alpha.clear();
  bitmap->alpha.shrink_to_fit();
}

int32_t decodeRgba(const Bytes& file, const PictureDescription& picture, const ImageLimits& limits,
                   RgbaPicture& out) {
  switch (picture.format) {
    case PictureFormat::WebP: return decodeWebP(file, limits, out);
    case PictureFormat::Gif: return decodeGif(file, limits, out);
    case PictureFormat::Svg: {
      // The SVG is drawn at the described size, filling the canvas; WebP and GIF take their size
      // from the bytes again.
      SvgPlacement whole{picture.width,         picture.height,        0, 0,
                         double(picture.width), double(picture.height)};
      return renderSvg(file, whole, limits, out);
    }
    // readPicture handles JPEG before it gets here.
    case PictureFormat::Jpeg: break;
  }
  return HOST_PICTURE_READ;
}

}  // namespace

const char* pictureFormatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::Jpeg: return "JPEG";
    case PictureFormat::WebP: return "WebP";
    case PictureFormat::Gif: return "GIF";
    case PictureFormat::Svg: return "SVG";
  }
  return "picture";
}

std::optional<PictureFormat> pictureFormatOf(const uint8_t* head, size_t count) {
  const std::string_view text(reinterpret_cast<const char*>(head), count);
  if (isJpegStream(head, count)) return PictureFormat::Jpeg;
  // Bytes 4 to 7 hold the RIFF length and are not compared. The count test must come first,
  // because substr(8) throws on a text shorter than 8.
  if (count >= 12 && startsWith(text, "RIFF") && text.substr(8, 4) == "WEBP")
    return PictureFormat::WebP;
  if (startsWith(text, "GIF87a") || startsWith(text, "GIF89a")) return PictureFormat::Gif;
  if (beginsSvgElement(pastProlog(text.substr(0, PICTURE_SNIFF_BYTES)))) return PictureFormat::Svg;
  return std::nullopt;
}

// openedCalls comes here on each request for a missing library, so every thread that asks gets the
// reason, although the library is tried only once.
int32_t codecMissing(const std::string& why) {
  lastMissing = why;
  return HOST_CODEC_MISSING;
}

std::string picturesMissing() { return lastMissing; }

int32_t checkPictureSize(const ImageLimits& limits, int64_t width, int64_t height) {
  // The decoder's RGBA rows and the 24-bit image with its alpha made of them.
  const uint64_t bytes = bitmapBytes(width, height, 32) + bitmapBytes(width, height, 24, true);
  return checkImage(limits, width, height, bytes);
}

int32_t describePicture(const std::string& path, PictureFormat format, PictureDescription& out,
                        const ImageLimits& limits) {
  // Reset first, so a file that cannot be read leaves the format with zero sizes, not an earlier
  // picture's.
  out = PictureDescription{};
  out.format = format;
  Bytes file;
  if (const int32_t read = readWholeFile(path, limits, file); read != SUCCESS) return read;
  return describeBytes(file, out);
}

int32_t readPicture(const std::string& path, const PictureDescription& picture,
                    const ImageLimits& limits, OwnedImage& out) {
  out.reset();
  // Uses the described size, so an oversized picture is refused before its file is loaded again.
  if (const int32_t refused = checkPictureSize(limits, picture.width, picture.height);
      refused != SUCCESS)
    return refused;
  Bytes file;
  if (const int32_t read = readWholeFile(path, limits, file); read != SUCCESS) return read;
  if (picture.format == PictureFormat::Jpeg) return readJpegMemory(file, out, limits);
  RgbaPicture rgba;
  int32_t result = decodeRgba(file, picture, limits, rgba);
  if (result == SUCCESS) result = imageOfPicture(rgba, out);
  if (result == SUCCESS) dropOpaqueAlpha(*out);
  return result;
}

int32_t renderVector(const std::string& path, int32_t width, int32_t height,
                     const ImageLimits& limits, RgbaPicture& out) {
  out = RgbaPicture{};
  Bytes file;
  if (const int32_t read = readWholeFile(path, limits, file); read != SUCCESS) return read;
  return renderSvg(file, SvgPlacement{width, height, 0, 0, double(width), double(height)}, limits,
                   out);
}

int32_t renderVectorSquare(const std::string& path, int32_t side, Framing framing,
                           const ImageLimits& limits, RgbaPicture& out) {
  out = RgbaPicture{};
  Bytes file;
  if (const int32_t read = readWholeFile(path, limits, file); read != SUCCESS) return read;
  PictureDescription svg;
  svg.format = PictureFormat::Svg;
  // The natural size is needed only for its proportions; renderSvg parses the same bytes again to
  // draw them.
  if (const int32_t described = describeSvg(file, svg); described != SUCCESS) return described;
  const int32_t width = svg.width, height = svg.height;
  // The scale that brings the longer side (padding) or the shorter (cropping)
  // to the square's, the picture centred on it.
  const double longer = std::max(width, height), shorter = std::min(width, height);
  // A 200 x 100 SVG on a side of 64: padding scales by 0.32 to 64 x 32 with top 16; cropping
  // scales by 0.64 to 128 x 64 with left -32, so both ends fall outside the canvas.
  const double scale = side / (framing == Framing::Pad ? longer : shorter);
  SvgPlacement placement{side, side, 0, 0, width * scale, height * scale};
  placement.left = (side - placement.width) / 2;
  placement.top = (side - placement.height) / 2;
  return renderSvg(file, placement, limits, out);
}

}  // namespace imgk
