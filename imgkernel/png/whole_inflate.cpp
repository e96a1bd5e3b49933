#include "imgkernel/png/whole_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "imgkernel/files/input.hpp"
#include "imgkernel/ops/pixel_store.hpp"
#include "imgkernel/png/phys.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// libpng's own limits on a picture's sides, which it refuses beyond.
constexpr uint32_t LARGEST_SIDE = 1000000;
// Ancillary chunks larger than this are left to libpng, which has a limit of
// its own for them.
constexpr uint32_t LARGEST_ANCILLARY = 1 << 20;

enum ColourType : uint8_t { GREY = 0, RGB = 2, RGBA = 6 };

struct Header {
  uint32_t width = 0, height = 0;
  uint8_t colourType = 0;
  size_t channels() const { return colourType == RGBA ? 4 : colourType == RGB ? 3 : 1; }
  size_t rowBytes() const { return channels() * width; }
  uint64_t rawBytes() const { return uint64_t{height} * (rowBytes() + 1); }
};

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool isType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// One chunk: its type and data, its checksum checked.
struct Chunk {
  uint8_t type[4];
  std::vector<uint8_t> data;
};

// A block for the picture's image data or its raw rows, taken as an image's
// pixels are (mapped huge pages when large), so that it costs few page faults.
class Block {
 public:
  explicit Block(size_t capacity) : capacity_(capacity) {
    bytes_ = takePixelBlock(std::max<size_t>(capacity, 1), false, mapped_);
  }
  ~Block() {
    if (bytes_) giveBackPixelBlock(bytes_, mapped_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  bool ok() const { return bytes_ != nullptr; }
  uint8_t* data() { return bytes_; }
  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }
  // Room for `count` more bytes at the end: where they go, or null.
  uint8_t* extend(size_t count) {
    if (count > capacity_ - size_) return nullptr;
    size_ += count;
    return bytes_ + size_ - count;
  }

 private:
  uint8_t* bytes_ = nullptr;
  size_t capacity_ = 0, size_ = 0, mapped_ = 0;
};

bool readExactly(PngSource& source, uint8_t* into, size_t count) {
  return nextPngBytes(source, into, count) == count;
}

// The next chunk. The data of an image data chunk (IDAT) are appended to
// `imageData` (when it has room for them); those of any other chunk go to the
// chunk's own vector.
bool readChunk(PngSource& source, Chunk& chunk, Block* imageData) {
  uint8_t head[8];
  if (!readExactly(source, head, 8)) return false;
  const uint32_t length = be32(head);
  std::memcpy(chunk.type, head + 4, 4);
  uint8_t* into = nullptr;
  if (isType(chunk.type, "IDAT")) {
    into = imageData ? imageData->extend(length) : nullptr;
    chunk.data.clear();
  } else if (length <= LARGEST_ANCILLARY) {
    chunk.data.resize(length);
    into = chunk.data.data();
  }
  uint8_t crc[4];
  if ((!into && length > 0) || !readExactly(source, into, length) || !readExactly(source, crc, 4))
    return false;
  uint32_t sum = libdeflate_crc32(0, chunk.type, 4);
  sum = libdeflate_crc32(sum, into, length);
  return sum == be32(crc);
}

bool readHeader(const Chunk& chunk, Header& header) {
  if (chunk.data.size() != 13) return false;
  const uint8_t* d = chunk.data.data();
  header.width = be32(d);
  header.height = be32(d + 4);
  header.colourType = d[9];
  const bool common = d[9] == GREY || d[9] == RGB || d[9] == RGBA;
  return header.width > 0 && header.height > 0 && header.width <= LARGEST_SIDE &&
         header.height <= LARGEST_SIDE && d[8] == 8 && common && d[10] == 0 && d[11] == 0 &&
         d[12] == 0;
}

// The chunks between the header and the image data that this reader takes:
// ancillary ones but a transparent colour (tRNS), and the suggested palette
// of a colour picture.
bool takenBeforeData(const uint8_t* type, const Header& header) {
  const bool ancillary = (type[0] & 0x20) != 0;
  return (ancillary && !isType(type, "tRNS")) ||
         (isType(type, "PLTE") && header.colourType != GREY);
}

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the filter of one row in place; `prior` is the row above, unfiltered
// (null for the top row). False for a filter type that does not exist.
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      if (prior)
        for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0, up = prior ? prior[i] : 0;
        row[i] = static_cast<uint8_t>(row[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      if (!prior) {
        for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        return true;
      }
      for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default: return false;
  }
}

// The image's pixels are made in the block the scanlines were inflated into:
// each scanline (after its filter byte) becomes its stored row of blue, green
// and red, the alpha going to the image's alpha. A row takes fewer bytes
// than its scanline or a few more; the rows are moved in the order and
// direction in which no byte is written before it is read.

// From the first pixel on: where a row starts no later than its scanline's
// pixels and takes no more bytes a pixel.
void placeForward(const uint8_t* line, size_t channels, size_t width, uint8_t* bgr,
                  uint8_t* alpha) {
  for (size_t x = 0; x < width; ++x, line += channels, bgr += 3) {
    const uint8_t r = line[0], g = line[channels > 1 ? 1 : 0], b = line[channels > 1 ? 2 : 0];
    if (alpha) alpha[x] = line[3];
    bgr[0] = b;
    bgr[1] = g;
    bgr[2] = r;
  }
}

// From the last pixel back: where a row starts at or after its scanline's
// pixels and takes at least as many bytes a pixel.
void placeBackward(const uint8_t* line, size_t channels, size_t width, uint8_t* bgr) {
  for (size_t x = width; x-- > 0;) {
    const uint8_t* p = line + channels * x;
    const uint8_t r = p[0], g = p[channels > 1 ? 1 : 0], b = p[channels > 1 ? 2 : 0];
    bgr[3 * x] = b;
    bgr[3 * x + 1] = g;
    bgr[3 * x + 2] = r;
  }
}

void placeRow(uint8_t* store, const Header& header, size_t stride, int32_t y, bool backward,
              uint8_t* alpha) {
  const size_t width = header.width, channels = header.channels();
  const uint8_t* line = store + static_cast<size_t>(y) * (header.rowBytes() + 1) + 1;
  uint8_t* bgr = store + static_cast<size_t>(y) * stride;
  if (backward)
    placeBackward(line, channels, width, bgr);
  else
    placeForward(line, channels, width, bgr, alpha);
  // The row's filler after its pixels, as the image's zeroed rows have it.
  std::memset(bgr + 3 * width, 0, stride - 3 * width);
}

// Every scanline into its stored row. Rows that start after their scanline
// go from the bottom up, each from its last pixel back; the top row starts
// before its scanline's pixels, and where rows take no more bytes than their
// scanlines every row does: those go from the top down, each from its first
// pixel on.
void placeRows(uint8_t* store, const Header& header, size_t stride, uint8_t* alpha) {
  const auto height = static_cast<int32_t>(header.height);
  const size_t scanline = header.rowBytes() + 1;
  if (stride <= scanline) {
    for (int32_t y = 0; y < height; ++y)
      placeRow(store, header, stride, y, false,
               alpha ? alpha + static_cast<size_t>(y) * header.width : nullptr);
    return;
  }
  // Grey (one byte a pixel to three) may go back from the last pixel at
  // every row; colour rows of three bytes only where they start at or
  // after their scanline's pixels, which the top row does not.
  const bool grey = header.colourType == GREY;
  for (int32_t y = height - 1; y >= 1; --y) placeRow(store, header, stride, y, true, nullptr);
  placeRow(store, header, stride, 0, grey, nullptr);
}

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() {
    if (d) libdeflate_free_decompressor(d);
  }
};

