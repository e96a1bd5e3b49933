// Sources: a path, memory, or a read callback, and how a call reads them.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "imgkernel/api/served.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/pins.hpp"

namespace bmpfilter {
namespace {

class MemoryBytes final : public imgk::ByteSource {
 public:
  MemoryBytes(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t size() const override { return size_; }
  int64_t readAt(uint64_t offset, void* buffer, size_t count) const override {
    if (offset >= size_) return 0;
    const size_t n = std::min<uint64_t>(count, size_ - offset);
    std::memcpy(buffer, data_ + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class CallbackBytes final : public imgk::ByteSource {
 public:
  CallbackBytes(Source::ReadAt read, uint64_t size) : read_(std::move(read)), size_(size) {}
  uint64_t size() const override { return size_; }
  int64_t readAt(uint64_t offset, void* buffer, size_t count) const override {
    if (offset >= size_) return 0;
    const size_t n = std::min<uint64_t>(count, size_ - offset);
    // The callback runs under the filter, which has no way to pass an
    // exception on: one is a failed read.
    try {
      const int64_t got = read_(offset, buffer, n);
      return got < 0 ? -1 : std::min<int64_t>(got, static_cast<int64_t>(n));
    } catch (...) {
      return -1;
    }
  }

 private:
  Source::ReadAt read_;
  uint64_t size_;
};

class OwnedBytes final : public imgk::ByteSource {
 public:
  explicit OwnedBytes(std::shared_ptr<const std::vector<uint8_t>> data) : data_(std::move(data)) {}
  uint64_t size() const override { return data_->size(); }
  int64_t readAt(uint64_t offset, void* buffer, size_t count) const override {
    if (offset >= data_->size()) return 0;
    const size_t n = std::min<uint64_t>(count, data_->size() - offset);
    std::memcpy(buffer, data_->data() + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> data_;
};

// A source that cannot be made (no memory for it): every call refuses it.
std::shared_ptr<const Source::Impl> makeImpl(std::string name, std::string path,
                                             std::shared_ptr<const imgk::ByteSource> bytes,
                                             std::shared_ptr<const StreamBytes> stream = nullptr) {
  try {
    return std::make_shared<const Source::Impl>(
        Source::Impl{std::move(name), std::move(path), std::move(bytes), std::move(stream)});
  } catch (...) {
    return nullptr;
  }
}

// The block a stream is read in.
constexpr size_t STREAM_BLOCK = 65536;

}  // namespace

class StreamBytes final : public imgk::ByteSource {
 public:
  StreamBytes(Source::ReadNext next, uint64_t maxBytes)
      : next_(std::move(next)), maxBytes_(maxBytes) {}

  // Reads the stream to its end the first time, and keeps what it read:
  // SUCCESS, ERR_FILE_READ when a read failed, HOST_MEMORY_LIMIT when it is
  // longer than the source may keep; the same result every time after.
  int32_t readToEnd() const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!read_) {
      result_ = pull();
      read_ = true;
      if (result_ != SUCCESS) kept_ = {};
    }
    return result_;
  }

  // Once readToEnd has succeeded, the kept bytes never change.
  uint64_t size() const override { return kept_.size(); }
  int64_t readAt(uint64_t offset, void* buffer, size_t count) const override {
    if (offset >= kept_.size()) return 0;
    const size_t n = std::min<uint64_t>(count, kept_.size() - offset);
    std::memcpy(buffer, kept_.data() + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  int32_t pull() const {
    for (;;) {
      if (kept_.size() > maxBytes_) return imgk::HOST_MEMORY_LIMIT;
      const size_t at = kept_.size();
      // One byte more than the source may keep tells a stream that ends at
      // the limit from one that goes on.
      const uint64_t room = maxBytes_ - at;
      const size_t block = room < STREAM_BLOCK ? static_cast<size_t>(room) + 1 : STREAM_BLOCK;
      kept_.resize(at + block);
      int64_t got = -1;
      // The callback runs under the call, which passes no exception on: one
      // is a failed read.
      try {
        got = next_(kept_.data() + at, block);
      } catch (...) {
        got = -1;
      }
      if (got < 0 || static_cast<uint64_t>(got) > block) return ERR_FILE_READ;
      kept_.resize(at + static_cast<size_t>(got));
      if (got == 0) {
        kept_.shrink_to_fit();
        return SUCCESS;
      }
    }
  }

  Source::ReadNext next_;
  uint64_t maxBytes_;
  mutable std::mutex lock_;
  mutable std::vector<uint8_t> kept_;
  mutable bool read_ = false;
  mutable int32_t result_ = SUCCESS;
};

Source Source::file(std::string path) {
  std::string name = path;
  return Source(makeImpl(std::move(name), std::move(path), nullptr));
}

Source Source::memory(const void* data, size_t size, std::string name) {
  std::shared_ptr<const imgk::ByteSource> bytes;
  try {
    bytes = std::make_shared<const MemoryBytes>(data ? data : "", data ? size : 0);
  } catch (...) {
    return Source(nullptr);
  }
  return Source(makeImpl(std::move(name), "", std::move(bytes)));
}

Source Source::stream(ReadNext read, std::string name, uint64_t maxBytes) {
  if (!read) return Source(nullptr);
  std::shared_ptr<const StreamBytes> bytes;
  try {
    bytes = std::make_shared<const StreamBytes>(std::move(read), maxBytes);
  } catch (...) {
    return Source(nullptr);
  }
  return Source(makeImpl(std::move(name), "", bytes, bytes));
}

Source Source::bytes(std::shared_ptr<const std::vector<uint8_t>> data, std::string name) {
  if (!data) return Source(nullptr);
  std::shared_ptr<const imgk::ByteSource> bytes;
  try {
    bytes = std::make_shared<const OwnedBytes>(std::move(data));
  } catch (...) {
    return Source(nullptr);
  }
  return Source(makeImpl(std::move(name), "", std::move(bytes)));
}

Source Source::callback(ReadAt read, uint64_t size, std::string name) {
  if (!read) return Source(nullptr);
  if (size == UNKNOWN_SIZE) {
    // Read forward from the start, each read where the last ended.
    auto position = std::make_shared<uint64_t>(0);
    return stream(
        [read = std::move(read), position](void* buffer, size_t count) -> int64_t {
          const int64_t got = read(*position, buffer, count);
          if (got > 0) *position += static_cast<uint64_t>(got);
          return got;
        },
        std::move(name));
  }
  std::shared_ptr<const imgk::ByteSource> bytes;
  try {
    bytes = std::make_shared<const CallbackBytes>(std::move(read), size);
  } catch (...) {
    return Source(nullptr);
  }
  return Source(makeImpl(std::move(name), "", std::move(bytes)));
}

Source Source::opened() const {
  if (!impl_ || impl_->path.empty()) return *this;
  std::shared_ptr<const imgk::ByteSource> bytes = imgk::openRegularFile(impl_->path);
  if (!bytes) return *this;
  std::shared_ptr<const Impl> held = makeImpl(impl_->name, "", std::move(bytes));
  return held ? Source(std::move(held)) : *this;
}

const std::string& Source::name() const noexcept {
  static const std::string none = "no source";
  return impl_ ? impl_->name : none;
}

}  // namespace bmpfilter

namespace imgk {

Served::Served(const bmpfilter::Source& source) : name_(source.name()) {
  const bmpfilter::Source::Impl& impl = *source.impl();
  if (impl.stream) {
    if (const int32_t read = impl.stream->readToEnd(); read != SUCCESS) {
      status_ = read;
      return;
    }
  }
  if (impl.bytes) {
    served_.emplace(impl.bytes);
    path_ = served_->name();
  } else {
    path_ = impl.path;
  }
  status_ = readableStatus(path_);
}

const std::string& Served::path() const { return path_; }

std::vector<uint8_t> Served::head(size_t count) const {
  std::vector<uint8_t> bytes(count);
  const InputFile file(path_);
  bytes.resize(file.readSome(0, bytes.data(), count));
  return bytes;
}

bool Served::readAll(std::vector<uint8_t>& out) const {
  const InputFile file(path_);
  if (!file.ok()) return false;
  out.resize(static_cast<size_t>(file.size()));
  return file.readAt(0, out.data(), out.size());
}

}  // namespace imgk
