/*
 * Has the kernel fill one shared table, whose slots the getters cast and return as the last
 * refresh left them.
 */
#include "filter/hooks.hpp"

namespace flt {

namespace {
HookTable table{};
}

void refreshHooks() { (void)kernelGetHooks(&table); }

MaskAttachHook maskAttachHook() {
  return reinterpret_cast<MaskAttachHook>(table.slot[HOOK_SLOT_MASK_ATTACH]);
}

MaskExtractHook maskExtractHook() {
  return reinterpret_cast<MaskExtractHook>(table.slot[HOOK_SLOT_MASK_EXTRACT]);
}

}  // namespace flt
