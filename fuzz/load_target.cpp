// Probe and load of arbitrary bytes as a file: every path of the BMP family,
// icon and cursor pages with and without the mask hook, bands, read buffers of
// every size. The last input bytes choose the run (see LoadRun).
#include <algorithm>
#include <cstring>

#include "format/rules.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/runs.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/mask_hooks.hpp"

namespace {

using fuzz::require;

// Images above these are not set up, as a kernel refuses them. The height has
// a cap of its own: an image of width 0 has no pixels, yet every row is a call.
constexpr int64_t PIXEL_CAP = int64_t{1} << 22;
constexpr int32_t WIDTH_CAP = 1 << 16;
constexpr int32_t HEIGHT_CAP = 1 << 20;
// The read buffer of the load that every other one is compared with.
constexpr int32_t REFERENCE_READ_BUFFER = 1 << 16;

struct MaskWatch {
  int calls = 0;
  int32_t refuseWith = 1;  // 1: hand the mask on to the kernel
  int32_t fileWidth = 0;   // the mask has the file's width, whatever the target's
} maskWatch;

// Stands in slot 3: checks the mask bitmap it is given, then refuses or hands
// it to the kernel's own hook.
int32_t watchingMaskAttach(ImageHandle* target, int32_t zero, ImageHandle* mask, int32_t six) {
  ++maskWatch.calls;
  require(zero == 0 && six == 6, "maskAttachHook was not given the constants 0 and 6");
  require(mask && mask->width == maskWatch.fileWidth && mask->height == target->height &&
              mask->bitsPerPixel == 1,
          "the mask bitmap is not a 1-bit bitmap of the file's width and the target's height");
  if (maskWatch.refuseWith != 1) return maskWatch.refuseWith;
  return imgk::kernelMaskAttach(target, zero, mask, six);
}

void setMaskHook(fuzz::LoadRun::MaskHook hook) {
  maskWatch = MaskWatch{};
  switch (hook) {
    case fuzz::LoadRun::NoMaskHook: imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, nullptr); return;
    case fuzz::LoadRun::RefusingMaskHook: maskWatch.refuseWith = 0; break;
    case fuzz::LoadRun::KernelMaskHook: break;
  }
  imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, reinterpret_cast<KernelHookFn>(&watchingMaskAttach));
}

bool isIcon(const FileInfo& info) { return info.format == FMT_ICO || info.format == FMT_CUR; }

// The probe found run-length coded data (or an unknown compression value).
bool probedCompressed(const FileInfo& info) {
  return info.format == FMT_BMP_RLE || info.compressionName[0] != 0;
}

bool withinCaps(const FileInfo& info) {
  return info.width >= 0 && info.width <= WIDTH_CAP && info.height >= 0 &&
         info.height <= HEIGHT_CAP && int64_t{info.width} * info.height <= PIXEL_CAP &&
         flt::isFileDepth(info.bitsPerPixel);
}

int32_t probe(const char* path, int32_t page, FileInfo& info) {
  fuzz::KernelRun run;
  const KernelFile file = kernelOpen(path, OPEN_READ, MODE_READABLE);
  require(file != -1, "the input file cannot be opened");
  LoadOptions options{page};
  InfoRequest request{file, &info, &options};
  const int32_t result = fltInfo(&request);
  kernelClose(file);
  run.check("fltInfo");
  fuzz::requireResultIn(result, {SUCCESS, FAILURE, ERR_FILE_READ, ERR_FILE_FORMAT}, "fltInfo");
  if (result == SUCCESS && isIcon(info)) {
    require(info.totalPages >= 1 && info.pageNumber >= 1 && info.pageNumber <= info.totalPages,
            "the probe settled on a page the file does not have");
    require(options.pageNumber == info.pageNumber, "the settled page was not written back");
  }
  return result;
}

struct LoadOutcome {
  int32_t result = 0;
  fuzz::RowWatch rows;
};

