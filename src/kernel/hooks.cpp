#include "kernel/hooks.hpp"

namespace flt {

namespace {
// Each thread reads the table its own last refresh wrote, so that a load on one
// thread never runs with hooks that a call on another installed.
thread_local HookTable table{};
}  // namespace

void refreshHooks() { (void)kernelGetHooks(&table); }

MaskAttachHook maskAttachHook() {
  return reinterpret_cast<MaskAttachHook>(table.slot[HOOK_SLOT_MASK_ATTACH]);
}

MaskExtractHook maskExtractHook() {
  return reinterpret_cast<MaskExtractHook>(table.slot[HOOK_SLOT_MASK_EXTRACT]);
}

}  // namespace flt
