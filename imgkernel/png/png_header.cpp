/*
 * Fills a PngDescription by way of libpng. The entry points wrap a file, a place inside a file or
 * a byte vector in a PngSource, and all of them meet in describeFrom, which builds the reader and
 * turns the outcome into a result code. The last two functions compute from a finished description
 * alone.
 */
#include "imgkernel/png/png_header.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "imgkernel/files/input.hpp"
#include "imgkernel/png/libpng_read.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

// The tRNS chunk may list fewer entries than the palette, and those it leaves out are opaque. A
// chunk holding only 255 therefore counts as no transparency.
bool paletteHasTransparency(png_structp png, png_infop info) {
  png_bytep alpha = nullptr;
  int count = 0;
  if (!png_get_tRNS(png, info, &alpha, &count, nullptr) || !alpha) return false;
  return std::any_of(alpha, alpha + count, [](png_byte a) { return a != 255; });
}

void describeFromInfo(png_structp png, png_infop info, PngDescription& out) {
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  out.colourType = png_get_color_type(png, info);
  out.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries)) out.paletteSize = entries;
  // For grey and RGB, tRNS names one transparent colour, so its presence is enough; a palette's
  // alpha values must be looked at.
  out.transparency =
      (out.colourType & PNG_COLOR_MASK_ALPHA) != 0 ||
      (out.colourType == PNG_COLOR_TYPE_PALETTE ? paletteHasTransparency(png, info)
                                                : png_get_valid(png, info, PNG_INFO_tRNS) != 0);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit)) out.resolution = resolutionFromPhys(x, y, unit);
}

// libpng reads the chunks up to the first image data chunk and stops there.
bool readDescription(const PngReader& reader, PngDescription& out) {
  // A libpng error jumps back here. The reader belongs to the caller, so the jump skips no
  // destructor of it.
  if (setjmp(png_jmpbuf(reader.png()))) return false;
  png_read_info(reader.png(), reader.info());
  describeFromInfo(reader.png(), reader.info(), out);
  return true;
}

int32_t describeFrom(PngSource& source, PngDescription& out) {
  // Palette size and resolution are set only when their chunks exist, so values from an earlier
  // call must be cleared.
  out = {};
  PngReader reader(source);
  if (!reader.ok()) return ERR_NO_MEMORY;
  return readDescription(reader, out) ? SUCCESS : HOST_PNG_READ;
}

}  // namespace

int32_t describePng(const std::string& path, PngDescription& out) {
  return describePngAt(path, 0, out);
}

int32_t describePngAt(const std::string& path, uint64_t offset, PngDescription& out) {
  const InputFile file(path);
  if (!file.ok()) return HOST_PNG_READ;
  PngSource source;
  source.input = &file;
  source.at = offset;
  return describeFrom(source, out);
}

int32_t describePngMemory(const std::vector<uint8_t>& png, PngDescription& out) {
  PngSource source;
  source.bytes = png.data();
  source.size = png.size();
  return describeFrom(source, out);
}

int32_t paletteDepthHolding(const PngDescription& png) {
  const bool paletteOrGrey =
      png.colourType == PNG_COLOR_TYPE_PALETTE || png.colourType == PNG_COLOR_TYPE_GRAY;
  if (!paletteOrGrey || png.transparency) return 0;
  // There is no 2-bit result: 2-bit grey has 4 levels and gets 4.
  auto holding = [](int64_t colours) { return colours <= 2 ? 1 : colours <= 16 ? 4 : 8; };
  // 16-bit grey scaled to 8 bits has at most 256 levels.
  const int32_t bySamples = holding(int64_t{1} << std::min(png.bitDepth, 8));
  if (png.colourType == PNG_COLOR_TYPE_GRAY) return bySamples;
  // An 8-bit palette picture with 2 entries gives min(8, 1) = 1.
  return std::min(bySamples, holding(png.paletteSize));
}

int32_t pngBitsPerPixel(const PngDescription& png) {
  // A palette pixel is one index, so its depth is not multiplied.
  switch (png.colourType) {
    case 0:
    case 3: return png.bitDepth;
    case 2: return 3 * png.bitDepth;
    case 4: return 2 * png.bitDepth;
    case 6: return 4 * png.bitDepth;
    default: return 0;
  }
}

}  // namespace imgk
