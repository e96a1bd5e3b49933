/*
 * Turns a page into packed colour bytes in memory that the caller's prepare function supplies. For
 * pages read by the filter, a sink asks for the target at the first row, converts each row into
 * its place, and settles the alpha once the load has succeeded. PNG files skip the sink, as their
 * reader writes straight into the target. Ready-made prepare functions either allocate an image or
 * check a buffer the caller owns.
 */
#include "imgkernel/host/rgba_load.hpp"

#include <cstring>
#include <new>

#include "imgkernel/host/declared_alpha.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/load_target.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_io.hpp"

namespace imgk {
namespace {

bool isIcon(const FileInfo& info) { return info.format == FMT_ICO || info.format == FMT_CUR; }

// Converts each row as it arrives. What the rows need (the target, the
// palette, the conversion) is found once, when the first row comes.
class RgbaSink final : public RowSink {
 public:
  RgbaSink(const RgbaLoad& load, const std::string& path, FileInfo& info)
      : load_(load), path_(path), info_(info) {}

  // Storage rows of a bottom-up picture are turned over: with a height of 4, storage row 0 lands
  // in output row 3. The place comes from the row's own number, not from the order of arrival.
  int32_t take(const ImageHandle& image, const uint8_t* row, size_t, int32_t storageRow) override {
    if (!ready_) {
      if (const int32_t begun = begin(image); begun != SUCCESS) return begun;
    }
    const int32_t y = topDown_ ? storageRow : image.height - 1 - storageRow;
    uint8_t* out = target_.pixels + static_cast<size_t>(y) * target_.stride;
    convertStoredRow(conversion_, row, out);
    // One fourth byte above 0 settles the question, so later rows are not searched.
    if (watchFourthBytes_ && !fourthBytesSeen_) fourthBytesSeen_ = anyAlphaAbove0(out);
    // Counted before the callback runs, so the first report says 1 row done.
    ++done_;
    if (load_.progress && !goesOn(image.height)) {
      cancelled_ = true;
      return HOST_CANCELLED;
    }
    return SUCCESS;
  }

  // After a load that succeeded: the transparency that arrived beside the
  // rows, and the fourth bytes of a 32-bit icon page that turned out to be
  // filler.
  void finish(const ImageHandle& image) {
    // Nothing is patched when no row came, when preparing failed, or when the output has no alpha
    // channel.
    if (!ready_ || target_.channels != 4) return;
    if (watchFourthBytes_ && fourthBytesSeen_) return;
    // A bitmap whose header declares alpha keeps its fourth bytes, even where they are all 0.
    if (conversion_.alphaFromFourthByte && !watchFourthBytes_) return;
    const uint8_t* alpha = alphaOf(image);
    if (!alpha && !conversion_.alphaFromFourthByte) return;
    const auto width = static_cast<size_t>(image.width);
    for (int32_t s = 0; s < image.height; ++s) {
      const int32_t y = topDown_ ? s : image.height - 1 - s;
      uint8_t* out = target_.pixels + static_cast<size_t>(y) * target_.stride;
      // The alpha plane holds one byte a pixel in storage row order, with no padding between rows.
      const uint8_t* a = alpha ? alpha + static_cast<size_t>(s) * width : nullptr;
      // For an icon whose fourth bytes were all 0, the plane's values replace them, or 255 where
      // there is no plane; otherwise the page would come out fully transparent.
      for (size_t x = 0; x < width; ++x) out[4 * x + 3] = a ? a[x] : 255;
    }
  }

  // Tells a stop by the progress callback from other failures; a refusal by prepare does not set
  // it.
  bool cancelled() const { return cancelled_; }

 private:
  int32_t begin(const ImageHandle& image) {
    // The record the filter filled is the page's description from here on.
    info_.width = image.width;
    info_.height = image.height;
    // The caller's memory is requested here, before the first row is converted.
    const int32_t prepared = load_.prepare(info_, target_);
    if (prepared != SUCCESS) return prepared;
    const bool icon = isIcon(info_);
    const bool raw = info_.format >= FMT_RAW && info_.format <= FMT_RAW_BITFIELDS;
    bool declared = false;
    // The file is read again just for 32-bit pages that are neither icon nor raw, since an icon's
    // fourth bytes are judged by their values and raw data has no header to declare anything.
    if (image.bitsPerPixel == 32 && !icon && !raw) {
      if (const int32_t read = fileDeclaresBmpAlpha(path_, declared); read != SUCCESS) return read;
    }
    const bool fourthBytes = image.bitsPerPixel == 32 && (icon || declared);
    conversion_ = rowConversionFor(image, fourthBytes, target_.channels);
    watchFourthBytes_ = icon && conversion_.alphaFromFourthByte && target_.channels == 4;
    topDown_ = image.viewPerspective == VIEW_TOP_LEFT;
    // Set last, so a begin that failed leaves the sink unready and finish does nothing.
    ready_ = true;
    return SUCCESS;
  }

  // The caller's callback runs under the filter, which cannot pass an
  // exception on: one stops the load as a cancel does.
  bool goesOn(int32_t total) const {
    try {
      return load_.progress(done_, total);
    } catch (...) {
      return false;
    }
  }

  bool anyAlphaAbove0(const uint8_t* out) const {
    for (int32_t x = 0; x < conversion_.width; ++x)
      if (out[4 * x + 3] != 0) return true;
    return false;
  }

