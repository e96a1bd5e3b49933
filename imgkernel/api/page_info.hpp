// The one page describer: the public record of a page that the host
// described, behind the C++ PageInfo, the C bmpf_page, Python's info and the
// tool's info alike.
#pragma once

#include <string>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/host/description.hpp"

namespace imgk {

// The record of `page` of `file`, read at `path` (the stored header, a
// foreign stream in a bitmap) and named `name` in its problem's message.
bmpfilter::PageInfo pageInfoOf(const std::string& path, const std::string& name,
                               const FileDescription& file, const PageDescription& page);

}  // namespace imgk
