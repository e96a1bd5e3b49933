// Saves of Windows bitmaps that the host writes itself, with bit fields the
// filter's 40-byte header cannot declare (imgkernel/files/bitfield_bmp.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imgkernel/files/bitfield_bmp.hpp"
#include "imgkernel/host/host.hpp"

namespace imgk {

// The layout of such a save: 5-6-5 when asked for at 16 bits, blue, green,
// red and alpha at 32 bits when the image has transparency; none for every
// save the filter writes.
std::optional<BitFieldLayout> bitFieldLayoutFor(const ImageHandle& image, const SaveTarget& target);

// Writes the image as such a file, through a transaction. ERR_IMAGE_TOO_LARGE
// when the file would not fit the 32-bit size of its header.
int32_t saveBitFieldBmp(const std::string& path, const ImageHandle& image,
                        const BitFieldLayout& layout, Durability durability);

}  // namespace imgk
