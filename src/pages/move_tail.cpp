#include "pages/move_tail.hpp"

#include <algorithm>

#include "kernel/file_io.hpp"

namespace flt {
namespace {

constexpr uint32_t MOVE_CHUNK_BYTES = 1024;

int32_t at(uint32_t position) { return static_cast<int32_t>(position); }

// Towards the start, first chunk first: each chunk is read before anything
// lands on it. The length of the file is taken first, so that only its end
// ends the move: a read that comes back short before it is a failure, and
// nothing is cut.
int32_t moveTowardsStart(KernelFile file, uint32_t from, uint32_t to) {
  uint8_t buffer[MOVE_CHUNK_BYTES];
  const int32_t length = seekToEnd(file);
  if (length < 0) return ERR_FILE_WRITE;
  const uint32_t end = static_cast<uint32_t>(length);
  for (uint32_t left = end > from ? end - from : 0; left > 0;) {
    const uint32_t chunk = std::min(left, MOVE_CHUNK_BYTES);
    if (!readAt(file, at(from), buffer, chunk)) return ERR_FILE_WRITE;
    if (!writeAt(file, at(to), buffer, chunk)) return ERR_FILE_WRITE;
    from += chunk;
    to += chunk;
    left -= chunk;
  }
  // A write of nothing where the moved data end: the kernel cuts the file off
  // there, so the stale copy of the last bytes goes.
  return writeAt(file, at(to), buffer, 0) ? SUCCESS : ERR_FILE_WRITE;
}

// Towards the end: the file first grows by the gap in zero bytes, then the
// chunks are copied last chunk first, so nothing unread is overwritten.
int32_t moveTowardsEnd(KernelFile file, uint32_t from, uint32_t to) {
  uint8_t buffer[MOVE_CHUNK_BYTES] = {};
  const int32_t oldLength = seekToEnd(file);
  if (oldLength < 0) return ERR_FILE_WRITE;
  for (uint32_t left = to - from; left > 0;) {
    const uint32_t piece = std::min(left, MOVE_CHUNK_BYTES);
    if (!writeExactly(file, buffer, piece)) return ERR_FILE_WRITE;
    left -= piece;
  }
  const int32_t newLength = seekToEnd(file);
  if (newLength < 0) return ERR_FILE_WRITE;

  uint32_t read = static_cast<uint32_t>(oldLength);
  uint32_t write = static_cast<uint32_t>(newLength);
  while (read > from) {
    const uint32_t chunk = std::min(read - from, MOVE_CHUNK_BYTES);
    read -= chunk;
    write -= chunk;
    if (!readAt(file, at(read), buffer, chunk)) return ERR_FILE_WRITE;
    if (!writeAt(file, at(write), buffer, chunk)) return ERR_FILE_WRITE;
  }
  return SUCCESS;
}

}  // namespace

int32_t moveFileTail(KernelFile file, uint32_t from, uint32_t to) {
  if (from == to) return SUCCESS;
  return from > to ? moveTowardsStart(file, from, to) : moveTowardsEnd(file, from, to);
}

}  // namespace flt
