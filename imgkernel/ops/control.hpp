// Test and host control of the stand-in kernel: the resource ledger, the call
// log, fault injection and the hook table that kernelGetHooks hands out.
//
// All of it belongs to the calling thread: a thread sees the calls it made,
// the faults it planned, the hooks it installed and what it holds. A test
// that drives the filter on one thread reads exactly what that thread did,
// whatever other threads do at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace imgk {

enum class KernelOp {
  Open,
  Close,
  Read,
  Seek,
  Write,
  Alloc,
  Free,
  InitBitmap,
  AllocBitmapData,
  CreateBitmap,
  FillBitmap,
  AccessBitmap,
  ReleaseBitmap,
  FreeBitmap,
  GetRow,
  PutRow,
  SetPalette,
  DefaultPalette,
  GetHooks,
  Count
};

const char* kernelOpName(KernelOp op);

// One kernel call as the log keeps it. a and b are the call's telling
// arguments: Open (flags, mode), Read/Write (count, 0), Seek (offset, origin),
// Alloc (size, 0), GetRow/PutRow (row, count), SetPalette (count, 0),
// DefaultPalette (bits per pixel, 0), FillBitmap (colour, 0); else 0.
struct KernelCall {
  KernelOp op;
  int64_t a;
  int64_t b;
  int64_t result;
};

// What the kernel holds on behalf of its callers right now.
struct Ledger {
  int openFiles = 0;
  int liveBlocks = 0;
  int setUpBitmaps = 0;     // set up through the kernel operations or a hook
  int accessedBitmaps = 0;  // row access begun and not yet released
  bool operator==(const Ledger&) const = default;
};

std::string describe(const Ledger& ledger);

// How an injected fault makes a call behave.
struct Fault {
  enum Kind {
    Fail,  // the call does nothing and returns `value` (open/seek: -1 is usual;
           // alloc returns null whatever `value` is)
    Short  // read/write: moves at most `value` bytes and returns what it moved
  };
  Kind kind = Fail;
  int32_t value = -1;
};

// Clears the log, the per-operation call counts and every pending fault, puts
// the kernel's own hooks back and turns the call log on: tests begin with it.
// The ledger is not reset: it counts what is really held.
void resetKernel();

// The call log is off until a test turns it on (a host that runs for long
// must not collect a record of every call), and holds at most this many
// calls; later calls are counted but not logged.
constexpr size_t CALL_LOG_LIMIT = size_t{1} << 20;

Ledger ledger();
const std::vector<KernelCall>& callLog();
std::vector<KernelOp> callSequence();  // the log's operations only
int callCount(KernelOp op);
// How many files were closed although bytes written to them were lost (a
// failed flush of the kernel's write buffer, such as on a full disk). The
// host checks it after a save, since the filter does not look at close.
int filesClosedWithLostWrites();
// How many reads on this thread, since the program began, asked for bytes at
// the end of a file and got none. The filter decodes a file that ends before
// its pixel data do as far as it goes; a load that made such a read wanted
// more than the file holds.
uint64_t readsAtEnd();
void setCallLogEnabled(bool enabled);
bool callLogEnabled();
// The size asked for when kernelAlloc handed out `block`, while it is not yet
// freed; -1 for any other pointer (an address inside a block included).
int64_t heldBlockSize(const void* block);
// A count of blocks freed, by any thread, since the program began, among
// those that share `block`'s part of the block record: a size that
// heldBlockSize(block) gave after this read a value still holds while the
// value stays the same. Frees of blocks elsewhere do not move it.
uint64_t blocksFreedNear(const void* block);
// True when calls went unlogged since the last reset because the log was full.
bool callLogOverflowed();

// Makes the n-th call (counting from 1, from the last reset) of `op` on this
// thread fail.
void injectFault(KernelOp op, int n, Fault fault);

// The table kernelGetHooks writes. By default slot 3 holds the kernel's mask
// attach hook and slot 18 its mask extract hook.
void setHookSlot(int index, KernelHookFn fn);
void useDefaultHooks();

}  // namespace imgk
