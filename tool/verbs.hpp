// The verbs of bmpf. Each takes the words after its name, prints its results
// to stdout and returns the exit status; problems are thrown as UsageError or
// Failure (tool/cli.hpp).
#pragma once

#include <string>
#include <vector>

#include "imgkernel/host/host.hpp"

namespace bmpf {

using Words = std::vector<std::string>;

struct Verb {
  const char* name;
  const char* usage;  // the arguments after the name
  int (*run)(imgk::Host& host, const Words& words);
};

int runInfo(imgk::Host& host, const Words& words);
int runConvert(imgk::Host& host, const Words& words);
int runAddPage(imgk::Host& host, const Words& words);
int runDeletePage(imgk::Host& host, const Words& words);

// Called by every verb once its arguments are known to be right, so that a
// usage mistake is reported even when the filter cannot be loaded.
void requireFilter(const imgk::Host& host);

// Lists the pages of an icon or cursor file after an edit, as `info` does.
void listPages(imgk::Host& host, const std::string& path, bool json);

}  // namespace bmpf
