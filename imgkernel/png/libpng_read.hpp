// What the host's reads through libpng share: where the bytes come from,
// the error handlers, and the read structures' lifetime.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace imgk {

class InputFile;

// Where a read gets its bytes: a file the host reads (from `at`), an open
// file, or a stream in memory.
struct PngSource {
  const InputFile* input = nullptr;
  FILE* file = nullptr;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
};

// Up to `count` of the next bytes of `source`: how many (fewer only at its end).
size_t nextPngBytes(PngSource& source, uint8_t* into, size_t count);

// libpng reports an error by a jump back to the setjmp of the call; its
// messages are not printed, the caller reports the failure.
void pngFailed(png_structp png, png_const_charp);
void pngWarned(png_structp, png_const_charp);

// A libpng read structure and its info, reading from `source`, freed with
// the object. Not ok() when memory for them ran out.
class PngReader {
 public:
  explicit PngReader(PngSource& source);
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  bool ok() const { return info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace imgk
