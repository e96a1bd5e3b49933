/*
 * Finds the bitmap header inside a bitmap, an OS/2 bitmap array, an icon or a cursor, and answers
 * questions about what it declares. readStoredHeader gets the offset from the file's first bytes,
 * reads a fixed stretch from there and lets parseStoredHeader fill a StoredHeader, then adds what
 * only the file can tell: the array flag, the header's place and the pixel-data offset. The other
 * public functions work from that struct or from the header's size field. That size decides the
 * family, and with it which fields exist and what a compression code means.
 */
#include "imgkernel/host/stored_header.hpp"

#include <vector>

#include "format/bytes.hpp"
#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/files/input.hpp"

namespace imgk {
namespace {

// Where the fields sit in a 40-byte or longer header.
constexpr size_t BIT_COUNT_AT = 14;
constexpr size_t COMPRESSION_AT = 16;
constexpr size_t X_PELS_PER_METER_AT = 24;
constexpr size_t Y_PELS_PER_METER_AT = 28;
constexpr size_t COLORS_USED_AT = 32;
// A 12-byte OS/2 1.x header holds its bit count here.
constexpr size_t CORE_BIT_COUNT_AT = 10;

// Returns fewer than `count` bytes when the file ends early, and none when the seek fails, so
// callers check the size they got.
std::vector<uint8_t> readBytes(std::istream& file, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  // An earlier read that hit the end of the file leaves the fail bit set; without this the seek
  // and the read would both fail.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(file ? count : static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

// Where the bitmap header of `page` starts, or false when the file has none.
// `array`: the file is an OS/2 bitmap array, whose first bitmap that is.
bool headerOffset(std::istream& file, int32_t page, uint64_t& offset, bool& array,
                  bool& iconImage) {
  const std::vector<uint8_t> start = readBytes(file, 0, flt::ICON_DIR_BYTES);
  if (start.size() < 2) return false;
  const uint16_t signature = flt::readLe16(start.data());
  if (signature == flt::SIGNATURE_BM) {
    offset = flt::FILE_HEADER_BYTES;
    return true;
  }
  // `array` and `iconImage` are only ever set to true here, so the caller has to start them as
  // false.
  if (signature == flt::SIGNATURE_BA) {
    offset = flt::ARRAY_IMAGE_HEADER_OFFSET;
    array = true;
    return true;
  }
  // Any other signature is tried as an icon or cursor directory, the one case in which `page`
  // matters.
  flt::IconDirEntry entry;
  if (!readIconEntry(file, page, entry)) return false;
  offset = entry.dwImageOffset;
  iconImage = true;
  return true;
}

// Bit fields keep their masks in a header of 52 bytes or more, else in the
// 12 or 16 bytes right after the 40-byte header.
void readMasks(const uint8_t* head, size_t length, StoredHeader& out) {
  const bool windows = isWindowsHeader(out.bytes);
  if (!windows || (out.compression != flt::BI_BITFIELDS && out.compression != BI_ALPHABITFIELDS))
    return;
  int32_t count = out.compression == BI_ALPHABITFIELDS ? 4 : 3;
  // A header of 56 bytes or more has room for the alpha mask inside it, so four are read even when
  // the compression is plain bit fields.
  if (out.bytes >= static_cast<uint32_t>(flt::INFO_RGBA_MASKS_HEADER_BYTES)) count = 4;
  // One offset serves both layouts: the longer headers hold their masks at byte 40, just where
  // they would follow a 40-byte header.
  const size_t at = flt::INFO_HEADER_BYTES;
  // Set before the length check, so that the palette's start is still worked out rightly when the
  // masks themselves are cut off.
  if (out.bytes == static_cast<uint32_t>(flt::INFO_HEADER_BYTES))
    out.maskBytesAfterHeader = 4 * static_cast<uint32_t>(count);
  // Three masks need 40 + 12 = 52 bytes, four need 56. With fewer, maskCount stays 0 and the
  // header counts as having no masks.
  if (length < at + 4 * static_cast<size_t>(count)) return;
  for (int32_t i = 0; i < count; ++i) out.masks[i] = flt::readLe32(head + at + 4 * i);
  // The longer headers always have room for an alpha mask; 0 there is none.
  out.maskCount =
      count == 4 && out.masks[3] == 0 && out.compression == flt::BI_BITFIELDS ? 3 : count;
}

// Writes the highest digit first and drops whatever lies above `digits`: 0xF00 with 4 digits is
// shifted by 12, 8, 4 and 0 and gives "0x0F00".
std::string hex(uint32_t value, int digits) {
  static const char* DIGITS = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += DIGITS[(value >> shift) & 15];
  return text;
}

}  // namespace

bool isWindowsHeader(uint32_t bytes) {
  return bytes == static_cast<uint32_t>(flt::INFO_HEADER_BYTES) || isLongWindowsHeader(bytes);
}

bool isLongWindowsHeader(uint32_t bytes) { return flt::isExtendedWindowsHeader(bytes); }

// The Windows sizes 40, 52 and 56 lie within the OS/2 range, so they have to be ruled out first.
bool isOs2InfoHeader(uint32_t bytes) {
  return !isWindowsHeader(bytes) && bytes >= static_cast<uint32_t>(flt::INFO2_HEADER_MIN_BYTES) &&
         bytes <= static_cast<uint32_t>(flt::INFO2_HEADER_MAX_BYTES);
}

bool parseStoredHeader(const uint8_t* head, size_t length, StoredHeader& out) {
  if (length < 4) return false;
  // Clears what an earlier parse left, so fields that this header lacks keep their defaults. From
  // here on `out` is changed even when the result is false.
  out = StoredHeader{};
  out.bytes = flt::readLe32(head);
  if (out.bytes == static_cast<uint32_t>(flt::CORE_HEADER_BYTES)) {
    if (length < flt::CORE_HEADER_BYTES) return false;
    out.bitCount = flt::readLe16(head + CORE_BIT_COUNT_AT);
    return true;
  }
  if (!isWindowsHeader(out.bytes) && !isOs2InfoHeader(out.bytes)) return false;
  if (length < COMPRESSION_AT + 4) return false;
  out.bitCount = flt::readLe16(head + BIT_COUNT_AT);
  out.compression = flt::readLe32(head + COMPRESSION_AT);
  // A field counts only when the header's own size covers it and the bytes are at hand. A 32-byte
  // header thus has a resolution (28 + 4) but no colours-used field (32 + 4).
  if (out.bytes >= COLORS_USED_AT + 4 && length >= COLORS_USED_AT + 4)
    out.colorsUsed = flt::readLe32(head + COLORS_USED_AT);
  if (out.bytes >= Y_PELS_PER_METER_AT + 4 && length >= Y_PELS_PER_METER_AT + 4) {
    out.hasResolution = true;
    out.xPelsPerMeter = static_cast<int32_t>(flt::readLe32(head + X_PELS_PER_METER_AT));
    out.yPelsPerMeter = static_cast<int32_t>(flt::readLe32(head + Y_PELS_PER_METER_AT));
  }
  // Comes last because it relies on the size and compression already stored in `out`.
  readMasks(head, length, out);
  return true;
}

int32_t storedPaletteEntries(const StoredHeader& header) {
  if (header.bitCount > 8) return 0;
  const int32_t counted = isWindowsHeader(header.bytes)
                              ? flt::infoHeaderPaletteEntries(header.bitCount, header.colorsUsed)
                              : flt::paletteColourCount(header.bitCount);
  // Icon pages have no pixel-data offset, so their count stands as the header gives it.
  if (!header.pixelDataOffset) return counted;
  const bool core = header.bytes == static_cast<uint32_t>(flt::CORE_HEADER_BYTES);
  // The palette starts after the header and any masks behind it: 14 + 40 + 0 = 54 for a plain
  // Windows V3 bitmap.
  const auto start = static_cast<int64_t>(header.at + header.bytes + header.maskBytesAfterHeader);
  // Palette entries take 3 bytes under an OS/2 1.x header and 4 under the others. From 54 to pixel
  // data at 118 there are 64 bytes, room for 16 entries of 4.
  return flt::placePixelData(*header.pixelDataOffset, start, counted, core ? 3 : 4).paletteEntries;
}

// The count alone is not enough: compression 6 keeps a count of four even when its alpha mask is
// 0.
bool declaresAlphaMask(const StoredHeader& header) {
  return header.maskCount == 4 && header.masks[3] != 0;
}

bool readStoredHeader(const std::string& path, int32_t page, StoredHeader& out) {
  InputFile input(path);
  std::istream& file = input.stream();
  uint64_t offset = 0;
  bool array = false, isIconImage = false;
  if (!input.ok() || !headerOffset(file, page, offset, array, isIconImage)) return false;
  const std::vector<uint8_t> head = readBytes(file, offset, STORED_HEADER_READ_BYTES);
  if (!parseStoredHeader(head.data(), head.size(), out)) return false;
  // Has to follow the parse, which resets `out`; the same goes for the offsets below.
  out.bitmapArray = array;
  if (!isIconImage) {
    // A bitmap's file header lies right before its image header.
    const std::vector<uint8_t> fileHeader =
        readBytes(file, offset - flt::FILE_HEADER_BYTES, flt::FILE_HEADER_BYTES);
    out.at = offset;
    if (fileHeader.size() == flt::FILE_HEADER_BYTES)
      out.pixelDataOffset = flt::readFileHeader(fileHeader.data()).bfOffBits;
  }
  return true;
}

// The family is tested because code 4 under an OS/2 2.x header means RLE24, not JPEG.
bool holdsForeignStream(const StoredHeader& header) {
  return isWindowsHeader(header.bytes) &&
         (header.compression == BI_JPEG || header.compression == BI_PNG);
}

bool storedAsForeignStream(const std::string& path, int32_t page) {
  StoredHeader header;
  return readStoredHeader(path, page, header) && holdsForeignStream(header);
}

std::string refusedStorage(const StoredHeader& header) {
  if (header.bytes == static_cast<uint32_t>(flt::CORE_HEADER_BYTES)) return "";
  const bool bitFields = header.maskCount > 0;
  // Codes 3 and up mean other things under an OS/2 2.x header.
  const uint32_t lastTaken = isOs2InfoHeader(header.bytes) ? flt::BI_RLE4 : flt::BI_BITFIELDS;
  // Code 6 is above the limit, but once its masks have been read it passes on to the mask text
  // below.
  if ((header.compression > lastTaken && !bitFields) || holdsForeignStream(header)) {
    const std::string name = compressionCodeName(header.bytes, header.compression);
    return "compression " + std::to_string(header.compression) +
           (name.empty() ? "" : " (" + name + ")") + " is not supported";
  }
  if (bitFields && (header.bitCount == 16 || header.bitCount == 32))
    return "bit-field masks " + maskListText(header) + " are not supported";
  return "";
}

std::string headerKindName(uint32_t bytes) {
  switch (bytes) {
    case flt::CORE_HEADER_BYTES: return "OS/2 1.x";
    case flt::INFO_HEADER_BYTES: return "Windows V3";
    case flt::INFO_RGB_MASKS_HEADER_BYTES: return "Windows V3 with RGB masks";
    case flt::INFO_RGBA_MASKS_HEADER_BYTES: return "Windows V3 with RGBA masks";
    case flt::INFO_V4_HEADER_BYTES: return "Windows V4";
    case flt::INFO_V5_HEADER_BYTES: return "Windows V5";
    default: return isOs2InfoHeader(bytes) ? "OS/2 2.x" : "unknown";
  }
}

// Codes 0 to 2 mean the same in both families; from 3 on they part, so the size picks the table.
// The 12-byte header falls to the Windows one, where its 0 gives "none".
std::string compressionCodeName(uint32_t bytes, uint32_t compression) {
  if (isOs2InfoHeader(bytes)) {
    switch (compression) {
      case 0: return "none";
      case 1: return "RLE8";
      case 2: return "RLE4";
      case 3: return "Huffman 1D";
      case 4: return "RLE24";
      default: return "";
    }
  }
  switch (compression) {
    case 0: return "none";
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "bit fields";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 6: return "alpha bit fields";
    case 11: return "CMYK";
    case 12: return "CMYK RLE8";
    case 13: return "CMYK RLE4";
    default: return "";
  }
}

std::string maskListText(const StoredHeader& header) {
  uint32_t all = 0;
  for (int32_t i = 0; i < header.maskCount; ++i) all |= header.masks[i];
  // One width for the whole list, taken from all masks together: 0xF800, 0x07E0 and 0x001F combine
  // to 0xFFFF and get four digits, while 0x00FF0000 among them would give each eight.
  const int digits = all > 0xFFFF ? 8 : 4;
  std::string text;
  for (int32_t i = 0; i < header.maskCount; ++i) {
    if (i) text += '/';
    text += hex(header.masks[i], digits);
  }
  return text;
}

}  // namespace imgk
