/*
 * Writes bitmaps whose channels are placed by masks, passing the bytes to a callback as they are
 * made. The headers go out first, already holding the final file size, then the rows from the
 * bottom up in pieces that reuse one buffer. Whether the layout has an alpha mask decides the
 * header's form, and the size calculation and the header writer must agree on it. The in-memory
 * variant runs the same writer with a callback that appends to a vector.
 */
#include "imgkernel/files/bitfield_bmp.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/pixels/bit_fields.hpp"
#include "imgkernel/pixels/pixels.hpp"

namespace imgk {
namespace {

// Offsets inside the bitmap header: the masks follow its first 40 bytes, in
// a V5 header and after a 40-byte one alike; a V5 header goes on with the
// colour space.
constexpr size_t MASKS_AT = flt::INFO_HEADER_BYTES;
// The four masks end at 40 + 16 = 56, where the colour space starts; its 36 bytes of endpoints and
// 12 of gamma values then lead to the intent at 108.
constexpr size_t COLOUR_SPACE_AT = 56;
constexpr size_t INTENT_AT = 108;
constexpr uint32_t LCS_SRGB = 0x73524742u;  // "sRGB"
constexpr uint32_t LCS_GM_IMAGES = 4;       // perceptual rendering

// The fields are joined with OR, so the masks must not overlap. In 5-6-5, red 255, green 128, blue
// 0 gives 0xF800 | 32 << 5 = 0xFC00.
uint32_t packPixel(const uint8_t* rgba, const BitFieldLayout& layout) {
  return byteToField(rgba[0], layout.masks[0]) | byteToField(rgba[1], layout.masks[1]) |
         byteToField(rgba[2], layout.masks[2]) | byteToField(rgba[3], layout.masks[3]);
}

bool hasAlpha(const BitFieldLayout& layout) { return layout.masks[3] != 0; }

// The bitmap header and its masks.
void composeHeader(const ImageHandle& image, const BitFieldLayout& layout, uint32_t imageBytes,
                   uint8_t* out) {
  // `out` must come zeroed: the V5 fields that are not set here, such as the endpoints and gamma
  // values, keep what the caller put there.
  flt::BitmapInfoHeader header;
  header.biSize = hasAlpha(layout) ? flt::INFO_V5_HEADER_BYTES : flt::INFO_HEADER_BYTES;
  header.biWidth = image.width;
  // A positive height declares the bottom row first, which is the order the rows are written in.
  header.biHeight = image.height;
  header.biBitCount = static_cast<uint16_t>(layout.bitsPerPixel);
  header.biCompression = flt::BI_BITFIELDS;
  header.biSizeImage = imageBytes;
  header.biXPelsPerMeter = flt::pixelsPerMetreFromDotsPerInch(image.xResolution);
  header.biYPelsPerMeter = flt::pixelsPerMetreFromDotsPerInch(image.yResolution);
  flt::composeInfoHeader(header, out);
  // Without alpha a fourth mask would not fit: the headers end after 14 + 40 + 12 = 66 bytes, just
  // where it would start.
  for (size_t i = 0; i < (hasAlpha(layout) ? 4u : 3u); ++i)
    flt::writeLe32(out + MASKS_AT + 4 * i, layout.masks[i]);
  if (!hasAlpha(layout)) return;
  flt::writeLe32(out + COLOUR_SPACE_AT, LCS_SRGB);
  flt::writeLe32(out + INTENT_AT, LCS_GM_IMAGES);
}

}  // namespace

// With alpha this is 14 + 124 = 138 bytes, the four masks being part of the V5 header; without,
// 66.
uint32_t bitFieldHeadersBytes(const BitFieldLayout& layout) {
  const int32_t header = hasAlpha(layout) ? flt::INFO_V5_HEADER_BYTES
                                          : flt::INFO_HEADER_BYTES + flt::BITFIELD_MASKS_BYTES;
  return static_cast<uint32_t>(flt::FILE_HEADER_BYTES + header);
}

bool writeBitFieldBmp(const ImageHandle& image, const BitFieldLayout& layout,
                      const BytesWriter& write) {
  const int32_t width = image.width, height = image.height;
  const auto rowBytes = static_cast<size_t>(flt::rowBytesFor(layout.bitsPerPixel, width));
  const size_t rows = static_cast<size_t>(height);
  const size_t headersBytes = bitFieldHeadersBytes(layout);
  std::vector<uint8_t> headers(headersBytes, 0);
  flt::BitmapFileHeader fileHeader;
  fileHeader.bfSize = static_cast<uint32_t>(headersBytes + rowBytes * rows);
  fileHeader.bfOffBits = static_cast<uint32_t>(headersBytes);
  flt::composeFileHeader(fileHeader, headers.data());
  composeHeader(image, layout, static_cast<uint32_t>(rowBytes * rows),
                headers.data() + flt::FILE_HEADER_BYTES);
  if (!write(headers.data(), headers.size())) return false;
  // Rows of 4000 bytes go 262 to a piece, so 600 rows are written as 262, 262 and 76. A row longer
  // than a piece still goes out whole: with 0 rows a piece the loop would never advance.
  const size_t rowsAPiece =
      std::max<size_t>(1, BIT_FIELD_PIECE_BYTES / std::max<size_t>(rowBytes, 1));
  // The padding at the end of each row stays 0 in every piece.
  std::vector<uint8_t> piece(std::min(rows, rowsAPiece) * rowBytes, 0);
  const size_t pixelSize = static_cast<size_t>(layout.bitsPerPixel / 8);
  std::vector<uint8_t> rgba(4 * static_cast<size_t>(width));
  for (size_t done = 0; done < rows;) {
    const size_t count = std::min(rowsAPiece, rows - done);
    for (size_t k = 0; k < count; ++k) {
      // The bottom row first.
      const auto y = static_cast<int32_t>(rows - 1 - (done + k));
      storageRowToRgba(image, storageRowForTopRow(image, y), rgba.data());
      uint8_t* row = piece.data() + k * rowBytes;
      for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
        const uint32_t value = packPixel(&rgba[4 * x], layout);
        if (pixelSize == 2)
          flt::writeLe16(row + 2 * x, value);
        else
          flt::writeLe32(row + 4 * x, value);
      }
    }
    // The last piece may be shorter than the buffer, whose remaining rows still hold the piece
    // before, so only `count` rows are passed on.
    if (!write(piece.data(), count * rowBytes)) return false;
    done += count;
  }
  return true;
}

std::vector<uint8_t> composeBitFieldBmp(const ImageHandle& image, const BitFieldLayout& layout) {
  std::vector<uint8_t> file;
  file.reserve(bitFieldHeadersBytes(layout) +
               static_cast<size_t>(flt::rowBytesFor(layout.bitsPerPixel, image.width)) *
                   static_cast<size_t>(image.height));
  // The result can be ignored because this callback never returns false.
  writeBitFieldBmp(image, layout, [&file](const uint8_t* data, size_t size) {
    file.insert(file.end(), data, data + size);
    return true;
  });
  return file;
}

}  // namespace imgk
