// What the kernel operations keep. Every call is counted, may be logged and
// may be made to fail on purpose (see control.hpp).
//
// Each thread has its own KernelState: the call counts, call log and planned
// faults that tests look at, the ledger, the hook table that kernelGetHooks
// hands out, and the write buffers of the files the thread opened. Threads
// calling the kernel at once therefore neither lock nor see each other's
// counts, faults or hooks; the files a thread has pinned are its own too.
// Only the table of memory blocks is shared, so that a block may be freed by
// any thread; it has its own lock. (Served sources have their own table.)
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/pins.hpp"
#include "imgkernel/ops/write_buffers.hpp"

namespace imgk {

// Puts the kernel's own hooks in a table.
void defaultHookTable(HookTable& t);

struct KernelState {
  KernelState() { defaultHookTable(hooks); }

  // Files whose close found that buffered bytes never reached them.
  int filesClosedWithLostWrites = 0;
  // Reads that asked for bytes at the end of a file and got none: a reader
  // that wanted more than the file holds.
  uint64_t readsAtEnd = 0;
  Ledger ledger;
  std::vector<KernelCall> log;
  bool logEnabled = false;
  bool logOverflowed = false;  // calls went unlogged: the log was full
  int counts[static_cast<int>(KernelOp::Count)] = {};
  struct Pending {
    KernelOp op;
    int n;
    Fault fault;
  };
  std::vector<Pending> faults;
  HookTable hooks{};
  WriteBuffers writes;
  // The files pinned on this thread (pins.hpp), few at a time.
  std::vector<PinnedFile> pins;
};

// Makes the calling thread's state on its first kernel call; it goes with the
// thread.
KernelState& newThreadState();

// The calling thread's state. Saves make a kernel call every few bytes, so the
// look-up is a plain pointer in the thread's static storage: no check of a
// constructor's guard, no call into the dynamic linker.
inline KernelState& state() {
  [[gnu::tls_model("initial-exec")]] thread_local KernelState* current = nullptr;
  if (__builtin_expect(current == nullptr, 0)) current = &newThreadState();
  return *current;
}

// Adds a call to the log; a log that cannot grow (no memory) counts as full.
inline void logCall(KernelState& s, const KernelCall& call) {
  try {
    s.log.push_back(call);
  } catch (const std::bad_alloc&) {
    s.logOverflowed = true;
  }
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
  if (s.logEnabled) {
    if (s.log.size() < CALL_LOG_LIMIT)
      logCall(s, {op, a, b, result});
    else
      s.logOverflowed = true;
  }
  return result;
}
inline int64_t endCall(KernelOp op, int64_t a, int64_t b, int64_t result) {
  return endCall(state(), op, a, b, result);
}

inline int32_t logged(KernelOp op, int64_t a, int64_t b, int32_t result) {
  return static_cast<int32_t>(endCall(op, a, b, result));
}

}  // namespace imgk
