// What `info` and the page verbs print about a file: one record per page, as
// aligned "name: value" lines or as JSON.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace bmpf {

// A PNG stored whole as a page of an icon or cursor file. The filter does not
// describe such pages; the tool reads their size from the PNG itself.
struct EmbeddedPng {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitDepth = 0;
  int32_t colourType = 0;
};

struct PageReport {
  FileInfo info{};  // pageNumber and totalPages are always set
  bool embeddedPng = false;
  EmbeddedPng png;  // when embeddedPng
};

// The records of one file.
struct FileReport {
  std::string path;
  std::vector<PageReport> pages;
};

// "Windows bitmap", "OS/2 1.x bitmap", ... for the codes the probe reports.
std::string formatName(int32_t format);

void printText(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages);
// One object for a single page, an array of objects otherwise.
void printJson(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages,
               bool forceArray);
// One array of every record of every file.
void printJsonArray(std::ostream& out, const std::vector<FileReport>& files);

}  // namespace bmpf
