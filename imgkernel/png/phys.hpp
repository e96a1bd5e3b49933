// The physical pixel size of PNG streams (the pHYs chunk) as the resolution
// of kernel images, in dots per inch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace imgk {

struct Resolution {
  int32_t x = 0, y = 0;  // dots per inch
};

// The resolution a PNG stream's pHYs chunk gives in pixels per metre, looked
// for among the chunks before the image data. None when there is no such
// chunk, when it gives only an aspect ratio, or when a value is out of range.
std::optional<Resolution> pngResolution(const uint8_t* png, size_t size);
// What a pHYs chunk of these values says, by the same rules.
std::optional<Resolution> resolutionFromPhys(uint32_t x, uint32_t y, int unit);

// The data of a pHYs chunk for `resolution`, in pixels per metre; none when
// neither resolution is above 0.
std::optional<std::array<uint8_t, 9>> physChunkData(Resolution resolution);

}  // namespace imgk
