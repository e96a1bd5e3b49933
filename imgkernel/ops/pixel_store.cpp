#include "imgkernel/ops/pixel_store.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace imgk {
namespace {

// From this size on the rows get pages of their own, aligned to huge pages;
// below it the C heap, which keeps freed blocks warm for the next image (and
// gives fresh pages zeroed without a pass of its own).
constexpr size_t MAPPED_FROM_BYTES = size_t{16} << 20;
constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

size_t roundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Maps `length` bytes (a multiple of the huge page) at a huge-page boundary:
// a larger range is mapped and the ends that stick out are given back.
void* mapAligned(size_t length) {
  const size_t span = length + HUGE_PAGE_BYTES;
  void* range = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (range == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(range);
  const uintptr_t aligned = roundUp(start, HUGE_PAGE_BYTES);
  if (aligned > start) munmap(range, aligned - start);
  if (const size_t tail = start + span - (aligned + length); tail > 0)
    munmap(reinterpret_cast<void*>(aligned + length), tail);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

PixelStore::PixelStore(PixelStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PixelStore& PixelStore::operator=(PixelStore&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PixelStore::~PixelStore() { release(); }

uint8_t* takePixelBlock(size_t bytes, bool zeroed, size_t& mapped) {
  mapped = 0;
  if (bytes < MAPPED_FROM_BYTES)
    return static_cast<uint8_t*>(zeroed ? std::calloc(std::max<size_t>(bytes, 1), 1)
                                        : std::malloc(std::max<size_t>(bytes, 1)));
  const size_t length = roundUp(bytes, HUGE_PAGE_BYTES);
  void* block = mapAligned(length);
  if (!block) return nullptr;
  // Advice only: without huge pages the mapping works with small ones.
  (void)madvise(block, length, MADV_HUGEPAGE);
  mapped = length;
  return static_cast<uint8_t*>(block);
}

void giveBackPixelBlock(uint8_t* block, size_t mapped) {
  if (mapped > 0)
    munmap(block, mapped);
  else
    std::free(block);
}

void PixelStore::release() {
  if (data_) giveBackPixelBlock(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

bool PixelStore::allocate(size_t bytes, Contents contents) {
  release();
  if (bytes == 0) return true;
  data_ = takePixelBlock(bytes, contents == Contents::Zeros, mapped_);
  if (!data_) return false;
  size_ = bytes;
  return true;
}

}  // namespace imgk
