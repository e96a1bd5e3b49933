#include "imgkernel/host/load_target.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "format/rules.hpp"
#include "imgkernel/host/file_info.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {

namespace {

// Loads being delivered, found again from the userData of each row. The
// filter calls the row callback on the thread that called fltLoad, so each
// thread keeps its own list and no lock is taken for a row. Loads on one
// thread seldom nest, so the list is short and the newest, searched first, is
// nearly always the one: no hashing for every row.
struct ActiveDelivery {
  uint32_t token;
  const LoadRequest* request;
  RowSink* sink;
};
std::vector<ActiveDelivery>& activeDeliveries() {
  thread_local std::vector<ActiveDelivery> loads;
  return loads;
}

const ActiveDelivery* deliveryOf(uint32_t token) {
  const std::vector<ActiveDelivery>& loads = activeDeliveries();
  for (auto it = loads.rbegin(); it != loads.rend(); ++it)
    if (it->token == token) return &*it;
  return nullptr;
}

int32_t storeDeliveredRow(FileInfo*, ImageHandle* image, uint8_t* row, uint32_t flags,
                          int32_t index, int32_t count, uint32_t userData) {
  const ActiveDelivery* found = deliveryOf(userData);
  if (!found || !image || !row || count != 1) return HOST_BAD_ROW;
  const LoadRequest& request = *found->request;
  // The filter skips to the band only for rows it reads plainly, and marks
  // exactly those rows as uncompressed.
  const bool banded = request.bandEnabled != 0 && (flags & ROWFLAG_UNCOMPRESSED) != 0;
  const int64_t storageRow = (banded ? bandStartRow(request, *image) : 0) + int64_t{index};
  const KernelBitmap* bitmap = bitmapOf(image);
  if (!bitmap || storageRow < 0 || storageRow >= image->height) return HOST_BAD_ROW;
  if (!found->sink && !bitmap->hasStorage) return HOST_BAD_ROW;
  // The filter's row buffer is its own block, sized for the file's width,
  // which need not be the target's: only what the block holds is copied, and
  // the rest of the target row is cleared. A row of no bytes (an image of
  // width 0) has no storage to copy to.
  const int64_t held = heldBlockSize(row);
  if (held < 0) return HOST_BAD_ROW;
  const auto rowBytes = static_cast<size_t>(image->bytesPerLine);
  if (rowBytes == 0) return SUCCESS;
  const size_t copied = std::min(rowBytes, static_cast<size_t>(held));
  if (found->sink) {
    // A sink takes whole rows only.
    if (copied < rowBytes) return HOST_BAD_ROW;
    return found->sink->take(*image, row, rowBytes, static_cast<int32_t>(storageRow));
  }
  uint8_t* target = rowPointer(*image, static_cast<int32_t>(storageRow));
  std::memcpy(target, row, copied);
  std::memset(target + copied, 0, rowBytes - copied);
  return SUCCESS;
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
                      bool withStorage) {
  out.reset();
  if (const int32_t result = checkTarget(info, limits); result != SUCCESS) return result;
  out = withStorage
            ? makeImage(info.width, info.height, info.bitsPerPixel, info.viewPerspective)
            : makeImageRecord(info.width, info.height, info.bitsPerPixel, info.viewPerspective);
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

void keepOnlyBand(const LoadRequest& request, ImageHandle& image) {
  KernelBitmap* bitmap = bitmapOf(&image);
  if (!bitmap || !bitmap->hasStorage) return;
  const int32_t first = bandStartRow(request, image);
  const int32_t end = first + request.bandRowCount;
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

RowDelivery::RowDelivery(LoadRequest& request, RowSink* sink) {
  thread_local uint32_t nextToken = 0;
  token_ = ++nextToken;
  activeDeliveries().push_back({token_, &request, sink});
  request.rowCallback = &storeDeliveredRow;
  request.userData = token_;
}

RowDelivery::~RowDelivery() {
  std::vector<ActiveDelivery>& loads = activeDeliveries();
  std::erase_if(loads, [this](const ActiveDelivery& d) { return d.token == token_; });
}

}  // namespace imgk
