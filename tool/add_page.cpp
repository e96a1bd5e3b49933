#include <filesystem>

#include "tool/cli.hpp"
#include "tool/source.hpp"
#include "tool/targets.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

// Where the new image goes, as the save options say it.
struct Placement {
  uint32_t optionFlags = SAVEOPT_INSERT;
  int32_t page = -1;  // after the last page
};

Placement placementFrom(const Arguments& args) {
  const auto at = args.value("--at");
  const auto replace = args.value("--replace");
  if (at && replace) throw UsageError{"give --at or --replace, not both"};
  Placement placement;
  if (replace) {
    placement.optionFlags = SAVEOPT_REPLACE;
    placement.page = parsePage(*replace);
  } else if (at && *at != "end") {
    placement.page = parsePage(*at);
  }
  return placement;
}

// The kind of file to add to: that of the existing file, or for a new file
// the one its extension names (an icon unless it ends in .cur).
const Target& iconTarget(imgk::Host& host, const std::string& path, bool exists) {
  if (!exists) return targetNamed(lowerExtension(path) == "cur" ? "cur" : "ico");
  const int32_t format = describePages(host, path, 1).front().info.format;
  if (!isIconFormat(format))
    throw Failure{path + ": not an icon or cursor file, so no page can be added to it"};
  return targetForFormat(format);
}

// A page number must name a page of the file; inserting may also name the
// place right after the last one.
void requirePlace(const std::string& path, const Placement& placement, int32_t pages) {
  const int32_t last = placement.optionFlags == SAVEOPT_INSERT ? pages + 1 : pages;
  if (placement.page <= last) return;
  throw Failure{path + ": the file has " + std::to_string(pages) +
                (pages == 1 ? " page" : " pages") + "; " +
                (placement.optionFlags == SAVEOPT_INSERT ? "--at" : "--replace") + " takes 1 to " +
                std::to_string(last)};
}

}  // namespace

int runAddPage(imgk::Host& host, const Words& words) {
  const Arguments args(words, {"--at", "--replace", "--bpp", "--page"}, {"--json"});
  args.expectPositional(2);
  const std::string& iconPath = args.positional()[0];
  const std::string& imagePath = args.positional()[1];
  const Placement placement = placementFrom(args);
  std::optional<int32_t> depth;
  if (auto text = args.value("--bpp")) depth = parseDepth(*text);
  int32_t sourcePage = 1;
  if (auto text = args.value("--page")) sourcePage = parsePage(*text);

  requireFilter(host);
  // An empty file is as good as a missing one: the image becomes its only page.
  std::error_code error;
  const bool exists = std::filesystem::exists(iconPath, error) &&
                      std::filesystem::file_size(iconPath, error) > 0 && !error;
  const Target& target = iconTarget(host, iconPath, exists);
  if (exists)
    requirePlace(iconPath, placement, describePages(host, iconPath, 1).front().info.totalPages);

  const SourceImage source = loadSource(host, imagePath, sourcePage);
  writeImage(host, iconPath, *source.image, target, chooseDepth(target, source.bitsPerPixel, depth),
             placement.optionFlags, placement.page);
  listPages(host, iconPath, args.has("--json"));
  return 0;
}

}  // namespace bmpf
