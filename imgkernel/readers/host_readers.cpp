#include "imgkernel/readers/host_readers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <new>
#include <vector>

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/host/load_target.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "imgkernel/pixels/bit_fields.hpp"
#include "imgkernel/png/png_header.hpp"
#include "imgkernel/png/png_io.hpp"
#include "imgkernel/readers/jpeg_stream.hpp"

namespace imgk {
namespace {

constexpr int32_t TWO_BITS = 2;
constexpr int32_t PALETTE_ENTRY_BYTES = 4;
constexpr size_t SIXTEEN_BIT_VALUES = size_t{1} << 16;
// Enough of a stream for its headers: the frame header of a JPEG may follow
// application segments of up to 64 KiB each.
constexpr int64_t STREAM_HEADERS_BYTES = int64_t{1} << 20;

// The facts of a Windows bitmap that the host's readers work from.
struct HostBitmap {
  StoredHeader stored;
  flt::BitmapInfoHeader info;  // the first 40 bytes, which every Windows header has
  int64_t pixelsAt = 0;        // where the pixel data start
  int32_t paletteEntries = 0;  // the entries the file holds before them
  int64_t fileBytes = 0;
  PageReader reader = PageReader::Filter;
};

// The one way these readers read the file: up to `count` bytes at `offset`.
std::vector<uint8_t> readRange(const InputFile& file, int64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  bytes.resize(
      file.readSome(static_cast<uint64_t>(std::max<int64_t>(offset, 0)), bytes.data(), count));
  return bytes;
}

int32_t paletteEntries(const HostBitmap& b) {
  return b.info.biBitCount <= 8 ? flt::infoHeaderPaletteEntries(b.info.biBitCount, b.info.biClrUsed)
                                : 0;
}

bool readHeaders(const InputFile& file, HostBitmap& out) {
  const std::vector<uint8_t> head =
      readRange(file, 0, flt::FILE_HEADER_BYTES + STORED_HEADER_READ_BYTES);
  const size_t at = flt::FILE_HEADER_BYTES;
  if (head.size() < at + flt::INFO_HEADER_BYTES || flt::readLe16(head.data()) != flt::SIGNATURE_BM)
    return false;
  if (!parseStoredHeader(head.data() + at, head.size() - at, out.stored) ||
      !isWindowsHeader(out.stored.bytes))
    return false;
  out.info = flt::readInfoHeader(head.data() + at);
  out.fileBytes = static_cast<int64_t>(file.size());
  const int64_t paletteStart = int64_t{at} + out.stored.bytes + out.stored.maskBytesAfterHeader;
  const flt::PixelDataPlace place =
      flt::placePixelData(flt::readFileHeader(head.data()).bfOffBits, paletteStart,
                          paletteEntries(out), PALETTE_ENTRY_BYTES);
  out.pixelsAt = place.pixelsAt;
  out.paletteEntries = place.paletteEntries;
  return out.fileBytes >= 0;
}

// The masks the filter reads itself at full precision, with an alpha mask
// that it or the host's declared-alpha step honours (8-8-8 with 0xFF000000 in
// a header that holds it). The filter takes 5-6-5 too, but hands it on as
// 5-5-5, the kernel's 16-bit layout, dropping green's lowest bit: the host
// reads it, as any other mask, to 8 bits a channel.
bool filterTakesMasks(const StoredHeader& h) {
  if (h.compression != flt::BI_BITFIELDS || h.maskCount < 3) return false;
  const uint32_t red = h.masks[0], green = h.masks[1], blue = h.masks[2];
  const uint32_t alpha = h.maskCount == 4 ? h.masks[3] : 0;
  if (h.bitCount == 16) return alpha == 0 && blue == 0x001F && red == 0x7C00 && green == 0x03E0;
  if (h.bitCount == 32)
    return red == 0xFF0000 && green == 0xFF00 && blue == 0xFF &&
           (alpha == 0 || (alpha == 0xFF000000u && h.bytes >= 56));
  return false;
}

bool layoutOf(const StoredHeader& h, BitFieldPixels& out) {
  const uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.maskCount == 4 ? h.masks[3] : 0};
  return bitFieldPixelsOf(h.bitCount, masks, out);
}

PageReader chooseReader(const InputFile& file, const HostBitmap& b) {
  const StoredHeader& h = b.stored;
  if (holdsForeignStream(h)) {
    const std::vector<uint8_t> start = readRange(file, b.pixelsAt, PNG_SIGNATURE_BYTES);
    if (h.compression == BI_PNG && isPngStream(start.data(), start.size()))
      return PageReader::EmbeddedPng;
    if (h.compression == BI_JPEG && isJpegStream(start.data(), start.size()))
      return PageReader::EmbeddedJpeg;
    return PageReader::Filter;
  }
  if (h.bitCount == TWO_BITS && h.compression == flt::BI_RGB) return PageReader::TwoBitPalette;
  const bool bitFields = h.compression == flt::BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS;
  BitFieldPixels layout;
  if (bitFields && !filterTakesMasks(h) && layoutOf(h, layout)) return PageReader::BitFields;
  return PageReader::Filter;
}

// The bytes of the stream that the pixel data hold: the image size the
// header gives, else the rest of the file.
int32_t readStream(const InputFile& file, const HostBitmap& b, const ImageLimits& limits,
                   int64_t most, std::vector<uint8_t>& out) {
  const int64_t rest = std::max<int64_t>(b.fileBytes - b.pixelsAt, 0);
  int64_t bytes = b.info.biSizeImage != 0 ? std::min<int64_t>(b.info.biSizeImage, rest) : rest;
  if (bytes > limits.maxMemory) return HOST_MEMORY_LIMIT;
  bytes = std::min(bytes, most);
  out = readRange(file, b.pixelsAt, static_cast<size_t>(bytes));
  return SUCCESS;
}

// Size and depth of the stream the pixel data hold; its rows are top-down.
int32_t describeStream(const InputFile& file, const HostBitmap& b, PageDescription& page) {
  FileInfo& info = page.info;
  std::vector<uint8_t> head;
  if (const int32_t result = readStream(file, b, ImageLimits{}, STREAM_HEADERS_BYTES, head);
      result != SUCCESS)
    return result;
  uint32_t width = 0, height = 0;
  if (b.reader == PageReader::EmbeddedPng) {
    PngDescription png;
    if (describePngMemory(head, png) != SUCCESS) return HOST_PNG_READ;
    width = png.width;
    height = png.height;
    info.bitsPerPixel = pngBitsPerPixel(png);
    page.png = png;
  } else {
    JpegDescription jpeg;
    if (describeJpegMemory(head, jpeg) != SUCCESS) return HOST_JPEG_READ;
    width = jpeg.width;
    height = jpeg.height;
    info.bitsPerPixel = 8 * jpeg.components;
  }
  info.width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
  info.height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
  info.viewPerspective = VIEW_TOP_LEFT;
  info.order = 1;
  return SUCCESS;
}

void describeRows(const HostBitmap& b, FileInfo& info) {
  info.width = b.info.biWidth;
  info.height = b.info.biHeight < 0 ? -b.info.biHeight : b.info.biHeight;
  info.viewPerspective = b.info.biHeight < 0 ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  info.bitsPerPixel = b.info.biBitCount;
  info.order = b.info.biBitCount > 8 ? 1 : 0;
}

// Reads the stored rows one by one into `row` and hands each to `take`
// (stored row index, bytes). The last row may lack its padding; the bytes
// the file does not hold are 0.
template <typename Take>
int32_t forEachStoredRow(const InputFile& file, const HostBitmap& b, int32_t width, int32_t height,
                         Take take) {
  const auto rowBytes = static_cast<size_t>(flt::rowBytesFor(b.info.biBitCount, width));
  const uint64_t least = leastPixelDataBytes(width, height, b.info.biBitCount);
  if (b.pixelsAt > b.fileBytes || least > static_cast<uint64_t>(b.fileBytes - b.pixelsAt))
    return HOST_SHORT_DATA;
  std::vector<uint8_t> row(rowBytes);
  for (int32_t r = 0; r < height; ++r) {
    std::fill(row.begin(), row.end(), 0);
    const uint64_t at = static_cast<uint64_t>(b.pixelsAt) + static_cast<uint64_t>(r) * rowBytes;
    if (file.readSome(at, row.data(), rowBytes) < rowBytes && r + 1 < height)
      return HOST_SHORT_DATA;
    take(r, row.data());
  }
  return SUCCESS;
}

int32_t makeTarget(const FileInfo& info, int32_t bitsPerPixel, bool withAlpha,
                   const ImageLimits& limits, OwnedImage& out) {
  // Rows of a width whose stored bytes do not fit 32 bits have no row size.
  if (int64_t{info.width} * 4 > INT32_MAX) return HOST_BAD_IMAGE;
  const uint64_t bytes = bitmapBytes(info.width, info.height, bitsPerPixel, withAlpha);
  if (const int32_t refused = checkImage(limits, info.width, info.height, bytes);
      refused != SUCCESS)
    return refused;
  out = makeImage(info.width, info.height, bitsPerPixel, info.viewPerspective);
  out->order = bitsPerPixel > 8 ? 1 : 0;
  out->xResolution = info.xResolution;
  out->yResolution = info.yResolution;
  if (withAlpha)
    bitmapOf(out.get())->alpha.assign(
        static_cast<size_t>(info.width) * static_cast<size_t>(info.height), 255);
  return SUCCESS;
}

int32_t readBitFieldRows(const InputFile& file, const HostBitmap& b, const FileInfo& info,
                         const ImageLimits& limits, OwnedImage& out) {
  BitFieldPixels layout;
  if (!layoutOf(b.stored, layout)) return ERR_FILE_FORMAT;
  OwnedImage image;
  if (const int32_t result = makeTarget(info, 24, layout.hasAlpha(), limits, image);
      result != SUCCESS)
    return result;
  KernelBitmap* bitmap = bitmapOf(image.get());
  const auto width = static_cast<size_t>(info.width);
  const bool wide = layout.bitsPerPixel == 32;
  // A picture of more 16-bit pixels than there are values: each value is
  // unpacked once, and each pixel costs a look-up.
  const bool lookUp = !wide && width * static_cast<size_t>(info.height) >= SIXTEEN_BIT_VALUES;
  std::vector<std::array<uint8_t, 4>> unpacked(lookUp ? SIXTEEN_BIT_VALUES : 0);
  for (size_t v = 0; v < unpacked.size(); ++v)
    unpackBitFieldPixel(static_cast<uint32_t>(v), layout, unpacked[v].data());
  const int32_t result =
      forEachStoredRow(file, b, info.width, info.height, [&](int32_t r, const uint8_t* stored) {
        uint8_t* pixels = rowPointer(*image, r);
        uint8_t* alpha = layout.hasAlpha() ? bitmap->alpha.data() + r * width : nullptr;
        for (size_t x = 0; x < width; ++x) {
          const uint32_t value =
              wide ? flt::readLe32(stored + 4 * x) : flt::readLe16(stored + 2 * x);
          uint8_t bgra[4];
          if (lookUp)
            std::copy_n(unpacked[value].data(), 4, bgra);
          else
            unpackBitFieldPixel(value, layout, bgra);
          std::copy(bgra, bgra + 3, pixels + 3 * x);
          if (alpha) alpha[x] = bgra[3];
        }
      });
  if (result != SUCCESS) return result;
  out = std::move(image);
  return SUCCESS;
}

// 2-bit pixels become 4-bit ones with the same indices.
int32_t readTwoBitRows(const InputFile& file, const HostBitmap& b, const FileInfo& info,
                       const ImageLimits& limits, OwnedImage& out) {
  OwnedImage image;
  if (const int32_t result = makeTarget(info, 4, false, limits, image); result != SUCCESS)
    return result;
  KernelBitmap* bitmap = bitmapOf(image.get());
  const auto paletteBytes = PALETTE_ENTRY_BYTES * static_cast<size_t>(b.paletteEntries);
  const std::vector<uint8_t> palette =
      readRange(file, int64_t{flt::FILE_HEADER_BYTES} + b.stored.bytes, paletteBytes);
  if (palette.size() != paletteBytes) return ERR_FILE_READ;
  // Entries the file does not hold are black, as the filter leaves them.
  std::fill(bitmap->palette.begin(), bitmap->palette.end(), 0);
  for (size_t i = 0; i < palette.size(); i += 4) {
    std::copy(&palette[i], &palette[i] + 3, bitmap->palette.data() + i);
    bitmap->palette[i + 3] = 0;
  }
  const int32_t result =
      forEachStoredRow(file, b, info.width, info.height, [&](int32_t r, const uint8_t* stored) {
        uint8_t* pixels = rowPointer(*image, r);
        for (int32_t x = 0; x < info.width; ++x) {
          const uint32_t index = (stored[x >> 2] >> (6 - 2 * (x & 3))) & 3;
          pixels[x >> 1] = static_cast<uint8_t>(pixels[x >> 1] | (index << ((x & 1) ? 0 : 4)));
        }
      });
  if (result != SUCCESS) return result;
  out = std::move(image);
  return SUCCESS;
}

int32_t readStreamImage(const InputFile& file, const HostBitmap& b, const ImageLimits& limits,
                        OwnedImage& out) {
  std::vector<uint8_t> stream;
  if (const int32_t result = readStream(file, b, limits, INT64_MAX, stream); result != SUCCESS)
    return result;
  return b.reader == PageReader::EmbeddedPng ? readPngMemory(stream, out, limits)
                                             : readJpegMemory(stream, out, limits);
}

int32_t readImage(const InputFile& file, const HostBitmap& b, const FileInfo& info,
                  const ImageLimits& limits, OwnedImage& out) {
  switch (b.reader) {
    case PageReader::BitFields: return readBitFieldRows(file, b, info, limits, out);
    case PageReader::TwoBitPalette: return readTwoBitRows(file, b, info, limits, out);
    case PageReader::EmbeddedPng:
    case PageReader::EmbeddedJpeg: return readStreamImage(file, b, limits, out);
    case PageReader::Filter:
    case PageReader::Png:
    case PageReader::Picture: break;
  }
  return ERR_FILE_FORMAT;
}

// The first storage row of a band, counted from the top of the picture.
int32_t bandFirstStorageRow(const Band& band, const ImageHandle& image) {
  return image.viewPerspective == VIEW_BOTTOM_LEFT ? image.height - band.rowCount - band.top
                                                   : band.top;
}

}  // namespace

