#include "imgkernel/api/status.hpp"

#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/stored_header.hpp"

namespace bmpfilter {

// The public codes are the host's and the filter's own numbers (but for
// success and the filter's FAILURE, imgk::publicCode): one list,
// bmpfilter/codes.h, that results.cpp checks the host's constants against.
static_assert(static_cast<int32_t>(Code::Success) == imgk::publicCode(SUCCESS) &&
              static_cast<int32_t>(Code::HeaderUnreadable) == imgk::publicCode(FAILURE) &&
              static_cast<int32_t>(Code::PageOutOfRange) == ERR_PAGE_OUT_OF_RANGE &&
              static_cast<int32_t>(Code::JpegRead) == imgk::HOST_JPEG_READ);

const char* describe(Code code) noexcept {
  const char* text = imgk::resultText(imgk::resultOfPublic(static_cast<int32_t>(code)));
  return text ? text : "an unknown result code";
}

const char* version() noexcept { return BMPF_LIBRARY_VERSION; }

}  // namespace bmpfilter

namespace imgk {

using bmpfilter::describe;

Code codeOf(int32_t result) { return static_cast<Code>(publicCode(result)); }

int32_t resultOf(const Status& status) {
  return resultOfPublic(static_cast<int32_t>(status.code()));
}

Status failure(int32_t code, const std::string& name, std::optional<int32_t> page,
               const std::string& detail, const std::string& words) {
  // The host's own words for the refusal say where it lies themselves.
  if (const std::string refused = refusalWords(code); !refused.empty())
    return Status(codeOf(code), name + ": " + refused);
  std::string said = words.empty() ? resultMessage(code) : words;
  if (!detail.empty()) said += ": " + detail;
  return Status(codeOf(code), imgk::pageFailureLine(name, page, said));
}

Status writeFailure(int32_t code, const std::string& path) {
  return Status(codeOf(code), failureLine(path, code, true));
}

std::string refusalDetail(const std::string& path, int32_t page) {
  imgk::StoredHeader header;
  return imgk::readStoredHeader(path, page, header) ? imgk::refusedStorage(header) : "";
}

namespace {

std::string pagesText(int32_t pages) {
  return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

}  // namespace

Status loadFailure(Host& host, const Served& served, int32_t page, int32_t code) {
  imgk::IconDirectory dir;
  const bool paged = imgk::readIconDirectory(served.path(), dir) == SUCCESS;
  const auto total = paged ? static_cast<int32_t>(dir.entries.size()) : 1;
  const std::optional<int32_t> shownPage =
      paged || page != 1 ? std::optional<int32_t>(page) : std::nullopt;
  std::string detail;
  switch (code) {
    case ERR_PAGE_OUT_OF_RANGE: detail = "the file has " + pagesText(total); break;
    case imgk::HOST_UNSUPPORTED_COMPRESSION:
    case ERR_FILE_FORMAT:
      // The stored header's reason says it better than the code's words.
      if (const std::string reason = refusalDetail(served.path(), page); !reason.empty())
        return failure(code, served.name(), shownPage, "", reason);
      break;
    case imgk::HOST_BAD_SETTING: detail = imgk::settingsProblem(host.settings()); break;
    default: break;
  }
  return failure(code, served.name(), shownPage, detail);
}

}  // namespace imgk
