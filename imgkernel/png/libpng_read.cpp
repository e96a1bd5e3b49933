#include "imgkernel/png/libpng_read.hpp"

#include <cstring>

#include "imgkernel/files/input.hpp"

namespace imgk {
namespace {

void readPngBytes(png_structp png, png_bytep into, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->input) {
    if (source->input->readSome(source->at, into, count) != count) png_error(png, "cut short");
    source->at += count;
    return;
  }
  if (source->file) {
    if (std::fread(into, 1, count, source->file) != count) png_error(png, "cut short");
    return;
  }
  if (source->size - source->at < count) png_error(png, "cut short");
  std::memcpy(into, source->bytes + source->at, count);
  source->at += count;
}

}  // namespace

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
