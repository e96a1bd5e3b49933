#include "imgkernel/host/icon_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "format/rules.hpp"
#include "imgkernel/files/png_page.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/host/icon_save.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/pixels/flatten.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/pixels/save_supply.hpp"

namespace imgk {
namespace {

bool fitsIconPage(const ImageHandle& image) {
  return image.width >= 1 && image.height >= 1 && image.width <= ICON_PAGE_MAX_SIDE &&
         image.height <= ICON_PAGE_MAX_SIDE;
}

int32_t checkPage(const NewIconPage& page, int32_t format) {
  if (!page.image) return ERR_INVALID_PARAMETER;
  if (!fitsIconPage(*page.image)) return ERR_IMAGE_TOO_LARGE;
  if (format == FMT_CUR && !insideImage(page.hotSpot, *page.image)) return HOST_BAD_HOT_SPOT;
  return SUCCESS;
}

// A bitmap page as the filter writes it: a one-page file in `scratch`, read
// back into the model's form.
int32_t filterBitmapPage(Host& host, const std::string& scratch, const NewIconPage& page,
                         int32_t format, IconPage& out) {
  ImageHandle source = *page.image;  // the request's own record; the filter reads it only
  SaveOptions options{0, 0};
  SaveRequest request{};
  request.fileName = scratch.c_str();
  request.image = &source;
  request.bitsPerPixel = page.bitsPerPixel;
  request.format = format;
  request.options = &options;
  attachSaveSupply(request);
  const int lostBefore = filesClosedWithLostWrites();
  int32_t result = host.saveEntry()(&request);
  if (result == SUCCESS && filesClosedWithLostWrites() != lostBefore) result = ERR_FILE_WRITE;
  if (result != SUCCESS) return result;
  IconModel written;
  result = readIconModel(scratch, written);
  if (result != SUCCESS) return result;
  if (written.pages.size() != 1) return ERR_FILE_FORMAT;
  out = std::move(written.pages.front());
  return SUCCESS;
}

// A page that the host writes itself: a bitmap with alpha and its mask, a
// PNG stream, or a bitmap of fewer bits at 256 pixels on a side.
int32_t hostPage(const NewIconPage& page, IconPageKind kind, uint16_t type,
                 const ImageLimits& limits, IconPage& out) {
  const int32_t result =
      composeHostPage(*page.image, kind, page.bitsPerPixel, page.sourcePng, limits, out.bytes);
  if (result != SUCCESS) return result;
  out.entry = hostPageEntry(*page.image, kind, page.bitsPerPixel, type, page.hotSpot);
  return SUCCESS;
}

// The kind a save would make of the page: pages below 32 bits are bitmaps of
// their depth, the others 32-bit bitmaps or PNG streams by `pngPages`.
IconPageKind kindOf(const NewIconPage& page, int32_t format) {
  if (page.bitsPerPixel != 32) return bitmapPageKind(*page.image);
  SaveTarget target;
  target.format = format;
  target.bitsPerPixel = page.bitsPerPixel;
  target.pngPages = page.pngPages;
  return iconPageKind(*page.image, target);
}

int32_t makePage(Host& host, const std::string& scratch, const NewIconPage& page, int32_t format,
                 IconPage& out) {
  const uint16_t type = iconTypeOf(format);
  const IconPageKind kind = kindOf(page, format);
  if (kind != IconPageKind::FilterBitmap)
    return hostPage(page, kind, type, host.settings().limits(), out);
  OwnedImage flattened;
  NewIconPage written = page;
  if (page.background && hasTransparency(*page.image)) {
    // The pixels the mask shows, over the background; the others stay hidden.
    const int32_t made =
        flattenedImage(*page.image, unpackColour(*page.background), maskCut(), flattened);
    if (made != SUCCESS) return made;
    written.image = flattened.get();
  }
  const int32_t result = filterBitmapPage(host, scratch, written, format, out);
  if (result == SUCCESS && type == flt::ICON_DIR_TYPE_CURSOR) setHotSpot(out.entry, page.hotSpot);
  return result;
}

int32_t writeWorkFile(const std::string& work, const IconModel& model) {
  const std::vector<uint8_t> bytes = composeIconFile(model);
  const int fd = ::open(work.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && rewriteWholeFile(fd, bytes.data(), bytes.size());
  if (fd >= 0) ::close(fd);
  return written ? SUCCESS : HOST_WORK_COPY;
}

int32_t writePages(Host& host, const std::string& path, int32_t format,
                   const std::vector<NewIconPage>& pages) {
  for (const NewIconPage& page : pages)
    if (const int32_t refused = checkPage(page, format); refused != SUCCESS) return refused;
  FileTransaction transaction;
  int32_t result =
      transaction.begin(path, FileTransaction::Start::Empty, host.settings().durability);
  if (result != SUCCESS) return result;
  // The working file serves as the filter's scratch file for each bitmap
  // page until it receives the whole icon.
  const std::string& work = transaction.workPath();
  IconModel model;
  model.type = iconTypeOf(format);
  for (const NewIconPage& page : pages) {
    IconPage made;
    result = makePage(host, work, page, format, made);
    if (result != SUCCESS) return result;
    model.pages.push_back(std::move(made));
  }
  result = writeWorkFile(work, model);
  return result == SUCCESS ? transaction.commit() : result;
}

}  // namespace

int32_t writeIconPages(Host& host, const std::string& path, int32_t format,
                       const std::vector<NewIconPage>& pages, int alphaThreshold) {
  if (!host.ok()) return HOST_NO_FILTER;
  if (alphaThreshold < 1 || alphaThreshold > 255) return ERR_INVALID_PARAMETER;
  const MaskCut cut(alphaThreshold);
  if ((format != FMT_ICO && format != FMT_CUR) || pages.empty()) return ERR_INVALID_PARAMETER;
  if (pages.size() > static_cast<size_t>(flt::ICON_MAX_PAGE_COUNT)) return ERR_INVALID_PARAMETER;
  try {
    return writePages(host, path, format, pages);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

}  // namespace imgk