// The image data inflated to exactly the picture's scanlines, in the storage
// of a new image (which takes the larger of its rows and the scanlines), then
// unfiltered and made its rows there.
bool decode(const Header& header, Block& data, std::optional<Resolution> resolution,
            OwnedImage& out) {
  const Decompressor inflater;
  if (!inflater.d) return false;
  const auto width = static_cast<int32_t>(header.width);
  const auto height = static_cast<int32_t>(header.height);
  if (makeImageRecord(out, width, height, 24, VIEW_TOP_LEFT) != SUCCESS) return false;
  KernelBitmap* bitmap = bitmapOf(out.get());
  const auto stride = static_cast<size_t>(out->bytesPerLine);
  const size_t rows = stride * header.height;
  const auto rawBytes = static_cast<size_t>(header.rawBytes());
  if (!bitmap->pixels.allocate(std::max(rows, rawBytes), PixelStore::Contents::Unset)) return false;
  bitmap->hasStorage = true;
  uint8_t* store = bitmap->pixels.data();
  size_t usedIn = 0, madeOut = 0;
  if (libdeflate_zlib_decompress_ex(inflater.d, data.data(), data.size(), store, rawBytes, &usedIn,
                                    &madeOut) != LIBDEFLATE_SUCCESS ||
      usedIn != data.size() || madeOut != rawBytes)
    return false;
  const size_t n = header.rowBytes(), bpp = header.channels();
  const uint8_t* prior = nullptr;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* line = store + static_cast<size_t>(y) * (n + 1);
    if (!unfilter(line[0], line + 1, prior, n, bpp)) return false;
    prior = line + 1;
  }
  uint8_t* alpha = nullptr;
  if (header.colourType == RGBA) {
    try {
      bitmap->alpha.resize(size_t{header.width} * header.height);
    } catch (const std::bad_alloc&) {
      return false;
    }
    alpha = bitmap->alpha.data();
  }
  placeRows(store, header, stride, alpha);
  // Past the rows, what is left of the scanlines.
  if (rawBytes > rows) std::memset(store + rows, 0, rawBytes - rows);
  if (resolution) {
    out->xResolution = resolution->x;
    out->yResolution = resolution->y;
  }
  return true;
}

