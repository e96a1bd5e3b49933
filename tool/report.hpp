// What `info` and the page verbs print about a file: one record per page, as
// aligned "name: value" lines or as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "imgkernel/host/description.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "imgkernel/results/results.hpp"
#include "kernel/kernel.h"

namespace bmpf {

// How convert reads a PNG: the depth of the image it makes, and whether that
// image has transparency.
struct PngAsRead {
  int32_t bitsPerPixel = 0;
  bool transparency = false;
};

struct PageReport {
  imgk::FileKind kind = imgk::FileKind::Bitmap;  // of the file
  imgk::PageDescription described;               // as the host describes the page
  PngAsRead pngAsRead;                           // when the page is a PNG stream
  // The header the file has, where the tool could read one.
  std::optional<imgk::StoredHeader> header;
  uint64_t fileBytes = 0;  // the size of the file the page is in

  const FileInfo& info() const { return described.info; }
  bool pngFile() const { return kind == imgk::FileKind::Png; }
  // A PNG stored whole as a page of an icon or cursor file.
  bool embeddedPng() const { return described.form == imgk::PageForm::PngStream && !pngFile(); }
  imgk::PngDescription png() const { return described.png.value_or(imgk::PngDescription{}); }
  // Why the page cannot be described; empty for a good page. Such a page is
  // left out of the records, and reported on a line of its own.
  std::string problem() const {
    return described.described() ? "" : imgk::resultMessage(described.result);
  }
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
// The depth as the page is stored: for a PNG, its bits per pixel from its
// colour type and sample depth.
int32_t storedDepth(const PageReport& page);
// How the page is stored: "bitmap" or "PNG" for a page of an icon or cursor,
// "PNG file" or the kind of file for any other.
std::string storageText(const PageReport& page);

// One line a page: "PATH:PAGE  WxH  DEPTH-bit  STORAGE  palette N", and the
// hot spot of a cursor page.
void printBrief(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages);
bool reportBadPages(const std::string& path, const std::vector<PageReport>& pages);
// One object for a single page, an array of objects otherwise.
void printJson(std::ostream& out, const std::string& path, const std::vector<PageReport>& pages,
               bool forceArray);
// One array of every record of every file.
void printJsonArray(std::ostream& out, const std::vector<FileReport>& files);

}  // namespace bmpf