  const RgbaLoad& load_;
  const std::string& path_;
  FileInfo& info_;
  // Filled by begin, like the conversion; neither means anything until ready_ is true.
  RgbaTarget target_;
  RowConversion conversion_;
  bool ready_ = false;
  bool topDown_ = false;
  // Set for a 32-bit icon page whose fourth bytes serve as alpha in a four-channel load: they may
  // be filler, which shows when none is above 0.
  bool watchFourthBytes_ = false;
  bool fourthBytesSeen_ = false;
  bool cancelled_ = false;
  // Rows delivered so far, which in a bottom-up picture is not the output row.
  int32_t done_ = 0;
};

// A PNG file is read straight into the target's rows, with no image of the
// host's between: the target is all the memory its pixels take.
int32_t loadPngFileRgba(const Host& host, const std::string& path, const FileInfo& described,
                        const RgbaLoad& load, FileInfo& info) {
  info = described;
  PngRowsInto into;
  into.channels = load.channels;
  // Captures by reference, which holds because the reader is called within this function. The size
  // it passes replaces the described one before the caller's prepare sees it.
  into.prepare = [&](int32_t width, int32_t height, uint8_t*& top, size_t& stride) {
    info.width = width;
    info.height = height;
    RgbaTarget target;
    target.channels = load.channels;
    const int32_t prepared = load.prepare(info, target);
    top = target.pixels;
    stride = target.stride;
    return prepared;
  };
  into.progress = load.progress;
  return readPngInto(path, into, host.settings().limits());
}

}  // namespace

int32_t loadRgba(Host& host, const std::string& path, const RgbaLoad& load, FileInfo& info,
                 FileDescription* described) {
  // Checked before the file is touched; calling an empty prepare later would throw in the middle
  // of the load.
  if ((load.channels != 3 && load.channels != 4) || !load.prepare) return ERR_INVALID_PARAMETER;
  FileDescription own;
  FileDescription& file = described ? *described : own;
  int32_t result = host.describe(path, file, load.page);
  if (result != SUCCESS) return result;
  if (file.pages.empty()) return refuseNoSuchPage(load.page, file.pageCount);
  if (file.kind == FileKind::Png)
    return loadPngFileRgba(host, path, file.pages.front().info, load, info);
  LoadedImage loaded;
  // The sink keeps a reference to loaded.info, so `loaded` is declared first and outlives it.
  RgbaSink sink(load, path, loaded.info);
  result = host.loadRows(path, file.pages.front(), sink, loaded);
  // Copied whatever the result, so the caller receives what was filled in before a failure too.
  info = loaded.info;
  // The filter may report a refused row as a failure of its own.
  if (sink.cancelled()) return HOST_CANCELLED;
  if (result == SUCCESS) sink.finish(*loaded.image);
  return result;
}

int32_t loadRawRgba(Host& host, const std::string& path, const RawLayout& layout,
                    const RgbaLoad& load, FileInfo& info) {
  if ((load.channels != 3 && load.channels != 4) || !load.prepare) return ERR_INVALID_PARAMETER;
  LoadedImage loaded;
  // With no file description at hand, the format in loaded.info tells the sink that this is raw
  // data, and no header is searched for declared alpha.
  RgbaSink sink(load, path, loaded.info);
  const int32_t result = host.loadRawRows(path, layout, sink, loaded);
  info = loaded.info;
  if (sink.cancelled()) return HOST_CANCELLED;
  if (result == SUCCESS) sink.finish(*loaded.image);
  return result;
}

PrepareRgba allocateInto(RgbaImage& image, int32_t channels, const ImageLimits& limits) {
  // `image` is held by reference and must outlive the returned function; the limits are copied.
  return [&image, channels, limits](const FileInfo& info, RgbaTarget& target) -> int32_t {
    // Worked out in 64 bits: 40000 x 40000 x 4 is 6,400,000,000, which 32 bits would wrap. The
    // limits are checked on this number before memory is taken.
    const uint64_t bytes = uint64_t(uint32_t(info.width)) * uint32_t(info.height) * channels;
    if (const int32_t refused = checkImage(limits, info.width, info.height, bytes);
        refused != SUCCESS)
      return refused;
    // A failed allocation gives null and a result code, because prepare can run under the filter,
    // where an exception must not escape.
    image.pixels.reset(new (std::nothrow) uint8_t[bytes]);
    if (!image.pixels) return ERR_NO_MEMORY;
    image.width = info.width;
    image.height = info.height;
    image.channels = channels;
    target = {image.pixels.get(), image.stride(), channels};
    return SUCCESS;
  };
}

bool bufferHoldsRows(size_t size, size_t stride, int32_t width, int32_t height, int32_t channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
  // The second test also keeps the subtraction below from wrapping, and a stride of at least one
  // row rules out dividing by 0.
  if (stride < row || size < row) return false;
  // stride * (height - 1) + row <= size, without the product wrapping.
  return (size - row) / stride >= static_cast<size_t>(height - 1);
}

PrepareRgba intoBuffer(uint8_t* pixels, size_t size, int32_t width, int32_t height, size_t stride,
                       int32_t channels) {
  // Captures by value, so the function may outlive this call; the pixels stay the caller's and
  // must last through the load.
  return [=](const FileInfo& info, RgbaTarget& target) -> int32_t {
    if (!pixels || info.width != width || info.height != height ||
        !bufferHoldsRows(size, stride, width, height, channels))
      return HOST_BAD_BUFFER;
    target = {pixels, stride, channels};
    return SUCCESS;
  };
}

}  // namespace imgk
