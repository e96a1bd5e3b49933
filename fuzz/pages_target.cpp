// Page deletion and saves to icon and cursor files over arbitrary bytes: a
// save may add a page to the file that is there, put one in place of a page,
// or write a new file; any one of the writes may fail. The row supply is the tests' fake one, so
// every protocol breach shows. The last input bytes choose the run (see PagesRun).
#include <string>

#include "format/layouts.hpp"
#include "format/rules.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/runs.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "pages_support.hpp"
#include "support/save_fake_supply.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz::require;

// What a file holds at its start, as the page operations read it.
struct Directory {
  bool present = false;      // 6 bytes with reserved 0 and type 1 or 2
  bool wholeInFile = false;  // and every entry lies inside the file
  uint16_t type = 0;
  int32_t count = 0;
  std::vector<flt::IconDirEntry> entries;
};

Directory directoryOf(const Bytes& file) {
  Directory d;
  if (file.size() < static_cast<size_t>(flt::ICON_DIR_BYTES)) return d;
  const pages_test::Directory read = pages_test::readDirectory(file);
  d.present = read.header.idReserved == 0 && (read.header.idType == 1 || read.header.idType == 2);
  d.type = read.header.idType;
  d.count = read.header.idCount;
  d.entries = read.entries;
  d.wholeInFile = read.entries.size() == read.header.idCount;
  return d;
}

bool sameEntryMoved(const flt::IconDirEntry& now, const flt::IconDirEntry& was, uint32_t shift) {
  return now.bWidth == was.bWidth && now.bHeight == was.bHeight &&
         now.bColorCount == was.bColorCount && now.bReserved == was.bReserved &&
         now.wPlanes == was.wPlanes && now.wBitCount == was.wBitCount &&
         now.dwBytesInRes == was.dwBytesInRes && now.dwImageOffset == was.dwImageOffset + shift;
}

// --- failing writes --------------------------------------------------------------

void planWriteFault(const fuzz::PagesRun& run) {
  if (!run.writeFaultCall()) return;
  const imgk::Fault fault = run.writeFaultShort() ? imgk::Fault{imgk::Fault::Short, 1}
                                                  : imgk::Fault{imgk::Fault::Fail, -1};
  imgk::injectFault(imgk::KernelOp::Write, run.writeFaultCall(), fault);
}

// True when the planned write fault was reached and cost bytes: a failed call,
// or a single byte taken of more.
bool writeFaultHit(const fuzz::PagesRun& run) {
  if (!run.writeFaultCall()) return false;
  int writes = 0;
  for (const imgk::KernelCall& call : imgk::callLog()) {
    if (call.op != imgk::KernelOp::Write || ++writes != run.writeFaultCall()) continue;
    return !run.writeFaultShort() || call.a > 1;
  }
  return false;
}

void requireWriteFaultReported(const fuzz::PagesRun& run, int32_t result, const char* call) {
  if (writeFaultHit(run) && result == SUCCESS)
    fuzz::fail(std::string(call) + " reported success although a write failed");
}

// --- deletion ------------------------------------------------------------------

