#include "tool/source.hpp"

#include <array>
#include <filesystem>
#include <fstream>

#include "tool/cli.hpp"

namespace bmpf {
namespace {

constexpr std::array<uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::vector<uint8_t> readPrefix(const std::string& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool startsWithPngSignature(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= PNG_SIGNATURE.size() &&
         std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin());
}

uint32_t bigEndian32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Size, depth and colour type from the IHDR chunk, which a PNG stream must
// begin with: after the signature, a length, "IHDR", width, height, bit depth
// and colour type.
EmbeddedPng describePng(const std::vector<uint8_t>& png) {
  EmbeddedPng d;
  if (png.size() < 26) return d;
  d.width = static_cast<int32_t>(bigEndian32(png, 16));
  d.height = static_cast<int32_t>(bigEndian32(png, 20));
  d.bitDepth = png[24];
  d.colourType = png[25];
  return d;
}

// The filter describes no page that holds a PNG, not even its file's kind, so
// that is read from the directory's type word (1 icon, 2 cursor).
int32_t iconFormatFromDirectory(const std::string& path) {
  const std::vector<uint8_t> head = readPrefix(path, 6);
  return head.size() == 6 && head[2] == 2 && head[3] == 0 ? FMT_CUR : FMT_ICO;
}

std::optional<PageReport> pngPage(const std::string& path, int32_t page, int32_t total) {
  std::vector<uint8_t> png;
  if (!imgk::iconPageIsPng(path, page, &png)) return std::nullopt;
  PageReport report;
  report.info.format = iconFormatFromDirectory(path);
  report.info.pageNumber = page;
  report.info.totalPages = total;
  report.embeddedPng = true;
  report.png = describePng(png);
  return report;
}

// The number of pages: an icon's or cursor's image count, 1 for other files.
int32_t countPages(imgk::Host& host, const std::string& path) {
  FileInfo info{};
  const int32_t result = host.probe(path, 1, info);
  if (result == SUCCESS) return isIconFormat(info.format) ? info.totalPages : 1;
  // A first page that holds a PNG fails the probe after the count is known.
  if (imgk::iconPageIsPng(path, 1)) return info.totalPages;
  failWith(path, result);
}

void requirePage(const std::string& path, int32_t page, int32_t total) {
  if (page > total) failNoSuchPage(path, page, total);
}

}  // namespace

std::string pageCountText(int32_t pages) {
  return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

void failNoSuchPage(const std::string& path, int32_t page, int32_t total) {
  throw Failure{path + ": there is no page " + std::to_string(page) + "; the file has " +
                pageCountText(total)};
}

void failWith(const std::string& path, int32_t code) {
  std::string setting;
  if (code == imgk::HOST_PIXEL_LIMIT) setting = " (--max-pixels or BMPF_MAX_PIXELS sets it)";
  if (code == imgk::HOST_MEMORY_LIMIT) setting = " (--max-memory or BMPF_MAX_MEMORY sets it)";
  throw Failure{path + ": " + imgk::resultMessage(code) + setting};
}

void requireFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) throw Failure{path + ": no such file"};
  if (!std::filesystem::is_regular_file(status)) throw Failure{path + ": not a regular file"};
}

void requireFolder(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (!std::filesystem::is_directory(dir, error))
    throw Failure{dir + ": cannot be made a folder to write into"};
}

std::vector<PageReport> describePages(imgk::Host& host, const std::string& path,
                                      std::optional<int32_t> page) {
  requireFile(path);
  const int32_t total = countPages(host, path);
  if (page) requirePage(path, *page, total);
  std::vector<PageReport> reports;
  for (int32_t k = page.value_or(1); k <= page.value_or(total); ++k) {
    if (auto png = pngPage(path, k, total)) {
      reports.push_back(*png);
      continue;
    }
    PageReport report;
    const int32_t result = host.probe(path, k, report.info);
    if (result != SUCCESS) failWith(path, result);
    // Only icons and cursors have pages in their records; any other file is
    // its own single page.
    if (!isIconFormat(report.info.format)) report.info.pageNumber = report.info.totalPages = 1;
    reports.push_back(report);
  }
  return reports;
}

PictureSize sourceSize(imgk::Host& host, const std::string& path, int32_t page) {
  requireFile(path);
  const std::vector<uint8_t> head = readPrefix(path, 26);
  std::vector<uint8_t> png;
  if (startsWithPngSignature(head)) {
    png = head;
  } else {
    requirePage(path, page, countPages(host, path));
    if (!imgk::iconPageIsPng(path, page, &png)) {
      FileInfo info{};
      const int32_t result = host.probe(path, page, info);
      if (result != SUCCESS) failWith(path, result);
      return {info.width, info.height};
    }
  }
  // A PNG's sides are 31-bit numbers in its header; read unsigned, none wraps.
  if (png.size() < 26) return {};
  return {bigEndian32(png, 16), bigEndian32(png, 20)};
}

SourceImage loadSource(imgk::Host& host, const std::string& path, int32_t page) {
  requireFile(path);
  SourceImage source;
  if (startsWithPngSignature(readPrefix(path, PNG_SIGNATURE.size()))) {
    requirePage(path, page, 1);
    const int32_t result = imgk::readPng(path, source.image, host.settings().limits());
    if (result != SUCCESS) failWith(path, result);
    source.bitsPerPixel = source.image->bitsPerPixel;
    return source;
  }
  requirePage(path, page, countPages(host, path));
  std::vector<uint8_t> png;
  if (imgk::iconPageIsPng(path, page, &png)) {
    const int32_t result = imgk::readPngMemory(png, source.image, host.settings().limits());
    if (result != SUCCESS) failWith(path + " page " + std::to_string(page), result);
    source.bitsPerPixel = source.image->bitsPerPixel;
    return source;
  }
  imgk::LoadedImage loaded;
  const int32_t result = host.load(path, page, loaded);
  if (result != SUCCESS) failWith(path, result);
  source.bitsPerPixel = loaded.info.bitsPerPixel;
  source.image = std::move(loaded.image);
  return source;
}

SourceImage loadRawSource(imgk::Host& host, const std::string& path, const imgk::RawSpec& spec) {
  requireFile(path);
  imgk::LoadedImage loaded;
  const int32_t result = host.loadRaw(path, spec, loaded);
  if (result != SUCCESS) failWith(path, result);
  SourceImage source;
  source.bitsPerPixel = spec.bitsPerPixel;
  source.image = std::move(loaded.image);
  return source;
}

}  // namespace bmpf
