#include "imgkernel/ops/pins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
