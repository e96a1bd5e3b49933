// PNG files through libpng (read with its transforms into the image's rows,
// written row by row at the zlib level asked for), and the PNG streams that
// icon and cursor files may hold in place of a bitmap.
#include "imgkernel/png/png_io.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "format/rules.hpp"
#include "imgkernel/files/file_sink.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/files/system_error.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/libpng_read.hpp"
#include "imgkernel/png/phys.hpp"
#include "imgkernel/png/png_encoder.hpp"
#include "imgkernel/png/whole_inflate.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {

namespace {

// What one read makes, kept apart from the function that holds libpng's jump
// target, so that nothing that function changes is needed after a jump back.
struct PngRead {
  const ImageLimits* limits = nullptr;
  OwnedImage image;
  std::vector<uint8_t> bgra;  // decoded rows with their alpha, before it is split off
  int passes = 1;
  int lastPass = 0;  // the last pass of an interlaced picture that holds pixels
  bool hasAlpha = false;
  bool rowsComplete = false;  // the last row of the last pass came
  bool ended = false;         // the end of the stream was read
  int32_t result = HOST_PNG_READ;
  // A read into a caller's rows (readPngInto): the request, the rows it
  // gave, and how many rows of the last pass are done.
  const PngRowsInto* into = nullptr;
  uint8_t* top = nullptr;
  size_t stride = 0;
  int32_t height = 0;
  int32_t done = 0;
};

// Every colour type and depth becomes 8-bit blue, green, red and, when the
// picture has an alpha channel or a transparent colour, alpha: palettes and
// grey are expanded, 16-bit samples scaled to 8 bits, interlaced passes put
// together. No gamma is applied: the samples are taken as stored.
void askForBgr(png_structp png, png_infop info) {
  png_set_expand(png);
  png_set_scale_16(png);
  const png_byte type = png_get_color_type(png, info);
  if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_bgr(png);
}

// The bytes a read takes: the image with its transparency, and the decoded
// rows with alpha, one of them or, when the passes of an interlaced picture
// fill them, all.
uint64_t pngReadBytes(uint32_t width, uint32_t height, bool hasAlpha, bool interlaced) {
  const uint64_t image = bitmapBytes(width, height, 24, hasAlpha);
  if (!hasAlpha) return image;
  return image + bitmapBytes(width, interlaced ? height : 1, 32);
}

// Moves the alpha of decoded rows into the bitmap's alpha, the colour into
// its 24-bit rows.
void splitAlpha(const uint8_t* bgra, ImageHandle& image, int32_t top, int32_t rows) {
  KernelBitmap* bitmap = bitmapOf(&image);
  const auto width = static_cast<size_t>(image.width);
  for (int32_t y = top; y < top + rows; ++y, bgra += 4 * width) {
    uint8_t* row = rowPointer(image, y);
    uint8_t* alpha = bitmap->alpha.data() + static_cast<size_t>(y) * width;
    for (size_t x = 0; x < width; ++x) {
      std::memcpy(row + 3 * x, bgra + 4 * x, 3);
      alpha[x] = bgra[4 * x + 3];
    }
  }
}

void takeResolution(png_structp png, png_infop info, ImageHandle& image) {
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (!png_get_pHYs(png, info, &x, &y, &unit)) return;
  if (const auto resolution = resolutionFromPhys(x, y, unit)) {
    image.xResolution = resolution->x;
    image.yResolution = resolution->y;
  }
}

// Of the seven passes of an interlaced picture, counted from 0, pass 6 holds
// the odd rows and pass 5 the odd columns of the even ones; a picture too
// small for them ends sooner.
int lastPassOf(int passes, png_uint_32 width, png_uint_32 height) {
  return passes == 1 ? 0 : height > 1 ? 6 : width > 1 ? 5 : 0;
}

PngRead& readOf(png_structp png) { return *static_cast<PngRead*>(png_get_progressive_ptr(png)); }

// Makes the image for a picture of this size; ERR_NO_MEMORY when memory ran
// out. Nothing of it may throw into libpng, which calls it.
int32_t makeTarget(PngRead& read, png_uint_32 width, png_uint_32 height) noexcept {
  try {
    read.image =
        makeImage(static_cast<int32_t>(width), static_cast<int32_t>(height), 24, VIEW_TOP_LEFT);
    if (read.hasAlpha) {
      bitmapOf(read.image.get())->alpha.resize(size_t{width} * height);
      read.bgra.resize(4 * size_t{width} * (read.passes > 1 ? height : 1));
    }
    return HOST_PNG_READ;  // what a failure from here on is
  } catch (const std::bad_alloc&) {
    read.image.reset();
    return ERR_NO_MEMORY;
  }
}

// The header chunks are read: the size is checked against the limits before
// any pixel is decoded, then the image is made.
void headerRead(png_structp png, png_infop info) {
  PngRead& read = readOf(png);
  askForBgr(png, info);
  read.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  read.hasAlpha = png_get_channels(png, info) == 4;
  read.lastPass = lastPassOf(read.passes, width, height);
  read.result = checkImage(*read.limits, width, height,
                           pngReadBytes(width, height, read.hasAlpha, read.passes > 1));
  if (read.result == SUCCESS && (width > INT32_MAX / 4 || height > INT32_MAX))
    read.result = HOST_PIXEL_LIMIT;
  if (read.result == SUCCESS) read.result = makeTarget(read, width, height);
  if (!read.image) png_error(png, "refused");
}

// A row of a pass: without alpha it goes straight into the image's row; with
// alpha through one row or, for an interlaced picture whose passes come back
// to every row, through all rows at once.
void rowRead(png_structp png, png_bytep row, png_uint_32 y, int pass) {
  PngRead& read = readOf(png);
  ImageHandle& image = *read.image;
  if (pass == read.lastPass && y + 1 == static_cast<png_uint_32>(image.height))
    read.rowsComplete = true;
  if (!row || y >= static_cast<png_uint_32>(image.height)) return;
  const bool whole = read.passes > 1;
  uint8_t* into = read.hasAlpha ? read.bgra.data() + (whole ? 4 * size_t{y} * image.width : 0)
                                : rowPointer(image, static_cast<int32_t>(y));
  png_progressive_combine_row(png, into, row);
  if (read.hasAlpha && !whole) splitAlpha(into, image, static_cast<int32_t>(y), 1);
}

void streamEnded(png_structp png, png_infop) { readOf(png).ended = true; }

// The header chunks of a read into a caller's rows: 8-bit red, green, blue
// and, for four channels, alpha (255 where the picture has none); the size
// is checked against the pixel limit, then the caller gives the rows.
void headerReadInto(png_structp png, png_infop info) {
  PngRead& read = readOf(png);
  png_set_expand(png);
  png_set_scale_16(png);
  if ((png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (read.into->channels == 4)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  else
    png_set_strip_alpha(png);
  read.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  read.lastPass = lastPassOf(read.passes, width, height);
  read.result = checkImage(*read.limits, width, height, 0);
  if (read.result == SUCCESS && (width > INT32_MAX / 4 || height > INT32_MAX))
    read.result = HOST_PIXEL_LIMIT;
  if (read.result == SUCCESS) {
    try {
      read.result = read.into->prepare(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                       read.top, read.stride);
    } catch (...) {
      read.result = ERR_NO_MEMORY;
    }
  }
  if (read.result != SUCCESS) png_error(png, "refused");
  read.result = HOST_PNG_READ;
  read.height = static_cast<int32_t>(height);
}

// A row of a pass, put together in the caller's row; the caller hears of
// each row of the last pass.
void rowReadInto(png_structp png, png_bytep row, png_uint_32 y, int pass) {
  PngRead& read = readOf(png);
  if (y >= static_cast<png_uint_32>(read.height)) return;
  if (row) png_progressive_combine_row(png, read.top + y * read.stride, row);
  if (pass != read.lastPass) return;
  if (y + 1 == static_cast<png_uint_32>(read.height)) read.rowsComplete = true;
  ++read.done;
  if (!read.into->progress) return;
  bool goesOn = false;
  try {
    goesOn = read.into->progress(read.done, read.height);
  } catch (...) {
  }
  if (goesOn) return;
  read.result = HOST_CANCELLED;
  png_error(png, "cancelled");
}

// The stream is fed to libpng's reader as it comes, a piece at a time, to
// its end. Once every row is complete, the image data left (a zlib stream
// longer than the rows) are passed over, not decompressed. A stream whose
// image data end before the rows, or do not decompress, gives no picture,
// whatever follows them. False, with read.result saying why, on failure.
bool feedPngStream(PngSource& source, const PngReader& reader, PngRead& read,
                   png_progressive_info_ptr header, png_progressive_row_ptr rows) {
  png_structp png = reader.png();
  png_infop info = reader.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_progressive_read_fn(png, &read, header, rows, streamEnded);
  uint8_t piece[1 << 16];
  while (!read.ended) {
    const size_t got = nextPngBytes(source, piece, sizeof piece);
    if (got == 0) png_error(png, "cut short");
    png_process_data(png, info, piece, got);
  }
  if (!read.rowsComplete) png_error(png, "the rows are not complete");
  return true;
}

void readPngStream(PngSource& source, const PngReader& reader, PngRead& read) {
  if (!feedPngStream(source, reader, read, headerRead, rowRead)) return;
  if (read.hasAlpha && read.passes > 1)
    splitAlpha(read.bgra.data(), *read.image, 0, read.image->height);
  takeResolution(reader.png(), reader.info(), *read.image);
  read.result = SUCCESS;
}

int32_t readPngFrom(PngSource& source, OwnedImage& out, const ImageLimits& limits) {
  out.reset();
  // The common kinds are inflated in one call; the rest, and any stream out
  // of the ordinary, go through libpng.
  if (readWholeInflatedPng(source, out, limits)) return SUCCESS;
  PngReader reader(source);
  if (!reader.ok()) return ERR_NO_MEMORY;
  PngRead read;
  read.limits = &limits;
  readPngStream(source, reader, read);
  if (read.result == SUCCESS) out = std::move(read.image);
  return read.result;
}

// SUCCESS, or why the image cannot be written as a PNG: no pixels, a level
// out of range, or more memory than the limits allow for the encoding's
// buffers and `stream` bytes of output held in memory.
int32_t checkPngWrite(const ImageHandle& image, const PngEncoding& how, const ImageLimits& limits,
                      uint64_t stream) {
  if (image.width < 0 || image.height < 0 || how.level < 0 || how.level > 9) return HOST_PNG_WRITE;
  if (const int32_t sides = checkImage(limits, image.width, image.height, 0); sides != SUCCESS)
    return sides;
  return checkImage(limits, image.width, image.height, stream + pngEncodingBytes(image, how));
}

int32_t writePngFile(const std::string& path, const ImageHandle& image, const PngEncoding& how,
                     Durability durability) {
  FileTransaction transaction;
  if (const int32_t begun = transaction.begin(path, FileTransaction::Start::Empty, durability);
      begun != SUCCESS)
    return begun;
  FileSink file(transaction.workPath());
  if (!file.opened()) return HOST_PNG_WRITE;
  const int32_t encoded = compressPng(
      image, how, [&file](const uint8_t* data, size_t size) { return file.write(data, size); });
  if (encoded != SUCCESS) return encoded;
  if (!file.close()) return HOST_PNG_WRITE;
  return transaction.commit();
}

}  // namespace

int32_t readPng(const std::string& path, OwnedImage& out, const ImageLimits& limits) {
  out.reset();
  const InputFile file(path);
  if (!file.ok()) return HOST_PNG_READ;
  PngSource source;
  source.input = &file;
  return readPngFrom(source, out, limits);
}

int32_t readPngInto(const std::string& path, const PngRowsInto& into, const ImageLimits& limits) {
  if ((into.channels != 3 && into.channels != 4) || !into.prepare) return ERR_INVALID_PARAMETER;
  const InputFile file(path);
  if (!file.ok()) return HOST_PNG_READ;
  PngSource source;
  source.input = &file;
  PngReader reader(source);
  if (!reader.ok()) return ERR_NO_MEMORY;
  PngRead read;
  read.limits = &limits;
  read.into = &into;
  return feedPngStream(source, reader, read, headerReadInto, rowReadInto) ? SUCCESS : read.result;
}

int32_t readPngMemory(const std::vector<uint8_t>& bytes, OwnedImage& out,
                      const ImageLimits& limits) {
  PngSource source;
  source.bytes = bytes.data();
  source.size = bytes.size();
  return readPngFrom(source, out, limits);
}

int32_t encodePng(const ImageHandle& image, std::vector<uint8_t>& out, const ImageLimits& limits,
                  int level, bool alwaysAlpha) {
  out.clear();
  PngEncoding how;
  how.level = level;
  how.alwaysAlpha = alwaysAlpha;
  // The stream collected in memory can reach the size of its rows, 4 bytes
  // a pixel at most (at level 0).
  const uint64_t stream = bitmapBytes(image.width, image.height, 32);
  int32_t result = checkPngWrite(image, how, limits, stream);
  if (result != SUCCESS) return result;
  try {
    result = compressPng(image, how, [&out](const uint8_t* data, size_t size) {
      out.insert(out.end(), data, data + size);
      return true;
    });
  } catch (const std::bad_alloc&) {
    result = ERR_NO_MEMORY;
  }
  if (result != SUCCESS) out.clear();
  return result;
}

int32_t writePng(const std::string& path, const ImageHandle& image, const ImageLimits& limits,
                 int level, int threads, Durability durability) {
  PngEncoding how;
  how.level = level;
  how.threads = threads;
  // The rows are encoded strip by strip straight into the file: beside the
  // image, only the strips in flight take memory.
  if (const int32_t result = checkPngWrite(image, how, limits, 0); result != SUCCESS) return result;
  try {
    return writePngFile(path, image, how, durability);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

}  // namespace imgk
