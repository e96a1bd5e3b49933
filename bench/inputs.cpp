/*
 * Generates the benchmark's test images from their pixel coordinates and wraps them into complete
 * BMP files in memory. The pixels come from arithmetic and a fixed hash, so the same size, depth
 * and content give the same image on each run. composeFile() first turns the image into stored
 * rows or run-length codes and then builds the headers, which need the length of that data. Rows
 * are handled in storage order throughout. The file ends with the helpers that put such files on
 * disk in a temporary folder.
 */
#include "bench/inputs.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "format/layouts.hpp"
#include "format/rules.hpp"

namespace bench {
namespace {

// A hash of the coordinates rather than a random generator: no state, and the same pixel gets the
// same value whatever the order of calls. Unsigned arithmetic makes the overflow of the
// multiplications well defined.
uint32_t noise(int32_t x, int32_t y) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// A palette index of a depth of 8 bits or fewer.
uint32_t indexAt(int32_t bitsPerPixel, Content content, int32_t x, int32_t y, int32_t width) {
  const uint32_t colours = 1u << bitsPerPixel;
  // Tiles of 97 by 61 pixels: a step right adds 7 to the index, a step down adds 3. Pixel (291,
  // 61) gets 3 * 7 + 1 * 3 = 24, which is index 8 in a 4-bit image.
  if (content == Content::Flat)
    return (static_cast<uint32_t>(x / 97) * 7 + static_cast<uint32_t>(y / 61) * 3) % colours;
  // The threshold grows from 0 at the left edge towards 65536 at the right, so about half the
  // pixels are 1 in the middle. The product must fit 32 bits, which holds for x up to 65535.
  if (bitsPerPixel == 1)  // a dithered ramp from left to right
    return (noise(x, y) & 0xFFFF) < static_cast<uint32_t>(x) * 0x10000u / width ? 1 : 0;
  // A smooth ramp with a little noise on top: neighbours seldom agree.
  const uint32_t ramp = static_cast<uint32_t>(x + y) >> (bitsPerPixel == 8 ? 3 : 7);
  // With 8 bits the ramp climbs one index every 8 pixels and the grain adds 0 to 7; with 4 bits it
  // climbs every 128 pixels and the grain adds 0 or 1.
  const uint32_t grain = noise(x, y) & (bitsPerPixel == 8 ? 7 : 1);
  return (ramp + grain) % colours;
}

// Blue, green, red of a true-colour pixel.
void colourAt(Content content, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* bgr) {
  if (content == Content::Flat) {
    // The casts below keep the low byte, so the colours wrap: area 7 gives 280, 630 and 1050,
    // stored as 24, 118 and 26.
    const uint32_t area = static_cast<uint32_t>(x / 97) * 7 + static_cast<uint32_t>(y / 61) * 3;
    bgr[0] = static_cast<uint8_t>(area * 40);
    bgr[1] = static_cast<uint8_t>(area * 90);
    bgr[2] = static_cast<uint8_t>(area * 150);
    return;
  }
  // One hash serves all three channels, each taking its grain from different bits so that they
  // vary independently.
  const uint32_t n = noise(x, y);
  bgr[0] = static_cast<uint8_t>((x + y) / 16 + (n & 15));
  bgr[1] = static_cast<uint8_t>(static_cast<int64_t>(y) * 255 / height + ((n >> 4) & 7));
  bgr[2] = static_cast<uint8_t>(static_cast<int64_t>(x) * 255 / width + ((n >> 8) & 7));
}

// Palette pixels are ORed into bytes they share with their neighbours, so the row must be zero on
// entry.
void fillRow(ImageHandle& image, Content content, int32_t y, uint8_t* row) {
  const int32_t bpp = image.bitsPerPixel;
  for (int32_t x = 0; x < image.width; ++x) {
    if (bpp >= 24) {
      const int32_t step = bpp / 8;
      colourAt(content, x, y, image.width, image.height, row + step * x);
      if (bpp == 32) row[4 * x + 3] = 255;
      continue;
    }
    const uint32_t v = indexAt(bpp, content, x, y, image.width);
    const int32_t perByte = 8 / bpp;
    // The leftmost pixel takes the highest bits. With 1 bit, pixel 10 lies in byte 1 at shift 8 -
    // (1 + 2) = 5; with 4 bits, even pixels get shift 4 and odd ones shift 0.
    const int32_t shift = 8 - bpp * (1 + x % perByte);
    row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | (v << shift));
  }
}

// Drops the low bits of each channel and puts red on top: blue 8, green 4, red 8 become 0x0821.
uint16_t rgb565(const uint8_t* bgr) {
  return static_cast<uint16_t>(((bgr[2] >> 3) << 11) | ((bgr[1] >> 2) << 5) | (bgr[0] >> 3));
}

uint32_t paletteEntries(const ImageHandle& image, Coding coding) {
  return coding == Coding::Bitfields565
             ? 0
             : static_cast<uint32_t>(flt::paletteColourCount(image.bitsPerPixel));
}

// The pixel data start right after headers, palette and masks, so that offset is worked out first
// and sizes the buffer. An 8-bit file has 14 + 40 + 4 * 256 = 1078 bytes before its pixels, a
// 5-6-5 file 14 + 40 + 12 = 66.
Bytes composeHeaders(const ImageHandle& image, Coding coding, uint32_t pixelBytes) {
  const uint32_t entries = paletteEntries(image, coding);
  const uint32_t masks = coding == Coding::Bitfields565 ? flt::BITFIELD_MASKS_BYTES : 0;
  const uint32_t offBits = flt::FILE_HEADER_BYTES + flt::INFO_HEADER_BYTES + 4 * entries + masks;
  Bytes out(offBits);

  flt::BitmapFileHeader file;
  file.bfSize = offBits + pixelBytes;
  file.bfOffBits = offBits;
  flt::composeFileHeader(file, out.data());

  flt::BitmapInfoHeader info;
  info.biWidth = image.width;
  info.biHeight = image.height;
  info.biBitCount = static_cast<uint16_t>(coding == Coding::Bitfields565 ? 16 : image.bitsPerPixel);
  info.biCompression = coding == Coding::Rle8           ? flt::BI_RLE8
                       : coding == Coding::Rle4         ? flt::BI_RLE4
                       : coding == Coding::Bitfields565 ? flt::BI_BITFIELDS
                                                        : flt::BI_RGB;
  info.biSizeImage = pixelBytes;
  info.biXPelsPerMeter = info.biYPelsPerMeter = 2835;
  flt::composeInfoHeader(info, out.data() + flt::FILE_HEADER_BYTES);

  uint8_t* p = out.data() + flt::FILE_HEADER_BYTES + flt::INFO_HEADER_BYTES;
  const uint8_t* palette = imgk::bitmapOf(&image)->palette.data();
  // Palette and masks start at the same place but never meet: with bit fields `entries` is 0 and
  // nothing is copied here.
  std::copy(palette, palette + 4 * entries, p);
  if (masks) {
    // Written low byte first, as BMP stores its numbers, whatever the byte order of the machine:
    // 0xF800 becomes 00 F8 00 00.
    const uint32_t rgbMasks[3] = {0xF800, 0x07E0, 0x001F};
    for (int i = 0; i < 3; ++i)
      for (int b = 0; b < 4; ++b) p[4 * i + b] = static_cast<uint8_t>(rgbMasks[i] >> (8 * b));
  }
  return out;
}

Bytes storedRows565(const ImageHandle& image) {
  const int32_t rowBytes = flt::rowBytesFor(16, image.width);
  const int32_t step = image.bitsPerPixel / 8;
  // The vector starts zeroed, so the padding at the end of each row needs no writing: 1027 pixels
  // take 2054 bytes in a row of 2056.
  Bytes out(static_cast<size_t>(rowBytes) * image.height);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = imgk::rowPointer(image, y);
    uint8_t* dst = out.data() + static_cast<size_t>(rowBytes) * y;
    for (int32_t x = 0; x < image.width; ++x) {
      const uint16_t w = rgb565(src + step * x);
      dst[2 * x] = static_cast<uint8_t>(w);
      dst[2 * x + 1] = static_cast<uint8_t>(w >> 8);
    }
  }
  return out;
}

