#include <algorithm>
#include <iostream>

#include "tool/animation.hpp"
#include "tool/cli.hpp"
#include "tool/report.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/verbs.hpp"

namespace bmpf {

int runInfo(Library& library, const Arguments& args) {
  args.expectAtLeast(1);
  const std::vector<std::string>& paths = args.positional();
  std::optional<int32_t> page;
  if (auto text = args.value("--page")) page = parsePage(*text);
  const bool json = args.has("--json");
  const bool brief = args.has("--brief");
  const bool longRecords = args.has("--long");
  if (json && brief) throw UsageError{"give --json or --brief, not both"};
  if (longRecords && (json || brief))
    throw UsageError{std::string("give --long or ") + (json ? "--json" : "--brief") + ", not both"};
  requireStandardInputOnce(paths);
  requireFilter(library.codec);
  std::vector<FileReport> described;
  bool firstText = true;
  bool badPages = false;
  std::optional<int32_t> frame;
  if (auto text = args.value("--frame")) frame = parseFrame(*text);
  int status = forEachPath(paths, [&](const std::string& path) {
    const InputFile file(path);
    file.run([&] {
      if (isAnimationFile(file.path())) {
        if (page)
          throw UsageError{file.name() + " is an animated cursor: --frame N chooses a frame"};
        if (json && paths.size() > 1)
          throw UsageError{"--json describes an animated cursor alone: " + file.name()};
        const bmpfilter::Animation animation =
            readAnimation(library.codec, file.path(), file.name());
        if (!firstText) std::cout << "\n";
        firstText = false;
        if (json) {
          printAnimationJson(std::cout, file.name(), animation);
        } else {
          printAnimation(std::cout, file.name(), animation, frame);
        }
        return;
      }
      if (frame)
        throw UsageError{"--frame applies to an animated cursor, and " + file.name() +
                         " is not one"};
      FileReport report{path, describePages(library.codec, file.path(), page)};
      badPages |= reportBadPages(file.name(), report.pages);
      if (json) {
        described.push_back(std::move(report));
        return;
      }
      // A file of several pages is a line a page, unless its records are
      // asked for (--long) or one page is.
      if (brief || (!longRecords && !page && report.pages.size() > 1)) {
        printBrief(std::cout, report.path, report.pages);
        return;
      }
      if (!firstText) std::cout << "\n";
      firstText = false;
      printText(std::cout, report.path, report.pages);
    });
  });
  if (json && paths.size() > 1) {
    printJsonArray(std::cout, described);
  } else if (json && !described.empty()) {
    // Every page of an icon or cursor is an array even when there is one, so
    // that scripts need not tell the cases apart.
    const FileReport& report = described.front();
    printJson(std::cout, report.path, report.pages, !page && iconOrCursor(report.pages.front()));
  }
  return badPages ? std::max(status, EXIT_REFUSED) : status;
}

void requireFilter(const bmpfilter::Codec& codec) {
  if (!codec.status()) throw Failure{"cannot load the filter: " + codec.status().message()};
}

void listPages(const bmpfilter::Codec& codec, const std::string& path, const Arguments& args) {
  if (args.has("--quiet")) return;
  // The edit is done whatever the listing finds: what it cannot describe is
  // reported, but does not make the edit look failed (a retry would add the
  // page again).
  Pages pages;
  try {
    pages = describePages(codec, path);
  } catch (const Failure& failure) {
    std::cerr << "bmpf: " << failure.message << "\n";
    return;
  }
  reportBadPages(path, pages);
  if (args.has("--json")) {
    printJson(std::cout, path, pages, true);
  } else {
    printBrief(std::cout, path, pages);
  }
}

}  // namespace bmpf
