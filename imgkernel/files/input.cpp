#include "imgkernel/files/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <streambuf>

#include "imgkernel/files/system_error.hpp"
#include "imgkernel/ops/pins.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

// A file that cannot be opened is refused with the system's reason, as a
// write is, so that every face says why ("No such file or directory", "Too
// many levels of symbolic links", "Permission denied").
int32_t openReadFailure(int error) {
  setRefusal(ERR_OPEN_READ, resultMessage(ERR_OPEN_READ) + ": " + errorText(error));
  return ERR_OPEN_READ;
}

// A reason kept from an earlier file is not this file's.
void forgetOpenReadFailure() {
  if (!refusalWords(ERR_OPEN_READ).empty()) clearRefusal();
}

}  // namespace

int32_t readableStatus(const std::string& path) {
  bool served = false;
  if (bytesUnder(path, &served)) return SUCCESS;
  if (served) return ERR_OPEN_READ;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return openReadFailure(errno);
  forgetOpenReadFailure();
  return S_ISREG(st.st_mode) ? SUCCESS : HOST_NOT_REGULAR;
}

// A read-only stream buffer over the file, read a block at a time.
class InputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(const InputFile& file) : file_(file) {}

 protected:
  int_type underflow() override {
    const uint64_t next = start_ + static_cast<uint64_t>(egptr() - eback());
    const size_t got = file_.readSome(next, block_, sizeof block_);
    start_ = next;
    setg(block_, block_, block_ + got);
    return got == 0 ? traits_type::eof() : traits_type::to_int_type(block_[0]);
  }

  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    const auto here = static_cast<off_type>(start_) + (gptr() - eback());
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? here
                                                      : static_cast<off_type>(file_.size());
    return seekpos(base + offset, which);
  }

  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    if (position < 0) return pos_type(off_type(-1));
    start_ = static_cast<uint64_t>(off_type(position));
    setg(block_, block_, block_);
    return position;
  }

 private:
  const InputFile& file_;
  char block_[4096];
  uint64_t start_ = 0;  // the file offset of block_[0]
};

InputFile::InputFile(const std::string& path) : status_(readableStatus(path)) {
  if (status_ != SUCCESS) return;
  bool served = false;
  served_ = bytesUnder(path, &served);
  if (served_ || served) {
    if (served_) size_ = served_->size();
    status_ = served_ ? SUCCESS : ERR_OPEN_READ;
    return;
  }
  // Not blocking even if the name was made a FIFO since it was looked at.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    status_ = openReadFailure(errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    status_ = HOST_NOT_REGULAR;
    return;
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::readSome(uint64_t offset, void* into, size_t count) const {
  if (status_ != SUCCESS) return 0;
  auto* bytes = static_cast<uint8_t*>(into);
  size_t done = 0;
  while (done < count) {
    int64_t n = 0;
    if (served_) {
      n = served_->readAt(offset + done, bytes + done, count - done);
    } else {
      n = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::istream& InputFile::stream() {
  if (!stream_) {
    buffer_ = std::make_unique<Buffer>(*this);
    stream_ = std::make_unique<std::istream>(buffer_.get());
    if (status_ != SUCCESS) stream_->setstate(std::ios_base::badbit);
  }
  return *stream_;
}

}  // namespace imgk
