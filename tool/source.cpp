#include "tool/source.hpp"

#include <array>
#include <filesystem>
#include <fstream>

#include "format/layouts.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_header.hpp"
#include "imgkernel/png/png_io.hpp"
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

EmbeddedPng headerFacts(const imgk::PngDescription& png) {
  return {png.width, png.height, png.bitDepth, png.colourType};
}

// The depth convert gives a PNG picture by default: a palette that holds a
// grey or palette picture exactly, else 24 bits.
int32_t depthKeptFrom(const imgk::PngDescription& png) {
  const int32_t palette = imgk::paletteDepthHolding(png);
  return palette ? palette : 24;
}

PngAsRead asConvertReads(const imgk::PngDescription& png) {
  return {depthKeptFrom(png), png.transparency};
}

imgk::PngDescription describedPng(const std::string& path, int32_t page,
                                  const std::vector<uint8_t>& png) {
  imgk::PngDescription described;
  const int32_t result = imgk::describePngMemory(png, described);
  if (result != SUCCESS) failWith(path + " page " + std::to_string(page), result);
  return described;
}

imgk::PngDescription describedPngFile(const std::string& path) {
  imgk::PngDescription described;
  const int32_t result = imgk::describePng(path, described);
  if (result != SUCCESS) failWith(path, result);
  return described;
}

// The filter describes no page that holds a PNG, not even its file's kind, so
// that is read from the directory's type word (1 icon, 2 cursor).
int32_t iconFormatFromDirectory(const std::string& path) {
  const std::vector<uint8_t> head = readPrefix(path, 6);
  return head.size() == 6 && head[2] == 2 && head[3] == 0 ? FMT_CUR : FMT_ICO;
}

// The picture of `page` of an icon or cursor, from the PNG stream it holds.
imgk::OwnedImage decodeStoredPng(imgk::Host& host, const std::string& path, int32_t page,
                                 const std::vector<uint8_t>& png) {
  imgk::OwnedImage image;
  const int32_t result = imgk::readPngMemory(png, image, host.settings().limits());
  if (result != SUCCESS) failWith(path + " page " + std::to_string(page), result);
  return image;
}

std::optional<PageReport> pngPage(const std::string& path, int32_t page, int32_t total) {
  std::vector<uint8_t> png;
  if (!imgk::iconPageIsPng(path, page, &png)) return std::nullopt;
  PageReport report;
  report.info.format = iconFormatFromDirectory(path);
  report.info.pageNumber = page;
  report.info.totalPages = total;
  report.embeddedPng = true;
  // Described from the bytes just read, from their header chunks alone.
  const imgk::PngDescription described = describedPng(path, page, png);
  report.png = headerFacts(described);
  report.pngAsRead = asConvertReads(described);
  return report;
}

// From the header chunks alone: no pixel is decoded.
PageReport pngFileReport(const std::string& path) {
  PageReport report;
  report.info.pageNumber = report.info.totalPages = 1;
  report.pngFile = true;
  const imgk::PngDescription described = describedPngFile(path);
  report.png = headerFacts(described);
  report.pngAsRead = asConvertReads(described);
  return report;
}

bool isPngFile(const std::string& path) {
  return startsWithPngSignature(readPrefix(path, PNG_SIGNATURE.size()));
}

// Why the filter refused a file that its probe described, when the stored
// header shows it: a compression or bit-field masks it does not take.
std::string refusalReason(const std::string& path, int32_t page) {
  imgk::StoredHeader header;
  if (!imgk::readStoredHeader(path, page, header) ||
      header.bytes == static_cast<uint32_t>(flt::CORE_HEADER_BYTES))
    return "";
  const bool bitFields = header.maskCount > 0;
  // Codes 3 and up mean other things under an OS/2 2.x header.
  const uint32_t lastTaken = imgk::isOs2InfoHeader(header.bytes) ? flt::BI_RLE4 : flt::BI_BITFIELDS;
  if (header.compression > lastTaken && !bitFields) {
    const std::string name = imgk::compressionCodeName(header.bytes, header.compression);
    return "compression " + std::to_string(header.compression) +
           (name.empty() ? "" : " (" + name + ")") + " is not supported";
  }
  if (bitFields && (header.bitCount == 16 || header.bitCount == 32))
    return "bit-field masks " + imgk::maskListText(header) + " are not supported";
  return "";
}

[[noreturn]] void failLoad(const std::string& path, int32_t page, int32_t code) {
  if (code == ERR_FILE_FORMAT) {
    const std::string reason = refusalReason(path, page);
    if (!reason.empty()) throw Failure{path + ": " + reason};
  }
  failWith(path, code);
}

// The number of pages of a file, with the icon directory it was read from.
struct PageCount {
  int32_t total = 1;
  bool icon = false;        // whether the file's icon directory could be read
  imgk::IconDirectory dir;  // as that read left it
};

