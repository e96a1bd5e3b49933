// PNG files through libpng (the common ones read straight into the image's
// rows, others through its simplified interface; written row by row at the
// zlib level asked for), and the PNG streams that
// icon and cursor files may hold in place of a bitmap.
#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/phys.hpp"

namespace imgk {

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Compressed bytes collected per IDAT chunk.
constexpr size_t PNG_COMPRESSION_BUFFER_BYTES = size_t{1} << 18;

// What a PNG read takes at its peak: the decoded BGRA rows and the 24-bit
// image made of them, with its transparency.
uint64_t pngReadBytes(int64_t width, int64_t height, bool hasAlpha) {
  return bitmapBytes(width, height, 32) + bitmapBytes(width, height, 24, hasAlpha);
}

// Copies decoded BGRA rows into a 24-bit top-down image, the transparency
// into the bitmap's alpha when the picture has any.
OwnedImage imageFromBgra(const std::vector<uint8_t>& bgra, int32_t width, int32_t height,
                         bool hasAlpha) {
  OwnedImage image = makeImage(width, height, 24, VIEW_TOP_LEFT);
  KernelBitmap* bitmap = bitmapOf(image.get());
  if (hasAlpha) bitmap->alpha.resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = bgra.data() + static_cast<size_t>(y) * width * 4;
    uint8_t* dst = rowPointer(*image, y);
    for (int32_t x = 0; x < width; ++x, src += 4, dst += 3) {
      std::memcpy(dst, src, 3);
      if (hasAlpha) bitmap->alpha[static_cast<size_t>(y) * width + x] = src[3];
    }
  }
  return image;
}

// Finishes a read begun on `png`, which has read the header only: the size
// is checked against the limits before any pixel is decoded.
int32_t finishPngRead(png_image& png, OwnedImage& out, const ImageLimits& limits) {
  const int64_t width = png.width;
  const int64_t height = png.height;
  const bool hasAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  int32_t result = checkImage(limits, width, height, pngReadBytes(width, height, hasAlpha));
  if (result == SUCCESS && (width > INT32_MAX / 4 || height > INT32_MAX)) result = HOST_PIXEL_LIMIT;
  if (result != SUCCESS) {
    png_image_free(&png);
    return result;
  }
  png.format = PNG_FORMAT_BGRA;
  try {
    std::vector<uint8_t> bgra(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bgra.data(), 0, nullptr)) {
      png_image_free(&png);
      return HOST_PNG_READ;
    }
    out = imageFromBgra(bgra, static_cast<int32_t>(width), static_cast<int32_t>(height), hasAlpha);
  } catch (const std::bad_alloc&) {
    png_image_free(&png);
    return ERR_NO_MEMORY;
  }
  return SUCCESS;
}

png_image freshPngImage() {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  return png;
}

void takeResolution(const std::optional<Resolution>& resolution, OwnedImage& image) {
  if (!resolution || !image) return;
  image->xResolution = resolution->x;
  image->yResolution = resolution->y;
}

// libpng reports an error by a jump back to the setjmp of the call; its
// messages are not printed, the caller reports the failure.
void pngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarned(png_structp, png_const_charp) {}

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

// Where a direct read gets its bytes.
struct PngSource {
  FILE* file = nullptr;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
};

void readPngBytes(png_structp png, png_bytep into, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->file) {
    if (std::fread(into, 1, count, source->file) != count) png_error(png, "cut short");
    return;
  }
  if (source->size - source->at < count) png_error(png, "cut short");
  std::memcpy(into, source->bytes + source->at, count);
  source->at += count;
}

// The common PNG, 8-bit RGB or RGBA, not interlaced, with no transparent
// colour and no colour space but sRGB, is read by libpng straight into the
// image's rows (blue-green-red), the alpha split off row by row. Any other
// gives no result and is left to the simplified interface, which converts
// what it must.

bool isDirectPng(png_structp png, png_infop info) {
  const png_byte type = png_get_color_type(png, info);
  return png_get_bit_depth(png, info) == 8 &&
         (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA) &&
         png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
         !png_get_valid(png, info, PNG_INFO_tRNS) &&
         // An sRGB chunk marks its gamma and chromaticities valid too.
         (png_get_valid(png, info, PNG_INFO_sRGB) ||
          !png_get_valid(png, info, PNG_INFO_gAMA | PNG_INFO_cHRM | PNG_INFO_iCCP));
}

