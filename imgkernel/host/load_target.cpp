#include "imgkernel/host/load_target.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "format/rules.hpp"
#include "imgkernel/host/file_info.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {

namespace {

// The deliveries this thread has begun and not yet ended, newest first, found
// again from the userData of each row. The filter calls the row callback on
// the thread that called fltLoad, so no lock is taken; loads on one thread
// seldom nest, so the newest is nearly always the one.
[[gnu::tls_model("initial-exec")]] thread_local RowDelivery* newestDelivery = nullptr;

RowDelivery* deliveryOf(uint32_t token) {
  for (RowDelivery* d = newestDelivery; d; d = d->previous())
    if (d->token() == token) return d;
  return nullptr;
}

int32_t storeDeliveredRow(FileInfo*, ImageHandle* image, uint8_t* row, uint32_t flags,
                          int32_t index, int32_t count, uint32_t userData) {
  RowDelivery* delivery = deliveryOf(userData);
  if (!delivery || !image || !row || count != 1) return HOST_BAD_ROW;
  return delivery->take(*image, row, flags, index);
}

}  // namespace

// Loads of these keep transparency beside the pixels: the AND mask of an
// icon or cursor page, the alpha a 32-bit bitmap may declare.
bool mayCarryTransparency(const FileInfo& info) {
  return info.format == FMT_ICO || info.format == FMT_CUR || info.bitsPerPixel == 32;
}

int32_t checkTarget(const FileInfo& info, const ImageLimits& limits) {
  if (!flt::isFileDepth(info.bitsPerPixel)) return HOST_BAD_IMAGE;
  const uint64_t bytes =
      bitmapBytes(info.width, info.height, info.bitsPerPixel, mayCarryTransparency(info));
  if (const int32_t result = checkImage(limits, info.width, info.height, bytes); result != SUCCESS)
    return result;
  // The filter's row buffer holds four bytes for every pixel of a row.
  if (int64_t{info.width} * 4 > INT32_MAX) return HOST_BAD_IMAGE;
  return SUCCESS;
}

int32_t prepareTarget(const FileInfo& info, const ImageLimits& limits, OwnedImage& out,
                      TargetStorage storage) {
  out.reset();
  if (const int32_t result = checkTarget(info, limits); result != SUCCESS) return result;
  switch (storage) {
    case TargetStorage::None:
      out = makeImageRecord(info.width, info.height, info.bitsPerPixel, info.viewPerspective);
      break;
    case TargetStorage::Zeros:
      out = makeImage(info.width, info.height, info.bitsPerPixel, info.viewPerspective);
      break;
    case TargetStorage::Delivered:
      out = makeImage(info.width, info.height, info.bitsPerPixel, info.viewPerspective,
                      PixelStore::Contents::Unset);
      break;
  }
  out->order = info.order;
  out->xResolution = info.xResolution;
  out->yResolution = info.yResolution;
  return SUCCESS;
}

int32_t checkPixelDataFits(const FileInfo& info, int64_t fileBytes, int64_t rawOffset) {
  const bool compressed = info.format == FMT_BMP_RLE || info.format == FMT_RAW_RLE4 ||
                          info.format == FMT_RAW_RLE8 || !compressionText(info).empty();
  if (compressed || fileBytes < 0) return SUCCESS;
  const int64_t room = std::max<int64_t>(fileBytes - leastHeaderBytes(info.format, rawOffset), 0);
  const uint64_t needed = leastPixelDataBytes(info.width, info.height, info.bitsPerPixel);
  return needed > static_cast<uint64_t>(room) ? HOST_SHORT_DATA : SUCCESS;
}

int32_t bandStartRow(const LoadRequest& request, const ImageHandle& image) {
  if (image.viewPerspective == VIEW_BOTTOM_LEFT)
    return image.height - request.bandRowCount - request.bandTopBottomUp;
  return request.bandTop;
}

void clearRowsOutside(ImageHandle& image, int32_t first, int32_t end) {
  KernelBitmap* bitmap = bitmapOf(&image);
  if (!bitmap || !bitmap->hasStorage) return;
  const auto width = static_cast<size_t>(std::max(image.width, 0));
  const bool withAlpha = bitmap->alpha.size() == width * static_cast<size_t>(image.height);
  for (int32_t row = 0; row < image.height; ++row) {
    if (row >= first && row < end) continue;
    std::memset(rowPointer(image, row), 0, static_cast<size_t>(image.bytesPerLine));
    if (withAlpha) std::memset(bitmap->alpha.data() + static_cast<size_t>(row) * width, 0, width);
  }
}

int32_t handRows(const ImageHandle& image, RowSink& sink) {
  const auto bytes = static_cast<size_t>(image.bytesPerLine);
  for (int32_t row = 0; row < image.height; ++row)
    if (const int32_t taken = sink.take(image, rowPointer(image, row), bytes, row);
        taken != SUCCESS)
      return taken;
  return SUCCESS;
}

void keepOnlyBand(const LoadRequest& request, ImageHandle& image) {
  const int32_t first = bandStartRow(request, image);
  clearRowsOutside(image, first, first + request.bandRowCount);
}

