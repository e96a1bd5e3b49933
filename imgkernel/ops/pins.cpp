#include "imgkernel/ops/pins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "imgkernel/ops/state.hpp"

namespace imgk {
namespace {

// A file open for reading, read at given offsets only, so that any number of
// handles on it keep positions of their own. Its size is the one it had when
// it was opened: a file is replaced by renaming, never grown in place.
class FileBytes final : public ByteSource {
 public:
  FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileBytes() override { ::close(fd_); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint64_t size() const override { return size_; }
  int64_t readAt(uint64_t offset, void* buffer, size_t count) const override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
  uint64_t size_;
};

// A small file read whole when it is opened: one call reads a file many
// times over (the icon directory, the headers, the palette, the pixels, the
// headers again), and one read of the file serves them all.
class KeptBytes final : public ByteSource {
 public:
  explicit KeptBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  int64_t readAt(uint64_t offset, void* buffer, size_t count) const override {
    if (offset >= bytes_.size()) return 0;
    const size_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Files up to this size are kept in memory whole.
constexpr off_t KEPT_WHOLE_UP_TO = 256 * 1024;

// The whole file, or nothing when it cannot be read whole (it is then read
// where a call asks, and the failure shows there).
std::shared_ptr<const ByteSource> readWhole(int fd, off_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<size_t>(n);
  }
  return std::make_shared<const KeptBytes>(std::move(bytes));
}

std::vector<PinnedFile>::iterator findPin(std::vector<PinnedFile>& pins, const char* path) {
  return std::find_if(pins.begin(), pins.end(),
                      [path](const PinnedFile& p) { return p.path == path; });
}

}  // namespace

std::shared_ptr<const ByteSource> openRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  try {
    if (st.st_size <= KEPT_WHOLE_UP_TO) {
      if (std::shared_ptr<const ByteSource> kept = readWhole(fd, st.st_size)) {
        ::close(fd);
        return kept;
      }
    }
    return std::make_shared<const FileBytes>(fd, static_cast<uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    return nullptr;
  }
}

bool pinPath(const std::string& path) {
  // Sources the kernel serves by name do not change under it.
  if (path.empty() || isServedName(path.c_str())) return false;
  std::vector<PinnedFile>& pins = state().pins;
  if (const auto held = findPin(pins, path.c_str()); held != pins.end()) {
    ++held->holders;
    return true;
  }
  std::shared_ptr<const ByteSource> bytes = openRegularFile(path);
  if (!bytes) return false;
  try {
    pins.push_back({path, std::move(bytes), 1});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void unpinPath(const std::string& path) {
  std::vector<PinnedFile>& pins = state().pins;
  const auto held = findPin(pins, path.c_str());
  if (held != pins.end() && --held->holders == 0) pins.erase(held);
}

std::shared_ptr<const ByteSource> pinnedBytes(const char* path) {
  std::vector<PinnedFile>& pins = state().pins;
  if (pins.empty() || !path) return nullptr;
  const auto held = findPin(pins, path);
  return held == pins.end() ? nullptr : held->bytes;
}

std::shared_ptr<const ByteSource> bytesUnder(const std::string& path, bool* served) {
  const bool byName = isServedName(path.c_str());
  if (served) *served = byName;
  return byName ? servedSource(path) : pinnedBytes(path.c_str());
}

}  // namespace imgk
