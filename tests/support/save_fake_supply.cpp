/*
 * Plays the kernel's part in a save, serving rows from memory and recording what the filter asked
 * for. The supply callbacks have no context argument, so they reach their FakeSupply through a
 * file-level pointer, set on construction and cleared on destruction; a save must run within that
 * lifetime. Begin lends out addresses inside the supply, each row call copies one stored row into
 * the lent buffer, and end clears the caller's pointers without freeing anything. A mismatch in
 * the arguments compared clears argumentsAsExpected, which is not set again.
 */
#include "support/save_fake_supply.hpp"

#include <algorithm>

#include "format/rules.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/mask_hooks.hpp"

namespace savetest {

namespace {

FakeSupply* active = nullptr;
int32_t maskHookResult = 1;

constexpr uint8_t KERNEL_PALETTE_BYTE = 0xEE;

// A palette whose entries tell each other apart, fourth byte included.
Bytes paletteBlockFor(int32_t bitsPerPixel) {
  Bytes block(SAVE_PALETTE_HEADER_BYTES, KERNEL_PALETTE_BYTE);
  const int32_t colours = flt::paletteColourCount(bitsPerPixel);
  // Entry 1, for example, is 01 54 FE 81, so a swapped byte order or a shifted entry shows.
  for (int32_t i = 0; i < colours; ++i)
    for (uint8_t b : {static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x55),
                      static_cast<uint8_t>(255 - i), static_cast<uint8_t>(0x80 | i)})
      block.push_back(b);
  return block;
}

// A scripted result other than 1 is returned before the record is touched.
int32_t patternMaskHook(ImageHandle* source, ImageHandle* record, int32_t recordSize) {
  if (maskHookResult != 1 || recordSize < static_cast<int32_t>(sizeof(ImageHandle)))
    return maskHookResult;
  if (!imgk::setUpMaskBitmap(record, source->width, source->height, source->viewPerspective))
    return 0;
  // Fills all of bytesPerLine, padding included, so whole rows can be compared with maskPattern.
  for (int32_t r = 0; r < record->height; ++r) {
    uint8_t* row = imgk::rowPointer(*record, r);
    for (int32_t k = 0; k < record->bytesPerLine; ++k) row[k] = maskPattern(r, k);
  }
  return 1;
}

}  // namespace

FakeSupply::FakeSupply(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t viewPerspective)
    : source(imgk::makeImage(width, height, 24, viewPerspective)) {
  // Must precede the sizing below: rowBytes() reads converted.bytesPerLine, which is zero until
  // then.
  imgk::describeBitmap(converted, width, height, bitsPerPixel, viewPerspective);
  // A negative height counts as zero; multiplied as size_t it would become a huge size.
  rows.resize(static_cast<size_t>(rowBytes()) * std::max(height, 0));
  // Distinct bytes by default, so that a row written out of order shows.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 + i / 13 + 1);
  // Exactly one row long: a filter that reads or writes past it trips the
  // address checker.
  rowBuffer.assign(static_cast<size_t>(rowBytes()), 0);
  // At greater depths the block stays empty, and saveBegin hands out a null palette.
  if (bitsPerPixel <= 8) paletteBlock = paletteBlockFor(bitsPerPixel);
  active = this;
}

FakeSupply::~FakeSupply() { active = nullptr; }

// The request borrows the file name, the source and the options, so all three must outlive it.
// Fields not assigned here stay zero.
SaveRequest FakeSupply::request(const char* fileName, int32_t format) {
  SaveRequest r{};
  r.fileName = fileName;
  r.image = source.get();
  r.bitsPerPixel = converted.bitsPerPixel;
  r.format = format;
  r.convertArg1 = convertArg1;
  r.convertArg2 = convertArg2;
  r.saveBegin = fakeSaveBegin;
  r.saveEnd = fakeSaveEnd;
  r.saveRow = fakeSaveRow;
  r.options = &options;
  return r;
}

// The length of `bytes` alone bounds the copy: it must not exceed rowBytes(), and a shorter one
// leaves the rest of the row as it was.
void FakeSupply::setRow(int32_t r, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), rows.begin() + static_cast<long>(r) * rowBytes());
}

Bytes FakeSupply::row(int32_t r) const {
  const auto start = rows.begin() + static_cast<long>(r) * rowBytes();
  return Bytes(start, start + rowBytes());
}

