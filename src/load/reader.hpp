// The buffered reader through which a load takes every byte of pixel data and
// of an icon's AND mask. It refills its block with one kernelRead at a time.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace flt {

// The largest block the reader works with. Its position may run one past the
// block's size (the starting position), and must stay a signed 32-bit value.
constexpr int32_t MAX_READ_BUFFER_BYTES = INT32_MAX - 2;

struct ReadBuffer {
  uint8_t* buffer = nullptr;
  // Index of the next byte to take; the number of bytes taken from this fill.
  int32_t position = 0;
  // Bytes the last refill delivered, and the count the next refill asks for.
  // 0 once a refill has delivered nothing: the reader is then exhausted.
  int32_t fillCount = 0;
  // Offset of the current fill's first byte from the start of the data,
  // modulo 2^32: what the pad rule needs is its parity.
  uint32_t fillStart = 0;
  // Set when a kernelRead failed (as opposed to the data simply ending).
  bool readFailed = false;
};

// A reader over `block` of `capacity` bytes (0 to MAX_READ_BUFFER_BYTES)
// whose first take refills with `capacity` bytes.
ReadBuffer makeReadBuffer(uint8_t* block, int32_t capacity);

// The slow half of nextByte: refills, then takes the first byte of the fill.
uint8_t refillAndTakeByte(ReadBuffer& reader, KernelFile file);

// One byte, or 0 once the data is exhausted. Inline: decoding takes every
// code byte through here.
inline uint8_t nextByte(ReadBuffer& reader, KernelFile file) {
  if (reader.position < reader.fillCount) return reader.buffer[reader.position++];
  return refillAndTakeByte(reader, file);
}

// The next `count` bytes taken at once, as `count` calls of nextByte would take
// them, when the current fill holds them all: a pointer to them inside the
// block. Null, with nothing taken, when they would need a refill.
inline const uint8_t* takeSpan(ReadBuffer& reader, int32_t count) {
  if (reader.position > reader.fillCount || count > reader.fillCount - reader.position)
    return nullptr;
  const uint8_t* span = reader.buffer + reader.position;
  reader.position += count;
  return span;
}

// Copies up to `count` bytes; fewer only at the end of the data.
uint32_t readBuffered(ReadBuffer& reader, KernelFile file, uint8_t* destination, uint32_t count);

// After an absolute run: steps over the pad byte when an odd count of bytes
// has been taken since the start of the data, whatever the sizes of the fills.
// A pad byte that the current fill no longer holds is taken from the next.
// Inline: it follows every absolute run.
inline void skipRunPad(ReadBuffer& reader, KernelFile file) {
  if ((reader.fillStart + static_cast<uint32_t>(reader.position)) & 1) (void)nextByte(reader, file);
}

}  // namespace flt
