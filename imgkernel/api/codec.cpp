// The integrator's API on the host: sources, page lists, RGBA loads, and
// statuses whose messages say where and why.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/api/codec_impl.hpp"
#include "imgkernel/api/page_info.hpp"
#include "imgkernel/api/served.hpp"
#include "imgkernel/api/status.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/page_choice.hpp"
#include "imgkernel/host/rgba_load.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/pixel_store.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_io.hpp"
#include "imgkernel/readers/host_readers.hpp"

namespace bmpfilter {

using imgk::failure;
using imgk::guarded;
using imgk::loadFailure;
using imgk::Served;

// The mapped value is the one takePixelBlock reported for this block, so the block has to be freed
// through this deleter and not by a plain delete.
void PixelsDeleter::operator()(uint8_t* data) const noexcept {
  if (data) imgk::giveBackPixelBlock(data, mapped);
}

struct Pixels::Access {
  // Checks the limits, takes the block and then fills in the fields, so a refusal or lack of
  // memory leaves pixels as it was. The statuses carry no text; the load that calls this through
  // prepare words the message.
  static Status allocate(Pixels& pixels, int32_t width, int32_t height, PixelFormat format,
                         const imgk::ImageLimits& limits) {
    // The product is formed in 64 bits because it can pass 32: 40000 by 30000 pixels in four
    // channels need 4,800,000,000 bytes.
    const auto bytes = uint64_t(uint32_t(width)) * uint32_t(height) * channelsOf(format);
    if (const int32_t refused = imgk::checkImage(limits, width, height, bytes); refused != SUCCESS)
      return Status(imgk::codeOf(refused), "");
    // Every byte is written by the load: the block is not cleared first.
    size_t mapped = 0;
    uint8_t* block = imgk::takePixelBlock(bytes, false, mapped);
    if (!block) return Status(Code::NoMemory, "");
    pixels.data_ = PixelsBuffer(block, PixelsDeleter{mapped});
    pixels.width_ = width;
    pixels.height_ = height;
    pixels.format_ = format;
    return {};
  }
  static void clear(Pixels& pixels) { pixels = Pixels(); }
};

// Any format other than Rgb8 counts as four channels, so a new format of another size needs its
// own case here.
int32_t channelsOf(PixelFormat format) noexcept { return format == PixelFormat::Rgb8 ? 3 : 4; }

// Rows are packed without padding: an Rgb8 image 3 pixels wide has a stride of 9 bytes, not 12.
size_t Pixels::stride() const noexcept {
  return static_cast<size_t>(width_) * static_cast<size_t>(channelsOf(format_));
}

// Zeroing the width makes stride() return 0 as well, so the emptied object does not describe
// memory it has given away. The returned buffer carries its own deleter.
PixelsBuffer Pixels::release() noexcept {
  width_ = height_ = 0;
  return std::move(data_);
}

namespace {

// The public record of a page the host described.
PageInfo pageInfoOf(const Served& served, const imgk::FileDescription& file,
                    const imgk::PageDescription& described) {
  return imgk::pageInfoOf(served.path(), served.name(), file, described);
}

}  // namespace

// --- the codec ---------------------------------------------------------------

Codec::Codec(const Settings& settings) noexcept {
  // The constructor is noexcept, so a throw leaves impl_ null, which status() reports as out of
  // memory. A filter that fails to load does not come this way: Impl keeps that as its own status.
  try {
    impl_ = std::make_unique<Impl>(settings);
  } catch (...) {
    impl_.reset();
  }
}

// These are defaulted here because destroying Impl needs its full definition, which this source
// file includes.
Codec::~Codec() = default;
Codec::Codec(Codec&&) noexcept = default;
Codec& Codec::operator=(Codec&&) noexcept = default;

// The methods that touch impl_ test this first, since impl_ is null after a failed construction or
// after the codec was moved from. The fallback is static because a reference is returned.
const Status& Codec::status() const noexcept {
  static const Status noMemory(Code::NoMemory, "cannot set up the codec: out of memory");
  return impl_ ? impl_->status : noMemory;
}

// Clears out before any check, so a codec that is not ready or a file that cannot be described
// does not leave the previous list behind. No single page is asked for, so a failure is reported
// against page 1.
Status Codec::pages(const Source& source, std::vector<PageInfo>& out) const noexcept {
  out.clear();
  if (!status()) return status();
  return guarded(source, [&](const Served& served) -> Status {
    imgk::FileDescription file;
    const int32_t result = impl_->host.describe(served.path(), file);
    if (result != SUCCESS) return loadFailure(impl_->host, served, 1, result);
    for (const imgk::PageDescription& page : file.pages)
      out.push_back(pageInfoOf(served, file, page));
    return {};
  });
}

// Describes just the requested page, so the record wanted is the first in file.pages.
Status Codec::page(const Source& source, int32_t number, PageInfo& out) const noexcept {
  out = PageInfo();
  if (!status()) return status();
  return guarded(source, [&](const Served& served) -> Status {
    imgk::FileDescription file;
    const int32_t result = impl_->host.describe(served.path(), file, number);
    if (result != SUCCESS) return loadFailure(impl_->host, served, 1, result);
    // A number below 1 is refused even if describe succeeded and returned pages; otherwise page 0
    // would be answered with the first record. The caller still learns the count: asking for page
    // 9 of 4 gives number 9 and totalPages 4.
    if (number < 1 || file.pages.empty()) {
      out.number = number;
      out.totalPages = file.pageCount;
      return loadFailure(impl_->host, served, number, ERR_PAGE_OUT_OF_RANGE);
    }
    out = pageInfoOf(served, file, file.pages.front());
    return {};
  });
}

namespace {

// The common path of decode and decodeInto, which differ in the prepare they pass: one allocates
// the target, the other wraps the caller's buffer. The page record is written on success and left
// alone on failure.
Status decodeWith(imgk::Host& host, const Source& source, const DecodeOptions& options,
                  imgk::PrepareRgba prepare, PageInfo* page) {
  return guarded(source, [&](const Served& served) -> Status {
    const int32_t number = imgk::pageOrLargest(host, served.path(), options.page);
    imgk::RgbaLoad load;
    load.page = number;
    load.channels = channelsOf(options.format);
    load.prepare = std::move(prepare);
    if (options.progress) load.progress = options.progress;
    FileInfo info{};
    // Taken after the page is chosen and before the load, so that the comparison below covers the
    // load's own reads. A count of 5 here and 7 afterwards marks the page as truncated.
    const uint64_t readsAtEnd = imgk::readsAtEnd();
    imgk::FileDescription file;
    const int32_t result = imgk::loadRgba(host, served.path(), load, info, &file);
    if (result != SUCCESS) return loadFailure(host, served, number, result);
    const bool truncated = imgk::readsAtEnd() != readsAtEnd;
    if (page) {
      // The record of the page as the load described it.
      if (!file.pages.empty()) *page = pageInfoOf(served, file, file.pages.front());
      page->truncated = truncated;
    }
    return {};
  });
}

}  // namespace

// The image size is not known until the load has read it, so the memory is allocated from inside
// the load, through prepare.
Status Codec::decode(const Source& source, Pixels& out, const DecodeOptions& options,
                     PageInfo* page) const noexcept {
  Pixels::Access::clear(out);
  if (!status()) return status();
  const imgk::ImageLimits limits = impl_->host.settings().limits();
  Status allocated;
  // Captures locals by reference, which works because decodeWith finishes the load before it
  // returns. The callback can return just a number, so the allocation's status is turned into a
  // result code.
  imgk::PrepareRgba prepare = [&](const FileInfo& info, imgk::RgbaTarget& target) -> int32_t {
    allocated = Pixels::Access::allocate(out, info.width, info.height, options.format, limits);
    if (!allocated) return imgk::resultOf(allocated);
    target = {out.data(), out.stride(), channelsOf(options.format)};
    return SUCCESS;
  };
  Status status = decodeWith(impl_->host, source, options, std::move(prepare), page);
  // A load can fail after the block was allocated. The block was not cleared beforehand, so it is
  // dropped rather than handed out with unwritten bytes.
  if (!status) Pixels::Access::clear(out);
  return status;
}

namespace {

imgk::RawLayout hostLayout(const RawLayout& layout) {
  imgk::RawLayout raw;
  raw.width = layout.width;
  raw.height = layout.height;
  raw.bitsPerPixel = layout.bitsPerPixel;
  raw.offset = layout.offset;
  // The cast carries the bare number across, so both enumerations have to give the same value to
  // the same compression.
  raw.compression = static_cast<imgk::RawLayout::Compression>(layout.compression);
  std::copy(layout.masks, layout.masks + 3, raw.masks);
  raw.palette = layout.palette;
  raw.topDown = layout.topDown;
  return raw;
}

static_assert(static_cast<int>(RawLayout::Compression::Bitfields) ==
              static_cast<int>(imgk::RawLayout::Compression::Bitfields));

}  // namespace

// The caller's layout describes the pixels, so there is no page to choose or describe, and a
// failure names no page. Allocation works as in decode, through a prepare that runs once the load
// knows the size.
Status Codec::decodeRaw(const Source& source, const RawLayout& layout, Pixels& out,
                        const DecodeOptions& options) const noexcept {
  Pixels::Access::clear(out);
  if (!status()) return status();
  const imgk::ImageLimits limits = impl_->host.settings().limits();
  return guarded(source, [&](const Served& served) -> Status {
    imgk::RgbaLoad load;
    load.channels = channelsOf(options.format);
    load.progress = options.progress;
    Status allocated;
    load.prepare = [&](const FileInfo& info, imgk::RgbaTarget& target) -> int32_t {
      allocated = Pixels::Access::allocate(out, info.width, info.height, options.format, limits);
      if (!allocated) return imgk::resultOf(allocated);
      target = {out.data(), out.stride(), channelsOf(options.format)};
      return SUCCESS;
    };
    FileInfo info{};
    const int32_t result =
        imgk::loadRawRgba(impl_->host, served.path(), hostLayout(layout), load, info);
    if (result == SUCCESS) return {};
    Pixels::Access::clear(out);
    return failure(result, served.name(), std::nullopt, "");
  });
}

// Takes a path and not a Source, so it runs outside guarded and turns lack of memory into a status
// itself.
Status Codec::deletePage(const std::string& path, int32_t page, bool keepLayout) const noexcept {
  if (!status()) return status();
  try {
    imgk::clearRefusal();
    const int32_t result = impl_->host.deletePage(path, page, keepLayout);
    return result == SUCCESS ? Status() : imgk::writeFailure(result, path);
  } catch (const std::bad_alloc&) {
    return failure(ERR_NO_MEMORY, path, page, "");
  }
}

// Writes into memory the caller owns. Nothing here clears it on failure, so its contents count
// only after a successful status.
Status Codec::decodeInto(const Source& source, const PixelBuffer& into,
                         const DecodeOptions& options, PageInfo* page) const noexcept {
  if (!status()) return status();
  // The load takes its channel count from options and the buffer wrapper takes it from into. If
  // they differed, a row of 100 pixels would be 300 bytes to one and 400 to the other.
  if (into.format != options.format)
    return Status(Code::BadBuffer,
                  source.name() + ": the buffer's format is not the one asked for");
  return decodeWith(impl_->host, source, options,
                    imgk::intoBuffer(into.data, into.size, into.width, into.height, into.stride,
                                     channelsOf(into.format)),
                    page);
}

// --- pages at their stored depth ---------------------------------------------

namespace {

// What a NativeImage's view looks into.
struct NativeMemory {
  // Null until the first row arrives, which is how NativeSink knows it still has to allocate.
  PixelsBuffer pixels;
  // Room for 256 entries of four bytes. Entries past the view's paletteSize stay zero.
  std::array<uint8_t, 1024> palette{};  // red, green, blue, 255 per entry
  // One byte per pixel without row padding, and empty if the image has no alpha.
  std::vector<uint8_t> alpha;           // top row first
};

// Keeps each stored row as it comes, in top-down order, at its stored size.
class NativeSink final : public imgk::RowSink {
 public:
  NativeSink(NativeMemory& memory, const imgk::ImageLimits& limits, const Progress& progress)
      : memory_(memory), limits_(limits), progress_(progress) {}

