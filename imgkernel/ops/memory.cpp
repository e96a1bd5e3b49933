// Memory blocks from the C heap, each recorded with its size until it is
// freed. The record
// is shared by all threads, so that a block may be freed by a thread other
// than the one that took it; the ledger of each thread counts what it took
// and what it freed.
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "imgkernel/ops/state.hpp"

namespace imgk {
namespace {

class BlockTable {
 public:
  // False when the record itself could not grow; the block is not handed out.
  bool add(void* block, uint32_t size) {
    std::lock_guard lock(mutex_);
    try {
      blocks_.emplace(block, size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // True when the block was handed out and not yet freed; it is forgotten.
  bool remove(void* block) {
    std::lock_guard lock(mutex_);
    return blocks_.erase(block) == 1;
  }

  int64_t sizeOf(const void* block) {
    std::lock_guard lock(mutex_);
    const auto it = blocks_.find(block);
    return it == blocks_.end() ? -1 : int64_t{it->second};
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, uint32_t> blocks_;
};

BlockTable& blockTable() {
  static BlockTable table;
  return table;
}

}  // namespace

int64_t heldBlockSize(const void* block) { return blockTable().sizeOf(block); }

}  // namespace imgk

using namespace imgk;

extern "C" {

void* kernelAlloc(uint32_t size) {
  KernelState& s = state();
  if (beginCall(s, KernelOp::Alloc)) {
    endCall(s, KernelOp::Alloc, size, 0, 0);
    return nullptr;
  }
  // A block of 0 bytes is still a valid, distinct block.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block && !blockTable().add(block, size)) {
    std::free(block);
    block = nullptr;
  }
  if (block) ++s.ledger.liveBlocks;
  endCall(s, KernelOp::Alloc, size, 0, block ? 1 : 0);
  return block;
}

void kernelFree(void* block) {
  KernelState& s = state();
  beginCall(s, KernelOp::Free);
  if (block && blockTable().remove(block)) {
    --s.ledger.liveBlocks;
    std::free(block);
  }
  endCall(s, KernelOp::Free, 0, 0, 1);
}

}  // extern "C"
