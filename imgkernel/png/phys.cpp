/*
 * Converts between pHYs chunk data and dots per inch. Reading steps from chunk to chunk through a
 * bounds-checked callback, so a stream cut short ends the search with no resolution. The data
 * found goes through the same unit and range checks as values passed in directly; writing takes
 * the reverse path, with the metre as unit.
 */
#include "imgkernel/png/phys.hpp"

#include <array>
#include <cstring>

#include "format/rules.hpp"

namespace imgk {
namespace {

constexpr size_t SIGNATURE_BYTES = 8;
constexpr size_t CHUNK_HEAD_BYTES = 8;  // length and type
constexpr size_t CHUNK_CRC_BYTES = 4;
constexpr size_t PHYS_DATA_BYTES = 9;  // x, y, unit
constexpr uint8_t UNIT_METRE = 1;
// Above this many pixels per metre the dots per inch leave the 32-bit range.
constexpr uint32_t MAX_PIXELS_PER_METRE = 8454660;

// Widening to unsigned comes before the shift: as an int, a first byte of 0x80 or more would reach
// the sign bit.
uint32_t readBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void writeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool typeIs(const uint8_t* head, const char* type) { return std::memcmp(head + 4, type, 4) == 0; }

std::optional<Resolution> resolutionOf(const uint8_t* data) {
  return resolutionFromPhys(readBe32(data), readBe32(data + 4), data[8]);
}

// Walks the chunks before the image data with `read(offset, buffer, count)`;
// returns what the pHYs chunk says, if one comes first.
template <typename Read>
std::optional<Resolution> findResolution(Read read) {
  uint64_t at = SIGNATURE_BYTES;
  uint8_t head[CHUNK_HEAD_BYTES];
  while (read(at, head, sizeof head)) {
    const uint32_t length = readBe32(head);
    if (typeIs(head, "IDAT") || typeIs(head, "IEND")) break;
    if (typeIs(head, "pHYs")) {
      uint8_t data[PHYS_DATA_BYTES];
      if (length != PHYS_DATA_BYTES || !read(at + CHUNK_HEAD_BYTES, data, sizeof data)) break;
      return resolutionOf(data);
    }
    // The length counts the data alone: a 13-byte IHDR at 8 puts the next chunk at 8 + 8 + 13 + 4
    // = 33. In 64 bits a huge length cannot wrap back to an earlier offset.
    at += CHUNK_HEAD_BYTES + uint64_t{length} + CHUNK_CRC_BYTES;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Resolution> resolutionFromPhys(uint32_t x, uint32_t y, int unit) {
  // The limit also lies below the int32_t maximum, so the casts below keep the values.
  if (unit != UNIT_METRE || x > MAX_PIXELS_PER_METRE || y > MAX_PIXELS_PER_METRE)
    return std::nullopt;
  return Resolution{flt::dotsPerInchFromPixelsPerMetre(static_cast<int32_t>(x)),
                    flt::dotsPerInchFromPixelsPerMetre(static_cast<int32_t>(y))};
}

std::optional<Resolution> pngResolution(const uint8_t* png, size_t size) {
  return findResolution([png, size](uint64_t at, uint8_t* buffer, size_t count) {
    // Testing at first keeps size - at from wrapping.
    if (at > size || size - at < count) return false;
    std::memcpy(buffer, png + at, count);
    return true;
  });
}

std::optional<std::array<uint8_t, 9>> physChunkData(Resolution resolution) {
  // One positive axis is enough; the other is then converted as it stands.
  if (resolution.x <= 0 && resolution.y <= 0) return std::nullopt;
  std::array<uint8_t, PHYS_DATA_BYTES> data{};
  writeBe32(data.data(), static_cast<uint32_t>(flt::pixelsPerMetreFromDotsPerInch(resolution.x)));
  writeBe32(data.data() + 4,
            static_cast<uint32_t>(flt::pixelsPerMetreFromDotsPerInch(resolution.y)));
  data[8] = UNIT_METRE;
  return data;
}

}  // namespace imgk
