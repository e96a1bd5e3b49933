// Bytes that are no file on disk (a buffer in memory, a read callback) served
// by the kernel's file operations under a name of their own: kernelOpen of
// that name gives a handle that kernelRead and kernelSeek read like a file's,
// so that the filter, and the host, read them exactly as they read a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kernel/kernel.h"

namespace imgk {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Up to `count` bytes from `offset` into `buffer`: how many (fewer only at
  // the end), or -1 when they cannot be read.
  virtual int64_t readAt(uint64_t offset, void* buffer, size_t count) const = 0;
};

// Serves a source for as long as the object lives. Handles opened on it keep
// the source alive until they are closed. Opening it for writing fails.
class ServedSource {
 public:
  explicit ServedSource(std::shared_ptr<const ByteSource> source);
  ~ServedSource();
  ServedSource(const ServedSource&) = delete;
  ServedSource& operator=(const ServedSource&) = delete;

  // The name kernelOpen takes; no path on disk has it.
  const std::string& name() const { return name_; }

 private:
  uint64_t id_;
  std::string name_;
};

// Whether `fileName` is a name ServedSource gives (served or not any more).
bool isServedName(const char* fileName);
// The source served under `name`, or null.
std::shared_ptr<const ByteSource> servedSource(const std::string& name);

// The kernel's file operations on served handles; they do what the
// operations do on a file, and the operations route here.
bool isServedHandle(KernelFile file);
KernelFile openServed(const char* fileName, int32_t flags);
// A handle on `source` itself, read from its start.
KernelFile openServedSource(std::shared_ptr<const ByteSource> source);
int32_t closeServed(KernelFile file);
int32_t readServed(KernelFile file, void* buffer, uint32_t count);
int32_t seekServed(KernelFile file, int32_t offset, int32_t origin);

}  // namespace imgk
