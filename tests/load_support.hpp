// What the load tests share: a rowCallback that keeps every row it is handed,
// and a load set up the way the kernel sets one up (a target image with the
// probe's fields, the file's FileInfo, the page and the raw-data options).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imgkernel/ops/bitmap.hpp"
#include "kernel/kernel.h"
#include "support/fixtures.hpp"

namespace loadtest {

using fixtures::Bytes;

struct DeliveredRow {
  Bytes bytes;
  uint32_t flags;
  int32_t index;
  int32_t count;
  uint32_t userData;
  int masksSetUpBefore;  // kernelInitBitmap calls made before this row came
};

// Keeps `rowBytes` bytes of every row; refuses the row with index `refuseAt`
// by returning `refusal`. One recorder is active at a time.
struct RowRecorder {
  int32_t rowBytes = 0;
  int32_t refuseAt = -1;
  int32_t refusal = 0;
  std::vector<DeliveredRow> rows;

  RowRecorder();
  ~RowRecorder();
  RowRecorder(const RowRecorder&) = delete;
  RowRecorder& operator=(const RowRecorder&) = delete;
  static int32_t callback(FileInfo* info, ImageHandle* image, uint8_t* row, uint32_t flags,
                          int32_t index, int32_t count, uint32_t userData);
};

// Splits stored pixel data into rows of `rowBytes`.
std::vector<Bytes> splitRows(const Bytes& pixels, int32_t rowBytes);
std::vector<Bytes> rowBytesOf(const std::vector<DeliveredRow>& rows);
std::vector<uint32_t> flagsOf(const std::vector<DeliveredRow>& rows);

// One load: the file, the target and the request. Tests change any field
// before `run`.
class LoadRun {
 public:
  // A target of the image's size and depth, as the probe describes it.
  LoadRun(const Bytes& file, int32_t format, int32_t width, int32_t height, int32_t bitsPerPixel,
          int32_t viewPerspective = VIEW_BOTTOM_LEFT);
  LoadRun(const LoadRun&) = delete;
  LoadRun& operator=(const LoadRun&) = delete;

  // Runs fltLoad. The recorder keeps rows of the target's row size unless
  // told otherwise.
  int32_t run();

  fixtures::TempFile file;
  imgk::OwnedImage image;
  FileInfo info{};
  LoadOptions options{1};
  RawDataOptions raw{};
  LoadRequest request{};
  RowRecorder recorder;
  std::optional<int32_t> recordedRowBytes;

  const imgk::KernelBitmap& bitmap() const { return *imgk::bitmapOf(image.get()); }
  // Palette entry i of the target as 0x00RRGGBB.
  uint32_t paletteEntry(int i) const;
};

}  // namespace loadtest
