// Sources: a path, memory, or a read callback, and how a call reads them.
#include <cstring>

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

// A source that cannot be made (no memory for it): every call refuses it.
std::shared_ptr<const Source::Impl> makeImpl(std::string name, std::string path,
                                             std::shared_ptr<const imgk::ByteSource> bytes) {
  try {
    return std::make_shared<const Source::Impl>(
        Source::Impl{std::move(name), std::move(path), std::move(bytes)});
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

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

Source Source::callback(ReadAt read, uint64_t size, std::string name) {
  if (!read) return Source(nullptr);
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
