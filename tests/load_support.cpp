/*
 * Runs one load over a file of given content and keeps a copy of each row it hands out for the
 * test to compare. The request points into the LoadRun itself, which must therefore outlive the
 * load. The recorder's rowBytes must be set before rows arrive, as run() does.
 */
#include "load_support.hpp"

#include <gtest/gtest.h>

#include "format/rules.hpp"
#include "imgkernel/ops/control.hpp"

namespace loadtest {

namespace {
// The callback gets no recorder argument and finds it here, so only one recorder may be live at a
// time.
RowRecorder* active = nullptr;
}

RowRecorder::RowRecorder() { active = this; }
RowRecorder::~RowRecorder() { active = nullptr; }

int32_t RowRecorder::callback(FileInfo*, ImageHandle*, uint8_t* row, uint32_t flags, int32_t index,
                              int32_t count, uint32_t userData) {
  RowRecorder& r = *active;
  // Copied at once, with the InitBitmap count so far, which shows whether a mask came before this
  // row.
  r.rows.push_back({Bytes(row, row + r.rowBytes), flags, index, count, userData,
                    imgk::callCount(imgk::KernelOp::InitBitmap)});
  return index == r.refuseAt ? r.refusal : 1;
}

std::vector<Bytes> splitRows(const Bytes& pixels, int32_t rowBytes) {
  std::vector<Bytes> rows;
  // A tail shorter than a row is dropped: 10 bytes at 4 a row give two rows. rowBytes must be
  // above 0 for the loop to end.
  for (size_t at = 0; at + static_cast<size_t>(rowBytes) <= pixels.size(); at += rowBytes)
    rows.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                      pixels.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
  return rows;
}

std::vector<Bytes> rowBytesOf(const std::vector<DeliveredRow>& rows) {
  std::vector<Bytes> out;
  for (const auto& r : rows) out.push_back(r.bytes);
  return out;
}

std::vector<uint32_t> flagsOf(const std::vector<DeliveredRow>& rows) {
  std::vector<uint32_t> out;
  for (const auto& r : rows) out.push_back(r.flags);
  return out;
}

LoadRun::LoadRun(const Bytes& content, int32_t format, int32_t width, int32_t height,
                 int32_t bitsPerPixel, int32_t viewPerspective)
    : file(content), image(imgk::makeImage(width, height, bitsPerPixel, viewPerspective)) {
  info.format = format;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = bitsPerPixel;
  info.viewPerspective = viewPerspective;
  request.fileName = file.c_str();
  request.image = image.get();
  request.rowCallback = &RowRecorder::callback;
  request.userData = 0xC0FFEE;
  request.readBufferSize = 64;
  request.fileInfo = &info;
  request.loadOptions = &options;
  request.rawOptions = &raw;
}

int32_t LoadRun::run() {
  recorder.rowBytes =
      recordedRowBytes.value_or(flt::rowBytesFor(image->bitsPerPixel, image->width));
  return fltLoad(&request);
}

uint32_t LoadRun::paletteEntry(int i) const {
  // Bytes 1, 2, 3, 0 give 0x00030201.
  const uint8_t* e = bitmap().palette.data() + 4 * i;
  return static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0] |
         static_cast<uint32_t>(e[3]) << 24;
}

}  // namespace loadtest
