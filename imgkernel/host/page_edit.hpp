// The page range and the file kind of every page edit, checked once for the
// filter's saves and the host's own alike, before the filter (which settles a
// page it does not have on one it has) or the icon model sees the request. A
// refusal hands its words up with its code (setRefusal).
#pragma once

#include <cstdint>
#include <string>

#include "imgkernel/host/host.hpp"

namespace imgk {

// Whether the save inserts or replaces a page of a file that may be there.
bool asksPageEdit(const SaveTarget& target);

// SUCCESS when the save may go ahead on `work`, the working copy of the file
// (`existed` says whether there was one): HOST_NOT_EDITABLE for an edit of
// a target that holds one image; nothing else is asked of a new file, or of
// a missing or empty one, which the edit makes (create-or-insert is one
// transaction); HOST_NOT_ICON_OR_CURSOR for a file of another kind;
// ERR_PAGE_OUT_OF_RANGE for a page to replace that the file does not have,
// or a place to insert at beyond the one after its last page (-1 is that
// place); HOST_ICON_FULL for an insert into a file of 65535 pages.
int32_t checkPageEdit(const std::string& work, bool existed, const SaveTarget& target);

// SUCCESS when page `page` of `work` may be deleted: ERR_OPEN_READ for a
// file that is not there, HOST_NOT_ICON_OR_CURSOR, ERR_PAGE_OUT_OF_RANGE,
// ERR_ONLY_PAGE.
int32_t checkPageDeletion(const std::string& work, bool existed, int32_t page);

}  // namespace imgk
