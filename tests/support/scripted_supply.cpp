/*
 * Serves a filter's save callbacks while checking them against the save protocol. attach() points
 * a request at three static functions, which find their supply through a file-level pointer. begin
 * lends out the converted image, the palette block and a new row buffer, row copies from that
 * image, and end frees the buffer. Breaches are noted and do not by themselves stop the save.
 * Counters and the breach are not reset by attach(), so a supply serves one save.
 */
#include "support/scripted_supply.hpp"

#include <cstdlib>
#include <cstring>

#include "format/rules.hpp"

namespace fixtures {
namespace {

// The supply that the three C functions answer for.
ScriptedSupply* active = nullptr;

// The two tokens differ, so passing the arguments in swapped order is noticed.
constexpr uint32_t ARG1_TOKEN = 0xC0DE0001u;
constexpr uint32_t ARG2_TOKEN = 0xC0DE0002u;

}  // namespace

// Only the address of `source` is kept, so it must outlive the supply. The palette block is the
// kernel header followed by 4 bytes a colour.
ScriptedSupply::ScriptedSupply(const ImageHandle& source, int32_t bitsPerPixel)
    : source_(&source),
      converted_(
          imgk::makeImage(source.width, source.height, bitsPerPixel, source.viewPerspective)),
      palette_(SAVE_PALETTE_HEADER_BYTES +
               4 * static_cast<size_t>(flt::paletteColourCount(bitsPerPixel))) {
  // makeImage is not given a resolution, so it is copied over separately.
  converted_->xResolution = source.xResolution;
  converted_->yResolution = source.yResolution;
}

ScriptedSupply::~ScriptedSupply() {
  // Covers a save that never reached saveEnd; after saveEnd the pointer is null and this does
  // nothing.
  std::free(rowBuffer_);
  // Another supply attached since then stays in force.
  if (active == this) active = nullptr;
}

void ScriptedSupply::attach(SaveRequest& request) {
  active = this;
  // Kept by address because begin compares the flags as they are when it is called; the request
  // must still exist then.
  request_ = &request;
  request.saveBegin = &ScriptedSupply::begin;
  request.saveRow = &ScriptedSupply::row;
  request.saveEnd = &ScriptedSupply::end;
  request.convertArg1 = ARG1_TOKEN;
  request.convertArg2 = ARG2_TOKEN;
}

std::vector<int32_t> ScriptedSupply::fileOrderRows() const {
  std::vector<int32_t> rows;
  // A height of 3 gives 0, 1, 2 for VIEW_BOTTOM_LEFT and 2, 1, 0 for any other view.
  for (int32_t i = 0; i < source_->height; ++i)
    rows.push_back(source_->viewPerspective == VIEW_BOTTOM_LEFT ? i : source_->height - 1 - i);
  return rows;
}

void ScriptedSupply::note(const std::string& what) {
  // Later breaches are often consequences of the first, so they are dropped.
  if (breach_.empty()) breach_ = what;
}

bool ScriptedSupply::argsMatch(const ImageHandle* image, uint32_t arg1, uint32_t arg2) {
  if (image != source_) note("a kernel function was given another image than the request's");
  if (arg1 != ARG1_TOKEN || arg2 != ARG2_TOKEN) note("convertArg1/convertArg2 not handed on");
  // The result tells of the image only; wrong tokens show up just in the breach.
  return image == source_;
}

int32_t ScriptedSupply::begin(ImageHandle* image, ImageHandle** convertedImage,
                              int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                              int32_t one, uint32_t arg1, uint32_t arg2, uint8_t** palette) {
  ScriptedSupply& s = *active;
  ++s.begins_;
  if (s.begins_ > 1) s.note("saveBegin called twice");
  s.argsMatch(image, arg1, arg2);
  if (one != 1) s.note("saveBegin's sixth argument is not 1");
  if (bitsPerPixel != s.converted_->bitsPerPixel) s.note("saveBegin asked for another depth");
  // Has to be compared before flagsSetByBegin is or-ed in, which would make the words differ.
  if (s.request_ && *flags != s.request_->flags)
    s.note("the working flag word is not a copy of the request's flags");
  *flags |= s.flagsSetByBegin;
  s.workingFlags_ = *flags;
  // A scripted failure hands out no image, buffer or palette, though the flag word has already
  // been changed.
  if (s.beginResult < 1) return s.beginResult;
  // Keeps a repeated saveBegin from leaking the earlier buffer.
  std::free(s.rowBuffer_);
  s.rowBuffer_ =
      static_cast<uint8_t*>(std::malloc(static_cast<size_t>(s.converted_->bytesPerLine)));
  *convertedImage = s.converted_.get();
  *rowBuffer = s.rowBuffer_;
  *palette = s.palette_.data();
  return s.beginResult;
}

int32_t ScriptedSupply::row(ImageHandle* image, ImageHandle* convertedImage, uint8_t* rowBuffer,
                            int32_t row, int32_t one, uint32_t flags, uint32_t arg1, uint32_t arg2,
                            uint8_t* palette) {
  ScriptedSupply& s = *active;
  ++s.rowCalls_;
  // Must come before the order check, which takes this call's position from the list's length.
  s.rowsAsked_.push_back(row);
  s.argsMatch(image, arg1, arg2);
  if (s.begins_ != 1 || s.ends_ != 0) s.note("saveRow outside saveBegin ... saveEnd");
  if (convertedImage != s.converted_.get() || rowBuffer != s.rowBuffer_ ||
      palette != s.palette_.data())
    s.note("saveRow was not given the saving state that saveBegin handed out");
  if (one != 1) s.note("saveRow's fifth argument is not 1");
  if (flags != s.workingFlags_) s.note("saveRow was not given the working flag word");
  const std::vector<int32_t> expected = s.fileOrderRows();
  const size_t at = s.rowsAsked_.size() - 1;
  // Calls beyond the image's height are breaches whatever row they name, and a failed call uses up
  // its position, so asking for the same row again is one too.
  if (at >= expected.size() || expected[at] != row) s.note("saveRow asked for rows out of order");
  // Comes after the checks, so a call scripted to fail is still held to the protocol.
  if (s.rowCalls_ == s.failRowCall) return s.failRowResult;
  // A buffer other than the one held has an unknown length, so nothing is copied into it.
  if (row < 0 || row >= s.converted_->height || rowBuffer != s.rowBuffer_) return 0;
  std::memcpy(rowBuffer, imgk::rowPointer(*s.converted_, row),
              static_cast<size_t>(s.converted_->bytesPerLine));
  return 1;
}

int32_t ScriptedSupply::end(ImageHandle* image, ImageHandle** convertedImage, uint32_t* flags,
                            uint8_t** rowBuffer, uint8_t** palette) {
  ScriptedSupply& s = *active;
  ++s.ends_;
  if (s.begins_ == 0) s.note("saveEnd without saveBegin");
  if (s.ends_ > 1) s.note("saveEnd called twice");
  if (image != s.source_) s.note("saveEnd was given another image than the request's");
  // Null addresses are noted here, which keeps the next branch from dereferencing them. That
  // branch is skipped after a failed saveBegin, which handed nothing out.
  if (!convertedImage || !flags || !rowBuffer || !palette)
    s.note("saveEnd was not given the addresses of the saving state");
  else if (s.beginResult >= 1 && (*convertedImage != s.converted_.get() ||
                                  *rowBuffer != s.rowBuffer_ || *palette != s.palette_.data()))
    s.note("saveEnd was given another saving state than saveBegin handed out");
  std::free(s.rowBuffer_);
  // Cleared so that the destructor does not free the buffer a second time.
  s.rowBuffer_ = nullptr;
  if (rowBuffer) *rowBuffer = nullptr;
  // Success is reported even after a breach; the test has to look at breach().
  return 1;
}

}  // namespace fixtures
