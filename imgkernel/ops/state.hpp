// What the kernel operations share: the call counts, call log and planned
// faults that tests look at, the ledger, the hook table, the table of blocks
// handed out and the write buffers of open files.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/write_buffers.hpp"

namespace imgk {

struct KernelState {
  // Files whose close found that buffered bytes never reached them.
  int filesClosedWithLostWrites = 0;
  Ledger ledger;
  std::vector<KernelCall> log;
  bool logEnabled = true;
  int counts[static_cast<int>(KernelOp::Count)] = {};
  struct Pending {
    KernelOp op;
    int n;
    Fault fault;
  };
  std::vector<Pending> faults;
  HookTable hooks{};
  std::unordered_map<void*, uint32_t> blocks;
  WriteBuffers writes;
};

inline KernelState& state() {
  static KernelState s;
  return s;
}

// Counts the call and returns the fault planned for it, if any.
inline const Fault* beginCall(KernelState& s, KernelOp op) {
  const int n = ++s.counts[static_cast<int>(op)];
  for (const auto& p : s.faults)
    if (p.op == op && p.n == n) return &p.fault;
  return nullptr;
}
inline const Fault* beginCall(KernelOp op) { return beginCall(state(), op); }

inline int64_t endCall(KernelState& s, KernelOp op, int64_t a, int64_t b, int64_t result) {
  if (s.logEnabled) s.log.push_back({op, a, b, result});
  return result;
}
inline int64_t endCall(KernelOp op, int64_t a, int64_t b, int64_t result) {
  return endCall(state(), op, a, b, result);
}

inline int32_t logged(KernelOp op, int64_t a, int64_t b, int32_t result) {
  return static_cast<int32_t>(endCall(op, a, b, result));
}

// Puts the kernel's own hooks in a table.
void defaultHookTable(HookTable& t);

}  // namespace imgk
