#include "load/reader.hpp"

#include <algorithm>
#include <cstring>

namespace flt {

namespace {

// Asks for as many bytes as the last fill delivered. A failed or empty read
// leaves the reader exhausted for the rest of the load; nothing more is asked.
// Every byte of the fill before has been taken by then: the new fill starts
// right after it. (Before the first fill the position stands past the block.)
void refill(ReadBuffer& reader, KernelFile file) {
  if (reader.fillCount <= 0) {
    reader.fillCount = 0;
    return;
  }
  if (reader.position <= reader.fillCount)
    reader.fillStart += static_cast<uint32_t>(reader.fillCount);
  const int32_t asked = reader.fillCount;
  const int32_t got = kernelRead(file, reader.buffer, static_cast<uint32_t>(asked));
  if (got < 0) reader.readFailed = true;
  reader.fillCount = std::clamp(got, 0, asked);
}

}  // namespace

ReadBuffer makeReadBuffer(uint8_t* block, int32_t capacity) {
  return ReadBuffer{block, capacity + 1, capacity, 0, false};
}

uint8_t refillAndTakeByte(ReadBuffer& reader, KernelFile file) {
  refill(reader, file);
  if (reader.fillCount == 0) return 0;
  reader.position = 1;
  return reader.buffer[0];
}

uint32_t readBuffered(ReadBuffer& reader, KernelFile file, uint8_t* destination, uint32_t count) {
  uint32_t remaining = count;
  while (remaining > 0) {
    if (reader.position >= reader.fillCount) {
      refill(reader, file);
      reader.position = 0;
      if (reader.fillCount == 0) break;
    }
    const uint32_t available = static_cast<uint32_t>(reader.fillCount - reader.position);
    const uint32_t n = std::min(available, remaining);
    std::memcpy(destination, reader.buffer + reader.position, n);
    destination += n;
    reader.position += static_cast<int32_t>(n);
    remaining -= n;
  }
  return count - remaining;
}

}  // namespace flt
