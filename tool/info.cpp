#include <iostream>

#include "tool/cli.hpp"
#include "tool/source.hpp"
#include "tool/verbs.hpp"

namespace bmpf {

int runInfo(imgk::Host& host, const Words& words) {
  const Arguments args(words, {"--page"}, {"--json"});
  args.expectPositional(1);
  const std::string& path = args.positional()[0];
  std::optional<int32_t> page;
  if (auto text = args.value("--page")) page = parsePage(*text);
  requireFilter(host);
  const std::vector<PageReport> pages = describePages(host, path, page);
  if (args.has("--json")) {
    // Every page of an icon or cursor is an array even when there is one, so
    // that scripts need not tell the cases apart.
    printJson(std::cout, path, pages, !page && isIconFormat(pages.front().info.format));
  } else {
    printText(std::cout, path, pages);
  }
  return 0;
}

void requireFilter(const imgk::Host& host) {
  if (!host.ok()) throw Failure{"cannot load the filter: " + host.error()};
}

void listPages(imgk::Host& host, const std::string& path, bool json) {
  const std::vector<PageReport> pages = describePages(host, path);
  if (json) {
    printJson(std::cout, path, pages, true);
  } else {
    printText(std::cout, path, pages);
  }
}

}  // namespace bmpf
