// The exported entry points. Each answers a null request at once and otherwise
// hands the request to the body of its operation.
#include "format/probe.hpp"
#include "kernel/kernel.h"
#include "load/load_driver.hpp"
#include "pages/delete_page.hpp"
#include "save/save_driver.hpp"

extern "C" {

int32_t fltInfo(InfoRequest* request) {
  return request ? flt::probeFile(*request) : ERR_INVALID_PARAMETER;
}

int32_t fltLoad(LoadRequest* request) {
  return request ? flt::loadFile(*request) : ERR_INVALID_PARAMETER;
}

int32_t fltSave(SaveRequest* request) {
  return request ? flt::saveFile(*request) : ERR_INVALID_PARAMETER;
}

int32_t fltDeletePage(DeletePageRequest* request) {
  return request ? flt::deletePage(*request) : ERR_INVALID_PARAMETER;
}

// The filter allocates nothing when it is loaded and frees nothing when it is
// unloaded, so every notification is simply acknowledged.
int32_t DllMain(void*, uint32_t, void*) { return 1; }

}  // extern "C"
