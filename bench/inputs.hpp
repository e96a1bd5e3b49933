// The images the benchmark measures, made in memory: their pixels, and the
// BMP files that store them plainly, as 5-6-5 bit fields or run-length coded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgkernel/ops/bitmap.hpp"

namespace bench {

using Bytes = std::vector<uint8_t>;

// Photo content varies from pixel to pixel, so runs are short; flat content is
// large areas of one colour, as in diagrams and screenshots.
enum class Content { Photo, Flat };
enum class Coding { Plain, Bitfields565, Rle8, Rle4 };

const char* contentName(Content content);

// An image of this depth (1, 4, 8, 24 or 32 bits), bottom-up, with the kernel's
// default palette for palette depths.
imgk::OwnedImage makeImage(int32_t width, int32_t height, int32_t bitsPerPixel, Content content);

// The whole file for `image` in the given coding. Plain keeps the image's
// depth; Bitfields565 writes 16-bit 5-6-5 pixels of a 24- or 32-bit image;
// Rle8 and Rle4 need an 8-bit or a 4-bit image.
Bytes composeFile(const ImageHandle& image, Coding coding);

// The run-length codes of a whole image, rows in storage order, ending with
// the end-of-bitmap code. A plain greedy coder: runs from three equal pixels,
// literal runs otherwise.
Bytes encodeRle8(const ImageHandle& image);
Bytes encodeRle4(const ImageHandle& image);

void writeFile(const std::string& path, const Bytes& bytes);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace bench
