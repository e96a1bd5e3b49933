// The storage of a bitmap's rows: zeroed bytes from the C heap for small
// bitmaps, and for large ones pages mapped straight from the system, which
// arrive zeroed (so no pass clears them) and are asked for as huge pages, so
// that filling a large image takes few page faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgk {

class PixelStore {
 public:
  PixelStore() = default;
  PixelStore(const PixelStore&) = delete;
  PixelStore& operator=(const PixelStore&) = delete;
  PixelStore(PixelStore&& other) noexcept;
  PixelStore& operator=(PixelStore&& other) noexcept;
  ~PixelStore();

  // Replaces the storage with `bytes` zero bytes; false, with no storage, when
  // the memory cannot be had.
  bool allocate(size_t bytes);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* begin() { return data_; }
  uint8_t* end() { return data_ + size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }

 private:
  void release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes mapped from the system; 0 for heap storage
};

}  // namespace imgk
