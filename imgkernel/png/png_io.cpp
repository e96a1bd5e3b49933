// PNG files through libpng (read with its transforms into the image's rows,
// written row by row at the zlib level asked for), and the PNG streams that
// icon and cursor files may hold in place of a bitmap.
#include "imgkernel/png/png_io.hpp"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "format/rules.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/libpng_read.hpp"
#include "imgkernel/png/phys.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {

namespace {

// Compressed bytes collected per IDAT chunk.
constexpr size_t PNG_COMPRESSION_BUFFER_BYTES = size_t{1} << 18;

// The picture's rows from the top down, as the PNG stores them: a 24-bit
// image without transparency hands its own rows over (libpng turns blue-
// green-red around), any other goes through one row of RGB or RGBA.
class PngRows {
 public:
  PngRows(const ImageHandle& image, bool withAlpha)
      : image_(image),
        withAlpha_(withAlpha),
        direct_(image.bitsPerPixel == 24 && !withAlpha),
        rgba_(direct_ ? 0 : 4 * static_cast<size_t>(image.width)) {}
  bool direct() const { return direct_; }
  const uint8_t* row(int32_t y) {
    const int32_t stored = storageRowForTopRow(image_, y);
    if (direct_) return rowPointer(image_, stored);
    storageRowToRgba(image_, stored, rgba_.data());
    if (!withAlpha_)
      for (size_t i = 0, j = 0; j < rgba_.size(); i += 3, j += 4)
        std::memmove(&rgba_[i], &rgba_[j], 3);
    return rgba_.data();
  }

