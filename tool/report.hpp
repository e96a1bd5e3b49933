// What `info` and the page verbs print about a file: the library's record of
// each page (bmpfilter::PageInfo), as aligned "name: value" lines, one line a
// page, or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bmpfilter/bmpfilter.hpp"

namespace bmpf {

using Pages = std::vector<bmpfilter::PageInfo>;

// The records of one file.
struct FileReport {
  std::string path;
  Pages pages;
};

// The records of every page (or of `page` alone) of a BMP-family or PNG file,
// as the library describes them. A file that cannot be described, or a page
// beyond the last, is a Failure; a page of an icon or cursor that cannot be
// described is listed with `described` false.
Pages describePages(const bmpfilter::Codec& codec, const std::string& path,
                    std::optional<int32_t> page = std::nullopt);

// Pages that are not described are skipped by the printers; reportBadPages
// prints one line for each on stderr and says whether there was any.
void printText(std::ostream& out, const std::string& path, const Pages& pages);
// A PNG stored whole as a page of an icon or cursor file.
bool embeddedPng(const bmpfilter::PageInfo& page);
// A page of an icon or cursor file.
bool iconOrCursor(const bmpfilter::PageInfo& page);
// How the page is stored: "bitmap" or "PNG" for a page of an icon or cursor,
// "PNG file" or the kind of file for any other.
std::string storageText(const bmpfilter::PageInfo& page);

// One line a page: "PATH:PAGE  WxH  DEPTH-bit  STORAGE  palette N", and the
// hot spot of a cursor page.
void printBrief(std::ostream& out, const std::string& path, const Pages& pages);
bool reportBadPages(const std::string& path, const Pages& pages);
// One object for a single page, an array of objects otherwise.
void printJson(std::ostream& out, const std::string& path, const Pages& pages, bool forceArray);
// A JSON string of the text, quoted, with quotes, backslashes and control
// characters escaped.
std::string jsonString(const std::string& text);
// One array of every record of every file.
void printJsonArray(std::ostream& out, const std::vector<FileReport>& files);

}  // namespace bmpf
