#include <filesystem>

#include "imgkernel/host/page_choice.hpp"
#include "tool/alpha_options.hpp"
#include "tool/cli.hpp"
#include "tool/report.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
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

// The file to add to, as it is now.
struct IconFile {
  const Target* target;
  int32_t pages = 0;  // 0: no file yet
};

// An existing file must be an icon or cursor. A missing or empty file will be
// made of the one image, as the kind its extension names (an icon unless it
// ends in .cur).
IconFile inspectIconFile(const bmpfilter::Codec& codec, const std::string& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (!exists || std::filesystem::file_size(path, error) == 0)
    return {&targetNamed(lowerExtension(path) == "cur" ? "cur" : "ico")};
  const bmpfilter::PageInfo first = describePages(codec, path, 1).front();
  if (!iconOrCursor(first))
    throw Failure{path + ": not an icon or cursor file, so no page can be added to it"};
  return {&targetNamed(first.kind == bmpfilter::FileKind::Cursor ? "cur" : "ico"),
          first.totalPages};
}

// What the command line asks of the new page.
struct PageRequest {
  Placement placement;
  std::optional<int32_t> depth;
  int32_t sourcePage = 0;  // of IMAGE; 0: its largest page
};

PageRequest requestFrom(const Arguments& args) {
  PageRequest request;
  request.placement = placementFrom(args);
  if (auto text = args.value("--bpp")) request.depth = parseDepth(*text);
  if (auto text = args.value("--page")) request.sourcePage = parsePage(*text);
  return request;
}

// Adds the page that `args` ask for to the icon or cursor file `iconFile`,
// from the picture at `imagePath`.
void addPage(Library& library, const Arguments& args, const PageRequest& request,
             const EditedFile& iconFile, const std::string& imagePath) {
  imgk::Host& host = library.host;
  const Placement& placement = request.placement;
  const std::optional<int32_t> depth = request.depth;
  const std::string& iconPath = iconFile.path();
  // The library checks the page against the file, in the write's transaction.
  const IconFile icon = inspectIconFile(library.codec, iconPath);
  const Target& target = *icon.target;
  requireDepthTaken(target, depth);
  std::optional<imgk::HotSpot> hotSpot;
  if (auto text = args.value("--hotspot")) {
    if (target.format != FMT_CUR)
      throw Failure{iconPath + ": --hotspot applies to a cursor, and this is an icon"};
    hotSpot = parseHotSpot(*text);
  }

  const PageStorage storage = pageStorageFrom(args, target, depth);
  const SourcePage found =
      findSource(host, imagePath, imgk::pageOrLargest(host, imagePath, request.sourcePage));
  requireTargetHolds(iconPath, sizeOf(found), target);
  const SourceImage source = loadSource(host, found);
  PageWrite how;
  how.optionFlags = placement.optionFlags;
  how.page = placement.page;
  how.hotSpot = hotSpot ? hotSpot : source.hotSpot;
  how.keepLayout = args.has("--keep-layout");
  const AlphaOptions alpha = alphaOptionsFrom(args);
  how.background = alpha.background;
  how.alphaThreshold = alpha.alphaThreshold;
  how.shownAs = iconFile.name();
  how.sourcePng = &pngStreamOf(source);
  setPageStorage(how, storage, source);
  writeImage(host, iconPath, *source.image, target, chooseDepth(target, source, depth), how);
}

}  // namespace

int runAddPage(Library& library, const Arguments& args) {
  args.expectPositional(2);
  requireStandardInputOnce(args.positional());
  const PageRequest request = requestFrom(args);

  requireFilter(library.codec);
  const EditedFile iconFile(args.positional()[0]);
  const InputFile imageFile(args.positional()[1]);
  iconFile.run(
      [&] { imageFile.run([&] { addPage(library, args, request, iconFile, imageFile.path()); }); });
  // Standard output is the edited file; there is no room for the listing.
  if (iconFile.standardStream()) {
    iconFile.finish();
  } else {
    listPages(library.codec, iconFile.path(), args);
  }
  return 0;
}

}  // namespace bmpf
