// Page deletion and saves to icon and cursor files over arbitrary bytes: a
// save may add a page to the file that is there, put one in place of a page,
// or write a new file. The row supply is the test's own, so every protocol
// breach shows. The last input bytes choose the run (see PagesRun).
#include <string>

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/runs.hpp"
#include "imgkernel/bitmap.hpp"
#include "support/scripted_supply.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz::require;

struct Directory {
  bool present = false;  // the file holds 6 bytes with reserved 0 and type 1 or 2
  flt::IconDir header;
  bool wholeInFile = false;  // every entry lies inside the file
};

Directory readDirectory(const Bytes& file) {
  Directory d;
  if (file.size() < static_cast<size_t>(flt::ICON_DIR_BYTES)) return d;
  d.header = flt::readIconDir(file.data());
  d.present = d.header.idReserved == 0 && (d.header.idType == 1 || d.header.idType == 2);
  d.wholeInFile = static_cast<size_t>(flt::iconEntryPosition(d.header.idCount + 1)) <= file.size();
  return d;
}

flt::IconDirEntry entryAt(const Bytes& file, int32_t page) {
  return flt::readIconDirEntry(file.data() + flt::iconEntryPosition(page));
}

bool sameEntryMoved(const flt::IconDirEntry& now, const flt::IconDirEntry& was, uint32_t shift) {
  return now.bWidth == was.bWidth && now.bHeight == was.bHeight &&
         now.bColorCount == was.bColorCount && now.bReserved == was.bReserved &&
         now.wPlanes == was.wPlanes && now.wBitCount == was.wBitCount &&
         now.dwBytesInRes == was.dwBytesInRes && now.dwImageOffset == was.dwImageOffset + shift;
}

// --- deletion ------------------------------------------------------------------

void checkDeletion(const Bytes& before, const Bytes& after, int32_t page, int32_t result) {
  fuzz::requireResultIn(result,
                        {SUCCESS, ERR_OPEN_WRITE, ERR_ONLY_PAGE, ERR_PAGE_OUT_OF_RANGE,
                         ERR_FILE_WRITE, ERR_FILE_FORMAT},
                        "fltDeletePage");
  const Directory was = readDirectory(before);
  if (result != SUCCESS && result != ERR_FILE_WRITE)
    require(after == before, "a refused page deletion changed the file");
  if (!was.present) {
    require(after == before && result != SUCCESS, "a file without a directory was edited");
    return;
  }
  const int32_t count = was.header.idCount;
  if (page == 1 && count == 1)
    require(result == ERR_ONLY_PAGE, "the only page was not kept");
  else if (page < 1 || page > count)
    require(result == ERR_PAGE_OUT_OF_RANGE, "a page outside the file was not refused");
  if (result != SUCCESS || !was.wholeInFile) return;

  // Every byte after the entry moved 16 bytes towards the start, and each
  // remaining entry points 16 bytes earlier.
  require(after.size() + 16 == before.size(), "the file did not lose the 16 bytes of the entry");
  require(flt::readIconDir(after.data()).idCount == count - 1, "idCount was not lowered by one");
  const size_t tail = static_cast<size_t>(flt::iconEntryPosition(count + 1));
  for (size_t at = tail; at < before.size(); ++at)
    require(after[at - 16] == before[at], "the images did not move 16 bytes towards the start");
  for (int32_t k = 1; k < count; ++k)
    require(sameEntryMoved(entryAt(after, k), entryAt(before, k < page ? k : k + 1),
                           static_cast<uint32_t>(-16)),
            "a remaining entry is not the former one with its offset 16 lower");
}

// --- saving ----------------------------------------------------------------------

int32_t refusingMaskExtract(ImageHandle*, ImageHandle*, int32_t) { return 0; }

void setMaskExtractHook(int mode) {
  if (mode == 0) imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, nullptr);
  if (mode == 2)
    imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, reinterpret_cast<KernelHookFn>(&refusingMaskExtract));
}

imgk::OwnedImage sourceImage(const fuzz::PagesRun& run) {
  imgk::OwnedImage image =
      imgk::makeImage(fuzz::PagesRun::side(run.width), fuzz::PagesRun::side(run.height), 24,
                      run.switches & fuzz::PagesRun::TOP_DOWN ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT);
  auto& alpha = imgk::bitmapOf(image.get())->alpha;
  alpha.resize(static_cast<size_t>(image->width) * image->height);
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = (i * 7 + run.seed) % 5 ? 255 : 0;
  return image;
}

void fillConverted(fixtures::ScriptedSupply& supply, uint8_t seed) {
  ImageHandle& c = supply.converted();
  for (int32_t y = 0; y < c.height; ++y) {
    uint8_t* row = imgk::rowPointer(c, y);
    for (int32_t i = 0; i < c.bytesPerLine; ++i) row[i] = static_cast<uint8_t>(y * 31 + i + seed);
  }
  for (int32_t i = 0; i < 4 * flt::paletteColourCount(c.bitsPerPixel); ++i)
    supply.palette()[i] = static_cast<uint8_t>(i + seed);
}

// The entry number the image takes in a file of `count` pages, and whether
// the directory grows; an entry number below 1 means nothing may be written.
struct Place {
  int32_t entry;
  bool grows;
};
Place placeFor(const fuzz::PagesRun& run, int32_t count) {
  bool insert = run.requestFlags() & SAVEFLAG_INSERT;
  int32_t p = run.page();
  if (!insert && run.optionFlags() == 0 && p > 1) {
    p = -1;
    insert = true;
  }
  const bool grows = insert || (run.optionFlags() & SAVEOPT_INSERT);
  if (p > count || p == -1) return {grows ? count + 1 : count, grows};
  return {p == 0 ? 1 : p, grows};
}

