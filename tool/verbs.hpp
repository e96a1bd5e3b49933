// The verbs of bmpf. Each receives its command line parsed against its table
// (tool/commands.cpp), prints its results to stdout and returns the exit
// status; problems are thrown as UsageError or Failure (tool/cli.hpp).
#pragma once

#include <string>

#include "imgkernel/host/host.hpp"
#include "tool/cli.hpp"

namespace bmpf {

int runInfo(imgk::Host& host, const Arguments& args);
int runConvert(imgk::Host& host, const Arguments& args);
int runExtract(imgk::Host& host, const Arguments& args);
int runAddPage(imgk::Host& host, const Arguments& args);
int runDeletePage(imgk::Host& host, const Arguments& args);
int runIcon(imgk::Host& host, const Arguments& args);
int runSheet(imgk::Host& host, const Arguments& args);

// Called by every verb once its arguments are known to be right, so that a
// usage mistake is reported even when the filter cannot be loaded.
void requireFilter(const imgk::Host& host);

// Lists the pages of an icon or cursor file after an edit: a line a page as
// `info --brief` prints them, as `info --json` with --json, nothing with
// --quiet. Pages it cannot describe get a line each on stderr.
void listPages(imgk::Host& host, const std::string& path, const Arguments& args);

}  // namespace bmpf
