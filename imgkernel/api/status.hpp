// Statuses with context: the source's name, the page, and what was refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/api/served.hpp"
#include "imgkernel/host/host.hpp"

namespace imgk {

using bmpfilter::Code;
using bmpfilter::Source;
using bmpfilter::Status;

// The public code of a result of the host or the filter, and back.
Code codeOf(int32_t result);
int32_t resultOf(const Status& status);

// "NAME: WORDS" when the host handed up words for the refusal (setRefusal),
// else "NAME, page PAGE: WORDS: DETAIL", WORDS the code's own unless given (no
// page when none is given, no detail when it is empty).
Status failure(int32_t code, const std::string& name, std::optional<int32_t> page,
               const std::string& detail, const std::string& words = "");

// The failure of a save or page edit of `path`, as the tool says it: the
// host's words, or the code's with the system's reason.
Status writeFailure(int32_t code, const std::string& path);

// The failure of a load of `page`, with what the file shows of the reason:
// the stored compression or masks, the number of pages, the setting.
Status loadFailure(Host& host, const Served& served, int32_t page, int32_t code);

// "compression 4 (JPEG) is not supported", the masks, ... from the stored
// header; "" if it shows no reason.
std::string refusalDetail(const std::string& path, int32_t page);

// Runs `call` on the served source with everything it may throw turned into a
// status: no exception leaves the API. A file is pinned for the whole call
// (host.hpp's FilePin), so that every look at it (the description, the load,
// the headers read again for alpha or a reason) reads the one version the
// call found, whatever is renamed over the path meanwhile.
template <typename Call>
Status guarded(const Source& source, Call call) noexcept {
  try {
    clearRefusal();
    if (!source.impl()) return Status(Code::InvalidParameter, "no source given");
    const FilePin pin(source.impl()->path);
    const Served served(source);
    if (served.status() != SUCCESS)
      return failure(served.status(), served.name(), std::nullopt, "");
    return call(served);
  } catch (const std::bad_alloc&) {
    return Status(Code::NoMemory, source.name() + ": " + bmpfilter::describe(Code::NoMemory));
  } catch (...) {
    return Status(Code::HeaderUnreadable, source.name() + ": an unexpected failure");
  }
}

}  // namespace imgk
