// Whole icons and cursors made from pictures (the sources loaded, the plan's
// options checked, the icon maker of imgkernel/icons/icon_maker.hpp), and
// contact sheets of their pages (imgkernel/icons/contact_sheet.hpp).
#include <algorithm>
#include <memory>
#include <new>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/api/codec_impl.hpp"
#include "imgkernel/api/conversion_scope.hpp"
#include "imgkernel/api/page_info.hpp"
#include "imgkernel/api/served.hpp"
#include "imgkernel/api/status.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/icons/contact_sheet.hpp"
#include "imgkernel/icons/icon_maker.hpp"
#include "imgkernel/pixels/flatten.hpp"
#include "imgkernel/png/png_io.hpp"

namespace bmpfilter {

namespace {

// The pictures of one source, served by `served` (which an SVG's drawing
// reads while the icon is made): the page asked for, or every page of an
// icon or cursor given whole, named "NAME" or "NAME:PAGE".
// Refuses a picture that making pages of would take more memory than the
// limit allows, from its size, before any of it is loaded: the squares of the
// pictures taken before it count too. An SVG is drawn at each size instead.
int32_t weighPicture(const imgk::Host& host, const imgk::PageDescription& page,
                     imgk::Framing framing, const std::vector<imgk::IconPicture>& taken) {
  // Adds up the squares of the pictures already taken at 4 bytes a pixel, so one with a side of
  // 256 counts 256 * 256 * 4 = 262144 bytes. Each entry must have its image loaded, as it is read
  // without a check.
  uint64_t held = 0;
  for (const imgk::IconPicture& picture : taken) {
    const ImageHandle& image = *picture.picture.image;
    const auto side =
        static_cast<uint64_t>(imgk::squareFrameOf(image.width, image.height, framing).side);
    held += side * side * 4;
  }
  // For a PNG page the size comes from the PNG's own header when that was read, not from the
  // page's general record.
  const bool png = page.form == imgk::PageForm::PngStream && page.png;
  const auto width = static_cast<int32_t>(png ? page.png->width : page.info.width);
  const auto height = static_cast<int32_t>(png ? page.png->height : page.info.height);
  const uint64_t bytes = imgk::iconSourceBytes(width, height, framing);
  // A sum that would overflow is held at the largest value, which keeps it from wrapping round to
  // a small number that passes the limit.
  return imgk::checkImage(host.settings().limits(), width, height,
                          bytes > UINT64_MAX - held ? UINT64_MAX : held + bytes);
}

// Describes the source, then weighs, loads and appends its pages in file order. On a failure,
// pictures appended earlier stay in the list, so the caller must give up the whole list, as
// Codec::icon does.
Status addPictures(imgk::Host& host, const IconSource& from, const imgk::Served& served,
                   imgk::Framing framing, std::vector<imgk::IconPicture>& out) {
  if (served.status() != SUCCESS)
    return imgk::failure(served.status(), served.name(), std::nullopt, "");
  imgk::FileDescription file;
  const int32_t described = host.describe(served.path(), file, from.page);
  // When no page was asked for, a file that cannot be described is reported against page 1.
  if (described != SUCCESS)
    return imgk::loadFailure(host, served, from.page.value_or(1), described);
  // The description can succeed and yet list no page for the number asked for; that is reported as
  // out of range instead of adding nothing.
  if (from.page && file.pages.empty())
    return imgk::loadFailure(host, served, *from.page, ERR_PAGE_OUT_OF_RANGE);
  // Decides the naming. A single-page file given whole keeps its plain name, page 2 asked for
  // alone is "NAME:2" from the step below, and a three-page file gives "NAME:1" to "NAME:3".
  const bool onePicture = from.page || file.pageCount == 1;
  // Appended piece by piece: g++ 12 takes `":" + std::to_string(n)` for an
  // overlapping copy (-Wrestrict) in a Release build.
  std::string name = served.name();
  if (from.page) {
    name += ':';
    name += std::to_string(*from.page);
  }
  for (const imgk::PageDescription& page : file.pages) {
    imgk::IconPicture picture;
    picture.name = onePicture ? name : name + ":" + std::to_string(page.number);
    // One unreadable page refuses the whole source, unlike the contact sheet of a file, which
    // leaves such a page out.
    if (!page.described()) return imgk::failure(page.result, picture.name, std::nullopt, "");
    // The list passed for weighing also holds the pictures of earlier sources, so the limit covers
    // the icon as a whole and not each source alone.
    if (const int32_t refused =
            file.kind == imgk::FileKind::Svg ? SUCCESS : weighPicture(host, page, framing, out);
        refused != SUCCESS)
      return imgk::failure(refused, picture.name, std::nullopt, "");
    const int32_t loaded =
        imgk::loadPagePicture(host, served.path(), file.kind, page, picture.picture);
    if (loaded != SUCCESS) return imgk::loadFailure(host, served, page.number, loaded);
    // Besides its loaded image, an SVG keeps the path it can be drawn from again. That path has to
    // stay readable until makeIcon is done, which is why Codec::icon keeps the Served objects.
    if (onePicture && file.kind == imgk::FileKind::Svg) picture.vectorPath = served.path();
    out.push_back(std::move(picture));
  }
  return {};
}

// Shapes a refusal of the caller's options: an invalid parameter reported against the icon's path,
// with the given words.
Status refused(const std::string& path, const std::string& words) {
  return imgk::failure(ERR_INVALID_PARAMETER, path, std::nullopt, "", words);
}

// The plan the options ask for, or why they cannot be followed.
Status planOf(const std::string& path, const IconOptions& options, imgk::IconPlan& plan) {
  if (options.target != Target::Icon && options.target != Target::Cursor)
    return refused(path, "an icon is written as Target::Icon or Target::Cursor");
  const bool cursor = options.target == Target::Cursor;
  if (options.hotSpot && !cursor) return refused(path, "a hot spot is a cursor's, not an icon's");
  plan.format = cursor ? FMT_CUR : FMT_ICO;
  // Without sizes from the caller the named standard set is used. The result is dereferenced
  // unchecked, so the sets "cursor" and "windows" must both exist.
  plan.sides =
      options.sizes.empty() ? *imgk::iconSizeSet(cursor ? "cursor" : "windows") : options.sizes;
  // The range is checked before sorting, so the message names the first bad size in the caller's
  // order.
  for (int32_t side : plan.sides)
    if (side < 1 || side > ICON_MAX_SIDE)
      return refused(path, "a page is 1 to " + std::to_string(ICON_MAX_SIDE) +
                               " pixels on a side, not " + std::to_string(side));
  // std::unique drops only neighbouring duplicates, so the sort has to come first: 48, 16, 48
  // becomes 16, 48.
  std::sort(plan.sides.begin(), plan.sides.end());
  plan.sides.erase(std::unique(plan.sides.begin(), plan.sides.end()), plan.sides.end());
  // An empty name leaves the plan's own filter setting untouched; an unknown name is refused and
  // not replaced by a default.
  if (!options.resample.empty()) {
    plan.filter = imgk::resampleFilterNamed(options.resample);
    if (!plan.filter) return refused(path, "no resampling filter is called " + options.resample);
  }
  plan.pngPages = static_cast<imgk::PngPages>(options.pngPages);
  plan.framing = options.crop ? imgk::Framing::Crop : imgk::Framing::Pad;
  plan.legacy = options.legacy;
  if (options.hotSpot) plan.hotSpot = imgk::HotSpot{options.hotSpot->x, options.hotSpot->y};
  if (options.background)
    plan.background = imgk::packColour(options.background->red, options.background->green,
                                       options.background->blue);
  plan.alphaThreshold = options.alphaThreshold;
  return {};
}

}  // namespace

const std::vector<IconSizeSet>& iconSizeSets() noexcept {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The language makes this first initialisation safe when several threads call at once.
  static const std::vector<IconSizeSet> sets = [] {
    std::vector<IconSizeSet> made;
    for (const imgk::IconSizeSet& set : imgk::iconSizeSets())
      made.push_back({std::string(set.name), set.sides});
    return made;
  }();
  return sets;
}

const std::vector<std::string>& resampleFilters() noexcept {
  // Made once, like the size sets; the order is that of the kernel's own filter list.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (imgk::ResampleFilter filter : imgk::resampleFilters())
      made.emplace_back(imgk::resampleFilterName(filter));
    return made;
  }();
  return names;
}

