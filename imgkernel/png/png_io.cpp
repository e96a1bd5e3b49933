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
#include "imgkernel/files/input.hpp"
#include "imgkernel/files/system_error.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/libpng_read.hpp"
#include "imgkernel/png/phys.hpp"
#include "imgkernel/png/png_encoder.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {

namespace {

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

// The stream goes to the working file through stdio's buffer.
class FileSink {
 public:
  explicit FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_)
      std::setvbuf(file_, nullptr, _IOFBF, BUFFER_BYTES);
    else
      noteSystemError(errno);
  }
  ~FileSink() {
    if (file_) std::fclose(file_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  bool opened() const { return file_ != nullptr; }
  // False, with the system's reason kept, when the bytes cannot be written.
  bool write(const uint8_t* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) == size) return true;
    noteSystemError(errno);
    return false;
  }
  // Closes the file; false when its last bytes cannot be written.
  bool close() {
    const bool closed = std::fclose(file_) == 0;
    if (!closed) noteSystemError(errno);
    file_ = nullptr;
    return closed;
  }

 private:
  static constexpr size_t BUFFER_BYTES = size_t{1} << 20;
  FILE* file_;
};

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
