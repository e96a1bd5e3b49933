// The target of a load: whether a probe's description may be set up as a
// kernel bitmap, the bitmap set up from it, and the delivery of the rows the
// filter reads into it.
#pragma once

#include <cstdint>
#include <memory>

#include "imgkernel/limits/limits.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
#include "kernel/kernel.h"

namespace imgk {

class RowSink;

// Loads of these keep transparency beside the pixels: the AND mask of an
// icon or cursor page, the alpha a 32-bit bitmap may declare.
bool mayCarryTransparency(const FileInfo& info);

// Whether a load target of this description may be set up: SUCCESS, or what
// checkImage refuses (counting transparency for icons, cursors and 32-bit
// images), an unknown depth or rows too long for the filter's buffer.
int32_t checkTarget(const FileInfo& info, const ImageLimits& limits);

// The storage a load target gets.
enum class TargetStorage {
  None,       // the record and its palette only: the rows go to a sink
  Zeros,      // rows of zeros
  Delivered,  // rows left as the memory was: a RowDelivery's completeRows
              // clears every row the filter does not deliver
};

// Sets up the target of a load from a probe's description: size, depth, row
// size, colour order and row numbering, once checkTarget allows it; nothing
// is allocated otherwise.
int32_t prepareTarget(const FileInfo& info, const ImageLimits& limits, OwnedImage& out,
                      TargetStorage storage = TargetStorage::Zeros);

// HOST_SHORT_DATA when the file of `fileBytes` bytes cannot hold the
// uncompressed pixel data that `info` describes (for raw data, from
// `rawOffset`), else SUCCESS. Compressed data are not judged.
int32_t checkPixelDataFits(const FileInfo& info, int64_t fileBytes, int64_t rawOffset = 0);

// Attaches the kernel's rowCallback to a load request for as long as the
// object lives: the callback copies each delivered row into the request's
// image at its storage row (the band's first stored row plus the row index
// when the request asks for a band and the rows are uncompressed, else the
// row index), or hands it to the sink. The request's band fields are read
// when rows arrive. The request must outlive this object, and the rows must
// arrive on the thread that made it (the filter calls the callback from
// within fltLoad).
//
// A row costs no lock and no search of the kernel's block table: the size of
// the filter's row buffer is found when its first row comes, and again only
// when the filter hands over another buffer or a block has been freed since.
class RowDelivery {
 public:
  // With a sink, rows go to it instead (see RowSink in host.hpp).
  explicit RowDelivery(LoadRequest& request, RowSink* sink = nullptr);
  ~RowDelivery();
  RowDelivery(const RowDelivery&) = delete;
  RowDelivery& operator=(const RowDelivery&) = delete;

  // After a load that succeeded: every storage row of `image` that no
  // delivered row reached becomes zeros, in the image's storage or as a row
  // of zeros handed to the sink, so that no row holds memory the load never
  // wrote. SUCCESS, or what the sink answered.
  int32_t completeRows(ImageHandle& image);

  // The callback's work for one row.
  int32_t take(ImageHandle& image, const uint8_t* row, uint32_t flags, int32_t index);

  uint32_t token() const { return token_; }
  RowDelivery* previous() const { return previous_; }

 private:
  // The bytes the filter's row buffer holds; -1 when it is no kernel block.
  int64_t rowBufferBytes(const uint8_t* row) {
    if (row == rowBuffer_ && blocksFreedNear(row) == freedWhenFound_) return rowBufferSize_;
    return findRowBuffer(row);
  }
  int64_t findRowBuffer(const uint8_t* row);
  // Records the storage row as delivered; false when there is no memory for
  // the record of rows that come out of order.
  bool markDelivered(int32_t storageRow) {
    if (!deliveredFlags_ && storageRow == endDelivered_ && endDelivered_ > firstDelivered_) {
      ++endDelivered_;
      return true;
    }
    return markDeliveredOutOfOrder(storageRow);
  }
  bool markDeliveredOutOfOrder(int32_t storageRow);

  const LoadRequest& request_;
  RowSink* sink_;
  uint32_t token_;
  RowDelivery* previous_;  // the delivery this thread began before, if any
  // The filter's row buffer as last found in the block table.
  const uint8_t* rowBuffer_ = nullptr;
  int64_t rowBufferSize_ = -1;
  uint64_t freedWhenFound_ = 0;
  // The storage rows delivered: while they come in order, the range
  // [firstDelivered_, endDelivered_); once one breaks it, a flag per row.
  int32_t firstDelivered_ = 0;
  int32_t endDelivered_ = 0;
  std::unique_ptr<uint8_t[]> deliveredFlags_;
};

// The rows of an image with storage handed to a sink, storage row 0 first.
int32_t handRows(const ImageHandle& image, RowSink& sink);

// The first stored row of the band a request asks for, in the image's row
// numbering (as the filter counts it).
int32_t bandStartRow(const LoadRequest& request, const ImageHandle& image);

// The filter reads an icon's or cursor's AND mask only after the page's last
// stored row, so a band that ends above it would come back without its
// transparency. Such pages are read whole, and this clears what lies outside
// the band the request describes (its band fields set, bandEnabled left 0):
// the pixels and the transparency of those rows become 0, as rows outside a
// band of a bitmap stay.
void keepOnlyBand(const LoadRequest& request, ImageHandle& image);
// Clears the storage rows before `first` and from `end` on, pixels and
// transparency.
void clearRowsOutside(ImageHandle& image, int32_t first, int32_t end);

}  // namespace imgk