Status Codec::icon(const std::string& path, const std::vector<IconSource>& sources,
                   const IconOptions& options) const noexcept {
  if (!status()) return status();
  try {
    imgk::IconPlan plan;
    // Options are checked before any source is touched, so a bad plan costs no reading. The
    // framing it settles is also needed below to weigh the pictures.
    if (Status planned = planOf(path, options, plan); !planned) return planned;
    if (sources.empty()) return refused(path, "an icon is made from one picture at least");
    std::vector<imgk::IconPicture> pictures;
    // Each file is read in one version, pinned until the icon is made.
    std::vector<std::unique_ptr<imgk::FilePin>> pins;
    // The objects are held for the whole call, not for one turn of the loop, because an SVG is
    // read again through its path while the icon is made.
    std::vector<std::unique_ptr<imgk::Served>> served;
    for (const IconSource& source : sources) {
      if (!source.source.impl()) return refused(path, "a source of the icon is not set");
      // The pin comes before the source is opened and described, so that the description and the
      // later loading see the same version. A source that is not a file has an empty path here.
      pins.push_back(std::make_unique<imgk::FilePin>(source.source.impl()->path));
      served.push_back(std::make_unique<imgk::Served>(source.source));
      // The pictures of all sources gather in one list in the order given, and the first source
      // that fails ends the call before anything is written.
      if (Status added = addPictures(impl_->host, source, *served.back(), plan.framing, pictures);
          !added)
        return added;
    }
    // The dither choice is put in force only after the sources are loaded, and lasts through
    // makeIcon to the end of the block.
    const ConversionScope conversion(options.dither);
    imgk::IconRefusal refusal;
    const int32_t result = imgk::makeIcon(impl_->host, path, pictures, plan, refusal);
    if (result == SUCCESS) return {};
    // The refusal names the picture at fault when there is one; otherwise the message falls back
    // on the icon's path.
    return imgk::failure(result, refusal.name.empty() ? path : refusal.name, std::nullopt, "",
                         refusal.detail);
  } catch (const std::bad_alloc&) {
    return imgk::failure(ERR_NO_MEMORY, path, std::nullopt, "");
  }
}

