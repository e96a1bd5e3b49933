// What `info` and the page verbs print about a file: one record per page, as
// aligned "name: value" lines or as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "kernel/kernel.h"

namespace bmpf {

// A PNG stored whole as a page of an icon or cursor file. The filter does not
// describe such pages; the tool reads their size from the PNG itself.
struct EmbeddedPng {
  // As the PNG header stores them: unsigned, so that none shows wrapped.
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t bitDepth = 0;
  int32_t colourType = 0;
};

// How convert reads a PNG: the depth of the image it makes, and whether that
// image has transparency.
struct PngAsRead {
  int32_t bitsPerPixel = 0;
  bool transparency = false;
};

struct PageReport {
  FileInfo info{};  // pageNumber and totalPages are always set
  bool embeddedPng = false;
  bool pngFile = false;  // the whole file is a PNG
  EmbeddedPng png;       // when embeddedPng or pngFile
  PngAsRead pngAsRead;   // when embeddedPng or pngFile
  // The header the file has, where the tool could read one. More facts that
  // the tool reads from the file itself beside the probe (such as the hot
  // spot of a cursor page) belong here too.
  std::optional<imgk::StoredHeader> header;
  std::optional<imgk::HotSpot> hotSpot;  // of a cursor page
  // Why the page cannot be described; empty for a good page. Such a page is
  // left out of the records, and reported on a line of its own.
  std::string problem;
};

// The records of one file.
struct FileReport {
  std::string path;
  std::vector<PageReport> pages;
};

// "Windows bitmap", "OS/2 1.x bitmap", ... for the codes the probe reports.
std::string formatName(int32_t format);

// Pages with a problem are skipped by the printers; reportBadPages prints one
// line for each on stderr and says whether there was any.
void printText(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages);
bool reportBadPages(const std::string& path, const std::vector<PageReport>& pages);
// One object for a single page, an array of objects otherwise.
void printJson(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages,
               bool forceArray);
// One array of every record of every file.
void printJsonArray(std::ostream& out, const std::vector<FileReport>& files);

}  // namespace bmpf
