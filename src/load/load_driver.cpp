#include "load/load_driver.hpp"

namespace flt {

int32_t loadFile(LoadRequest&) { return ERR_FILE_FORMAT; }

}  // namespace flt