namespace {

// The sheet's page of a described page, loaded.
int32_t sheetPageOf(imgk::Host& host, const imgk::Served& served, const imgk::FileDescription& file,
                    const imgk::PageDescription& described, const PageInfo& info,
                    imgk::SheetPage& out) {
  imgk::PagePicture picture;
  const int32_t loaded = imgk::loadPagePicture(host, served.path(), file.kind, described, picture);
  if (loaded != SUCCESS) return loaded;
  out.picture = imgk::pictureOfImage(*picture.image);
  // The depth is taken from the public record because pageInfoOf puts the PNG stream's own depth
  // there for a PNG page.
  out.bitsPerPixel = info.bitsPerPixel;
  out.pngStream = info.storage == Storage::Png;
  out.hotSpot = described.hotSpot;
  return SUCCESS;
}

Status writeSheet(imgk::Host& host, const std::vector<imgk::SheetPage>& pages,
                  const std::string& pngPath) {
  const imgk::OwnedImage sheet = imgk::imageOfPicture(imgk::contactSheet(pages));
  // The PNG follows the host's own limits and durability setting. A failure is reported against
  // the PNG's path, since the sources have been read by then.
  const int32_t written = imgk::writePng(pngPath, *sheet, host.settings().limits(),
                                         imgk::DEFAULT_PNG_LEVEL, 0, host.settings().durability);
  if (written != SUCCESS) return imgk::failure(written, pngPath, std::nullopt, "");
  return {};
}

}  // namespace

