/*
 * Decides how an image is stored as an icon or cursor page and can write that page by itself.
 * iconPageKind picks the storage form, composeHostPage makes the bytes and hostPageEntry the
 * matching directory entry. saveHostPage ties the last two together inside a file transaction: it
 * checks the edit, reads the pages already there into a model, places the new page among them,
 * rewrites the working copy and commits. The smaller functions answer which page a save touches
 * and which hot spot it keeps.
 */
#include "imgkernel/host/icon_save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "format/rules.hpp"
#include "imgkernel/files/alpha_page.hpp"
#include "imgkernel/files/file_size.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/files/png_page.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/host/page_edit.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/pixels/save_supply.hpp"
#include "imgkernel/png/png_io.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {

namespace {

// The model of the file a PNG page joins: the working copy of an existing
// icon or cursor when the page is added to it, else a new one of this page.
int32_t modelToJoin(const std::string& work, bool existed, const SaveTarget& target,
                    IconModel& model, std::optional<PagePlace>& place) {
  model = IconModel{};
  model.type = iconTypeOf(target.format);
  place = PagePlace{};
  // Like the filter, an edit of a missing or empty file makes a new one.
  if (!addsToExistingFile(target) || !existed || regularFileSize(work) <= 0) return SUCCESS;
  const int32_t result = readIconModel(work, model);
  if (result != SUCCESS) return result;
  // An empty place means the requested page does not fit the file. SUCCESS therefore always comes
  // with a place, and saveHostPage dereferences it without a test.
  place = placeOfPage(target.requestFlags, target.optionFlags, target.page, model.pages.size());
  return place ? SUCCESS : ERR_PAGE_OUT_OF_RANGE;
}

// Whether `png` is a stream that decodes to a picture of the image's size.
bool decodesToImageSize(const std::vector<uint8_t>& png, const ImageHandle& image,
                        const ImageLimits& limits) {
  OwnedImage decoded;
  // The size is read only after a successful decode, so the order of these tests matters.
  return readPngMemory(png, decoded, limits) == SUCCESS && decoded->width == image.width &&
         decoded->height == image.height;
}

}  // namespace

int32_t composeHostPage(const ImageHandle& image, IconPageKind kind, int32_t bitsPerPixel,
                        const std::vector<uint8_t>* sourcePng, const ImageLimits& limits,
                        std::vector<uint8_t>& bytes) {
  // A source stream that fails to decode or differs in size is not an error: control falls through
  // to encoding the image.
  if (kind == IconPageKind::Png && sourcePng && !sourcePng->empty() &&
      decodesToImageSize(*sourcePng, image, limits)) {
    bytes = *sourcePng;
    return SUCCESS;
  }
  if (kind == IconPageKind::Png) return encodePng(image, bytes, limits, DEFAULT_PNG_LEVEL, true);
  if (kind == IconPageKind::LargeBitmap) {
    if (!flt::depthWrittenFor(FMT_ICO, bitsPerPixel)) return ERR_BPP_UNSUPPORTED;
    // Icons and cursors alike clear the pixels their mask hides.
    const OwnedImage converted = convertToDepth(image, bitsPerPixel, conversionOptionsFor(FMT_ICO));
    bytes = composeBitmapPage(*converted, image);
    return SUCCESS;
  }
  // Any kind not handled above ends here, so a caller must not pass FilterBitmap: it would get
  // 32-bit alpha data.
  bytes = composeAlphaBitmapPage(image);
  return SUCCESS;
}

flt::IconDirEntry hostPageEntry(const ImageHandle& image, IconPageKind kind, int32_t bitsPerPixel,
                                uint16_t type, HotSpot hotSpot) {
  // Only a LargeBitmap entry records bitsPerPixel; for the other kinds the argument is ignored.
  if (kind == IconPageKind::LargeBitmap)
    return bitmapPageEntry(image.width, image.height, bitsPerPixel, type, hotSpot);
  return truecolourPageEntry(image.width, image.height, type, hotSpot);
}

bool insideImage(HotSpot spot, const ImageHandle& image) {
  // Both bounds are exclusive: in an image 32 pixels wide, x = 31 is inside and x = 32 is not.
  return spot.x < image.width && spot.y < image.height;
}

std::optional<HotSpot> replacedHotSpot(const std::string& path, int32_t page,
                                       const ImageHandle& image) {
  IconDirectory dir;
  // Pages count from 1. Without the test for page < 1, page 0 would pass the size test and wrap to
  // a huge index below. Icons are turned away because their entries hold colour planes and bit
  // depth where a cursor's hold the hot spot.
  if (readIconDirectory(path, dir) != SUCCESS || dir.type != flt::ICON_DIR_TYPE_CURSOR ||
      page < 1 || static_cast<size_t>(page) > dir.entries.size())
    return std::nullopt;
  const HotSpot spot = hotSpotOf(dir.entries[static_cast<size_t>(page) - 1]);
  if (!insideImage(spot, image)) return std::nullopt;
  return spot;
}

