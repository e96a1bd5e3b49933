// The file operations on POSIX files, with writes collected in the buffers
// that write_buffers.hpp describes; sources served by name (served.hpp) and
// pinned files (pins.hpp) are read through handles of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "imgkernel/ops/served.hpp"
#include "imgkernel/ops/state.hpp"

namespace imgk {
namespace {

int posixFlags(int32_t flags) {
  switch (flags) {
    case OPEN_READ: return O_RDONLY;
    case OPEN_READ_WRITE: return O_RDWR;
    // Creating also empties an existing file (emptyIfItHoldsBytes), so that a
    // shorter file saved over a longer one leaves no stale tail behind.
    case OPEN_READ_WRITE_CREATE: return O_RDWR | O_CREAT;
    default: return -1;
  }
}

// Cuts a file just opened for creating to nothing, when it holds bytes. The
// cut is not left to O_TRUNC: on ext4 a truncation on open arms the flush of
// the file's data when it is closed (the guard for files replaced in place),
// even when the file was empty already, as the working file of every save is;
// that flush cost 1.2 ms a 16 MB save here. False, with errno, on failure.
bool emptyIfItHoldsBytes(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return st.st_size == 0 || ::ftruncate(fd, 0) == 0;
}

// The mode bits name "readable" and "writable"; a created file always gets the
// platform's ordinary permissions, which the umask then narrows.
constexpr mode_t CREATED_FILE_MODE = 0644;

// Reads until `count` bytes came or the file ends, as a file read does; -1
// when the first read fails.
int32_t readFile(KernelFile file, void* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(file, static_cast<uint8_t*>(buffer) + done, count - done);
    if (n < 0 && done == 0) return -1;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

// The bytes a write takes when they do not simply join the collected ones.
[[gnu::noinline]] static uint32_t writeThrough(WriteBehind* w, KernelFile file,
                                               const uint8_t* bytes, uint32_t count) {
  if (!w) return static_cast<uint32_t>(writeAll(file, bytes, count));
  if (w->failed) return 0;
  if (!w->fits(count) && !w->flush(file)) return 0;
  // A piece as large as the buffer gains nothing from a copy.
  if (!w->fits(count)) return static_cast<uint32_t>(writeAll(file, bytes, count));
  w->append(bytes, count);
  return count;
}

// The bytes a write takes: collected for a file the kernel opened for
// writing, else written at once.
static uint32_t writeBehind(WriteBuffers& buffers, KernelFile file, const uint8_t* bytes,
                            uint32_t count) {
  WriteBehind* w = buffers.of(file);
  if (!w || w->failed || !w->fits(count)) return writeThrough(w, file, bytes, count);
  w->append(bytes, count);
  return count;
}

// A write of nothing cuts the file off at the current position: the page
// operations shorten a file this way.
[[gnu::noinline]] static int32_t cutFileHere(KernelFile file) {
  const bool flushed = state().writes.flush(file);
  const off_t here = ::lseek(file, 0, SEEK_CUR);
  const int r = !flushed || here < 0 ? -1 : ::ftruncate(file, here);
  return logged(KernelOp::Write, 0, 0, r == 0 ? 0 : -1);
}

}  // namespace imgk

using namespace imgk;

extern "C" {

KernelFile kernelOpen(const char* fileName, int32_t flags, int32_t mode) {
  if (const Fault* f = beginCall(KernelOp::Open)) {
    (void)f;
    return logged(KernelOp::Open, flags, mode, -1);
  }
  // A pinned path opened for reading reads the pinned file.
  std::shared_ptr<const ByteSource> pinned = flags == OPEN_READ ? pinnedBytes(fileName) : nullptr;
  if (pinned || isServedName(fileName)) {
    const KernelFile served =
        pinned ? openServedSource(std::move(pinned)) : openServed(fileName, flags);
    if (served != -1) ++state().ledger.openFiles;
    return logged(KernelOp::Open, flags, mode, served);
  }
  const int posix = posixFlags(flags);
  int fd = -1;
  state().writes.flushAll();
  if (fileName && posix != -1) fd = ::open(fileName, posix | O_CLOEXEC, CREATED_FILE_MODE);
  if (fd >= 0 && flags == OPEN_READ_WRITE_CREATE && !emptyIfItHoldsBytes(fd)) {
    const int error = errno;
    ::close(fd);
    fd = -1;
    errno = error;
  }
  if (fd < 0 && posix != O_RDONLY) noteSystemError(errno);
  if (fd >= 0) {
    ++state().ledger.openFiles;
    state().writes.opened(fd, (posix & O_ACCMODE) != O_RDONLY);
  }
  return logged(KernelOp::Open, flags, mode, fd >= 0 ? fd : -1);
}

int32_t kernelClose(KernelFile file) {
  beginCall(KernelOp::Close);
  if (isServedHandle(file)) {
    const int32_t closed = closeServed(file);
    if (closed == 1) --state().ledger.openFiles;
    return logged(KernelOp::Close, 0, 0, closed);
  }
  const bool flushed = state().writes.closing(file);
  if (!flushed) ++state().filesClosedWithLostWrites;
  const int r = ::close(file);
  if (r == 0) --state().ledger.openFiles;
  return logged(KernelOp::Close, 0, 0, r == 0 && flushed ? 1 : 0);
}

int32_t kernelRead(KernelFile file, void* buffer, uint32_t count) {
  uint32_t limit = count;
  const Fault* f = beginCall(KernelOp::Read);
  const bool flushed = state().writes.flush(file);
  if (f) {
    if (f->kind == Fault::Fail) return logged(KernelOp::Read, count, 0, f->value);
    limit = std::min<uint32_t>(count, static_cast<uint32_t>(std::max(f->value, 0)));
  }
  if (!flushed) return logged(KernelOp::Read, count, 0, -1);
  const int32_t got =
      isServedHandle(file) ? readServed(file, buffer, limit) : readFile(file, buffer, limit);
  if (got == 0 && limit > 0) ++state().readsAtEnd;
  return logged(KernelOp::Read, count, 0, got);
}

int32_t kernelSeek(KernelFile file, int32_t offset, int32_t origin) {
  const Fault* f = beginCall(KernelOp::Seek);
  const bool flushed = state().writes.flush(file);
  if (f) return logged(KernelOp::Seek, offset, origin, f->value);
  if (!flushed) return logged(KernelOp::Seek, offset, origin, -1);
  if (isServedHandle(file))
    return logged(KernelOp::Seek, offset, origin, seekServed(file, offset, origin));
  const int whence = origin == SEEK_FROM_START     ? SEEK_SET
                     : origin == SEEK_FROM_CURRENT ? SEEK_CUR
                     : origin == SEEK_FROM_END     ? SEEK_END
                                                   : -1;
  off_t r = whence == -1 ? -1 : ::lseek(file, offset, whence);
  if (r > INT32_MAX) r = -1;
  return logged(KernelOp::Seek, offset, origin, static_cast<int32_t>(r));
}

int32_t kernelWrite(KernelFile file, const void* buffer, uint32_t count) {
  // Saves make this call for every few bytes: the state is looked up once.
  KernelState& s = state();
  uint32_t limit = count;
  if (const Fault* f = beginCall(s, KernelOp::Write)) {
    if (f->kind == Fault::Fail) return logged(KernelOp::Write, count, 0, f->value);
    limit = std::min<uint32_t>(count, static_cast<uint32_t>(std::max(f->value, 0)));
  }
  // Served sources are read only.
  if (isServedHandle(file)) return logged(KernelOp::Write, count, 0, -1);
  if (count == 0) return cutFileHere(file);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const uint32_t written = writeBehind(s.writes, file, bytes, limit);
  return static_cast<int32_t>(endCall(s, KernelOp::Write, count, 0, written));
}

}  // extern "C"
