#include "tool/source.hpp"

#include <filesystem>
#include <iterator>

#include "format/layouts.hpp"
#include "imgkernel/files/png_page.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "imgkernel/png/png_header.hpp"
#include "imgkernel/png/png_io.hpp"
#include "imgkernel/sources/picture_file.hpp"
#include "tool/cli.hpp"

namespace bmpf {
namespace {

// Why the filter refused a file that its probe described, when the stored
// header shows it: a compression or bit-field masks it does not take.
std::string refusalReason(const std::string& path, int32_t page) {
  imgk::StoredHeader header;
  return imgk::readStoredHeader(path, page, header) ? imgk::refusedStorage(header) : "";
}

// The page is named when one was asked for or the file has more than one, as
// the API names it.
[[noreturn]] void failLoad(const std::string& path, int32_t page, int32_t code,
                           bool named = false) {
  const std::optional<int32_t> shown = named ? std::optional<int32_t>(page) : std::nullopt;
  if (code == ERR_FILE_FORMAT || code == imgk::HOST_UNSUPPORTED_COMPRESSION) {
    const std::string reason = refusalReason(path, page);
    if (!reason.empty()) throw Failure{imgk::pageFailureLine(path, shown, reason)};
  }
  if (shown && imgk::refusalWords(code).empty())
    throw Failure{imgk::pageFailureLine(path, shown, imgk::resultMessage(code))};
  failWith(path, code);
}

void requirePage(const std::string& path, int32_t page, int32_t total) {
  if (page > total) failNoSuchPage(path, page, total);
}

// The host's description of the file, of `page` alone when given. A file that
// cannot be described, or has no such page, is a Failure.
imgk::FileDescription describeFile(imgk::Host& host, const std::string& path,
                                   std::optional<int32_t> page) {
  requireFile(path);
  imgk::FileDescription file;
  const int32_t result = host.describe(path, file, page);
  if (result != SUCCESS) failLoad(path, page.value_or(1), result, page.value_or(1) != 1);
  if (page) requirePage(path, *page, file.pageCount);
  return file;
}

// The picture of a described page.
SourceImage loadDescribed(imgk::Host& host, const std::string& path, imgk::FileKind kind,
                          int32_t pages, const imgk::PageDescription& page) {
  SourceImage source;
  const int32_t result = imgk::loadPagePicture(host, path, kind, page, source);
  if (result != SUCCESS && kind == imgk::FileKind::Png) failWith(path, result);
  if (result != SUCCESS && page.form == imgk::PageForm::PngStream)
    failWith(path + " page " + std::to_string(page.number), result);
  if (result != SUCCESS) failLoad(path, page.number, result, pages > 1);
  source.pages = pages;
  return source;
}

// The setting that moves a limit when a limit refused the work; "" for any
// other code.
std::string limitSetting(int32_t code) {
  if (code == imgk::HOST_PIXEL_LIMIT) return " (--max-pixels or BMPF_MAX_PIXELS sets it)";
  if (code == imgk::HOST_MEMORY_LIMIT) return " (--max-memory or BMPF_MAX_MEMORY sets it)";
  return "";
}

// "PATH: WORDS", and the setting that moves a limit when a limit refused it.
[[noreturn]] void failSaying(const std::string& path, int32_t code, const std::string& words) {
  if (code == imgk::HOST_CODEC_MISSING)
    throw Failure{path + ": " + words + ": " + imgk::picturesMissing()};
  throw Failure{path + ": " + words + limitSetting(code)};
}

}  // namespace

std::string pageCountText(int32_t pages) { return imgk::pageCountText(pages); }

void failNoSuchPage(const std::string& path, int32_t page, int32_t total) {
  throw Failure{path + ": " + imgk::noSuchPageWords(page, total)};
}

void failWithStatus(const bmpfilter::Status& status) {
  throw Failure{status.message() + limitSetting(static_cast<int32_t>(status.code()))};
}

// The host's own words for a refusal, when it handed some up, say it best.
void failWith(const std::string& path, int32_t code) {
  const std::string refused = imgk::refusalWords(code);
  failSaying(path, code, refused.empty() ? imgk::resultMessage(code) : refused);
}

void failWriteWith(const std::string& path, int32_t code) {
  const std::string refused = imgk::refusalWords(code);
  failSaying(path, code, refused.empty() ? imgk::writeFailureMessage(code) : refused);
}

void requireFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A name that is there but cannot be looked through (a loop of symbolic
  // links, a folder that may not be read) is refused with the reason, as the
  // library refuses it.
  if (error && error != std::errc::no_such_file_or_directory)
    throw Failure{path + ": " + imgk::resultMessage(ERR_OPEN_READ) + ": " + error.message()};
  if (!std::filesystem::exists(status)) throw Failure{path + ": no such file"};
  if (!std::filesystem::is_regular_file(status)) throw Failure{path + ": not a regular file"};
}

void requireFolder(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (!std::filesystem::is_directory(dir, error))
    throw Failure{dir + ": cannot be made a folder to write into"};
}

std::vector<PageReport> hostPages(imgk::Host& host, const std::string& path) {
  const imgk::FileDescription file = describeFile(host, path, std::nullopt);
  std::vector<PageReport> reports;
  for (const imgk::PageDescription& described : file.pages)
    reports.push_back({file.kind, described});
  return reports;
}

SourcePage findSource(imgk::Host& host, const std::string& path, int32_t page) {
  imgk::FileDescription file = describeFile(host, path, page);
  SourcePage source{path, file.kind, file.pageCount, std::move(file.pages.front())};
  if (!source.described.described())
    failLoad(path, page, source.described.result, source.pages > 1 || page != 1);
  return source;
}

PictureSize sizeOf(const SourcePage& source) {
  const imgk::PageDescription& page = source.described;
  if (page.form == imgk::PageForm::PngStream) {
    const imgk::PngDescription png = page.png.value_or(imgk::PngDescription{});
    return {png.width, png.height};
  }
  return {page.info.width, page.info.height};
}

SourceImage loadSource(imgk::Host& host, const SourcePage& source) {
  return loadDescribed(host, source.path, source.kind, source.pages, source.described);
}

SourceImage loadPage(imgk::Host& host, const std::string& path, const PageReport& page) {
  return loadDescribed(host, path, page.kind, page.info().totalPages, page.described);
}

SourceImage loadRawSource(imgk::Host& host, const std::string& path,
                          const imgk::RawLayout& layout) {
  requireFile(path);
  imgk::LoadedImage loaded;
  const int32_t result = host.loadRaw(path, layout, loaded);
  if (result != SUCCESS) failWith(path, result);
  SourceImage source;
  source.bitsPerPixel = layout.bitsPerPixel;
  source.image = std::move(loaded.image);
  return source;
}

}  // namespace bmpf
