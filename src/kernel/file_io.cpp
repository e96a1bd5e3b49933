/*
 * Reduces the kernel's counts and positions to success or failure; readAt and writeAt seek first,
 * so a failed seek transfers nothing.
 */
#include "kernel/file_io.hpp"

namespace flt {

bool seekTo(KernelFile file, int32_t position) {
  return kernelSeek(file, position, SEEK_FROM_START) == position;
}

bool readExactly(KernelFile file, uint8_t* buffer, uint32_t count) {
  // A short read, say 10 of 12 bytes, fails but has already moved the position.
  return kernelRead(file, buffer, count) == static_cast<int32_t>(count);
}

bool writeExactly(KernelFile file, const uint8_t* buffer, uint32_t count) {
  // Bytes taken may still be lost later, so kernelClose must be checked too; a count of 0 cuts the
  // file here.
  return kernelWrite(file, buffer, count) == static_cast<int32_t>(count);
}

bool readAt(KernelFile file, int32_t position, uint8_t* buffer, uint32_t count) {
  return seekTo(file, position) && readExactly(file, buffer, count);
}

bool writeAt(KernelFile file, int32_t position, const uint8_t* buffer, uint32_t count) {
  return seekTo(file, position) && writeExactly(file, buffer, count);
}

// This also moves the position, so a write that follows appends.
int32_t seekToEnd(KernelFile file) { return kernelSeek(file, 0, SEEK_FROM_END); }

}  // namespace flt
