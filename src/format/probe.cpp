#include "format/probe.hpp"

namespace flt {

int32_t probeFile(InfoRequest&) { return ERR_FILE_FORMAT; }

}  // namespace flt