// One copy takes all rows with their padding, which relies on row 0 coming first in memory and the
// others following at bytesPerLine.
Bytes storedRows(const ImageHandle& image) {
  const uint8_t* first = imgk::rowPointer(image, 0);
  return Bytes(first, first + static_cast<size_t>(image.bytesPerLine) * image.height);
}

// Appends a run of pixels that take the values `pixel(i)` for i from 0: as
// encoded runs where three or more agree, else as literal runs. `perByte` is
// 1 for RLE8 and 2 for RLE4, whose codes pack two pixels a byte.
template <typename PixelFn>
void encodeRow(Bytes& out, int32_t count, int32_t perByte, PixelFn pixel) {
  // Counts the equal pixels from i on, at most 255 because the count is stored in one byte. As an
  // example of the whole coder, the RLE8 row 7 7 7 7 1 2 3 becomes 04 07, then 00 03 01 02 03 00,
  // then 00 00.
  auto runAt = [&](int32_t i) {
    int32_t n = 1;
    while (i + n < count && n < 255 && pixel(i + n) == pixel(i)) ++n;
    return n;
  };
  int32_t i = 0;
  while (i < count) {
    const int32_t run = runAt(i);
    if (run >= 3) {
      const uint8_t v = pixel(i);
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(perByte == 1 ? v : static_cast<uint8_t>(v << 4 | v));
      i += run;
      continue;
    }
    // Gathers runs of one or two pixels until a run worth encoding begins. A pair added at 254
    // makes 256, so the count is cut to 255 and the pair's second pixel starts the next round.
    int32_t n = 0;
    while (i + n < count && n < 255 && runAt(i + n) < 3) n += runAt(i + n);
    n = std::min(n, 255);
    // A literal run needs at least 3 pixels: after a 0 byte, the values 0, 1 and 2 mean end of
    // line, end of bitmap and a move. Shorter stretches are written as runs of one pixel.
    if (n < 3) {
      for (int32_t k = 0; k < n; ++k) {
        const uint8_t v = pixel(i + k);
        out.push_back(1);
        out.push_back(perByte == 1 ? v : static_cast<uint8_t>(v << 4));
      }
    } else {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(n));
      const size_t start = out.size();
      for (int32_t k = 0; k < n; k += perByte) {
        const uint8_t hi = pixel(i + k);
        const uint8_t lo = perByte == 2 && k + 1 < n ? pixel(i + k + 1) : 0;
        out.push_back(perByte == 1 ? hi : static_cast<uint8_t>(hi << 4 | lo));
      }
      // Literal data must fill whole 16-bit words. Five RLE4 pixels take 3 bytes and get a fourth;
      // four RLE8 pixels need none.
      if ((out.size() - start) % 2) out.push_back(0);
    }
    i += n;
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

const char* contentName(Content content) { return content == Content::Photo ? "photo" : "flat"; }

imgk::OwnedImage makeImage(int32_t width, int32_t height, int32_t bitsPerPixel, Content content) {
  imgk::OwnedImage image = imgk::makeImage(width, height, bitsPerPixel, VIEW_BOTTOM_LEFT);
  for (int32_t y = 0; y < height; ++y) fillRow(*image, content, y, imgk::rowPointer(*image, y));
  return image;
}

Bytes encodeRle8(const ImageHandle& image) {
  Bytes out;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = imgk::rowPointer(image, y);
    encodeRow(out, image.width, 1, [row](int32_t x) { return row[x]; });
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

Bytes encodeRle4(const ImageHandle& image) {
  Bytes out;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = imgk::rowPointer(image, y);
    // Unpacks in the order fillRow() packed: even pixels from the high half of the byte, odd ones
    // from the low half.
    encodeRow(out, image.width, 2, [row](int32_t x) {
      return static_cast<uint8_t>(x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4);
    });
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

Bytes composeFile(const ImageHandle& image, Coding coding) {
  const Bytes pixels = coding == Coding::Rle8           ? encodeRle8(image)
                       : coding == Coding::Rle4         ? encodeRle4(image)
                       : coding == Coding::Bitfields565 ? storedRows565(image)
                                                        : storedRows(image);
  Bytes out = composeHeaders(image, coding, static_cast<uint32_t>(pixels.size()));
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // fclose() is checked as well, since buffered bytes may fail to reach the disk only then.
  // Without its input file a measurement means nothing, so a failure ends the program.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp() replaces the X's in place, so it needs this
  // writable string, and the path is taken from it afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/bmpf-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all() reports failure instead of throwing, which a destructor must
  // not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace bench
