/*
 * Turns what the codec tells of a file's pages into aligned text, brief lines or JSON.
 * describePages fetches the list and throws when the call as a whole fails. The printers then walk
 * the list and pass over entries whose `described` is unset; reportBadPages is what names those,
 * so a caller that wants both must call both. Small predicates on a page's kind and storage choose
 * between three shapes, PNG data, another picture file or a bitmap, and the text and JSON forms
 * share them.
 */
#include "tool/report.hpp"

#include <cstdio>
#include <iostream>
#include <utility>

#include "kernel/kernel.h"
#include "tool/batch.hpp"
#include "tool/cli.hpp"
#include "tool/source.hpp"

namespace bmpf {

using bmpfilter::FileKind;
using bmpfilter::PageInfo;
using bmpfilter::Storage;

// With a page number the result holds that one page, otherwise all the codec lists. A missing
// file, a page beyond the last and a failed call each end in an exception.
Pages describePages(const bmpfilter::Codec& codec, const std::string& path,
                    std::optional<int32_t> page) {
  requireFile(path);
  const bmpfilter::Source source = bmpfilter::Source::file(path);
  Pages pages;
  bmpfilter::Status status;
  if (page) {
    // The codec fills an entry that must already exist.
    pages.emplace_back();
    status = codec.page(source, *page, pages.front());
    // The page count in the message comes from the entry just passed in, so this relies on the
    // codec setting totalPages even when it refuses the number.
    if (status.code() == bmpfilter::Code::PageOutOfRange)
      failNoSuchPage(path, *page, pages.front().totalPages);
  } else {
    status = codec.pages(source, pages);
  }
  // This status speaks for the call as a whole; a single page that cannot be described stays in
  // the list with its own `problem`.
  if (!status) failWithStatus(status);
  return pages;
}

// Quotes and escapes for JSON. Bytes from 0x80 up pass unchanged, so UTF-8 text stays UTF-8.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a plain char may be negative from 0x80 up and would then pass for a control
  // character below.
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

namespace {

// This asks what the file is, pngStream how the page is stored. A PNG page inside an icon meets
// only the second, and embeddedPng is built on that difference.
bool pngFile(const PageInfo& page) { return page.kind == FileKind::Png; }
bool pngStream(const PageInfo& page) { return page.storage == Storage::Png; }
// A JPEG, WebP, GIF or SVG file.
bool pictureFile(const PageInfo& page) { return page.storage == Storage::Picture; }

// The longer text of a view perspective in the text form.
std::string viewText(const PageInfo& page) {
  switch (page.viewPerspective) {
    case VIEW_TOP_LEFT: return page.viewPerspectiveName + " (rows stored top row first)";
    case VIEW_BOTTOM_LEFT: return page.viewPerspectiveName + " (rows stored bottom row first)";
    default: return page.viewPerspectiveName;
  }
}

// The colour types of the PNG standard, which has no 1 or 5.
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

// "0x0F00/0x00F0/0x000F": four hexadecimal digits, or eight when a mask
// needs them.
std::string maskListText(const std::vector<uint32_t>& masks) {
  // All masks are joined so that one width serves the whole list: 0xF00, 0xF0 and 0xF join to
  // 0xFFF and take four digits, while a single 0xFF0000 makes each take eight.
  uint32_t all = 0;
  for (uint32_t mask : masks) all |= mask;
  const int digits = all > 0xFFFF ? 8 : 4;
  std::string text;
  for (uint32_t mask : masks) {
    // The longest text is "0x" with eight digits and the closing null, 11 characters.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%0*X", digits, mask);
    if (!text.empty()) text += '/';
    text += hex;
  }
  return text;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// Tells what a conversion yields, which can differ from the stored colour type and sample depth
// shown on the line before it.
std::string pngAsReadText(const PageInfo& page) {
  return std::to_string(page.convertsAsBitsPerPixel) + " bits per pixel" +
         (page.convertsWithTransparency ? ", with transparency" : ", opaque");
}

Lines pngLines(const PageInfo& page, const std::string& pageText) {
  const std::string format = pngFile(page) ? "PNG" : "embedded PNG (" + page.kindName + " page)";
  return {{"format", format},
          {"page", pageText},
          {"width", std::to_string(page.width)},
          {"height", std::to_string(page.height)},
          {"PNG colour", pngColourText(page.pngColourType) + ", " +
                             std::to_string(page.pngBitDepth) + " bits per sample"},
          {"converts as", pngAsReadText(page)}};
}

// "Windows V5, 124 bytes" and, for a header with a compression field, the
// stored code with its name.
void addHeaderLines(Lines& lines, const PageInfo& page) {
  // Zero marks a page without a header to describe, and then none of these lines appear.
  if (page.headerBytes == 0) return;
  lines.push_back({"header", page.headerKind + ", " + std::to_string(page.headerBytes) + " bytes"});
  // Zero is a code like any other; a negative value means there is none to show.
  if (page.compressionCode >= 0)
    lines.push_back(
        {"compression code",
         std::to_string(page.compressionCode) +
             (page.compressionCodeName.empty() ? "" : " (" + page.compressionCodeName + ")")});
  if (!page.bitFieldMasks.empty())
    lines.push_back({"bit-field masks", maskListText(page.bitFieldMasks)});
}

// Picks the lines by storage. PNG data and picture files return early with short lists, so what
// follows deals with bitmaps alone.
Lines textLines(const PageInfo& page) {
  const std::string pageText =
      std::to_string(page.number) + " of " + std::to_string(page.totalPages);
  if (pngStream(page)) return pngLines(page, pageText);
  if (pictureFile(page))
    return {{"format", page.formatName},
            {"page", pageText},
            {"width", std::to_string(page.width)},
            {"height", std::to_string(page.height)}};
  Lines lines = {{"format", page.formatName + " (" + std::to_string(page.formatCode) + ")"}};
  addHeaderLines(lines, page);
  lines.push_back({"reader", page.readerName});
  lines.insert(lines.end(), {{"page", pageText},
                             {"width", std::to_string(page.width)},
                             {"height", std::to_string(page.height)},
                             {"bits per pixel", std::to_string(page.bitsPerPixel)},
                             {"compression", page.compression},
                             {"view", viewText(page)},
                             {"order", std::to_string(page.order) + " (" + page.orderName + ")"},
                             {"resolution", std::to_string(page.xResolution) + " x " +
                                                std::to_string(page.yResolution) + " dpi"},
                             {"image size", std::to_string(page.imageSize) + " bytes"}});
  return lines;
}

// Adds the hot spot to whichever list textLines chose, so that no branch there has to deal with
// it.
Lines linesOf(const PageInfo& page) {
  Lines lines = textLines(page);
  // Inserting at the third place needs two lines before it. Each list has them: format and page,
  // or for a bitmap format followed by header or reader.
  if (const auto& spot = page.hotSpot)
    lines.insert(lines.begin() + 2,
                 {"hot spot", std::to_string(spot->x) + ", " + std::to_string(spot->y)});
  return lines;
}

// The piece starts with its own comma, so it can stand in the middle of an object and vanish when
// there is no hot spot.
std::string jsonHotSpot(const PageInfo& page) {
  const std::optional<bmpfilter::HotSpot>& spot = page.hotSpot;
  if (!spot) return "";
  return ", \"hotSpot\": {\"x\": " + std::to_string(spot->x) +
         ", \"y\": " + std::to_string(spot->y) + "}";
}

// A stream would print a bool as 1 or 0, which JSON reads as a number.
const char* jsonBool(bool value) { return value ? "true" : "false"; }

// Fields common to all pages come first, then one of three endings. Each ending closes the brace
// itself, so a new field has to go in before the brace of the endings it belongs to.
void printJsonObject(std::ostream& out, const std::string& path, const PageInfo& page) {
  out << "{\"file\": " << jsonString(path) << ", \"format\": " << page.formatCode
      << ", \"formatName\": " << jsonString(page.formatName) << ", \"pageNumber\": " << page.number
      << ", \"totalPages\": " << page.totalPages << jsonHotSpot(page)
      << ", \"reader\": " << jsonString(page.reader) << ", \"fileBytes\": " << page.fileBytes
      << ", \"hasAlpha\": " << jsonBool(page.hasAlpha) << ", \"paletteSize\": " << page.paletteSize;
  if (pngStream(page)) {
    out << ", \"embeddedPng\": " << jsonBool(embeddedPng(page))
        << ", \"pngFile\": " << jsonBool(pngFile(page)) << ", \"width\": " << page.width
        << ", \"height\": " << page.height << ", \"bitsPerPixel\": " << page.bitsPerPixel
        << ", \"pngBitDepth\": " << page.pngBitDepth
        << ", \"pngColourType\": " << page.pngColourType
        << ", \"convertsAsBitsPerPixel\": " << page.convertsAsBitsPerPixel
        << ", \"convertsWithTransparency\": " << jsonBool(page.convertsWithTransparency) << "}";
    return;
  }
  if (pictureFile(page)) {
    out << ", \"pictureFile\": true, \"width\": " << page.width << ", \"height\": " << page.height
        << "}";
    return;
  }
  // These keys are left out, not set to null, when there is no header, so a reader must allow for
  // their absence.
  if (page.headerBytes > 0) {
    out << ", \"bitmapArray\": " << jsonBool(page.bitmapArray)
        << ", \"header\": " << jsonString(page.headerKind)
        << ", \"headerBytes\": " << page.headerBytes
        << ", \"compressionCode\": " << page.compressionCode;
    if (!page.bitFieldMasks.empty()) {
      out << ", \"bitFieldMasks\": [";
      for (size_t k = 0; k < page.bitFieldMasks.size(); ++k)
        out << (k ? ", " : "") << page.bitFieldMasks[k];
      out << "]";
    }
  }
  // Both flags are constants here because pages stored as PNG have returned above.
  out << ", \"embeddedPng\": false, \"pngFile\": false, \"width\": " << page.width
      << ", \"height\": " << page.height << ", \"bitsPerPixel\": " << page.bitsPerPixel
      << ", \"imageSize\": " << page.imageSize
      << ", \"compressionName\": " << jsonString(page.compression)
      << ", \"viewPerspective\": " << page.viewPerspective
      << ", \"viewPerspectiveName\": " << jsonString(page.viewPerspectiveName)
      << ", \"order\": " << page.order << ", \"orderName\": " << jsonString(page.orderName)
      << ", \"xResolution\": " << page.xResolution << ", \"yResolution\": " << page.yResolution
      << "}";
}

}  // namespace

bool embeddedPng(const PageInfo& page) { return pngStream(page) && !pngFile(page); }

bool iconOrCursor(const PageInfo& page) {
  return page.kind == FileKind::Icon || page.kind == FileKind::Cursor;
}

// The order of the tests matters: a whole PNG file must be caught before the last line, which
// would give its format name instead.
std::string storageText(const PageInfo& page) {
  if (pngFile(page)) return "PNG file";
  if (pictureFile(page)) return page.formatName + " file";
  if (embeddedPng(page)) return "PNG";
  return iconOrCursor(page) ? "bitmap" : page.formatName;
}

// A line reads like "app.ico:1  32x32  32-bit  bitmap  palette 0".
void printBrief(std::ostream& out, const std::string& path, const Pages& pages) {
  for (const PageInfo& page : pages) {
    if (!page.described) continue;
    out << path;
    // A page of an icon or cursor is numbered even when it is alone; other files get a number only
    // if they hold several pages.
    if (page.totalPages > 1 || iconOrCursor(page)) out << ":" << page.number;
    out << "  " << page.width << "x" << page.height << "  " << page.bitsPerPixel << "-bit  "
        << storageText(page) << "  palette " << page.paletteSize;
    if (page.hotSpot) out << "  hot spot " << page.hotSpot->x << "," << page.hotSpot->y;
    out << "\n";
  }
}

void printText(std::ostream& out, const std::string& path, const Pages& pages) {
  // A flag and not the index, since pages passed over must not leave a blank line at the top.
  bool first = true;
  for (const PageInfo& page : pages) {
    if (!page.described) continue;
    if (!first) out << "\n";
    first = false;
    Lines lines = linesOf(page);
    lines.insert(lines.begin(), {"file", path});
    // Measured after "file" is added, so that its name counts too. With "height" the widest at 6,
    // "page:" is followed by 6 + 2 - 4 = 4 spaces and "height:" by 2, and both values start in the
    // same column.
    size_t widest = 0;
    for (const auto& line : lines) widest = std::max(widest, line.first.size());
    for (const auto& [name, value] : lines)
      out << name << ":" << std::string(widest + 2 - name.size(), ' ') << value << "\n";
  }
}

// One described page is a bare object unless an array is forced. A single page that could not be
// described takes the array path and prints as [].
void printJson(std::ostream& out, const std::string& path, const Pages& pages, bool forceArray) {
  if (pages.size() == 1 && !forceArray && pages.front().described) {
    printJsonObject(out, path, pages.front());
    out << "\n";
    return;
  }
  printJsonArray(out, {{path, pages}});
}

void printJsonArray(std::ostream& out, const std::vector<FileReport>& files) {
  out << "[";
  // Changes only once an object is out, so skipped pages leave no stray comma. The space after the
  // line break lines later objects up behind the bracket.
  const char* separator = "";
  for (const FileReport& file : files)
    for (const PageInfo& page : file.pages) {
      if (!page.described) continue;
      out << separator;
      printJsonObject(out, file.path, page);
      separator = ",\n ";
    }
  out << "]\n";
}

// Returns true if at least one page could not be described, which runInfo uses to raise its exit
// status.
bool reportBadPages(const std::string& path, const Pages& pages) {
  bool any = false;
  for (const PageInfo& page : pages) {
    if (page.described) continue;
    toolErr() << "bmpf: " << path << " page " << page.number << ": "
              << bmpfilter::describe(page.problem.code()) << "\n";
    any = true;
  }
  return any;
}

}  // namespace bmpf
