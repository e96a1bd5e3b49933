// The storage of a bitmap's rows: bytes from the C heap for small bitmaps,
// and for large ones pages mapped straight from the system, which arrive
// zeroed (so no pass clears them) and are asked for as huge pages, so that
// filling a large image takes few page faults. Heap storage is cleared unless
// its owner is about to write every byte itself (a load that delivers every
// row).
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgk {

// A block of `bytes` for pixels as PixelStore takes it: from the C heap when
// small (zeroed when asked), mapped pages asked for as huge pages from
// MAPPED_FROM_BYTES on (always zeroed); `mapped` receives what giveBackBlock
// needs. Null when the memory cannot be had.
uint8_t* takePixelBlock(size_t bytes, bool zeroed, size_t& mapped);
void giveBackPixelBlock(uint8_t* block, size_t mapped);

class PixelStore {
 public:
  PixelStore() = default;
  PixelStore(const PixelStore&) = delete;
  PixelStore& operator=(const PixelStore&) = delete;
  PixelStore(PixelStore&& other) noexcept;
  PixelStore& operator=(PixelStore&& other) noexcept;
  ~PixelStore();

  enum class Contents {
    Zeros,  // every byte 0
    Unset   // whatever the memory held: the owner writes every byte
  };

  // Replaces the storage with `bytes` bytes; false, with no storage, when the
  // memory cannot be had.
  bool allocate(size_t bytes, Contents contents = Contents::Zeros);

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
