#include "support/release_order.hpp"

namespace fixtures {
namespace {

enum class MaskState { None, SetUp, Accessed, Released, Freed };

bool succeeded(const imgk::KernelCall& c) { return c.result == 1; }

}  // namespace

std::string releaseOrderBreach(const std::vector<imgk::KernelCall>& log) {
  using imgk::KernelOp;
  MaskState state = MaskState::None;
  for (size_t i = 0; i < log.size(); ++i) {
    const imgk::KernelCall& c = log[i];
    const std::string at =
        " (call " + std::to_string(i + 1) + ", " + imgk::kernelOpName(c.op) + ")";
    const bool freed = state == MaskState::Freed;
    switch (c.op) {
      case KernelOp::InitBitmap:
      case KernelOp::CreateBitmap:
        if (state != MaskState::None) return "a second bitmap set up while one is held" + at;
        if (succeeded(c)) state = MaskState::SetUp;
        break;
      case KernelOp::AllocBitmapData:
      case KernelOp::FillBitmap:
        if (state == MaskState::None || freed) return "bitmap used when none is set up" + at;
        break;
      case KernelOp::AccessBitmap:
        // A bitmap that maskExtractHook made appears first here.
        if (freed) return "row access begun on a freed bitmap" + at;
        state = MaskState::Accessed;
        break;
      case KernelOp::GetRow:
      case KernelOp::PutRow:
        if (state != MaskState::Accessed) return "rows moved without row access" + at;
        break;
      case KernelOp::ReleaseBitmap:
        if (state != MaskState::Accessed) return "row access ended that was not begun" + at;
        state = MaskState::Released;
        break;
      case KernelOp::FreeBitmap:
        if (state == MaskState::Accessed) return "bitmap freed before its row access ended" + at;
        if (state == MaskState::None || freed) return "bitmap freed that is not set up" + at;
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
  return {};
}

}  // namespace fixtures