RowDelivery::RowDelivery(LoadRequest& request, RowSink* sink)
    : request_(request), sink_(sink), previous_(newestDelivery) {
  thread_local uint32_t nextToken = 0;
  token_ = ++nextToken;
  newestDelivery = this;
  request.rowCallback = &storeDeliveredRow;
  request.userData = token_;
}

RowDelivery::~RowDelivery() {
  RowDelivery** link = &newestDelivery;
  while (*link && *link != this) link = &(*link)->previous_;
  if (*link) *link = previous_;
}

int64_t RowDelivery::findRowBuffer(const uint8_t* row) {
  // The count is read before the look-up: a block freed after it moves it on.
  freedWhenFound_ = blocksFreedNear(row);
  rowBuffer_ = row;
  rowBufferSize_ = heldBlockSize(row);
  return rowBufferSize_;
}

bool RowDelivery::markDeliveredOutOfOrder(int32_t storageRow) {
  if (!deliveredFlags_) {
    if (firstDelivered_ == endDelivered_) {
      firstDelivered_ = storageRow;
      endDelivered_ = storageRow + 1;
      return true;
    }
    if (storageRow >= firstDelivered_ && storageRow < endDelivered_) return true;
    // Out of order: from here on a flag for each row.
    const auto height = static_cast<size_t>(request_.image->height);
    deliveredFlags_.reset(new (std::nothrow) uint8_t[height]());
    if (!deliveredFlags_) return false;
    for (int32_t r = firstDelivered_; r < endDelivered_; ++r)
      deliveredFlags_[static_cast<size_t>(r)] = 1;
  }
  deliveredFlags_[static_cast<size_t>(storageRow)] = 1;
  return true;
}

int32_t RowDelivery::take(ImageHandle& image, const uint8_t* row, uint32_t flags, int32_t index) {
  // Every row passes here: the image's fields are read directly, with no call.
  auto* bitmap = static_cast<KernelBitmap*>(image.kernelData);
  if (!bitmap || &image != request_.image) return HOST_BAD_ROW;
  // The filter skips to the band only for rows it reads plainly, and marks
  // exactly those rows as uncompressed.
  const bool banded = request_.bandEnabled != 0 && (flags & ROWFLAG_UNCOMPRESSED) != 0;
  const int64_t storageRow = (banded ? bandStartRow(request_, image) : 0) + int64_t{index};
  if (storageRow < 0 || storageRow >= image.height) return HOST_BAD_ROW;
  if (!sink_ && !bitmap->hasStorage) return HOST_BAD_ROW;
  // The filter's row buffer is its own block, sized for the file's width,
  // which need not be the target's: only what the block holds is copied, and
  // the rest of the target row is cleared. A row of no bytes (an image of
  // width 0) has no storage to copy to.
  const int64_t held = rowBufferBytes(row);
  if (held < 0) return HOST_BAD_ROW;
  const auto rowBytes = static_cast<size_t>(image.bytesPerLine);
  if (rowBytes == 0) return SUCCESS;
  const size_t copied = std::min(rowBytes, static_cast<size_t>(held));
  const auto stored = static_cast<int32_t>(storageRow);
  if (sink_) {
    // A sink takes whole rows only.
    if (copied < rowBytes) return HOST_BAD_ROW;
    const int32_t taken = sink_->take(image, row, rowBytes, stored);
    return taken == SUCCESS && !markDelivered(stored) ? ERR_NO_MEMORY : taken;
  }
  if (!markDelivered(stored)) return ERR_NO_MEMORY;
  uint8_t* target = bitmap->pixels.data() + static_cast<size_t>(stored) * rowBytes;
  std::memcpy(target, row, copied);
  if (copied < rowBytes) std::memset(target + copied, 0, rowBytes - copied);
  return SUCCESS;
}

int32_t RowDelivery::completeRows(ImageHandle& image) {
  const auto rowBytes = static_cast<size_t>(std::max(image.bytesPerLine, 0));
  const KernelBitmap* bitmap = bitmapOf(&image);
  if (rowBytes == 0 || !bitmap) return SUCCESS;
  if (!sink_ && !bitmap->hasStorage) return SUCCESS;
  std::unique_ptr<uint8_t[]> zeros;
  for (int32_t r = 0; r < image.height; ++r) {
    const bool delivered = deliveredFlags_ ? deliveredFlags_[static_cast<size_t>(r)] != 0
                                           : r >= firstDelivered_ && r < endDelivered_;
    if (delivered) continue;
    if (!sink_) {
      std::memset(rowPointer(image, r), 0, rowBytes);
      continue;
    }
    if (!zeros) zeros.reset(new (std::nothrow) uint8_t[rowBytes]());
    if (!zeros) return ERR_NO_MEMORY;
    if (const int32_t taken = sink_->take(image, zeros.get(), rowBytes, r); taken != SUCCESS)
      return taken;
  }
  return SUCCESS;
}

}  // namespace imgk
