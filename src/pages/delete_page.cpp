#include "pages/delete_page.hpp"

namespace flt {

int32_t deletePage(DeletePageRequest&) { return ERR_OPEN_WRITE; }

}  // namespace flt
