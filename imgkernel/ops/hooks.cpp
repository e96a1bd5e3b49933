// The hook table that kernelGetHooks hands out: each thread's starts with the
// kernel's own mask hooks.
#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/ops/state.hpp"

namespace imgk {

void defaultHookTable(HookTable& t) {
  t = HookTable{};
  t.slot[HOOK_SLOT_MASK_ATTACH] = reinterpret_cast<KernelHookFn>(&kernelMaskAttach);
  t.slot[HOOK_SLOT_MASK_EXTRACT] = reinterpret_cast<KernelHookFn>(&kernelMaskExtract);
}

void setHookSlot(int index, KernelHookFn fn) { state().hooks.slot[index] = fn; }
void useDefaultHooks() { defaultHookTable(state().hooks); }

}  // namespace imgk

using namespace imgk;

extern "C" {

int32_t kernelGetHooks(HookTable* table) {
  if (const Fault* f = beginCall(KernelOp::GetHooks))
    return logged(KernelOp::GetHooks, 0, 0, f->value);
  if (table) *table = state().hooks;
  return logged(KernelOp::GetHooks, 0, 0, 1);
}

}  // extern "C"
