// PNG files through libpng's simplified interface, and the PNG streams that
// icon and cursor files may hold in place of a bitmap.
#include <png.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/png/phys.hpp"

namespace imgk {

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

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
  png_image png = freshPngImage();
  if (!png_image_begin_read_from_file(&png, path.c_str())) return HOST_PNG_READ;
  const int32_t result = finishPngRead(png, out, limits);
  if (result == SUCCESS) {
    std::ifstream file(path, std::ios::binary);
    takeResolution(pngResolution(file), out);
  }
  return result;
}

int32_t readPngMemory(const std::vector<uint8_t>& bytes, OwnedImage& out,
                      const ImageLimits& limits) {
  out.reset();
  png_image png = freshPngImage();
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return HOST_PNG_READ;
  const int32_t result = finishPngRead(png, out, limits);
  if (result == SUCCESS) takeResolution(pngResolution(bytes.data(), bytes.size()), out);
  return result;
}

int32_t encodePng(const ImageHandle& image, std::vector<uint8_t>& out, const ImageLimits& limits) {
  out.clear();
  if (image.width <= 0 || image.height <= 0) return HOST_PNG_WRITE;
  const bool withAlpha = hasTransparency(image);
  // The rows are handed to libpng whole, 3 or 4 bytes a pixel.
  const uint64_t bytes = bitmapBytes(image.width, image.height, withAlpha ? 32 : 24);
  if (const int32_t result = checkImage(limits, image.width, image.height, bytes);
      result != SUCCESS)
    return result;
  std::vector<uint8_t> pixels;
  try {
    pixels = toRgbTopDown(image, withAlpha);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  png_image png = freshPngImage();
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  MemoryFile memory;
  const int written =
      memory.file() && png_image_write_to_stdio(&png, memory.file(), 0, pixels.data(), 0, nullptr);
  png_image_free(&png);
  std::vector<uint8_t> stream;
  try {
    if (!memory.finish(stream) || !written) return HOST_PNG_WRITE;
    out = withResolution(std::move(stream), {image.xResolution, image.yResolution});
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  return SUCCESS;
}

int32_t writePng(const std::string& path, const ImageHandle& image, const ImageLimits& limits) {
  std::vector<uint8_t> stream;
  const int32_t result = encodePng(image, stream, limits);
  if (result != SUCCESS) return result;
  FileTransaction transaction;
  const int32_t begun = transaction.begin(path, FileTransaction::Start::Empty);
  if (begun != SUCCESS) return begun;
  std::ofstream file(transaction.workPath(), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  file.close();
  return file ? transaction.commit() : HOST_PNG_WRITE;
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

  uint8_t dirBytes[flt::ICON_DIR_BYTES];
  if (!readAt(0, dirBytes, sizeof dirBytes)) return false;
  const flt::IconDir dir = flt::readIconDir(dirBytes);
  if (!flt::isIconDirectory(dir) || page < 1 || page > dir.idCount) return false;

  uint8_t entryBytes[flt::ICON_ENTRY_BYTES];
  if (!readAt(static_cast<uint64_t>(flt::iconEntryPosition(page)), entryBytes, sizeof entryBytes))
    return false;
  const flt::IconDirEntry entry = flt::readIconDirEntry(entryBytes);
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