bool addsToExistingFile(const SaveTarget& target) {
  return (target.format == FMT_ICO || target.format == FMT_CUR) &&
         flt::savesIntoExistingIcon(target.requestFlags, target.optionFlags, target.page);
}

bool addsAPage(const SaveTarget& target) {
  return flt::savingAddsIconPage(target.requestFlags, target.optionFlags);
}

size_t pageCount(const std::string& path) {
  IconDirectory dir;
  return readIconDirectory(path, dir) == SUCCESS ? dir.entries.size() : 0;
}

int32_t pageWritten(const std::string& path, const SaveTarget& target) {
  if (!addsToExistingFile(target)) return 1;
  // The count is taken from the file as it stands, so this must run after the save for an added
  // page to be included.
  const auto count = static_cast<int32_t>(pageCount(path));
  // With 3 pages, a replacement at page 0 gives 1 and at page 9 gives 3. The inner max keeps the
  // upper bound from dropping below the lower one when the count is 0, which std::clamp does not
  // allow.
  if (!addsAPage(target)) return std::clamp(target.page, 1, std::max(count, 1));
  return target.page >= 1 && target.page <= count ? target.page : count;
}

IconPageKind bitmapPageKind(const ImageHandle& image) {
  return image.width > BITMAP_PAGE_MAX_SIDE || image.height > BITMAP_PAGE_MAX_SIDE
             ? IconPageKind::LargeBitmap
             : IconPageKind::FilterBitmap;
}

IconPageKind iconPageKind(const ImageHandle& image, const SaveTarget& target) {
  // The order of the tests sets the priority: PngPages::All wins even over a depth to be kept.
  if (target.pngPages == PngPages::All) return IconPageKind::Png;
  // A depth asked for below 32 bits is the page's depth at every size.
  if (target.keepDepth && target.bitsPerPixel < 32) return bitmapPageKind(image);
  // Without keepDepth a large image never stays a LargeBitmap, whatever its depth: an 8-bit one
  // becomes a PNG stream or 32-bit alpha pixels.
  if (bitmapPageKind(image) == IconPageKind::LargeBitmap)
    return target.pngPages == PngPages::Large ? IconPageKind::Png : IconPageKind::AlphaBitmap;
  if (target.bitsPerPixel == 32 || hasTransparency(image)) return IconPageKind::AlphaBitmap;
  return IconPageKind::FilterBitmap;
}

int32_t saveHostPage(const std::string& path, const ImageHandle& image, const SaveTarget& target,
                     IconPageKind kind, const ImageLimits& limits, Durability durability) {
  // Refused before the transaction begins, so an oversized image never touches the file.
  if (image.width > ICON_PAGE_MAX_SIDE || image.height > ICON_PAGE_MAX_SIDE)
    return ERR_IMAGE_TOO_LARGE;
  FileTransaction transaction;
  int32_t result =
      transaction.begin(path,
                        addsToExistingFile(target) ? FileTransaction::Start::WithOriginal
                                                   : FileTransaction::Start::Empty,
                        durability);
  if (result != SUCCESS) return result;
  const std::string& work = transaction.workPath();
  result = checkPageEdit(work, transaction.targetExisted(), target);
  if (result != SUCCESS) return result;
  IconModel model;
  std::optional<PagePlace> place;
  result = modelToJoin(work, transaction.targetExisted(), target, model, place);
  if (result != SUCCESS) return result;
  // A hot spot given by the caller wins, then that of the replaced page, then the default one. It
  // has to be read before the working copy is rewritten below. The place counts from 0 and pages
  // from 1, so index 2 is page 3.
  std::optional<HotSpot> spot = target.hotSpot;
  if (!spot && !place->insert)
    spot = replacedHotSpot(work, static_cast<int32_t>(place->index + 1), image);
  IconPage page;
  result = composeHostPage(image, kind, target.bitsPerPixel, target.sourcePng, limits, page.bytes);
  if (result != SUCCESS) return result;
  page.entry =
      hostPageEntry(image, kind, target.bitsPerPixel, model.type, spot.value_or(HotSpot{}));
  placePage(model, std::move(page), *place);
  const std::vector<uint8_t> bytes = composeIconFile(model);
  // No O_CREAT: the working file must already exist from begin.
  const int fd = ::open(work.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && rewriteWholeFile(fd, bytes.data(), bytes.size());
  if (fd >= 0) ::close(fd);
  // A failed open or write returns without committing.
  return written ? transaction.commit() : HOST_WORK_COPY;
}

}  // namespace imgk
