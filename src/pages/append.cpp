#include "pages/append.hpp"

namespace flt {

int32_t appendIconImage(SaveRequest&) { return ERR_OPEN_WRITE; }

}  // namespace flt
