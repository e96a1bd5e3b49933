// A Source made readable by name for the length of one call: a file's own
// path, or the name under which the kernel serves memory or a callback.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/ops/served.hpp"

namespace bmpfilter {

// The bytes of a forward-only stream, read to its end by the first call that
// uses it and kept (source.cpp).
class StreamBytes;

struct Source::Impl {
  std::string name;                               // what messages call the source
  std::string path;                               // a file's path; empty for the others
  std::shared_ptr<const imgk::ByteSource> bytes;  // memory, a callback or a stream
  std::shared_ptr<const StreamBytes> stream;      // `bytes`, when they are a stream's
};

}  // namespace bmpfilter

namespace imgk {

class Served {
 public:
  explicit Served(const bmpfilter::Source& source);
  // SUCCESS, or why the source cannot be read (a FIFO, a missing file).
  int32_t status() const { return status_; }
  const std::string& name() const { return name_; }
  // What the host and the filter open.
  const std::string& path() const;
  // The first `count` bytes (fewer when the source is shorter).
  std::vector<uint8_t> head(size_t count) const;
  bool readAll(std::vector<uint8_t>& out) const;

 private:
  std::string name_;
  std::string path_;
  std::optional<ServedSource> served_;
  int32_t status_;
};

}  // namespace imgk