// The bytes left in the stream from where the source stands.
uint64_t bytesLeft(const PngSource& source) {
  const uint64_t size = source.input ? source.input->size() : source.size;
  return size > source.at ? size - source.at : 0;
}

bool readStream(PngSource& source, OwnedImage& out, const ImageLimits& limits) {
  uint8_t signature[8];
  if (!readExactly(source, signature, 8) || std::memcmp(signature, SIGNATURE, 8) != 0) return false;
  Chunk chunk;
  Header header;
  if (!readChunk(source, chunk, nullptr) || !isType(chunk.type, "IHDR") ||
      !readHeader(chunk, header))
    return false;
  // Deflate adds at most 5 bytes a 16 KiB block to data it cannot compress;
  // longer image data are more than the rows and left to libpng, which stops
  // once the rows are complete. The image data cannot be more than the
  // stream has left either.
  const uint64_t largestData =
      std::min(header.rawBytes() + header.rawBytes() / 2048 + 1024, bytesLeft(source));
  // The raw rows and the image data beside the image: more than the libpng
  // read takes, so a picture these would put over the limits is left to it.
  const uint64_t imageBytes =
      bitmapBytes(header.width, header.height, 24, header.colourType == RGBA);
  if (checkImage(limits, header.width, header.height,
                 imageBytes + header.rawBytes() + largestData) != SUCCESS)
    return false;
  Block data(static_cast<size_t>(largestData));
  if (!data.ok()) return false;
  std::optional<Resolution> resolution;
  bool physSeen = false;
  // The chunks before the image data, then the image data chunks one after
  // the other, then the end chunk and nothing between.
  while (true) {
    if (!readChunk(source, chunk, &data)) return false;
    if (isType(chunk.type, "IDAT")) break;
    if (!takenBeforeData(chunk.type, header)) return false;
    if (isType(chunk.type, "pHYs")) {
      if (physSeen || chunk.data.size() != 9) return false;
      physSeen = true;
      resolution =
          resolutionFromPhys(be32(chunk.data.data()), be32(chunk.data.data() + 4), chunk.data[8]);
    }
  }
  while (true) {
    if (!readChunk(source, chunk, &data)) return false;
    if (isType(chunk.type, "IDAT")) continue;
    if (!isType(chunk.type, "IEND") || !chunk.data.empty()) return false;
    break;
  }
  return decode(header, data, resolution, out);
}

}  // namespace

bool readWholeInflatedPng(PngSource& source, OwnedImage& out, const ImageLimits& limits) {
  out.reset();
  if (source.file) return false;  // an open file cannot be read again from here
  const size_t start = source.at;
  try {
    if (readStream(source, out, limits)) return true;
  } catch (const std::bad_alloc&) {
  }
  out.reset();
  source.at = start;
  return false;
}

}  // namespace imgk
