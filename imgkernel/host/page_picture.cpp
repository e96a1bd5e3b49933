/*
 * Loads one page's picture by a route chosen from the file's kind: a PNG file is decoded here,
 * while pages of other files come from the host, whose image and stored stream are moved into the
 * result. The depth is settled last, because a PNG picture's replaces what the load reported.
 */
#include "imgkernel/host/page_picture.hpp"

#include "imgkernel/files/png_page.hpp"
#include "imgkernel/png/png_header.hpp"
#include "imgkernel/png/png_io.hpp"

namespace imgk {
namespace {

bool fitsIconPage(const PageDescription& page) {
  return page.png && page.png->width <= ICON_PAGE_MAX_SIDE &&
         page.png->height <= ICON_PAGE_MAX_SIDE;
}

int32_t loadPngFile(Host& host, const std::string& path, const PageDescription& page,
                    PagePicture& out) {
  if (!fitsIconPage(page)) return readPng(path, out.image, host.settings().limits());
  // The bytes are read once and decoded from memory, so the kept stream and the picture come from
  // the same read.
  const int32_t read = readStoredPng(path, page, out.pngFile);
  return read == SUCCESS ? readPngMemory(out.pngFile, out.image, host.settings().limits()) : read;
}

}  // namespace

int32_t pngDepthKept(const PngDescription& png) {
  // 0 means that no palette holds the picture exactly.
  const int32_t palette = paletteDepthHolding(png);
  return palette ? palette : 24;
}

int32_t loadPagePicture(Host& host, const std::string& path, FileKind kind,
                        const PageDescription& page, PagePicture& out) {
  // Clears what an earlier load left in a reused record.
  out = PagePicture();
  out.hotSpot = page.hotSpot;
  if (kind == FileKind::Png) {
    if (const int32_t result = loadPngFile(host, path, page, out); result != SUCCESS) return result;
  } else {
    LoadedImage loaded;
    if (const int32_t result = host.load(path, page, loaded); result != SUCCESS) return result;
    out.bitsPerPixel = loaded.info.bitsPerPixel;
    out.bitmapIconPage = page.form == PageForm::Bitmap && hasPages(kind);
    out.image = std::move(loaded.image);
    out.storedPng = std::move(loaded.storedPng);
  }
  // Applies to a PNG page inside an icon as well as to a PNG file.
  if (page.png) out.bitsPerPixel = pngDepthKept(*page.png);
  return SUCCESS;
}

}  // namespace imgk