  // The first row fixes the stride and triggers the allocation; later rows are copied at that same
  // length, so all rows must be as long as the first.
  int32_t take(const ImageHandle& image, const uint8_t* row, size_t bytes,
               int32_t storageRow) override {
    if (!memory_.pixels) {
      if (const int32_t begun = begin(image, bytes); begun != SUCCESS) return begun;
    }
    // Here a storage row goes in and a top-down row comes out, the reverse of what the function's
    // name says. That relies on the mapping being its own inverse, as a flip is: in 10 rows, 2
    // becomes 7 and 7 becomes 2.
    const int32_t y = imgk::storageRowForTopRow(image, storageRow);
    std::memcpy(memory_.pixels.get() + stride_ * static_cast<size_t>(y), row, stride_);
    // Counted before the report, so the callback first hears 1 and, for a 10-row image, last hears
    // 10 of 10. Rows may come bottom first, so this is a count and not a position.
    ++done_;
    if (progress_ && !goesOn(image.height)) {
      // Remembered apart from the return value, for decodeNative to check after the load. A
      // refusal at the last row also cancels, although all pixels are stored by then.
      cancelled_ = true;
      return imgk::HOST_CANCELLED;
    }
    return SUCCESS;
  }

  // After the load: the palette and transparency the record received, and
  // the view of it all.
  ImageView finish(const ImageHandle& image) {
    ImageView view;
    view.width = image.width;
    view.height = image.height;
    view.bitsPerPixel = image.bitsPerPixel;
    view.stride = stride_;
    view.pixels = memory_.pixels.get();
    const imgk::KernelBitmap* bitmap = imgk::bitmapOf(&image);
    if (image.bitsPerPixel <= 8 && bitmap) {
      // Keeps the loop inside the 1024-byte palette: a count of 300 becomes 256 and a negative one
      // becomes 0.
      view.paletteSize = std::clamp(bitmap->paletteCount, 0, 256);
      for (int32_t i = 0; i < view.paletteSize; ++i) {
        const uint8_t* bgr = &bitmap->palette[4 * static_cast<size_t>(i)];
        uint8_t* rgba = &memory_.palette[4 * static_cast<size_t>(i)];
        // Stored entries run blue, green, red, so the bytes 10, 20, 30 become 30, 20, 10 and then
        // 255. The stored fourth byte is ignored.
        rgba[0] = bgr[2];
        rgba[1] = bgr[1];
        rgba[2] = bgr[0];
        rgba[3] = 255;
      }
      view.palette = memory_.palette.data();
    }
    // Copied because the loaded image is local to decodeNative's load, while the view must last as
    // long as the NativeImage. Rows are reordered to match the pixels: in a bottom-up image of 4
    // by 3, the row at offset 0 moves to offset 8.
    if (const uint8_t* alpha = imgk::alphaOf(image)) {
      const auto width = static_cast<size_t>(image.width);
      memory_.alpha.resize(width * static_cast<size_t>(image.height));
      for (int32_t s = 0; s < image.height; ++s)
        std::memcpy(
            memory_.alpha.data() + width * static_cast<size_t>(imgk::storageRowForTopRow(image, s)),
            alpha + width * static_cast<size_t>(s), width);
      view.alpha = memory_.alpha.data();
    }
    return view;
  }

