/*
 * Splits pixels into channels by bit masks and converts between channel values and bytes.
 * bitFieldPixelsOf checks the masks and fills the layout that unpackBitFieldPixel then reads;
 * byteToField goes the other way for a single mask.
 */
#include "imgkernel/pixels/bit_fields.hpp"

#include <bit>

namespace imgk {

bool maskChannelOf(uint32_t mask, MaskChannel& out) {
  out = MaskChannel{};
  if (mask == 0) return true;
  const int shift = std::countr_zero(mask);
  // For mask 0x7E0 the shift is 5 and the run 63, so 6 bits.
  const uint32_t run = mask >> shift;
  // One run of set bits: adding 1 carries through all of them.
  if ((run & (run + 1)) != 0) return false;
  out.shift = shift;
  out.bits = std::popcount(run);
  return true;
}

bool bitFieldPixelsOf(int32_t bitsPerPixel, const uint32_t masks[4], BitFieldPixels& out) {
  out = BitFieldPixels{};
  if (bitsPerPixel != 16 && bitsPerPixel != 32) return false;
  out.bitsPerPixel = bitsPerPixel;
  // 64-bit, since shifting a 32-bit 1 by 32 is undefined.
  const uint64_t inside = (uint64_t{1} << bitsPerPixel) - 1;
  uint32_t taken = 0;
  for (int i = 0; i < 4; ++i) {
    if ((masks[i] & ~inside) != 0 || (masks[i] & taken) != 0) return false;
    if (!maskChannelOf(masks[i], out.channels[i])) return false;
    taken |= masks[i];
  }
  // Alpha alone does not make a layout. On false, out may be partly filled.
  return (masks[0] | masks[1] | masks[2]) != 0;
}

namespace {

uint8_t channelByte(uint32_t pixel, const MaskChannel& channel) {
  if (channel.bits == 0) return 0;
  const uint32_t run = channel.bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << channel.bits) - 1;
  return sampleToByte((pixel >> channel.shift) & run, channel.bits);
}

}  // namespace

uint32_t byteToField(uint8_t value, uint32_t mask) {
  MaskChannel channel;
  if (!maskChannelOf(mask, channel) || channel.bits == 0) return 0;
  const uint64_t max = (uint64_t{1} << channel.bits) - 1;
  // Adding 127 rounds to nearest: 128 under mask 0xF800 gives 4095 / 255 = 16, then 16 << 11 =
  // 0x8000.
  return static_cast<uint32_t>((uint64_t{value} * max + 127) / 255 << channel.shift);
}

void unpackBitFieldPixel(uint32_t pixel, const BitFieldPixels& layout, uint8_t bgra[4]) {
  bgra[0] = channelByte(pixel, layout.channels[2]);
  bgra[1] = channelByte(pixel, layout.channels[1]);
  bgra[2] = channelByte(pixel, layout.channels[0]);
  bgra[3] = layout.hasAlpha() ? channelByte(pixel, layout.channels[3]) : 255;
}

}  // namespace imgk
