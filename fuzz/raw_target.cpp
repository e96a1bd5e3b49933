// Raw pixel data: loads whose width, height, depth, compression, start offset,
// palette and masks the kernel gives, over arbitrary bytes. The last input
// bytes choose them (see RawRun).
#include <algorithm>

#include "format/rules.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/runs.hpp"
#include "imgkernel/ops/bitmap.hpp"

namespace {

using fuzz::require;

// Every row is a callback and every pixel is decoded twice (the reference
// load), so the sizes stay small: rows of any width up to 65536 pixels, a few
// thousand pixels in all. Row counts just beyond 16 bits are reached by
// images one pixel wide, or of width 0, which have no pixels yet a call for
// every row.
constexpr int64_t PIXEL_CAP = int64_t{1} << 15;
constexpr int32_t WIDTH_CAP = 1 << 16;
constexpr int64_t HEIGHT_CAP = (int64_t{1} << 16) + 16;
constexpr int32_t REFERENCE_READ_BUFFER = 1 << 16;

struct RawOutcome {
  int32_t result = 0;
  fuzz::RowWatch rows;
};

RawOutcome loadRaw(const char* path, const fuzz::RawRun& run, int32_t readBufferSize) {
  fuzz::KernelRun kernel;
  // A table that a raw load must neither refresh nor read.
  imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, nullptr);
  const int32_t width = run.width % (WIDTH_CAP + 1);
  const int64_t rowCap = width > 1 ? std::max<int64_t>(PIXEL_CAP / width, 1) : HEIGHT_CAP;
  const int32_t height = static_cast<int32_t>(std::min<int64_t>(run.height, rowCap));
  const int32_t depth = run.bitsPerPixel();
  imgk::OwnedImage target =
      imgk::makeImage(width, height, depth,
                      run.switches & fuzz::RawRun::TOP_DOWN ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT);
  if (run.presetColorCount() != -1) target->colorCount = run.presetColorCount();
  const ImageHandle described = *target;

  FileInfo info{};
  info.format = run.formatCode();
  RawDataOptions raw{};
  raw.dataOffset = run.dataOffset();
  raw.flags = run.optionFlags();
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 4; ++c) raw.palette[i][c] = static_cast<uint8_t>(i * (c + 3) + c);
  run.chosenMasks(raw.masks);
  LoadOptions options{1};

  LoadRequest request{};
  request.fileName = path;
  request.image = target.get();
  request.readBufferSize = readBufferSize;
  request.fileInfo = &info;
  request.rawOffsetValid = run.switches & fuzz::RawRun::OFFSET_VALID;
  request.loadOptions = &options;
  request.rawOptions = &raw;
  RawOutcome out;
  out.rows.storedRows = height;
  out.rows.rowBytes = flt::rowBytesFor(depth, width);
  out.rows.refuseAtCall = run.refuseAtCall();
  out.rows.refuseWith = run.refuseWith();
  int32_t bandTop = 0, bandCount = 0;
  if ((run.switches & fuzz::RawRun::BAND) &&
      fuzz::chooseBand(height, run.bandTop, run.bandCount, bandTop, bandCount))
    fuzz::setBand(request, bandTop, bandCount);
  out.rows.watch(request);

  out.result = fltLoad(&request);
  kernel.check("fltLoad (raw data)");

  require(imgk::callCount(imgk::KernelOp::GetHooks) == 0, "a raw-data load refreshed the hooks");
  const int32_t refusal = run.refuseAtCall() ? run.refuseWith() : SUCCESS;
  fuzz::requireResultIn(out.result,
                        {SUCCESS, ERR_FILE_FORMAT, ERR_FILE_READ, ERR_NO_MEMORY, refusal},
                        "fltLoad (raw data)");
  // Masks refused at 16 bits; the loader also refuses bit fields at 1 bit.
  if (out.result == ERR_FILE_FORMAT)
    require((depth == 16 && (raw.flags & RAWOPT_BITFIELDS)) ||
                (depth == 1 && info.format == FMT_RAW_BITFIELDS),
            "-9 from raw data that has nothing to refuse");
  require(target->width == described.width && target->height == described.height &&
              target->bitsPerPixel == described.bitsPerPixel &&
              target->colorCount == described.colorCount &&
              target->viewPerspective == described.viewPerspective &&
              target->order == described.order && target->xResolution == described.xResolution &&
              target->yResolution == described.yResolution,
          "a raw-data load wrote the target's description");
  out.rows.checkComplete(out.result);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TailReader tail(data, size);
  const fuzz::RawRun run = fuzz::RawRun::read(tail);
  const char* path = fuzz::writeInputFile(tail.data(), tail.size());
  const int32_t bufferSize = fuzz::readBufferSizeFor(run.buffer);
  const RawOutcome first = loadRaw(path, run, bufferSize);
  fuzz::RawRun whole = run;
  if (fuzz::referenceDropsBand(first.rows)) whole.switches &= ~fuzz::RawRun::BAND;
  const RawOutcome reference = loadRaw(path, whole, REFERENCE_READ_BUFFER);
  fuzz::compareWithReference(first.rows, first.result, reference.rows, reference.result, false);
  return 0;
}
