/*
 * Hands libpng its bytes from a PngSource through a callback that turns a short read into a libpng
 * error; the reader passes on only the source's address, so the source must outlive it.
 */
#include "imgkernel/png/libpng_read.hpp"

#include <algorithm>
#include <cstring>

#include "imgkernel/files/input.hpp"

namespace imgk {
namespace {

void readPngBytes(png_structp png, png_bytep into, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (nextPngBytes(*source, into, count) != count) png_error(png, "cut short");
}

}  // namespace

size_t nextPngBytes(PngSource& source, uint8_t* into, size_t count) {
  size_t got = 0;
  if (source.input) {
    got = source.input->readSome(source.at, into, count);
  } else if (source.file) {
    // The FILE keeps its own position, so at is left unchanged on this path.
    return std::fread(into, 1, count, source.file);
  } else {
    // The inner min keeps the subtraction from wrapping when at lies past the end: size 10 and at
    // 12 give 0 bytes.
    got = std::min(count, source.size - std::min(source.at, source.size));
    if (got > 0) std::memcpy(into, source.bytes + source.at, got);
  }
  source.at += got;
  return got;
}

void pngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarned(png_structp, png_const_charp) {}

PngReader::PngReader(PngSource& source)
    : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned)) {
  if (!png_) return;
  info_ = png_create_info_struct(png_);
  if (info_) png_set_read_fn(png_, &source, readPngBytes);
}

PngReader::~PngReader() {
  if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
}

}  // namespace imgk
