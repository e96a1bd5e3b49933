// Memory blocks from the C heap, each recorded with its size until it is
// freed. The record is shared by all threads, so that a block may be freed by
// a thread other than the one that took it; the ledger of each thread counts
// what it took and what it freed. The record is split into shards by address,
// each with its own lock, so that threads taking and freeing blocks at once
// seldom meet at one.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "imgkernel/ops/state.hpp"

namespace imgk {
namespace {

class BlockShard {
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

  // True when the block was handed out and not yet freed; it is forgotten,
  // and the shard's count of freed blocks moves on while the lock is still
  // held, so that a size found under the lock before it is never trusted
  // after it.
  bool remove(void* block) {
    std::lock_guard lock(mutex_);
    if (blocks_.erase(block) != 1) return false;
    freed_.fetch_add(1, std::memory_order_release);
    return true;
  }

  uint64_t freed() const { return freed_.load(std::memory_order_acquire); }

  int64_t sizeOf(const void* block) {
    std::lock_guard lock(mutex_);
    const auto it = blocks_.find(block);
    return it == blocks_.end() ? -1 : int64_t{it->second};
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, uint32_t> blocks_;
  // A count of its own in each shard: a block handed out again at the same
  // address lands in the same shard, so only that shard's frees can make an
  // earlier size stale, and threads freeing elsewhere never write it.
  std::atomic<uint64_t> freed_{0};
};

class BlockTable {
 public:
  bool add(void* block, uint32_t size) { return shardOf(block).add(block, size); }
  bool remove(void* block) { return shardOf(block).remove(block); }
  int64_t sizeOf(const void* block) { return shardOf(block).sizeOf(block); }
  uint64_t freedNear(const void* block) { return shardOf(block).freed(); }

 private:
  static constexpr size_t SHARDS = 64;
  // Each shard on cache lines of its own.
  struct alignas(64) Slot {
    BlockShard shard;
  };

  BlockShard& shardOf(const void* block) {
    // Heap blocks are 16-byte aligned: the bits above those spread them.
    const auto address = reinterpret_cast<uintptr_t>(block);
    return slots_[(address >> 4 ^ address >> 12) % SHARDS].shard;
  }

  Slot slots_[SHARDS];
};

BlockTable& blockTable() {
  static BlockTable table;
  return table;
}

}  // namespace

int64_t heldBlockSize(const void* block) { return blockTable().sizeOf(block); }
uint64_t blocksFreedNear(const void* block) { return blockTable().freedNear(block); }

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
