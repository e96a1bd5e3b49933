#include "tool/report.hpp"

#include <iostream>
#include <utility>

#include "format/layouts.hpp"
#include "imgkernel/host/file_info.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/page_facts.hpp"
#include "imgkernel/png/png_header.hpp"
#include "imgkernel/readers/host_readers.hpp"
#include "tool/batch.hpp"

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

// The stored code's name where the probe has none (bit fields) or calls it
// run-length encoding though it is not (JPEG, PNG); else the probe's name,
// "none" when it left none.
std::string compressionText(const PageReport& page) {
  const std::optional<imgk::StoredHeader>& h = page.header;
  if (h && h->compression > flt::BI_RLE4) {
    const std::string name = imgk::compressionCodeName(h->bytes, h->compression);
    if (!name.empty()) return name;
  }
  const std::string text = imgk::compressionText(page.info());
  return text.empty() ? "none" : text;
}

// The Windows headers that the probe's format code reads the OS/2 2.x way.
std::string extendedHeaderText(uint32_t bytes) {
  switch (bytes) {
    case flt::INFO_V4_HEADER_BYTES: return "V4 header";
    case flt::INFO_V5_HEADER_BYTES: return "V5 header";
    default: return std::to_string(bytes) + "-byte header";
  }
}

// The format's name as the stored header shows it: a Windows header longer
// than 40 bytes makes a Windows bitmap whatever the probe's code says, a
// compression is named as stored, and the first bitmap of an OS/2 bitmap
// array says where it is.
std::string storedFormatName(const PageReport& page) {
  if (page.pngFile()) return "PNG";
  std::string name = formatName(page.info().format);
  const std::optional<imgk::StoredHeader>& h = page.header;
  if (!h) return name;
  if (imgk::isLongWindowsHeader(h->bytes)) name = "Windows bitmap, " + extendedHeaderText(h->bytes);
  // The probe counts every compression but none and bit fields as run-length
  // encoding; JPEG and PNG are not.
  const std::string code = imgk::compressionCodeName(h->bytes, h->compression);
  if (page.info().format == FMT_BMP_RLE && h->compression > flt::BI_RLE4 && !code.empty())
    name = "Windows bitmap, " + code + " compression";
  if (h->bitmapArray) name = "OS/2 bitmap array, first bitmap: " + name;
  return name;
}

// The longer text of a view perspective in the text form.
std::string viewText(int32_t view) {
  const std::string name = imgk::viewPerspectiveName(view);
  switch (view) {
    case VIEW_TOP_LEFT: return name + " (rows stored top row first)";
    case VIEW_BOTTOM_LEFT: return name + " (rows stored bottom row first)";
    default: return name;
  }
}

const imgk::StoredHeader* headerOf(const PageReport& page) {
  return page.header ? &*page.header : nullptr;
}

bool hasAlpha(const PageReport& page) {
  return imgk::pageHasAlpha(page.kind, page.described, headerOf(page));
}

int32_t paletteSize(const PageReport& page) {
  return imgk::pagePaletteSize(page.described, headerOf(page));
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
  Lines lines = {{"format", storedFormatName(page) + " (" + std::to_string(i.format) + ")"}};
  if (page.header) addHeaderLines(lines, *page.header);
  lines.push_back({"reader", imgk::pageReaderName(page.described.reader)});
  lines.insert(lines.end(),
               {{"page", pageText},
                {"width", std::to_string(i.width)},
                {"height", std::to_string(i.height)},
                {"bits per pixel", std::to_string(i.bitsPerPixel)},
                {"compression", compressionText(page)},
                {"view", viewText(i.viewPerspective)},
                {"order", std::to_string(i.order) + " (" + imgk::pixelOrderName(i.order) + ")"},
                {"resolution",
                 std::to_string(i.xResolution) + " x " + std::to_string(i.yResolution) + " dpi"},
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
      << ", \"formatName\": " << jsonString(storedFormatName(page))
      << ", \"pageNumber\": " << i.pageNumber << ", \"totalPages\": " << i.totalPages
      << jsonHotSpot(page)
      << ", \"reader\": " << jsonString(imgk::pageReaderKey(page.described.reader))
      << ", \"fileBytes\": " << page.fileBytes
      << ", \"hasAlpha\": " << (hasAlpha(page) ? "true" : "false")
      << ", \"paletteSize\": " << paletteSize(page);
  if (page.embeddedPng() || page.pngFile()) {
    out << ", \"embeddedPng\": " << (page.embeddedPng() ? "true" : "false")
        << ", \"pngFile\": " << (page.pngFile() ? "true" : "false")
        << ", \"width\": " << page.png().width << ", \"height\": " << page.png().height
        << ", \"bitsPerPixel\": " << imgk::pngBitsPerPixel(page.png())
        << ", \"pngBitDepth\": " << page.png().bitDepth
        << ", \"pngColourType\": " << page.png().colourType
        << ", \"convertsAsBitsPerPixel\": " << page.pngAsRead.bitsPerPixel
        << ", \"convertsWithTransparency\": " << (page.pngAsRead.transparency ? "true" : "false")
        << "}";
    return;
  }
  if (const auto& h = page.header) {
    out << ", \"bitmapArray\": " << (h->bitmapArray ? "true" : "false")
        << ", \"header\": " << jsonString(imgk::headerKindName(h->bytes))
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
      << ", \"compressionName\": " << jsonString(compressionText(page))
      << ", \"viewPerspective\": " << i.viewPerspective
      << ", \"viewPerspectiveName\": " << jsonString(imgk::viewPerspectiveName(i.viewPerspective))
      << ", \"order\": " << i.order
      << ", \"orderName\": " << jsonString(imgk::pixelOrderName(i.order))
      << ", \"xResolution\": " << i.xResolution << ", \"yResolution\": " << i.yResolution << "}";
}

}  // namespace

int32_t storedDepth(const PageReport& page) {
  if (page.embeddedPng() || page.pngFile()) return imgk::pngBitsPerPixel(page.png());
  return page.info().bitsPerPixel;
}

std::string storageText(const PageReport& page) {
  if (page.pngFile()) return "PNG file";
  if (page.embeddedPng()) return "PNG";
  const int32_t format = page.info().format;
  return format == FMT_ICO || format == FMT_CUR ? "bitmap" : storedFormatName(page);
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
    toolErr() << "bmpf: " << path << " page " << page.info().pageNumber << ": " << page.problem()
              << "\n";
    any = true;
  }
  return any;
}

}  // namespace bmpf