void checkDeletion(const Bytes& before, const Bytes& after, int32_t page, int32_t result) {
  fuzz::requireResultIn(result,
                        {SUCCESS, ERR_OPEN_WRITE, ERR_ONLY_PAGE, ERR_PAGE_OUT_OF_RANGE,
                         ERR_FILE_WRITE, ERR_FILE_FORMAT},
                        "fltDeletePage");
  if (result != SUCCESS && result != ERR_FILE_WRITE)
    require(after == before, "a refused page deletion changed the file");
  const Directory was = directoryOf(before);
  // A file without a directory of pages that it holds whole is left alone; it
  // may be refused as no icon file or as one without the page.
  if (!was.present || !was.wholeInFile || was.count == 0) {
    require(after == before && result != SUCCESS, "a file without a directory was edited");
    return;
  }
  if (page == 1 && was.count == 1)
    require(result == ERR_ONLY_PAGE, "the only page was not kept");
  else if (page < 1 || page > was.count)
    require(result == ERR_PAGE_OUT_OF_RANGE, "a page outside the file was not refused");
  if (result != SUCCESS) return;

  // Every byte after the entry moved 16 bytes towards the start, and each
  // remaining entry is the former one, pointing 16 bytes earlier.
  require(after.size() + 16 == before.size(), "the file did not lose the 16 bytes of the entry");
  const Directory now = directoryOf(after);
  require(now.count == was.count - 1, "idCount was not lowered by one");
  const size_t tail = static_cast<size_t>(flt::iconEntryPosition(was.count + 1));
  for (size_t at = tail; at < before.size(); ++at)
    require(after[at - 16] == before[at], "the images did not move 16 bytes towards the start");
  for (int32_t k = 1; k < was.count; ++k)
    require(sameEntryMoved(now.entries[k - 1], was.entries[k < page ? k - 1 : k],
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

// Some pixels of the source are transparent, for the kernel's mask hook.
void makeSomeTransparent(ImageHandle& source, uint8_t seed) {
  auto& alpha = imgk::bitmapOf(&source)->alpha;
  alpha.resize(static_cast<size_t>(source.width) * source.height);
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = (i * 7 + seed) % 5 ? 255 : 0;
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

// The entry that a saved image gets, but for its offset.
struct SavedEntry {
  uint8_t width, height;
  uint32_t bytesInRes;
};
SavedEntry entryFor(const ImageHandle& converted) {
  const int32_t colours = flt::paletteColourCount(converted.bitsPerPixel);
  const int32_t rows = converted.bytesPerLine + flt::andMaskRowBytes(converted.width);
  return {static_cast<uint8_t>(converted.width), static_cast<uint8_t>(converted.height),
          static_cast<uint32_t>(flt::INFO_HEADER_BYTES + 4 * colours + rows * converted.height)};
}

bool entryNames(const flt::IconDirEntry& e, const SavedEntry& s, uint32_t offset) {
  return e.bWidth == s.width && e.bHeight == s.height && e.dwBytesInRes == s.bytesInRes &&
         e.dwImageOffset == offset;
}

bool isSingleImageFile(const Bytes& file, int32_t format, const SavedEntry& s) {
  const uint32_t start = static_cast<uint32_t>(flt::iconEntryPosition(2));
  const Directory d = directoryOf(file);
  return file.size() == start + s.bytesInRes && d.present && d.wholeInFile && d.count == 1 &&
         d.type == (format == FMT_CUR ? 2 : 1) && entryNames(d.entries[0], s, start);
}

void checkSave(const Bytes& before, const Bytes& after, const fuzz::PagesRun& run,
               const ImageHandle& converted, int32_t result) {
  const bool routed =
      (run.requestFlags() & SAVEFLAG_INSERT) || run.optionFlags() != 0 || run.page() > 1;
  // A file that cannot take the page, or no place for it in the directory.
  if (result == ERR_FILE_FORMAT || result == ERR_PAGE_OUT_OF_RANGE)
    require(routed && !before.empty() && after == before,
            "a save refused the file it was to add to, yet changed it");
  if (result != SUCCESS) return;
  const SavedEntry saved = entryFor(converted);
  const bool single = isSingleImageFile(after, run.format(), saved);
  const Directory was = directoryOf(before);
  if (!routed || !was.present) {
    require(single, "a save that wrote a new file did not leave a one-image file");
    return;
  }
  const Place place = placeFor(run, was.count);
  if (place.entry < 1) {
    require(single, "an entry before the first was written into the file");
    return;
  }
  // A directory of no pages may be refused like a file without one.
  if (!was.wholeInFile || (was.count == 0 && single)) return;
  const uint32_t imageAt = static_cast<uint32_t>(before.size()) + (place.grows ? 16 : 0);
  require(after.size() == imageAt + saved.bytesInRes,
          "the file did not grow by the new image (and its entry)");
  const Directory now = directoryOf(after);
  require(now.count == was.count + (place.grows ? 1 : 0), "idCount does not count the pages");
  require(entryNames(now.entries[place.entry - 1], saved, imageAt),
          "the page's entry does not name the new image at the end of the file");
}

void runSave(const char* path, const fuzz::PagesRun& run) {
  const Bytes before = fuzz::readWholeFile(path);
  fuzz::KernelRun kernel;
  setMaskExtractHook(run.hookMode());
  planWriteFault(run);
  savetest::FakeSupply supply(
      fuzz::PagesRun::side(run.width), fuzz::PagesRun::side(run.height), run.bitsPerPixel(),
      run.switches & fuzz::PagesRun::TOP_DOWN ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT);
  makeSomeTransparent(*supply.source, run.seed);
  supply.beginResult = run.beginResult();
  supply.failingRowCall = run.failRowCall();
  supply.failingRowResult = run.failRowResult();
  supply.options = {run.optionFlags(), run.page()};
  // A kernel hands out a row buffer even for rows of no bytes.
  supply.rowBuffer.reserve(1);
  SaveRequest request = supply.request(path, run.format());
  request.flags = run.requestFlags();

  const int32_t result = fltSave(&request);
  kernel.check("fltSave");
  requireWriteFaultReported(run, result, "fltSave");
  require(supply.argumentsAsExpected, "the row supply was called with other arguments");
  require(supply.beginCalls <= 1 && supply.endCalls == supply.beginCalls,
          "saveEnd was not called exactly once after saveBegin");
  // Values the fake supply hands back, standing for themselves only when used.
  const int32_t beginFailure = run.beginResult() < 1 ? run.beginResult() : SUCCESS;
  const int32_t rowFailure = run.failRowCall() ? run.failRowResult() : SUCCESS;
  fuzz::requireResultIn(
      result,
      {SUCCESS, ERR_BPP_UNSUPPORTED, ERR_IMAGE_TOO_LARGE, ERR_NO_MEMORY, ERR_FILE_WRITE,
       ERR_OPEN_WRITE, ERR_FILE_FORMAT, ERR_PAGE_OUT_OF_RANGE, beginFailure, rowFailure},
      "fltSave");
  if (result == ERR_BPP_UNSUPPORTED || result == ERR_IMAGE_TOO_LARGE)
    require(supply.beginCalls == 0, "a refused save began a conversion");
  const ImageHandle& source = *supply.source;
  for (size_t i = 0; i < supply.rowsAsked.size(); ++i)
    require(supply.rowsAsked[i] == (source.viewPerspective == VIEW_BOTTOM_LEFT
                                        ? static_cast<int32_t>(i)
                                        : source.height - 1 - static_cast<int32_t>(i)),
            "rows were not asked for bottom row first");
  checkSave(before, fuzz::readWholeFile(path), run, supply.converted, result);
}

void runDeletion(const char* path, const fuzz::PagesRun& run) {
  const Bytes before = fuzz::readWholeFile(path);
  fuzz::KernelRun kernel;
  planWriteFault(run);
  DeletePageRequest request{path, run.page()};
  const int32_t result = fltDeletePage(&request);
  kernel.check("fltDeletePage");
  requireWriteFaultReported(run, result, "fltDeletePage");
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
