#include "save/save_driver.hpp"

#include "filter/hooks.hpp"

namespace flt {

int32_t saveFile(SaveRequest&) {
  refreshHooks();
  return ERR_OPEN_WRITE;
}

}  // namespace flt