Status Codec::sheet(const Source& icon, const std::string& pngPath,
                    std::vector<PageInfo>* leftOut) const noexcept {
  // Cleared before any check, so a call that fails early does not leave the pages of a former call
  // in the list.
  if (leftOut) leftOut->clear();
  if (!status()) return status();
  imgk::Host& host = impl_->host;
  return imgk::guarded(icon, [&](const imgk::Served& served) -> Status {
    imgk::FileDescription file;
    if (const int32_t described = host.describe(served.path(), file); described != SUCCESS)
      return imgk::loadFailure(host, served, 1, described);
    // Other kinds of file may be described without error, so they have to be turned away here by
    // their kind.
    if (!imgk::hasPages(file.kind))
      return imgk::failure(ERR_FILE_FORMAT, served.name(), std::nullopt, "",
                           "not an icon or cursor file, so it has no pages to show");
    std::vector<imgk::SheetPage> pages;
    for (const imgk::PageDescription& described : file.pages) {
      const PageInfo info = imgk::pageInfoOf(served.path(), served.name(), file, described);
      // A page that cannot be described is left out and listed for the caller, and the sheet goes
      // on. A page that is described but fails to load ends the call below, with no sheet written.
      if (!info.described) {
        if (leftOut) leftOut->push_back(info);
        continue;
      }
      // The entry is added first and filled in place. If loading fails, the half-filled entry goes
      // with the whole list.
      pages.emplace_back();
      if (const int32_t loaded = sheetPageOf(host, served, file, described, info, pages.back());
          loaded != SUCCESS)
        return imgk::loadFailure(host, served, described.number, loaded);
    }
    // This is reached even when every page was left out; contactSheet then gets an empty list.
    return writeSheet(host, pages, pngPath);
  });
}

Status Codec::sheet(const std::vector<SheetCell>& cells,
                    const std::string& pngPath) const noexcept {
  if (!status()) return status();
  imgk::Host& host = impl_->host;
  try {
    std::vector<imgk::SheetPage> pages;
    for (const SheetCell& cell : cells) {
      // Each cell's source is served only while its own page is loaded, so what the sheet needs
      // must be in the pages list when the lambda returns. Two cells from one file describe it
      // twice.
      const Status loaded = imgk::guarded(cell.source, [&](const imgk::Served& served) -> Status {
        imgk::FileDescription file;
        // Only the cell's page is asked for, which is why the first entry of the description is
        // taken as that page.
        const int32_t described = host.describe(served.path(), file, cell.page);
        if (described != SUCCESS) return imgk::loadFailure(host, served, cell.page, described);
        // A missing or unreadable page fails the whole sheet here, because the caller chose each
        // cell; the overload for a whole file skips such pages. The emptiness test must come
        // first, as front() needs an entry.
        if (file.pages.empty() || !file.pages.front().described())
          return imgk::loadFailure(
              host, served, cell.page,
              file.pages.empty() ? ERR_PAGE_OUT_OF_RANGE : file.pages.front().result);
        const imgk::PageDescription& page = file.pages.front();
        const PageInfo info = imgk::pageInfoOf(served.path(), served.name(), file, page);
        pages.emplace_back();
        // sheetPageOf does not set the caption, so it is filled in here.
        pages.back().caption = cell.caption;
        const int32_t result = sheetPageOf(host, served, file, page, info, pages.back());
        return result == SUCCESS ? Status() : imgk::loadFailure(host, served, cell.page, result);
      });
      // The first cell that fails ends the call, before the PNG is begun.
      if (!loaded) return loaded;
    }
    return writeSheet(host, pages, pngPath);
  } catch (const std::bad_alloc&) {
    return imgk::failure(ERR_NO_MEMORY, pngPath, std::nullopt, "");
  }
}

}  // namespace bmpfilter
