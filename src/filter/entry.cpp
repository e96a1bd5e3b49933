// The exported entry points. Each answers a null request at once and otherwise
// hands the request to the body of its operation.
#include "format/probe.hpp"
#include "kernel/hooks.hpp"
#include "kernel/kernel.h"
#include "load/load_driver.hpp"
#include "pages/append.hpp"
#include "pages/delete_page.hpp"
#include "save/save_driver.hpp"
#include "save/save_request.hpp"

namespace flt {
namespace {

// The body of fltSave: a valid request for a page of an existing icon or
// cursor goes to the append; every other, and one whose file is not there to
// add to, becomes a new file.
int32_t saveImage(SaveRequest& request) {
  // Refreshed first of all, so also for a request that is then refused.
  refreshHooks();
  const int32_t valid = validateSaveRequest(request);
  if (valid != SUCCESS) return valid;
  if (goesToIconAppend(request)) {
    const int32_t appended = appendIconImage(request);
    if (appended != ERR_OPEN_WRITE) return appended;
  }
  return saveNewFile(request);
}

}  // namespace
}  // namespace flt

extern "C" {

int32_t fltInfo(InfoRequest* request) {
  return request ? flt::probeFile(*request) : ERR_INVALID_PARAMETER;
}

int32_t fltLoad(LoadRequest* request) {
  return request ? flt::loadFile(*request) : ERR_INVALID_PARAMETER;
}

int32_t fltSave(SaveRequest* request) {
  return request ? flt::saveImage(*request) : ERR_INVALID_PARAMETER;
}

int32_t fltDeletePage(DeletePageRequest* request) {
  return request ? flt::deletePage(*request) : ERR_INVALID_PARAMETER;
}

// The filter allocates nothing when it is loaded and frees nothing when it is
// unloaded, so every notification is simply acknowledged.
int32_t DllMain(void*, uint32_t, void*) { return 1; }

}  // extern "C"