std::optional<int32_t> readPngDirect(PngSource& source, OwnedImage& out,
                                     const ImageLimits& limits) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  OwnedImage image;
  std::vector<uint8_t> bgra;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return HOST_PNG_READ;
  }
  png_set_read_fn(png, &source, readPngBytes);
  png_read_info(png, info);
  if (!isDirectPng(png, info)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const bool hasAlpha = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB_ALPHA;
  // Only the image is taken: the rows go straight into it.
  int32_t checked = checkImage(limits, width, height, bitmapBytes(width, height, 24, hasAlpha));
  if (checked == SUCCESS && (width > INT32_MAX / 4 || height > INT32_MAX))
    checked = HOST_PIXEL_LIMIT;
  if (checked != SUCCESS) {
    png_destroy_read_struct(&png, &info, nullptr);
    return checked;
  }
  png_set_bgr(png);
  image = makeImage(static_cast<int32_t>(width), static_cast<int32_t>(height), 24, VIEW_TOP_LEFT);
  KernelBitmap* bitmap = bitmapOf(image.get());
  if (hasAlpha) {
    bitmap->alpha.resize(size_t{width} * height);
    bgra.resize(4 * size_t{width});
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    uint8_t* row = rowPointer(*image, static_cast<int32_t>(y));
    if (!hasAlpha) {
      png_read_row(png, row, nullptr);
      continue;
    }
    png_read_row(png, bgra.data(), nullptr);
    uint8_t* alpha = bitmap->alpha.data() + size_t{y} * width;
    for (size_t x = 0; x < width; ++x) {
      std::memcpy(row + 3 * x, &bgra[4 * x], 3);
      alpha[x] = bgra[4 * x + 3];
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out = std::move(image);
  return SUCCESS;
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
  std::optional<int32_t> direct;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    PngSource source;
    source.file = file;
    direct = readPngDirect(source, out, limits);
    std::fclose(file);
  }
  png_image png = freshPngImage();
  if (!direct && !png_image_begin_read_from_file(&png, path.c_str())) return HOST_PNG_READ;
  const int32_t result = direct ? *direct : finishPngRead(png, out, limits);
  if (result == SUCCESS) {
    std::ifstream file(path, std::ios::binary);
    takeResolution(pngResolution(file), out);
  }
  return result;
}

int32_t readPngMemory(const std::vector<uint8_t>& bytes, OwnedImage& out,
                      const ImageLimits& limits) {
  out.reset();
  PngSource source;
  source.bytes = bytes.data();
  source.size = bytes.size();
  const std::optional<int32_t> direct = readPngDirect(source, out, limits);
  png_image png = freshPngImage();
  if (!direct && !png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return HOST_PNG_READ;
  const int32_t result = direct ? *direct : finishPngRead(png, out, limits);
  if (result == SUCCESS) takeResolution(pngResolution(bytes.data(), bytes.size()), out);
  return result;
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

bool iconPageIsPng(const std::string& path, int32_t page, std::vector<uint8_t>* pngBytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  const auto fileSize = static_cast<uint64_t>(std::max<std::streamoff>(file.tellg(), 0));
  auto readAt = [&file](uint64_t offset, uint8_t* buffer, size_t count) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return static_cast<size_t>(file.gcount()) == count;
  };

  flt::IconDirEntry entry;
  if (!readIconEntry(file, page, entry)) return false;
  const uint64_t start = entry.dwImageOffset;
  const uint64_t size = entry.dwBytesInRes;
  if (size < sizeof PNG_SIGNATURE || start + size > fileSize) return false;

  uint8_t signature[sizeof PNG_SIGNATURE];
  if (!readAt(start, signature, sizeof signature) ||
      std::memcmp(signature, PNG_SIGNATURE, sizeof signature) != 0)
    return false;
  if (pngBytes) {
    pngBytes->resize(size);
    if (!readAt(start, pngBytes->data(), size)) return false;
  }
  return true;
}

}  // namespace imgk
