// Alpha that a file declares beside the pixels the filter delivers: the
// fourth byte of a 32-bit icon page, or the alpha mask of a Windows bitmap
// header of 56 bytes or more (the V3 alpha, V4 and V5 headers).
#include <cstring>
#include <fstream>

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/pixels/pixels.hpp"

namespace imgk {
namespace {

// Offsets from the start of a "BM" file.
constexpr size_t HEADER_SIZE_AT = flt::FILE_HEADER_BYTES;
constexpr size_t BIT_COUNT_AT = flt::FILE_HEADER_BYTES + 14;
constexpr size_t COMPRESSION_AT = flt::FILE_HEADER_BYTES + 16;
// The alpha mask follows the red, green and blue masks after the 40 bytes.
constexpr size_t ALPHA_MASK_AT = flt::FILE_HEADER_BYTES + flt::INFO_HEADER_BYTES + 12;
constexpr uint32_t HEADER_WITH_ALPHA_MASK_BYTES = 56;
constexpr uint32_t ALPHA_IN_FOURTH_BYTE = 0xFF000000u;

void alphaFromFourthByte(ImageHandle& image) {
  KernelBitmap* bitmap = bitmapOf(&image);
  const size_t width = static_cast<size_t>(image.width);
  bitmap->alpha.assign(width * static_cast<size_t>(image.height), 255);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = rowPointer(image, y);
    uint8_t* alpha = bitmap->alpha.data() + static_cast<size_t>(y) * width;
    for (size_t x = 0; x < width; ++x) alpha[x] = row[4 * x + 3];
  }
}

bool isIcon(const FileInfo& info) { return info.format == FMT_ICO || info.format == FMT_CUR; }

}  // namespace

bool bmpHeaderDeclaresAlpha(const uint8_t* head, size_t length) {
  if (length < ALPHA_MASK_AT + 4 || flt::readLe16(head) != flt::SIGNATURE_BM) return false;
  return flt::readLe32(head + HEADER_SIZE_AT) >= HEADER_WITH_ALPHA_MASK_BYTES &&
         flt::readLe16(head + BIT_COUNT_AT) == 32 &&
         flt::readLe32(head + COMPRESSION_AT) == flt::BI_BITFIELDS &&
         flt::readLe32(head + ALPHA_MASK_AT) == ALPHA_IN_FOURTH_BYTE;
}

bool fileDeclaresBmpAlpha(const std::string& path) {
  uint8_t head[ALPHA_MASK_AT + 4];
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head), sizeof head);
  return bmpHeaderDeclaresAlpha(head, static_cast<size_t>(file.gcount()));
}

void adoptIconAlpha(const FileInfo& info, ImageHandle& image) {
  KernelBitmap* bitmap = bitmapOf(&image);
  if (!isIcon(info) || !bitmap || !fourthByteCarriesAlpha(image)) return;
  // A 32-bit icon image that carries an alpha channel is drawn with it; its AND
  // mask only serves displays without alpha, so the channel replaces it.
  alphaFromFourthByte(image);
}

void adoptDeclaredAlpha(const std::string& path, const FileInfo& info, ImageHandle& image) {
  if (isIcon(info)) {
    adoptIconAlpha(info, image);
    return;
  }
  // A 40-byte header declares no alpha: its fourth bytes are filler, and the
  // picture stays opaque whatever they hold.
  const KernelBitmap* bitmap = bitmapOf(&image);
  if (image.bitsPerPixel == 32 && bitmap && bitmap->hasStorage && fileDeclaresBmpAlpha(path))
    alphaFromFourthByte(image);
}

}  // namespace imgk
