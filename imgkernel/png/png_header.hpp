// What a PNG stream says about its picture before its pixels: the header
// chunk and the chunks that describe the samples (palette, transparency,
// physical size). Reading them decodes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imgkernel/png/phys.hpp"

namespace imgk {

struct PngDescription {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t bitDepth = 0;    // per sample: 1, 2, 4, 8 or 16
  int32_t colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  bool interlaced = false;
  int32_t paletteSize = 0;  // entries of the PLTE chunk
  // An alpha channel, a transparent colour, or a palette entry not opaque.
  bool transparency = false;
  std::optional<Resolution> resolution;
};

// SUCCESS, or HOST_PNG_READ when the file or stream is not a PNG whose
// chunks up to the image data can be read; ERR_NO_MEMORY when memory ran out.
int32_t describePng(const std::string& path, PngDescription& out);
// As describePng, of the stream that begins `offset` bytes into the file (a
// page of an icon or cursor).
int32_t describePngAt(const std::string& path, uint64_t offset, PngDescription& out);
int32_t describePngMemory(const std::vector<uint8_t>& png, PngDescription& out);

// Bits a pixel takes in the stream: the samples of its colour type times
// their depth (an RGBA picture of 16-bit samples: 64); 0 for an unknown type.
int32_t pngBitsPerPixel(const PngDescription& png);

// The depth of a palette bitmap that holds the picture exactly: for grey and
// palette pictures without transparency, the least of 1, 4 or 8 bits that
// holds every level of its samples, or every entry of its palette; 0 for any
// other picture.
int32_t paletteDepthHolding(const PngDescription& png);

}  // namespace imgk
