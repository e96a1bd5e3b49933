// Pixels described by bit-field masks: where each channel lies in a pixel,
// how its value becomes an 8-bit sample and how an 8-bit sample becomes it.
#pragma once

#include <cstdint>

namespace imgk {

// One channel of a bit-field pixel: `bits` bits from bit `shift` up. A
// channel of 0 bits is absent.
struct MaskChannel {
  int32_t shift = 0;
  int32_t bits = 0;
};

// The channel of `mask`; false when its set bits are not one run.
bool maskChannelOf(uint32_t mask, MaskChannel& out);

// Red, green, blue and alpha of pixels `bitsPerPixel` wide.
struct BitFieldPixels {
  int32_t bitsPerPixel = 0;
  MaskChannel channels[4];
  bool hasAlpha() const { return channels[3].bits > 0; }
};

// The layout of masks red, green, blue, alpha (alpha 0: none) at 16 or 32 bits
// per pixel. False unless each mask is one run of bits inside the pixel, no
// two overlap, and red, green or blue has a bit.
bool bitFieldPixelsOf(int32_t bitsPerPixel, const uint32_t masks[4], BitFieldPixels& out);

// The 8-bit sample of a channel value: value * 255 / (2^bits - 1), rounded to
// nearest, so that 0 is 0 and the largest value 255 at every width (1 to 32
// bits). Every 8-bit output of a pixel narrower or wider than 8 bits is made
// by this rule: 5-5-5 pixels, bit-field channels of any width.
constexpr uint8_t sampleToByte(uint32_t value, int32_t bits) {
  if (bits <= 0) return 0;
  const uint64_t max = (uint64_t{1} << bits) - 1;
  return static_cast<uint8_t>((uint64_t{value} * 255 + max / 2) / max);
}

// An 8-bit sample as the field of `mask` (one run of bits, or 0: none):
// value * max / 255 rounded to nearest, in place.
uint32_t byteToField(uint8_t value, uint32_t mask);

// The blue, green, red and alpha bytes of one pixel value (alpha 255 when
// the layout has none).
void unpackBitFieldPixel(uint32_t pixel, const BitFieldPixels& layout, uint8_t bgra[4]);

}  // namespace imgk
