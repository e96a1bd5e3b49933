// Memory blocks from the C heap, each recorded until it is freed.
#include <cstdlib>

#include "imgkernel/ops/state.hpp"

using namespace imgk;

extern "C" {

void* kernelAlloc(uint32_t size) {
  if (beginCall(KernelOp::Alloc)) {
    endCall(KernelOp::Alloc, size, 0, 0);
    return nullptr;
  }
  // A block of 0 bytes is still a valid, distinct block.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block) {
    state().blocks[block] = size;
    ++state().ledger.liveBlocks;
  }
  endCall(KernelOp::Alloc, size, 0, block ? 1 : 0);
  return block;
}

void kernelFree(void* block) {
  beginCall(KernelOp::Free);
  auto& blocks = state().blocks;
  auto it = blocks.find(block);
  if (it != blocks.end()) {
    blocks.erase(it);
    --state().ledger.liveBlocks;
    std::free(block);
  }
  endCall(KernelOp::Free, 0, 0, 1);
}

}  // extern "C"
