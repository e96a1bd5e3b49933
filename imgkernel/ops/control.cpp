// The test controls of the kernel operations: call counts, call log, planned
// faults and the ledger (see control.hpp).
#include "imgkernel/ops/control.hpp"

#include <algorithm>
#include <string>

#include "imgkernel/ops/state.hpp"

namespace imgk {

// Each thread gets its own state, built on its first call here and destroyed when the thread ends,
// so no locking is needed to reach it.
KernelState& newThreadState() {
  thread_local KernelState s;
  return s;
}

const char* kernelOpName(KernelOp op) {
  static const char* names[] = {"open",          "close",      "read",
                                "seek",          "write",      "alloc",
                                "free",          "initBitmap", "allocBitmapData",
                                "createBitmap",  "fillBitmap", "accessBitmap",
                                "releaseBitmap", "freeBitmap", "getRow",
                                "putRow",        "setPalette", "defaultPalette",
                                "getHooks"};
  // The names follow the order of KernelOp, so a new operation needs its name at the same
  // position. Count has no entry and must not be passed.
  return names[static_cast<int>(op)];
}

std::string describe(const Ledger& l) {
  return "files " + std::to_string(l.openFiles) + ", blocks " + std::to_string(l.liveBlocks) +
         ", bitmaps " + std::to_string(l.setUpBitmaps) + ", accessed " +
         std::to_string(l.accessedBitmaps);
}

void resetKernel() {
  // The totals behind readsAtEnd and filesClosedWithLostWrites are not cleared here, so compare
  // readings from before and after the work.
  KernelState& s = state();
  s.log.clear();
  s.logEnabled = true;
  s.logOverflowed = false;
  std::fill(std::begin(s.counts), std::end(s.counts), 0);
  s.faults.clear();
  defaultHookTable(s.hooks);
}

Ledger ledger() { return state().ledger; }
// This is the live log, which later calls and resetKernel change; callSequence returns a copy.
const std::vector<KernelCall>& callLog() { return state().log; }

std::vector<KernelOp> callSequence() {
  std::vector<KernelOp> ops;
  for (const auto& c : state().log) ops.push_back(c.op);
  return ops;
}

int filesClosedWithLostWrites() { return state().filesClosedWithLostWrites; }
int callCount(KernelOp op) { return state().counts[static_cast<int>(op)]; }

uint64_t readsAtEnd() { return state().readsAtEnd; }
void setCallLogEnabled(bool enabled) { state().logEnabled = enabled; }
bool callLogEnabled() { return state().logEnabled; }
bool callLogOverflowed() { return state().logOverflowed; }
// Faults add up rather than replace one another, so several can be pending for one operation.
void injectFault(KernelOp op, int n, Fault fault) { state().faults.push_back({op, n, fault}); }

}  // namespace imgk