LoadOutcome load(const char* path, const fuzz::LoadRun& run, const FileInfo& probed,
                 int32_t readBufferSize) {
  fuzz::KernelRun kernel;
  setMaskHook(run.maskHook());
  maskWatch.fileWidth = probed.width;
  FileInfo info = probed;
  LoadOptions options{run.page()};
  imgk::OwnedImage target =
      imgk::makeImage(std::max(info.width + run.widthChange(), 0), info.height,
                      run.targetDepth(info.bitsPerPixel), info.viewPerspective);
  if (run.presetsOrder()) target->order = run.presetOrder();
  LoadRequest request{};
  request.fileName = path;
  request.image = target.get();
  request.readBufferSize = readBufferSize;
  request.fileInfo = &info;
  request.loadOptions = &options;
  LoadOutcome out;
  out.rows.storedRows = info.height;
  // A target wider than the file leaves the row length to the filter.
  out.rows.rowBytes = run.widthChange() > 0 ? 0 : flt::rowBytesFor(info.bitsPerPixel, info.width);
  out.rows.refuseAtCall = run.refuseAtCall();
  out.rows.refuseWith = run.refuseWith();
  int32_t bandTop = 0, bandCount = 0;
  if (run.band() &&
      fuzz::chooseBand(info.height, run.bandTopByte(), run.bandCountByte(), bandTop, bandCount))
    fuzz::setBand(request, bandTop, bandCount);
  out.rows.watch(request);

  out.result = fltLoad(&request);
  kernel.check("fltLoad");

  require(std::memcmp(&info, &probed, sizeof info) == 0, "fltLoad changed the FileInfo");
  require(options.pageNumber == run.page(), "fltLoad wrote the page number back");
  const int32_t refusal = run.refuseAtCall() ? run.refuseWith() : SUCCESS;
  fuzz::requireResultIn(out.result,
                        {SUCCESS, ERR_NO_MEMORY, ERR_FILE_SEEK, ERR_FILE_READ, ERR_FILE_FORMAT,
                         ERR_BPP_UNSUPPORTED, ERR_INVALID_PARAMETER, maskWatch.refuseWith, refusal},
                        "fltLoad");
  if (out.result == ERR_INVALID_PARAMETER)
    require(run.maskHook() == fuzz::LoadRun::NoMaskHook, "-13 from a load that had its hook");
  if (out.result == ERR_BPP_UNSUPPORTED)
    require(!flt::isFileDepth(target->bitsPerPixel), "-27 for a target of a file depth");
  out.rows.checkComplete(out.result);
  require(maskWatch.calls <= 1, "the mask was attached more than once");
  if (out.result == SUCCESS && run.widthChange() == 0) {
    const bool lastRowCame =
        out.rows.calls > 0 && out.rows.storedRowOf(out.rows.calls - 1) == info.height - 1;
    require(maskWatch.calls == (isIcon(info) && lastRowCame ? 1 : 0),
            "the mask was not attached exactly when the last row of an icon came");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TailReader tail(data, size);
  const fuzz::LoadRun run = fuzz::LoadRun::read(tail);
  const char* path = fuzz::writeInputFile(tail.data(), tail.size());

  FileInfo info{};
  info.xResolution = 11;  // values a probe may leave as they were
  info.yResolution = 12;
  if (probe(path, run.page(), info) != SUCCESS || !withinCaps(info)) return 0;

  const int32_t bufferSize = fuzz::readBufferSizeFor(run.bufferChoice());
  const LoadOutcome first = load(path, run, info, bufferSize);
  fuzz::LoadRun whole = run;
  if (fuzz::referenceDropsBand(first.rows)) whole.switches &= ~fuzz::LoadRun::BAND;
  const LoadOutcome reference = load(path, whole, info, REFERENCE_READ_BUFFER);
  const bool rowsUnread = probedCompressed(info) && first.rows.sawUncompressed;
  fuzz::compareWithReference(first.rows, first.result, reference.rows, reference.result,
                             rowsUnread);
  return 0;
}