  bool cancelled() const { return cancelled_; }

 private:
  // Applies the limits to the stored size, row bytes times height, before any memory is taken. On
  // refusal pixels stays null and the stride stays 0.
  int32_t begin(const ImageHandle& image, size_t bytes) {
    const uint64_t total = uint64_t{bytes} * static_cast<uint32_t>(image.height);
    if (const int32_t refused = imgk::checkImage(limits_, image.width, image.height, total);
        refused != SUCCESS)
      return refused;
    size_t mapped = 0;
    // Every row is delivered, so the block is not cleared first.
    uint8_t* block = imgk::takePixelBlock(total, false, mapped);
    if (!block) return ERR_NO_MEMORY;
    memory_.pixels = PixelsBuffer(block, PixelsDeleter{mapped});
    stride_ = bytes;
    return SUCCESS;
  }

  // The caller's callback runs under the filter, which cannot pass an
  // exception on: one stops the load as a cancel does.
  bool goesOn(int32_t total) const {
    try {
      return progress_(done_, total);
    } catch (...) {
      return false;
    }
  }

  // The sink borrows these three; decodeNative keeps them alive until the load and finish are
  // done.
  NativeMemory& memory_;
  const imgk::ImageLimits& limits_;
  const Progress& progress_;
  size_t stride_ = 0;
  int32_t done_ = 0;
  bool cancelled_ = false;
};

}  // namespace

struct NativeImage::Access {
  static void set(NativeImage& image, std::shared_ptr<const NativeMemory> memory,
                  const ImageView& view) {
    // The view points into this memory, so the two are set together. Moving the shared pointer
    // leaves the NativeMemory where it is, which keeps the address of its palette array valid.
    image.memory_ = std::move(memory);
    image.view_ = view;
  }
  static void clear(NativeImage& image) { image = NativeImage(); }
};

// Describes the page, streams its rows into a sink, then publishes memory and view together.
// Result is carried through the steps, so failures leave by one exit and out stays empty.
Status Codec::decodeNative(const Source& source, NativeImage& out, const DecodeOptions& options,
                           PageInfo* page) const noexcept {
  NativeImage::Access::clear(out);
  if (!status()) return status();
  imgk::Host& host = impl_->host;
  const imgk::ImageLimits limits = host.settings().limits();
  return guarded(source, [&](const Served& served) -> Status {
    const int32_t number = imgk::pageOrLargest(host, served.path(), options.page);
    imgk::FileDescription file;
    int32_t result = host.describe(served.path(), file, number);
    // A description can succeed without holding the page. Turning that into a failure here
    // protects the later uses of file.pages.front().
    if (result == SUCCESS && file.pages.empty())
      result = imgk::refuseNoSuchPage(number, file.pageCount);
    auto memory = std::make_shared<NativeMemory>();
    NativeSink sink(*memory, limits, options.progress);
    imgk::LoadedImage loaded;
    const uint64_t readsAtEnd = imgk::readsAtEnd();
    if (result == SUCCESS) result = host.loadRows(served.path(), file.pages.front(), sink, loaded);
    // The filter may report a refused row as a failure of its own.
    if (sink.cancelled()) result = imgk::HOST_CANCELLED;
    if (result != SUCCESS) return loadFailure(host, served, number, result);
    NativeImage::Access::set(out, memory, sink.finish(*loaded.image));
    if (page) {
      *page = pageInfoOf(served, file, file.pages.front());
      page->truncated = imgk::readsAtEnd() != readsAtEnd;
    }
    return {};
  });
}

namespace {

// Keeps the order of pages, so an index chosen from the sizes also fits the original list.
std::vector<imgk::PageSize> sizesOf(const std::vector<PageInfo>& pages) {
  std::vector<imgk::PageSize> sizes;
  for (const PageInfo& page : pages)
    sizes.push_back({page.width, page.height, page.bitsPerPixel, page.loadable});
  return sizes;
}

// Returns the record's own number and not index + 1, so a filtered list works: with pages 2, 5 and
// 7, index 1 gives 5. A negative index, meaning no choice, gives 0.
int32_t numberOf(const std::vector<PageInfo>& pages, int32_t index) {
  return index < 0 ? 0 : pages[static_cast<size_t>(index)].number;
}

}  // namespace

// Building the size list allocates and the function is noexcept, so an exception also ends as 0,
// the same answer as no suitable page.
int32_t pickPage(const std::vector<PageInfo>& pages, int32_t width, int32_t height) noexcept {
  try {
    return numberOf(pages, imgk::choosePage(sizesOf(pages), width, height));
  } catch (...) {
    return 0;
  }
}

int32_t largestPage(const std::vector<PageInfo>& pages) noexcept {
  try {
    return numberOf(pages, imgk::largestPage(sizesOf(pages)));
  } catch (...) {
    return 0;
  }
}

}  // namespace bmpfilter