Bytes FakeSupply::rowsBottomFirst() const {
  Bytes out;
  const int32_t height = source->height;
  for (int32_t i = 0; i < height; ++i) {
    // Rows are stored by row number, so the order depends on the view: of 3 rows, VIEW_BOTTOM_LEFT
    // gives 0, 1, 2 and any other view 2, 1, 0.
    const Bytes r = row(source->viewPerspective == VIEW_BOTTOM_LEFT ? i : height - 1 - i);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes FakeSupply::colourEntries() const {
  if (paletteBlock.empty()) return {};
  return Bytes(paletteBlock.begin() + SAVE_PALETTE_HEADER_BYTES, paletteBlock.end());
}

int32_t fakeSaveBegin(ImageHandle* image, ImageHandle** convertedImage, int32_t bitsPerPixel,
                      uint32_t* flags, uint8_t** rowBuffer, int32_t one, uint32_t convertArg1,
                      uint32_t convertArg2, uint8_t** palette) {
  FakeSupply& s = *active;
  ++s.beginCalls;
  // Kept before the word is changed, because fakeSaveRow works out the expected flags from it.
  s.flagsSeenByBegin = *flags;
  if (image != s.source.get() || bitsPerPixel != s.converted.bitsPerPixel || one != 1 ||
      convertArg1 != s.convertArg1 || convertArg2 != s.convertArg2)
    s.argumentsAsExpected = false;
  *flags = (*flags | s.flagsSetByBegin) & ~s.flagsClearedByBegin;
  *convertedImage = &s.converted;
  *rowBuffer = s.rowBuffer.data();
  *palette = s.paletteBlock.empty() ? nullptr : s.paletteBlock.data();
  // The outputs are filled in even when a failure is scripted.
  return s.beginResult;
}

int32_t fakeSaveRow(ImageHandle* image, ImageHandle* convertedImage, uint8_t* rowBuffer,
                    int32_t row, int32_t one, uint32_t flags, uint32_t convertArg1,
                    uint32_t convertArg2, uint8_t* palette) {
  FakeSupply& s = *active;
  ++s.rowCalls;
  // Recorded ahead of the checks, so failed and refused rows are listed too.
  s.rowsAsked.push_back(row);
  const uint8_t* expectedPalette = s.paletteBlock.empty() ? nullptr : s.paletteBlock.data();
  // Clearing wins over setting: 0x5 seen, 0x2 set and 0x4 cleared give 0x3.
  const uint32_t expectedFlags = (s.flagsSeenByBegin | s.flagsSetByBegin) & ~s.flagsClearedByBegin;
  if (image != s.source.get() || convertedImage != &s.converted ||
      rowBuffer != s.rowBuffer.data() || one != 1 || flags != expectedFlags ||
      convertArg1 != s.convertArg1 || convertArg2 != s.convertArg2 || palette != expectedPalette)
    s.argumentsAsExpected = false;
  // rowCalls is already counted up, so the first call is 1 and the default of 0 matches none. The
  // row buffer is left as it was.
  if (s.rowCalls == s.failingRowCall) return s.failingRowResult;
  if (row < 0 || row >= s.source->height) {
    s.argumentsAsExpected = false;
    return 0;
  }
  const Bytes bytes = s.row(row);
  std::copy(bytes.begin(), bytes.end(), rowBuffer);
  return 1;
}

int32_t fakeSaveEnd(ImageHandle* image, ImageHandle** convertedImage, uint32_t*,
                    uint8_t** rowBuffer, uint8_t** palette) {
  FakeSupply& s = *active;
  ++s.endCalls;
  // A call whose index from lastCallOf is below this length came before saveEnd, provided the log
  // was not reset in between.
  s.kernelCallsBeforeEnd = imgk::callLog().size();
  if (image != s.source.get() || *convertedImage != &s.converted ||
      *rowBuffer != s.rowBuffer.data())
    s.argumentsAsExpected = false;
  *convertedImage = nullptr;
  *rowBuffer = nullptr;
  *palette = nullptr;
  return 1;
}

void installPatternMaskHook(int32_t result) {
  maskHookResult = result;
  imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, reinterpret_cast<KernelHookFn>(&patternMaskHook));
}

uint8_t maskPattern(int32_t row, int32_t byte) {
  // Wraps modulo 256: row 2, byte 3 gives 0x62 + 0x21 + 0x40 = 0xC3.
  return static_cast<uint8_t>(0x31 * row + 0x0B * byte + 0x40);
}

Bytes hex(const char* text) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  // The terminator goes through the body as well, since it is what ends the last number.
  for (const char* p = text;; ++p) {
    const char c = *p;
    const bool isHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (isHex) {
      // Setting bit 0x20 folds upper case into lower, so 'B' and 'b' both give 11.
      value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++digits;
      continue;
    }
    // Without digits there is no byte, so a comma followed by a space adds nothing. A longer run
    // keeps its low eight bits: "1234" gives 34.
    if (digits > 0) out.push_back(static_cast<uint8_t>(value));
    value = 0;
    digits = 0;
    if (c == '\0') break;
  }
  return out;
}

long lastCallOf(imgk::KernelOp op) {
  const auto& log = imgk::callLog();
  // The index is signed so that an empty log starts at -1 and skips the loop.
  for (long i = static_cast<long>(log.size()) - 1; i >= 0; --i)
    if (log[static_cast<size_t>(i)].op == op) return i;
  return -1;
}

}  // namespace savetest
