#include "imgkernel/api/status.hpp"

#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/stored_header.hpp"

namespace bmpfilter {

// The public codes are the host's and the filter's own numbers under names of
// the namespace; these keep the two lists one.
constexpr bool sameCode(Code code, int32_t internal) {
  return static_cast<int32_t>(code) == internal;
}
static_assert(sameCode(Code::Success, SUCCESS) && sameCode(Code::HeaderUnreadable, FAILURE) &&
              sameCode(Code::NoMemory, ERR_NO_MEMORY) && sameCode(Code::FileSeek, ERR_FILE_SEEK) &&
              sameCode(Code::FileWrite, ERR_FILE_WRITE) &&
              sameCode(Code::FileRead, ERR_FILE_READ) &&
              sameCode(Code::FileFormat, ERR_FILE_FORMAT) &&
              sameCode(Code::OpenRead, ERR_OPEN_READ) &&
              sameCode(Code::ImageTooLarge, ERR_IMAGE_TOO_LARGE) &&
              sameCode(Code::InvalidParameter, ERR_INVALID_PARAMETER) &&
              sameCode(Code::OpenWrite, ERR_OPEN_WRITE) &&
              sameCode(Code::DepthUnsupported, ERR_BPP_UNSUPPORTED) &&
              sameCode(Code::PageOutOfRange, ERR_PAGE_OUT_OF_RANGE) &&
              sameCode(Code::OnlyPage, ERR_ONLY_PAGE));
static_assert(sameCode(Code::PixelLimit, imgk::HOST_PIXEL_LIMIT) &&
              sameCode(Code::NoFilter, imgk::HOST_NO_FILTER) &&
              sameCode(Code::BadImage, imgk::HOST_BAD_IMAGE) &&
              sameCode(Code::PngRead, imgk::HOST_PNG_READ) &&
              sameCode(Code::PngWrite, imgk::HOST_PNG_WRITE) &&
              sameCode(Code::BadRow, imgk::HOST_BAD_ROW) &&
              sameCode(Code::ReadOnlyFile, imgk::HOST_READ_ONLY_FILE) &&
              sameCode(Code::ReadOnlyFolder, imgk::HOST_READ_ONLY_FOLDER) &&
              sameCode(Code::NotRegular, imgk::HOST_NOT_REGULAR) &&
              sameCode(Code::WorkCopy, imgk::HOST_WORK_COPY) &&
              sameCode(Code::Replace, imgk::HOST_REPLACE) &&
              sameCode(Code::BadHotSpot, imgk::HOST_BAD_HOT_SPOT) &&
              sameCode(Code::MemoryLimit, imgk::HOST_MEMORY_LIMIT) &&
              sameCode(Code::EmptyImage, imgk::HOST_EMPTY_IMAGE) &&
              sameCode(Code::ShortData, imgk::HOST_SHORT_DATA) &&
              sameCode(Code::LinkLoop, imgk::HOST_LINK_LOOP) &&
              sameCode(Code::Cancelled, imgk::HOST_CANCELLED) &&
              sameCode(Code::UnsupportedCompression, imgk::HOST_UNSUPPORTED_COMPRESSION) &&
              sameCode(Code::BadSetting, imgk::HOST_BAD_SETTING) &&
              sameCode(Code::BadBuffer, imgk::HOST_BAD_BUFFER));

const char* describe(Code code) noexcept {
  const char* text = imgk::resultText(static_cast<int32_t>(code));
  return text ? text : "an unknown result code";
}

}  // namespace bmpfilter

namespace imgk {

using bmpfilter::describe;

Status failure(int32_t code, const std::string& name, std::optional<int32_t> page,
               const std::string& detail, const std::string& words) {
  std::string message = name;
  if (page) message += ", page " + std::to_string(*page);
  message += ": ";
  message += words.empty() ? describe(static_cast<Code>(code)) : words;
  if (!detail.empty()) message += ": " + detail;
  return Status(static_cast<Code>(code), std::move(message));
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