// The number of pages: an icon's or cursor's image count, 1 for other files.
// The count of an icon comes from its directory, so that a broken first page
// does not hide the others.
PageCount countPages(imgk::Host& host, const std::string& path) {
  PageCount count;
  count.icon = imgk::readIconDirectory(path, count.dir) == SUCCESS;
  if (count.icon) {
    count.total = static_cast<int32_t>(count.dir.entries.size());
    return count;
  }
  FileInfo info{};
  const int32_t result = host.probe(path, 1, info);
  if (result == SUCCESS) {
    count.total = isIconFormat(info.format) ? info.totalPages : 1;
    return count;
  }
  // A first page that holds a PNG fails the probe after the count is known.
  if (!imgk::iconPageIsPng(path, 1)) failWith(path, result);
  count.total = info.totalPages;
  return count;
}

void requirePage(const std::string& path, int32_t page, int32_t total) {
  if (page > total) failNoSuchPage(path, page, total);
}

// The hot spot of a page of the cursor whose directory this is; none for an
// icon's.
std::optional<imgk::HotSpot> hotSpotIn(const imgk::IconDirectory& dir, int32_t page) {
  if (dir.type != imgk::CURSOR_TYPE || page < 1 || static_cast<size_t>(page) > dir.entries.size())
    return std::nullopt;
  return imgk::hotSpotOf(dir.entries[static_cast<size_t>(page) - 1]);
}

// A page of an icon or cursor that the filter cannot describe: its number,
// the file's kind from the directory, and why.
PageReport badPage(const std::string& path, int32_t page, int32_t total, int32_t code) {
  PageReport report;
  report.info.format = iconFormatFromDirectory(path);
  report.info.pageNumber = page;
  report.info.totalPages = total;
  report.problem = imgk::resultMessage(code);
  return report;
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
  if (isPngFile(path)) {
    if (page) requirePage(path, *page, 1);
    return {pngFileReport(path)};
  }
  const PageCount count = countPages(host, path);
  const int32_t total = count.total;
  const imgk::IconDirectory& dir = count.dir;
  if (page) requirePage(path, *page, total);
  std::vector<PageReport> reports;
  // The directory is read once: reading it again for every page would make a
  // file of many pages cost the square of their number.
  for (int32_t k = page.value_or(1); k <= page.value_or(total); ++k) {
    if (auto png = pngPage(path, k, total)) {
      png->hotSpot = hotSpotIn(dir, k);
      reports.push_back(*png);
      continue;
    }
    PageReport report;
    const int32_t result = host.probe(path, k, report.info);
    if (result != SUCCESS && count.icon) {
      reports.push_back(badPage(path, k, total, result));
      continue;
    }
    if (result != SUCCESS) failWith(path, result);
    report.hotSpot = hotSpotIn(dir, k);
    // Only icons and cursors have pages in their records; any other file is
    // its own single page.
    if (!isIconFormat(report.info.format)) report.info.pageNumber = report.info.totalPages = 1;
    imgk::StoredHeader header;
    if (imgk::readStoredHeader(path, k, header)) report.header = header;
    reports.push_back(report);
  }
  return reports;
}

PictureSize sourceSize(imgk::Host& host, const std::string& path, int32_t page) {
  requireFile(path);
  if (isPngFile(path)) {
    const imgk::PngDescription described = describedPngFile(path);
    return {described.width, described.height};
  }
  requirePage(path, page, countPages(host, path).total);
  std::vector<uint8_t> png;
  if (!imgk::iconPageIsPng(path, page, &png)) {
    FileInfo info{};
    const int32_t result = host.probe(path, page, info);
    if (result != SUCCESS) failWith(path, result);
    return {info.width, info.height};
  }
  const imgk::PngDescription described = describedPng(path, page, png);
  return {described.width, described.height};
}

SourceImage loadSource(imgk::Host& host, const std::string& path, int32_t page) {
  requireFile(path);
  SourceImage source;
  if (isPngFile(path)) {
    requirePage(path, page, 1);
    const int32_t result = imgk::readPng(path, source.image, host.settings().limits());
    if (result != SUCCESS) failWith(path, result);
    source.bitsPerPixel = depthKeptFrom(describedPngFile(path));
    return source;
  }
  const PageCount count = countPages(host, path);
  requirePage(path, page, count.total);
  source = loadPage(host, path, page);
  source.pages = count.total;
  // The hot spot of a cursor page; none for any other file.
  if (count.icon) source.hotSpot = hotSpotIn(count.dir, page);
  return source;
}

SourceImage loadPage(imgk::Host& host, const std::string& path, int32_t page) {
  SourceImage source;
  std::vector<uint8_t> png;
  if (imgk::iconPageIsPng(path, page, &png)) {
    source.image = decodeStoredPng(host, path, page, png);
    source.bitsPerPixel = depthKeptFrom(describedPng(path, page, png));
    source.storedPng = std::move(png);
    return source;
  }
  imgk::LoadedImage loaded;
  const int32_t result = host.load(path, page, loaded);
  if (result != SUCCESS) failLoad(path, page, result);
  source.bitsPerPixel = loaded.info.bitsPerPixel;
  source.bitmapIconPage = isIconFormat(loaded.info.format);
  source.image = std::move(loaded.image);
  return source;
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
