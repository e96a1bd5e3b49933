#include "support/release_order.hpp"

namespace fixtures {
namespace {

enum class MaskState { None, SetUp, Accessed, Released, Freed };

bool succeeded(const imgk::KernelCall& c) { return c.result == 1; }

// The first breach in the log, with the call it is found at; null when none.
const char* firstBreach(const std::vector<imgk::KernelCall>& log, size_t& at) {
  using imgk::KernelOp;
  MaskState state = MaskState::None;
  for (at = 0; at < log.size(); ++at) {
    const imgk::KernelCall& c = log[at];
    const bool freed = state == MaskState::Freed;
    switch (c.op) {
      case KernelOp::InitBitmap:
      case KernelOp::CreateBitmap:
        if (state != MaskState::None) return "a second bitmap set up while one is held";
        if (succeeded(c)) state = MaskState::SetUp;
        break;
      case KernelOp::AllocBitmapData:
      case KernelOp::FillBitmap:
        if (state == MaskState::None || freed) return "bitmap used when none is set up";
        break;
      case KernelOp::AccessBitmap:
        // A bitmap that maskExtractHook made appears first here.
        if (freed) return "row access begun on a freed bitmap";
        state = MaskState::Accessed;
        break;
      case KernelOp::GetRow:
      case KernelOp::PutRow:
        if (state != MaskState::Accessed) return "rows moved without row access";
        break;
      case KernelOp::ReleaseBitmap:
        if (state != MaskState::Accessed) return "row access ended that was not begun";
        state = MaskState::Released;
        break;
      case KernelOp::FreeBitmap:
        if (state == MaskState::Accessed) return "bitmap freed before its row access ended";
        if (state == MaskState::None || freed) return "bitmap freed that is not set up";
        state = MaskState::Freed;
        break;
      case KernelOp::Free:
        if (freed) state = MaskState::None;
        break;
      default: break;
    }
  }
  if (state == MaskState::Freed) return "the record of a freed bitmap was never given back";
  if (state != MaskState::None) return "a bitmap the filter set up was never freed";
  return nullptr;
}

}  // namespace

// The log of a save holds a call for every few bytes written: the message of
// a breach is made only when there is one.
std::string releaseOrderBreach(const std::vector<imgk::KernelCall>& log) {
  size_t at = 0;
  const char* breach = firstBreach(log, at);
  if (!breach) return {};
  if (at == log.size()) return breach;
  return std::string(breach) + " (call " + std::to_string(at + 1) + ", " +
         imgk::kernelOpName(log[at].op) + ")";
}

}  // namespace fixtures