void takeHostReader(const std::string& path, PageDescription& page) {
  if (page.form != PageForm::Bitmap) return;
  const InputFile file(path);
  HostBitmap b;
  // A height of INT32_MIN has no number of rows; the filter refuses it.
  if (!file.ok() || !readHeaders(file, b) || b.info.biHeight == INT32_MIN) return;
  b.reader = chooseReader(file, b);
  if (b.reader == PageReader::Filter) return;
  // What the probe wrote stays where the host has nothing better: the format
  // code above all, which says how the filter would treat the file.
  FileInfo& info = page.info;
  page.reader = b.reader;
  info.pageNumber = info.totalPages = 1;
  if (b.info.biXPelsPerMeter != 0)
    info.xResolution = flt::dotsPerInchFromPixelsPerMetre(b.info.biXPelsPerMeter);
  if (b.info.biYPelsPerMeter != 0)
    info.yResolution = flt::dotsPerInchFromPixelsPerMetre(b.info.biYPelsPerMeter);
  if (b.reader == PageReader::EmbeddedPng || b.reader == PageReader::EmbeddedJpeg) {
    page.result = describeStream(file, b, page);
    return;
  }
  describeRows(b, info);
  page.result = SUCCESS;
}

int32_t loadWithHostReader(const std::string& path, const PageDescription& page,
                           const ImageLimits& limits, LoadedImage& out,
                           const std::optional<Band>& band) {
  out.image.reset();
  if (!page.described()) return page.result;
  const InputFile file(path);
  if (!file.ok()) return file.status();
  HostBitmap b;
  // A file that changed since it was described is read by no one.
  if (!readHeaders(file, b) || (b.reader = chooseReader(file, b)) != page.reader)
    return ERR_FILE_FORMAT;
  OwnedImage image;
  try {
    if (const int32_t result = readImage(file, b, page.info, limits, image); result != SUCCESS)
      return result;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  if (band) {
    if (band->top < 0 || band->rowCount < 1 || band->top > image->height - band->rowCount)
      return ERR_INVALID_PARAMETER;
    const int32_t first = bandFirstStorageRow(*band, *image);
    clearRowsOutside(*image, first, first + band->rowCount);
  }
  out.info = page.info;
  out.image = std::move(image);
  return SUCCESS;
}

namespace {

bool rawLayoutOf(const RawLayout& layout, BitFieldPixels& out) {
  const uint32_t masks[4] = {layout.masks[0], layout.masks[1], layout.masks[2], 0};
  return layout.compression == RawLayout::Compression::Bitfields &&
         bitFieldPixelsOf(layout.bitsPerPixel, masks, out);
}

}  // namespace

bool hostReadsRaw(const RawLayout& layout) {
  BitFieldPixels pixels;
  if (!rawLayoutOf(layout, pixels)) return false;
  const uint32_t red = layout.masks[0], green = layout.masks[1], blue = layout.masks[2];
  if (layout.bitsPerPixel == 16) return !(red == 0x7C00 && green == 0x03E0 && blue == 0x001F);
  return !(red == 0xFF0000 && green == 0xFF00 && blue == 0xFF);
}

int32_t loadRawWithHostReader(const std::string& path, const RawLayout& layout,
                              const FileInfo& info, const ImageLimits& limits, LoadedImage& out) {
  out.image.reset();
  if (!hostReadsRaw(layout)) return ERR_FILE_FORMAT;
  const InputFile file(path);
  if (!file.ok()) return file.status();
  // The facts the row reader works from, as a file's headers would give them.
  HostBitmap b;
  b.stored.bitCount = static_cast<uint16_t>(layout.bitsPerPixel);
  b.stored.compression = flt::BI_BITFIELDS;
  b.stored.maskCount = 3;
  std::copy(std::begin(layout.masks), std::end(layout.masks), b.stored.masks);
  b.info.biBitCount = b.stored.bitCount;
  b.pixelsAt = layout.offset.value_or(0);
  b.fileBytes = static_cast<int64_t>(file.size());
  b.reader = PageReader::BitFields;
  OwnedImage image;
  try {
    if (const int32_t result = readBitFieldRows(file, b, info, limits, image); result != SUCCESS)
      return result;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  out.info = info;
  out.image = std::move(image);
  return SUCCESS;
}

const char* pageReaderName(PageReader reader) {
  switch (reader) {
    case PageReader::Filter: return "filter";
    case PageReader::Png: return "host, PNG (libpng)";
    case PageReader::BitFields: return "host, bit fields";
    case PageReader::TwoBitPalette: return "host, 2-bit palette";
    case PageReader::EmbeddedPng: return "host, PNG stream in a bitmap (libpng)";
    case PageReader::EmbeddedJpeg: return "host, JPEG stream in a bitmap (libjpeg)";
    case PageReader::Picture: return "host, the picture's codec";
  }
  return "unknown";
}

const char* pageReaderKey(PageReader reader) {
  switch (reader) {
    case PageReader::Filter: return "filter";
    case PageReader::Png: return "png";
    case PageReader::BitFields: return "bitFields";
    case PageReader::TwoBitPalette: return "twoBitPalette";
    case PageReader::EmbeddedPng: return "embeddedPng";
    case PageReader::EmbeddedJpeg: return "embeddedJpeg";
    case PageReader::Picture: return "picture";
  }
  return "unknown";
}

}  // namespace imgk