 private:
  const ImageHandle& image_;
  bool withAlpha_;
  bool direct_;
  std::vector<uint8_t> rgba_;
};

// The libpng calls of one write, with the jump target of its errors. Kept apart
// from the objects the write uses, which are made before it: no local of this
// function changes between the setjmp and a jump back to it.
bool writePngStream(png_structp png, png_infop info, FILE* file, const ImageHandle& image,
                    bool withAlpha, int level, PngRows& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
  png_set_compression_buffer_size(png, PNG_COMPRESSION_BUFFER_BYTES);
  png_write_info(png, info);
  if (rows.direct()) png_set_bgr(png);
  for (int32_t y = 0; y < image.height; ++y) png_write_row(png, rows.row(y));
  png_write_end(png, nullptr);
  return true;
}

// The PNG stream of `image`, into `file`, at zlib level `level`, with libpng's adaptive row
// filters (none at level 0, which only stores). Rows are encoded one at a
// time, never a copy of the whole picture.
bool encodeRows(FILE* file, const ImageHandle& image, bool withAlpha, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  PngRows rows(image, withAlpha);
  const bool written = writePngStream(png, info, file, image, withAlpha, level, rows);
  png_destroy_write_struct(&png, &info);
  return written;
}

// What one read makes, kept apart from the function that holds libpng's jump
// target, so that nothing that function changes is needed after a jump back.
struct PngRead {
  OwnedImage image;
  std::vector<uint8_t> bgra;  // decoded rows with their alpha, before it is split off
  int32_t result = HOST_PNG_READ;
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

// Reads the rows of all passes. Without alpha they go straight into the
// image's rows; with alpha through one row or, for an interlaced picture
// whose passes come back to every row, through all rows at once.
void readRows(png_structp png, int passes, bool hasAlpha, PngRead& read) {
  ImageHandle& image = *read.image;
  const int32_t height = image.height;
  const size_t rowBytes = 4 * static_cast<size_t>(image.width);
  for (int pass = 0; pass < passes; ++pass)
    for (int32_t y = 0; y < height; ++y) {
      if (!hasAlpha) {
        png_read_row(png, rowPointer(image, y), nullptr);
        continue;
      }
      const bool whole = passes > 1;
      png_read_row(png, read.bgra.data() + (whole ? static_cast<size_t>(y) * rowBytes : 0),
                   nullptr);
      if (!whole) splitAlpha(read.bgra.data(), image, y, 1);
    }
  if (hasAlpha && passes > 1) splitAlpha(read.bgra.data(), image, 0, height);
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

// The libpng calls of one read; the size is checked against the limits
// before any pixel is decoded.
void readPngStream(const PngReader& reader, const ImageLimits& limits, PngRead& read) {
  png_structp png = reader.png();
  png_infop info = reader.info();
  if (setjmp(png_jmpbuf(png))) {
    read.result = HOST_PNG_READ;
    return;
  }
  png_read_info(png, info);
  askForBgr(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const bool hasAlpha = png_get_channels(png, info) == 4;
  read.result =
      checkImage(limits, width, height, pngReadBytes(width, height, hasAlpha, passes > 1));
  if (read.result == SUCCESS && (width > INT32_MAX / 4 || height > INT32_MAX))
    read.result = HOST_PIXEL_LIMIT;
  if (read.result != SUCCESS) return;
  read.result = HOST_PNG_READ;
  read.image =
      makeImage(static_cast<int32_t>(width), static_cast<int32_t>(height), 24, VIEW_TOP_LEFT);
  if (hasAlpha) {
    bitmapOf(read.image.get())->alpha.resize(size_t{width} * height);
    read.bgra.resize(4 * size_t{width} * (passes > 1 ? height : 1));
  }
  readRows(png, passes, hasAlpha, read);
  png_read_end(png, info);
  takeResolution(png, info, *read.image);
  read.result = SUCCESS;
}

int32_t readPngFrom(PngSource& source, OwnedImage& out, const ImageLimits& limits) {
  out.reset();
  PngReader reader(source);
  if (!reader.ok()) return ERR_NO_MEMORY;
  PngRead read;
  try {
    readPngStream(reader, limits, read);
  } catch (const std::bad_alloc&) {
    read.result = ERR_NO_MEMORY;
  }
  if (read.result == SUCCESS) out = std::move(read.image);
  return read.result;
}

// libpng writes the stream through a FILE that collects it in memory.
class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryFile() {
    if (file_) std::fclose(file_);
    std::free(data_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  FILE* file() const { return file_; }
  // Closes the file; false when it was never opened or cannot be flushed.
  bool finish(std::vector<uint8_t>& out) {
    if (!file_) return false;
    const bool flushed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (flushed) out.assign(data_, data_ + size_);
    return flushed;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

}  // namespace

int32_t readPng(const std::string& path, OwnedImage& out, const ImageLimits& limits) {
  out.reset();
  const InputFile file(path);
  if (!file.ok()) return HOST_PNG_READ;
  PngSource source;
  source.input = &file;
  return readPngFrom(source, out, limits);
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
  // A side of 0 is refused below with its own reason: no pixels to write.
  if (image.width < 0 || image.height < 0 || level < 0 || level > 9) return HOST_PNG_WRITE;
  const bool withAlpha = alwaysAlpha || hasTransparency(image);
  // The rows go to libpng one at a time, but the stream collected in memory
  // can reach their size, 3 or 4 bytes a pixel (at level 0).
  const uint64_t bytes = bitmapBytes(image.width, image.height, withAlpha ? 32 : 24);
  if (const int32_t result = checkImage(limits, image.width, image.height, bytes);
      result != SUCCESS)
    return result;
  MemoryFile memory;
  bool written = false;
  try {
    written = memory.file() && encodeRows(memory.file(), image, withAlpha, level);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  std::vector<uint8_t> stream;
  try {
    if (!memory.finish(stream) || !written) return HOST_PNG_WRITE;
    out = withResolution(std::move(stream), {image.xResolution, image.yResolution});
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  return SUCCESS;
}

int32_t writePng(const std::string& path, const ImageHandle& image, const ImageLimits& limits,
                 int level) {
  std::vector<uint8_t> stream;
  const int32_t result = encodePng(image, stream, limits, level);
  if (result != SUCCESS) return result;
  const int32_t written = writeFileBytes(path, stream);
  return written == HOST_WORK_COPY ? HOST_PNG_WRITE : written;
}

}  // namespace imgk
