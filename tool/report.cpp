#include "tool/report.hpp"

#include <iostream>
#include <utility>

#include "format/layouts.hpp"
#include "imgkernel/host/file_info.hpp"
#include "imgkernel/host/host.hpp"

namespace bmpf {

std::string formatName(int32_t format) {
  switch (format) {
    case FMT_BMP: return "Windows bitmap";
    case FMT_BMP_RLE: return "Windows bitmap, run-length encoded";
    case FMT_OS2: return "OS/2 1.x bitmap";
    case FMT_OS2_2: return "OS/2 2.x bitmap";
    case FMT_ICO: return "Windows icon";
    case FMT_CUR: return "Windows cursor";
    default: return "unknown format";
  }
}

namespace {

// The compression name the probe left in the record; "none" when it has none.
std::string compressionText(const FileInfo& info) {
  const std::string text = imgk::compressionText(info);
  return text.empty() ? "none" : text;
}

std::string viewText(int32_t view) {
  switch (view) {
    case VIEW_TOP_LEFT: return "top-left (rows stored top row first)";
    case VIEW_BOTTOM_LEFT: return "bottom-left (rows stored bottom row first)";
    default: return "unknown";
  }
}

std::string pngColourText(int32_t colourType) {
  switch (colourType) {
    case 0: return "grey";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "grey and alpha";
    case 6: return "RGBA";
    default: return "unknown colour type";
  }
}

using Lines = std::vector<std::pair<std::string, std::string>>;

std::string pngAsReadText(const PngAsRead& read) {
  return std::to_string(read.bitsPerPixel) + " bits per pixel" +
         (read.transparency ? ", with transparency" : ", opaque");
}

Lines pngLines(const PageReport& page, const std::string& pageText) {
  const imgk::PngDescription png = page.png();
  const std::string format =
      page.pngFile() ? "PNG" : "embedded PNG (" + formatName(page.info().format) + " page)";
  return {{"format", format},
          {"page", pageText},
          {"width", std::to_string(png.width)},
          {"height", std::to_string(png.height)},
          {"PNG colour", pngColourText(png.colourType) + ", " + std::to_string(png.bitDepth) +
                             " bits per sample"},
          {"converts as", pngAsReadText(page.pngAsRead)}};
}

// "Windows V5, 124 bytes" and, for a header with a compression field, the
// stored code with its name.
void addHeaderLines(Lines& lines, const imgk::StoredHeader& header) {
  lines.push_back({"header", imgk::headerKindName(header.bytes) + ", " +
                                 std::to_string(header.bytes) + " bytes"});
  if (header.bytes != static_cast<uint32_t>(flt::CORE_HEADER_BYTES)) {
    const std::string name = imgk::compressionCodeName(header.bytes, header.compression);
    lines.push_back({"compression code",
                     std::to_string(header.compression) + (name.empty() ? "" : " (" + name + ")")});
  }
  if (header.maskCount > 0) lines.push_back({"bit-field masks", imgk::maskListText(header)});
}

Lines textLines(const PageReport& page) {
  const FileInfo& i = page.info();
  const std::string pageText = std::to_string(i.pageNumber) + " of " + std::to_string(i.totalPages);
  if (page.embeddedPng() || page.pngFile()) return pngLines(page, pageText);
  Lines lines = {{"format", formatName(i.format) + " (" + std::to_string(i.format) + ")"}};
  if (page.header) addHeaderLines(lines, *page.header);
  lines.insert(lines.end(), {{"page", pageText},
                             {"width", std::to_string(i.width)},
                             {"height", std::to_string(i.height)},
                             {"bits per pixel", std::to_string(i.bitsPerPixel)},
                             {"compression", compressionText(i)},
                             {"view", viewText(i.viewPerspective)},
                             {"order", i.order == 1 ? "1 (colour values)" : "0 (palette indices)"},
                             {"resolution", std::to_string(i.xResolution) + " x " +
                                                std::to_string(i.yResolution) + " dpi"},
                             {"image size", std::to_string(imgk::imageSizeOf(i)) + " bytes"}});
  return lines;
}

std::string hotSpotText(const imgk::HotSpot& spot) {
  return std::to_string(spot.x) + ", " + std::to_string(spot.y);
}

Lines linesOf(const PageReport& page) {
  Lines lines = textLines(page);
  if (const auto& spot = page.described.hotSpot)
    lines.insert(lines.begin() + 2, {"hot spot", hotSpotText(*spot)});
  return lines;
}

std::string jsonHotSpot(const PageReport& page) {
  const std::optional<imgk::HotSpot>& spot = page.described.hotSpot;
  if (!spot) return "";
  return ", \"hotSpot\": {\"x\": " + std::to_string(spot->x) +
         ", \"y\": " + std::to_string(spot->y) + "}";
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void printJsonObject(std::ostream& out, const std::string& path, const PageReport& page) {
  const FileInfo& i = page.info();
  out << "{\"file\": " << jsonString(path) << ", \"format\": " << i.format
      << ", \"formatName\": " << jsonString(page.pngFile() ? "PNG" : formatName(i.format))
      << ", \"pageNumber\": " << i.pageNumber << ", \"totalPages\": " << i.totalPages
      << jsonHotSpot(page);
  if (page.embeddedPng() || page.pngFile()) {
    out << ", \"embeddedPng\": " << (page.embeddedPng() ? "true" : "false")
        << ", \"pngFile\": " << (page.pngFile() ? "true" : "false")
        << ", \"width\": " << page.png().width << ", \"height\": " << page.png().height
        << ", \"pngBitDepth\": " << page.png().bitDepth
        << ", \"pngColourType\": " << page.png().colourType
        << ", \"convertsAsBitsPerPixel\": " << page.pngAsRead.bitsPerPixel
        << ", \"convertsWithTransparency\": " << (page.pngAsRead.transparency ? "true" : "false")
        << "}";
    return;
  }
  if (const auto& h = page.header) {
    out << ", \"header\": " << jsonString(imgk::headerKindName(h->bytes))
        << ", \"headerBytes\": " << h->bytes << ", \"compressionCode\": " << h->compression;
    if (h->maskCount > 0) {
      out << ", \"bitFieldMasks\": [";
      for (int32_t k = 0; k < h->maskCount; ++k) out << (k ? ", " : "") << h->masks[k];
      out << "]";
    }
  }
  out << ", \"embeddedPng\": false, \"pngFile\": false, \"width\": " << i.width
      << ", \"height\": " << i.height << ", \"bitsPerPixel\": " << i.bitsPerPixel
      << ", \"imageSize\": " << imgk::imageSizeOf(i)
      << ", \"compressionName\": " << jsonString(compressionText(i))
      << ", \"viewPerspective\": " << i.viewPerspective << ", \"order\": " << i.order
      << ", \"xResolution\": " << i.xResolution << ", \"yResolution\": " << i.yResolution << "}";
}

int32_t pngSamplesPerPixel(int32_t colourType) {
  switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;  // grey, palette
  }
}

}  // namespace

int32_t storedDepth(const PageReport& page) {
  if (page.embeddedPng() || page.pngFile())
    return pngSamplesPerPixel(page.png().colourType) * page.png().bitDepth;
  return page.info().bitsPerPixel;
}

namespace {

int32_t paletteSize(const PageReport& page) {
  const int32_t depth = storedDepth(page);
  const bool palette =
      (page.embeddedPng() || page.pngFile()) ? page.png().colourType == 3 : depth <= 8;
  return palette ? 1 << depth : 0;
}

}  // namespace

std::string storageText(const PageReport& page) {
  if (page.pngFile()) return "PNG file";
  if (page.embeddedPng()) return "PNG";
  const int32_t format = page.info().format;
  return format == FMT_ICO || format == FMT_CUR ? "bitmap" : formatName(format);
}

namespace {

std::string sizeText(const PageReport& page) {
  if (page.embeddedPng() || page.pngFile())
    return std::to_string(page.png().width) + "x" + std::to_string(page.png().height);
  return std::to_string(page.info().width) + "x" + std::to_string(page.info().height);
}

}  // namespace

void printBrief(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages) {
  for (const PageReport& page : pages) {
    if (!page.problem().empty()) continue;
    out << path;
    if (page.info().totalPages > 1 || page.info().format == FMT_ICO ||
        page.info().format == FMT_CUR)
      out << ":" << page.info().pageNumber;
    out << "  " << sizeText(page) << "  " << storedDepth(page) << "-bit  " << storageText(page)
        << "  palette " << paletteSize(page);
    if (page.described.hotSpot)
      out << "  hot spot " << page.described.hotSpot->x << "," << page.described.hotSpot->y;
    out << "\n";
  }
}

void printText(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages) {
  bool first = true;
  for (const PageReport& page : pages) {
    if (!page.problem().empty()) continue;
    if (!first) out << "\n";
    first = false;
    Lines lines = linesOf(page);
    lines.insert(lines.begin(), {"file", path});
    size_t widest = 0;
    for (const auto& line : lines) widest = std::max(widest, line.first.size());
    for (const auto& [name, value] : lines)
      out << name << ":" << std::string(widest + 2 - name.size(), ' ') << value << "\n";
  }
}

void printJson(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages,
               bool forceArray) {
  if (pages.size() == 1 && !forceArray && pages.front().problem().empty()) {
    printJsonObject(out, path, pages.front());
    out << "\n";
    return;
  }
  printJsonArray(out, {{path, pages}});
}

void printJsonArray(std::ostream& out, const std::vector<FileReport>& files) {
  out << "[";
  const char* separator = "";
  for (const FileReport& file : files)
    for (const PageReport& page : file.pages) {
      if (!page.problem().empty()) continue;
      out << separator;
      printJsonObject(out, file.path, page);
      separator = ",\n ";
    }
  out << "]\n";
}

bool reportBadPages(const std::string& path, const std::vector<PageReport>& pages) {
  bool any = false;
  for (const PageReport& page : pages) {
    if (page.problem().empty()) continue;
    std::cerr << "bmpf: " << path << " page " << page.info().pageNumber << ": " << page.problem()
              << "\n";
    any = true;
  }
  return any;
}

}  // namespace bmpf
