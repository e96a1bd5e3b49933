// Alpha that a file declares beside the pixels the filter delivers: the
// fourth byte of a 32-bit icon page, or the alpha mask of a Windows bitmap
// header of 56 bytes or more (the V3 alpha, V4 and V5 headers).
#include "imgkernel/host/declared_alpha.hpp"

#include <algorithm>
#include <cstring>

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"

namespace imgk {
namespace {

// Where the bitmap header of a "BM" file starts.
constexpr size_t HEADER_AT = flt::FILE_HEADER_BYTES;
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
  if (length < HEADER_AT || flt::readLe16(head) != flt::SIGNATURE_BM) return false;
  StoredHeader header;
  return parseStoredHeader(head + HEADER_AT, length - HEADER_AT, header) &&
         header.bytes >= HEADER_WITH_ALPHA_MASK_BYTES && header.bitCount == 32 &&
         header.compression == flt::BI_BITFIELDS && header.maskCount == 4 &&
         header.masks[3] == ALPHA_IN_FOURTH_BYTE;
}

int32_t fileDeclaresBmpAlpha(const std::string& path, bool& declares) {
  declares = false;
  uint8_t head[HEADER_AT + STORED_HEADER_READ_BYTES];
  const InputFile file(path);
  if (!file.ok()) return ERR_FILE_READ;
  // Fewer bytes than the file holds there: the read failed, and the alpha
  // that the header may declare cannot be known.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof head, file.size()));
  const size_t got = file.readSome(0, head, want);
  if (got != want) return ERR_FILE_READ;
  declares = bmpHeaderDeclaresAlpha(head, got);
  return SUCCESS;
}

void adoptIconAlpha(const FileInfo& info, ImageHandle& image) {
  KernelBitmap* bitmap = bitmapOf(&image);
  if (!isIcon(info) || !bitmap || !fourthByteCarriesAlpha(image)) return;
  // A 32-bit icon image that carries an alpha channel is drawn with it; its AND
  // mask only serves displays without alpha, so the channel replaces it.
  alphaFromFourthByte(image);
}

int32_t adoptDeclaredAlpha(const std::string& path, const FileInfo& info, ImageHandle& image) {
  if (isIcon(info)) {
    adoptIconAlpha(info, image);
    return SUCCESS;
  }
  // A 40-byte header declares no alpha: its fourth bytes are filler, and the
  // picture stays opaque whatever they hold.
  const KernelBitmap* bitmap = bitmapOf(&image);
  if (image.bitsPerPixel != 32 || !bitmap || !bitmap->hasStorage) return SUCCESS;
  bool declares = false;
  const int32_t read = fileDeclaresBmpAlpha(path, declares);
  if (declares) alphaFromFourthByte(image);
  return read;
}

}  // namespace imgk
