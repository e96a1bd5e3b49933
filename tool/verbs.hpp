// The verbs of bmpf. Each receives its command line parsed against its table
// (tool/commands.cpp), prints its results to stdout and returns the exit
// status; problems are thrown as UsageError or Failure (tool/cli.hpp).
#pragma once

#include <string>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/host/host.hpp"
#include "tool/cli.hpp"

namespace bmpf {

// What the verbs work through: the library's codec, and the host for what
// the verbs not yet on the codec do.
struct Library {
  const bmpfilter::Codec& codec;
  imgk::Host& host;
};

int runInfo(Library& library, const Arguments& args);
int runConvert(Library& library, const Arguments& args);
int runExtract(Library& library, const Arguments& args);
int runAddPage(Library& library, const Arguments& args);
int runDeletePage(Library& library, const Arguments& args);
int runAddFrame(Library& library, const Arguments& args);
int runDeleteFrame(Library& library, const Arguments& args);
int runIcon(Library& library, const Arguments& args);
int runFavicon(Library& library, const Arguments& args);
int runSheet(Library& library, const Arguments& args);

// Called by every verb once its arguments are known to be right, so that a
// usage mistake is reported even when the filter cannot be loaded.
void requireFilter(const bmpfilter::Codec& codec);

// Lists the pages of an icon or cursor file after an edit: a line a page as
// `info --brief` prints them, as `info --json` with --json, nothing with
// --quiet. Pages it cannot describe get a line each on stderr.
void listPages(const bmpfilter::Codec& codec, const std::string& path, const Arguments& args);

}  // namespace bmpf