// The sizes a saved image takes in an icon file.
struct ImageSizes {
  uint32_t bytesInRes;
  uint8_t width, height;
};
ImageSizes sizesOf(const ImageHandle& image, int32_t bitsPerPixel) {
  const int32_t rows = flt::rowBytesFor(bitsPerPixel, image.width);
  const int32_t mask = flt::andMaskRowBytes(image.width);
  return {static_cast<uint32_t>(flt::INFO_HEADER_BYTES + 4 * flt::paletteColourCount(bitsPerPixel) +
                                (rows + mask) * image.height),
          static_cast<uint8_t>(image.width), static_cast<uint8_t>(image.height)};
}

bool entryNames(const flt::IconDirEntry& e, const ImageSizes& s, uint32_t offset) {
  return e.bWidth == s.width && e.bHeight == s.height && e.dwBytesInRes == s.bytesInRes &&
         e.dwImageOffset == offset;
}

bool isSingleImageFile(const Bytes& file, const fuzz::PagesRun& run, const ImageSizes& s) {
  const uint32_t start = static_cast<uint32_t>(flt::iconEntryPosition(2));
  if (file.size() != start + s.bytesInRes) return false;
  const flt::IconDir d = flt::readIconDir(file.data());
  return d.idReserved == 0 && d.idType == (run.format() == FMT_CUR ? 2 : 1) && d.idCount == 1 &&
         entryNames(entryAt(file, 1), s, start);
}

void checkSave(const Bytes& before, const Bytes& after, const fuzz::PagesRun& run,
               const ImageHandle& source, int32_t result) {
  const bool routed = run.optionFlags() != 0 || run.page() > 1;
  const Directory was = readDirectory(before);
  if (result == ERR_FILE_FORMAT)
    require(routed && !before.empty() && after == before,
            "a save refused the file it was to add to, yet changed it");
  if (result != SUCCESS) return;
  const ImageSizes sizes = sizesOf(source, run.bitsPerPixel());
  const bool single = isSingleImageFile(after, run, sizes);
  if (!routed || before.empty() || !was.present) {
    require(single, "a save that wrote a new file did not leave a one-image file");
    return;
  }
  const Place place = placeFor(run, was.header.idCount);
  if (place.entry < 1) {
    require(single, "an entry before the first was written into the file");
    return;
  }
  // A directory of no pages may be refused like a file without one.
  if (!was.wholeInFile || (was.header.idCount == 0 && single)) return;
  const uint32_t imageAt = static_cast<uint32_t>(before.size()) + (place.grows ? 16 : 0);
  require(after.size() == imageAt + sizes.bytesInRes,
          "the file did not grow by the new image (and its entry)");
  require(flt::readIconDir(after.data()).idCount == was.header.idCount + (place.grows ? 1 : 0),
          "idCount does not count the pages");
  require(entryNames(entryAt(after, place.entry), sizes, imageAt),
          "the page's entry does not name the new image at the end of the file");
}

void runSave(const char* path, const fuzz::PagesRun& run) {
  const Bytes before = fuzz::readWholeFile(path);
  fuzz::KernelRun kernel;
  setMaskExtractHook(run.hookMode());
  const imgk::OwnedImage source = sourceImage(run);
  fixtures::ScriptedSupply supply(*source, run.bitsPerPixel());
  fillConverted(supply, run.seed);
  supply.beginResult = run.beginResult();
  supply.failRowCall = run.failRowCall();
  supply.failRowResult = run.failRowResult();
  SaveOptions options{run.optionFlags(), run.page()};
  SaveRequest request{};
  request.fileName = path;
  request.image = source.get();
  request.bitsPerPixel = run.bitsPerPixel();
  request.format = run.format();
  request.flags = run.requestFlags();
  request.options = &options;
  supply.attach(request);

  const int32_t result = fltSave(&request);
  kernel.check("fltSave");
  require(supply.breach().empty(), supply.breach().c_str());
  require(supply.ends() == supply.begins(), "saveEnd was not called exactly once after saveBegin");
  // Values the scripted supply can hand back, standing for themselves only when used.
  const int32_t beginFailure = run.beginResult() < 1 ? run.beginResult() : SUCCESS;
  const int32_t rowFailure = run.failRowCall() ? run.failRowResult() : SUCCESS;
  fuzz::requireResultIn(result,
                        {SUCCESS, ERR_BPP_UNSUPPORTED, ERR_IMAGE_TOO_LARGE, ERR_NO_MEMORY,
                         ERR_FILE_WRITE, ERR_OPEN_WRITE, ERR_FILE_FORMAT, beginFailure, rowFailure},
                        "fltSave");
  if (result == ERR_BPP_UNSUPPORTED || result == ERR_IMAGE_TOO_LARGE)
    require(supply.begins() == 0, "a refused save began a conversion");
  checkSave(before, fuzz::readWholeFile(path), run, *source, result);
}

void runDeletion(const char* path, const fuzz::PagesRun& run) {
  const Bytes before = fuzz::readWholeFile(path);
  fuzz::KernelRun kernel;
  DeletePageRequest request{path, run.page()};
  const int32_t result = fltDeletePage(&request);
  kernel.check("fltDeletePage");
  require(imgk::callCount(imgk::KernelOp::GetHooks) == 0, "a page deletion refreshed the hooks");
  checkDeletion(before, fuzz::readWholeFile(path), run.page(), result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TailReader tail(data, size);
  const fuzz::PagesRun run = fuzz::PagesRun::read(tail);
  const char* path = fuzz::writeInputFile(tail.data(), tail.size());
  if (run.save())
    runSave(path, run);
  else
    runDeletion(path, run);
  return 0;
}
