#include "imgkernel/host/row_stream.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/save_supply.hpp"

namespace imgk {
namespace {

// Rows the load may run ahead of the save: enough to keep both busy, few
// enough that the queue stays small at any width.
constexpr size_t QUEUE_BYTES = size_t{2} << 20;
constexpr size_t MIN_QUEUED_ROWS = 4;

// What the load has said of the picture when its first row comes.
struct PictureRecord {
  int32_t width = 0, height = 0, bitsPerPixel = 0, viewPerspective = 0;
  int32_t xResolution = 0, yResolution = 0;
  std::array<uint8_t, 1024> palette{};
  int32_t paletteCount = 0;
};

// The rows between the loading thread and the saving one, in the order the
// load hands them over. The save must ask for them in that same order.
class RowQueue final : public RowSink {
 public:
  // Load side: called for every row, in the load's order.
  int32_t take(const ImageHandle& image, const uint8_t* row, size_t bytes,
               int32_t storageRow) override {
    std::unique_lock lock(mutex_);
    if (!record_) {
      record_ = recordOf(image, bytes);
      saveSide_.notify_all();
    }
    if (rows_.size() >= capacity_)
      loadSide_.wait(lock, [&] { return stopped_ || rows_.size() + batch_ <= capacity_; });
    if (stopped_) return HOST_CANCELLED;
    std::vector<uint8_t> held;
    if (!spare_.empty()) {
      held = std::move(spare_.back());
      spare_.pop_back();
    }
    held.assign(row, row + bytes);
    rows_.push_back({storageRow, std::move(held)});
    // The save is woken for a batch of rows, not for each.
    if (rows_.size() == batch_) saveSide_.notify_all();
    return SUCCESS;
  }
  void loadEnded(int32_t result) {
    std::lock_guard lock(mutex_);
    loadResult_ = result;
    saveSide_.notify_all();
  }
  // Save side: the record once the first row has come; none when the load
  // ended without one.
  std::optional<PictureRecord> waitForRecord() {
    std::unique_lock lock(mutex_);
    saveSide_.wait(lock, [&] { return record_ || loadResult_; });
    return record_;
  }
  // Stored row `row` into `out` (bytesPerLine bytes); the last row of the
  // picture only once the load has ended well.
  void give(int32_t row, uint8_t* out, size_t bytes) {
    std::unique_lock lock(mutex_);
    if (rows_.empty())
      saveSide_.wait(lock, [&] { return stopped_ || rows_.size() >= batch_ || loadResult_; });
    if (stopped_ || rows_.empty() || rows_.front().storageRow != row ||
        rows_.front().bytes.size() != bytes) {
      stopLocked();
      throw RowUnavailable{};
    }
    std::memcpy(out, rows_.front().bytes.data(), bytes);
    spare_.push_back(std::move(rows_.front().bytes));
    rows_.pop_front();
    ++given_;
    // The load, stopped at a full queue, goes on once a batch has room.
    if (rows_.size() + batch_ == capacity_) loadSide_.notify_all();
    if (given_ == record_->height) {
      saveSide_.wait(lock, [&] { return loadResult_.has_value(); });
      if (*loadResult_ != SUCCESS || !rows_.empty()) {
        stopLocked();
        throw RowUnavailable{};
      }
    }
  }
  // Ends the exchange: a load still waiting for room gives up.
  void stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
  }
  bool allGiven() const {
    std::lock_guard lock(mutex_);
    return record_ && given_ == record_->height && loadResult_ == SUCCESS;
  }

 private:
  struct QueuedRow {
    int32_t storageRow;
    std::vector<uint8_t> bytes;
  };
  PictureRecord recordOf(const ImageHandle& image, size_t rowBytes) {
    PictureRecord r;
    r.width = image.width;
    r.height = image.height;
    r.bitsPerPixel = image.bitsPerPixel;
    r.viewPerspective = image.viewPerspective;
    r.xResolution = image.xResolution;
    r.yResolution = image.yResolution;
    if (const KernelBitmap* kb = bitmapOf(&image)) {
      r.palette = kb->palette;
      r.paletteCount = kb->paletteCount;
    }
    capacity_ = std::max(MIN_QUEUED_ROWS, QUEUE_BYTES / std::max<size_t>(rowBytes, 1));
    batch_ = capacity_ / 2;
    return r;
  }
  void stopLocked() {
    stopped_ = true;
    loadSide_.notify_all();
    saveSide_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable loadSide_;  // the load waits for room
  std::condition_variable saveSide_;  // the save waits for rows
  std::deque<QueuedRow> rows_;
  std::vector<std::vector<uint8_t>> spare_;
  size_t capacity_ = MIN_QUEUED_ROWS;
  size_t batch_ = MIN_QUEUED_ROWS / 2;
  std::optional<PictureRecord> record_;
  std::optional<int32_t> loadResult_;
  int32_t given_ = 0;
  bool stopped_ = false;
};

bool isPlainBitmapDepth(int32_t bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24;
}

// The record the save reads: the loaded picture's fields, its rows made by
// taking them from the queue.
OwnedImage streamedRecord(const PictureRecord& r, RowQueue& queue) {
  OwnedImage image = makeImageRecord(r.width, r.height, r.bitsPerPixel, r.viewPerspective);
  image->xResolution = r.xResolution;
  image->yResolution = r.yResolution;
  KernelBitmap* kb = bitmapOf(image.get());
  kb->palette = r.palette;
  kb->paletteCount = r.paletteCount;
  const auto rowBytes = static_cast<size_t>(image->bytesPerLine);
  kb->makeRow = [&queue, rowBytes](int32_t row, uint8_t* out) { queue.give(row, out, rowBytes); };
  return image;
}

}  // namespace

bool convertsRowByRow(const PageDescription& page, const SaveTarget& target) {
  return page.described() && page.form == PageForm::Bitmap && page.reader == PageReader::Filter &&
         page.info.format == FMT_BMP && isPlainBitmapDepth(page.info.bitsPerPixel) &&
         target.format == FMT_BMP && !target.rgb565 && target.optionFlags == 0 &&
         depthConvertsRowByRow(page.info.bitsPerPixel, target.bitsPerPixel);
}

bool saveRowByRow(Host& host, const std::string& in, const PageDescription& page,
                  const std::string& out, const SaveTarget& target) {
  if (!convertsRowByRow(page, target)) return false;
  try {
    RowQueue queue;
    std::thread load([&] {
      LoadedImage loaded;
      int32_t result = FAILURE;
      try {
        result = host.loadRows(in, page, queue, loaded);
      } catch (...) {
      }
      queue.loadEnded(result);
    });
    int32_t saved = FAILURE;
    try {
      const std::optional<PictureRecord> record = queue.waitForRecord();
      if (record && record->bitsPerPixel == page.info.bitsPerPixel) {
        OwnedImage image = streamedRecord(*record, queue);
        saved = host.save(out, *image, target);
      }
    } catch (...) {
      saved = FAILURE;
    }
    queue.stop();
    load.join();
    return saved == SUCCESS && queue.allGiven();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace imgk
