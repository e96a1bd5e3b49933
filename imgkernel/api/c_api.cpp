// The C API (bmpfilter/bmpfilter.h) on the C++ one: a context holds a codec,
// a source, the page list once made, and the last status.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "bmpfilter/bmpfilter.h"
#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/results/results.hpp"

using bmpfilter::Code;
using bmpfilter::Status;

// Carries state from one C call to the next: a set call picks the source, the page list is made
// from it when a call first needs it, and page queries and decodes then use both. The functions
// that return a code run inside guardedCall, which marks the context busy and turns exhausted
// memory into a code, while the helpers record the outcome in `last`. Encodes, page deletion and
// icon making take their input as arguments and leave the source alone. Option records are copied
// into zero-filled ones of this build's size first, so that callers built with a shorter or longer
// record can be served.
struct bmpf_ctx {
  // The values the next codec is built from; changing them does nothing to the codec already in
  // place, which is why bmpf_set_limits builds a new one.
  bmpfilter::Settings settings;
  // Optional only because it is built after the context itself. bmpf_ctx_new hands out no context
  // without one, so the calls below dereference it unchecked.
  std::optional<bmpfilter::Codec> codec;
  // Empty until a set call succeeds, and empty again after one that ran out of memory; whatever
  // reads it must check first, as pageList does.
  std::optional<bmpfilter::Source> source;
  // Belongs to the present source and codec, so setSource and bmpf_set_limits both drop it.
  std::optional<std::vector<bmpfilter::PageInfo>> pages;  // made on first use
  // The animated cursor bmpf_get_animation read; its frames can become the
  // source one after the other.
  std::optional<bmpfilter::Animation> animation;
  bmpf_progress_fn progress = nullptr;
  // Handed back to the callback untouched; the context neither reads nor frees it.
  void* progressUser = nullptr;
  // The status bmpf_error_message words, replaced through keep.
  Status last;
  // Set while a call runs, so that a callback of the call (a read or the
  // progress) that calls into the same context is refused instead of
  // changing or freeing what the call uses.
  bool busy = false;
};

namespace {

// The helpers turn a Code into an int32_t and back by a plain cast, and callers test for success
// by comparing with BMPF_OK, so the two sides must agree on the numbers.
static_assert(BMPF_OK == static_cast<int32_t>(Code::Success) && BMPF_OK == 0,
              "C and C++ codes come from one list (bmpfilter/codes.h)");

// Keeps the status as the context's last and returns its code.
int32_t keep(bmpf_ctx* ctx, Status status) {
  // Read before the move, since a moved-from status need not hold its code any more.
  const auto code = static_cast<int32_t>(status.code());
  ctx->last = std::move(status);
  return code;
}

// Records a failure found in this layer, with words of its own in place of a status from the C++
// library.
int32_t refuse(bmpf_ctx* ctx, int32_t code, const char* words) {
  return keep(ctx, Status(static_cast<Code>(code), words));
}

// Must come before pixelFormat on anything a caller passes in, because pixelFormat cannot report
// an unknown value.
bool knownFormat(int32_t format) { return format == BMPF_FMT_RGBA8 || format == BMPF_FMT_RGB8; }

// Takes every value other than BMPF_FMT_RGB8 as RGBA8, so it relies on knownFormat having been
// asked first.
bmpfilter::PixelFormat pixelFormat(int32_t format) {
  return format == BMPF_FMT_RGB8 ? bmpfilter::PixelFormat::Rgb8 : bmpfilter::PixelFormat::Rgba8;
}

// A source replaces the one before, and with it the page list.
int32_t setSource(bmpf_ctx* ctx, bmpfilter::Source source) {
  // Both are cleared before the new source is looked at, so even a failed set leaves nothing
  // behind that describes the old source.
  ctx->pages.reset();
  ctx->animation.reset();
  // A source without an implementation is reported as lack of memory, and the context is then left
  // with no source at all. Nothing else about the source is checked here.
  if (!source.impl()) {
    ctx->source.reset();
    return refuse(ctx, BMPF_E_NO_MEMORY, "out of memory");
  }
  ctx->source = std::move(source);
  return keep(ctx, {});
}

// The page list of the source, made once.
int32_t pageList(bmpf_ctx* ctx) {
  if (!ctx->source) return refuse(ctx, BMPF_E_NO_SOURCE, "no source is set");
  // From here on ctx->pages may be dereferenced: BMPF_OK is returned only when the list exists.
  if (ctx->pages) return BMPF_OK;
  std::vector<bmpfilter::PageInfo> pages;
  Status status = ctx->codec->pages(*ctx->source, pages);
  // A Status is true on success, the reverse of the C codes, where 0 is success. A failed listing
  // is not stored, so the next call that needs the list tries again.
  if (status) ctx->pages = std::move(pages);
  return keep(ctx, std::move(status));
}

// Maps by name and not by a cast, so the numbers of the two enums need not match.
int32_t kindOf(bmpfilter::FileKind kind) {
  switch (kind) {
    case bmpfilter::FileKind::Bmp: return BMPF_KIND_BMP;
    case bmpfilter::FileKind::Os2: return BMPF_KIND_OS2;
    case bmpfilter::FileKind::Os2v2: return BMPF_KIND_OS2V2;
    case bmpfilter::FileKind::Icon: return BMPF_KIND_ICON;
    case bmpfilter::FileKind::Cursor: return BMPF_KIND_CURSOR;
    case bmpfilter::FileKind::Png: return BMPF_KIND_PNG;
    case bmpfilter::FileKind::Jpeg: return BMPF_KIND_JPEG;
    case bmpfilter::FileKind::WebP: return BMPF_KIND_WEBP;
    case bmpfilter::FileKind::Gif: return BMPF_KIND_GIF;
    case bmpfilter::FileKind::Svg: return BMPF_KIND_SVG;
  }
  // Reached only by a value outside the cases above; it gives every path a return. A new FileKind
  // needs its own case, or it would be reported as BMP.
  return BMPF_KIND_BMP;
}

// Fills a complete record of this build's size. Callers with a shorter record are served
// afterwards by writeSized, which also puts their own struct_size back.
void fillPage(const bmpfilter::PageInfo& info, bmpf_page& page) {
  // Zeroes the record first, so the hot spot fields read 0 when the page has none.
  page = bmpf_page{};
  page.struct_size = sizeof page;
  page.number = info.number;
  page.total_pages = info.totalPages;
  page.kind = kindOf(info.kind);
  page.storage = info.storage == bmpfilter::Storage::Png       ? BMPF_STORAGE_PNG
                 : info.storage == bmpfilter::Storage::Picture ? BMPF_STORAGE_PICTURE
                                                               : BMPF_STORAGE_BITMAP;
  page.width = info.width;
  page.height = info.height;
  page.bits_per_pixel = info.bitsPerPixel;
  page.top_down = info.topDown ? 1 : 0;
  page.x_resolution = info.xResolution;
  page.y_resolution = info.yResolution;
  page.compression_code = info.compressionCode;
  page.has_hot_spot = info.hotSpot ? 1 : 0;
  if (info.hotSpot) {
    page.hot_spot_x = info.hotSpot->x;
    page.hot_spot_y = info.hotSpot->y;
  }
  page.loadable = info.loadable ? 1 : 0;
  // The page's own problem, kept apart from the result of the call: listing a page that cannot be
  // loaded still succeeds.
  page.problem_code = static_cast<int32_t>(info.problem.code());
}

// Page `number` of the source's page list.
int32_t pageRecord(bmpf_ctx* ctx, int32_t number, bmpf_page& page) {
  // The list must exist before the range check, which reads its size. On failure pageList has
  // already recorded the status, so the code is passed on as it is.
  const int32_t listed = pageList(ctx);
  if (listed != BMPF_OK) return listed;
  // Pages count from 1. With three pages, 1 to 3 pass and use indexes 0 to 2, while 0 and 4 are
  // refused; testing for less than 1 first also keeps a negative number from becoming a huge
  // size_t.
  if (number < 1 || static_cast<size_t>(number) > ctx->pages->size())
    return keep(
        ctx, Status(Code::PageOutOfRange,
                    ctx->source->name() + ": " +
                        imgk::noSuchPageWords(number, static_cast<int32_t>(ctx->pages->size()))));
  fillPage((*ctx->pages)[static_cast<size_t>(number) - 1], page);
  return keep(ctx, {});
}

// The page a decode asked for, its largest page for 0 (bmpfilter::largestPage).
int32_t pageAsked(bmpf_ctx* ctx, int32_t page) {
  // If the list cannot be made, the 0 is returned unchanged. The callers pass it straight to
  // pageRecord, which asks for the list again and reports that failure.
  if (page != 0 || pageList(ctx) != BMPF_OK) return page;
  return bmpfilter::largestPage(*ctx->pages);
}

// Wraps the C callback for the C++ library, or gives an empty function when none is set.
bmpfilter::Progress progressOf(const bmpf_ctx* ctx) {
  if (!ctx->progress) return {};
  // The pointer and its user value are copied into the lambda, so it does not refer to the context
  // and keeps to the callback set when the options were made.
  const bmpf_progress_fn progress = ctx->progress;
  void* user = ctx->progressUser;
  // The C callback takes `user` first, the C++ one has no such argument; any nonzero answer
  // becomes true.
  return [progress, user](int32_t done, int32_t total) { return progress(user, done, total) != 0; };
}

// Expects a format that knownFormat has accepted and a page number already resolved by pageRecord,
// as bmpf_decode_image provides.
bmpfilter::DecodeOptions decodeOptions(const bmpf_ctx* ctx, int32_t page, int32_t format) {
  bmpfilter::DecodeOptions options;
  options.page = page;
  options.format = pixelFormat(format);
  options.progress = progressOf(ctx);
  return options;
}

// An unknown number gives nothing instead of a default, so that encodeOptionsOf can refuse the
// call before a file is touched.
std::optional<bmpfilter::Target> targetOf(int32_t target) {
  switch (target) {
    case BMPF_TARGET_BMP: return bmpfilter::Target::Bmp;
    case BMPF_TARGET_BMP_RLE: return bmpfilter::Target::BmpRle;
    case BMPF_TARGET_OS2: return bmpfilter::Target::Os2;
    case BMPF_TARGET_OS2V2: return bmpfilter::Target::Os2v2;
    case BMPF_TARGET_ICON: return bmpfilter::Target::Icon;
    case BMPF_TARGET_CURSOR: return bmpfilter::Target::Cursor;
    case BMPF_TARGET_PNG: return bmpfilter::Target::Png;
    default: return std::nullopt;
  }
}

std::optional<bmpfilter::PageEdit> editOf(int32_t edit) {
  switch (edit) {
    case BMPF_EDIT_NEW_FILE: return bmpfilter::PageEdit::NewFile;
    case BMPF_EDIT_INSERT: return bmpfilter::PageEdit::Insert;
    case BMPF_EDIT_REPLACE: return bmpfilter::PageEdit::Replace;
    default: return std::nullopt;
  }
}

std::optional<bmpfilter::PngPages> pngPagesOf(int32_t pages) {
  switch (pages) {
    case BMPF_PNG_PAGES_LARGE: return bmpfilter::PngPages::Large;
    case BMPF_PNG_PAGES_NONE: return bmpfilter::PngPages::None;
    case BMPF_PNG_PAGES_ALL: return bmpfilter::PngPages::All;
    default: return std::nullopt;
  }
}

// The C++ options of a C record (zeros: the defaults); nothing when a field
// names no choice there is.
std::optional<bmpfilter::EncodeOptions> encodeOptionsOf(const bmpf_ctx* ctx,
                                                        const bmpf_encode_options& given) {
  const auto target = targetOf(given.target);
  const auto edit = editOf(given.edit);
  const auto pngPages = pngPagesOf(given.png_pages);
  // All three choices are checked together, before any is dereferenced below.
  if (!target || !edit || !pngPages) return std::nullopt;
  bmpfilter::EncodeOptions options;
  options.target = *target;
  // A depth of 0 means not given and leaves the default that EncodeOptions starts with.
  if (given.bits_per_pixel) options.bitsPerPixel = given.bits_per_pixel;
  options.edit = *edit;
  // 0 places an inserted page after the last; every other number is the
  // page itself, which the library checks (nothing is clamped here).
  options.page = given.page == 0 && *edit == bmpfilter::PageEdit::Insert ? -1 : given.page;
  if (given.has_hot_spot) options.hotSpot = bmpfilter::HotSpot{given.hot_spot_x, given.hot_spot_y};
  options.pngPages = *pngPages;
  options.keepDepth = given.keep_depth != 0;
  options.rgb565 = given.rgb565 != 0;
  options.dither = given.dither != 0;
  options.progress = progressOf(ctx);
  return options;
}

// Marks the context busy for the length of a call.
class BusyScope {
 public:
  // Must be created only on a context that is not yet busy: the destructor clears the flag
  // outright, so a nested scope would free the context for use while the outer call still ran.
  explicit BusyScope(bmpf_ctx* ctx) : ctx_(ctx) { ctx_->busy = true; }
  ~BusyScope() { ctx_->busy = false; }
  // A copy would clear the flag a second time, at the end of its own life.
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bmpf_ctx* ctx_;
};

// A record the caller filled, of `size` bytes: the fields it has, the
// defaults (zeros) for any it is too old to have. False when the size is
// not even that of the size field.
template <typename Record>
bool readSized(const Record* given, uint32_t size, Record& out) {
  // Zeroes the whole record before the copy, so fields past the caller's size hold 0, which the
  // option readers take as not given.
  out = Record{};
  if (size < sizeof(uint32_t)) return false;
  // Copies the shorter of the two lengths. A caller's 8 bytes fill the first 8 and leave the rest
  // zero; a record longer than this build's is cut at sizeof out, its further fields ignored.
  std::memcpy(&out, given, std::min<size_t>(size, sizeof out));
  // The copy has just overwritten this field with the caller's size, so it is set to the size the
  // record really has here.
  out.struct_size = sizeof out;
  return true;
}

// Fills no more of the caller's record than its size says it has.
template <typename Record>
void writeSized(const Record& filled, uint32_t size, Record* into) {
  // Bytes of a larger caller record beyond sizeof filled are left as they were.
  std::memcpy(into, &filled, std::min<size_t>(size, sizeof filled));
  // Restores the caller's size, which the copy replaced with this build's, so the same record can
  // be passed in again.
  into->struct_size = size;
}

// Runs a call with running out of memory as its code: nothing is thrown at C.
// A call made from a callback of a call on the same context is refused.
template <typename Call>
int32_t guardedCall(bmpf_ctx* ctx, Call call) {
  // With no context there is nowhere to keep a status, so only the code is returned.
  if (!ctx) return BMPF_E_INVALID_PARAMETER;
  // Tested before the BusyScope is made, so a refused inner call leaves the flag set for the outer
  // one. The inner refusal does become the last status, until the outer call records its own.
  if (ctx->busy)
    return refuse(ctx, BMPF_E_INVALID_PARAMETER,
                  "the context is in use by the call whose callback made this call");
  // The scope ends on every way out, including an exception, so a failed call does not leave the
  // context locked.
  const BusyScope busy(ctx);
  try {
    return call();
  } catch (const std::bad_alloc&) {
    // The scope outside the try block is still alive here, so the context stays busy until this
    // status has been stored.
    return refuse(ctx, BMPF_E_NO_MEMORY, "out of memory");
  }
}

// Checks the pixels and options of an encode and runs `encode` on them.
template <typename Encode>
int32_t encodeWith(bmpf_ctx* ctx, const void* pixels, int32_t width, int32_t height, size_t stride,
                   int32_t format, const bmpf_encode_options* options, Encode encode) {
  // Checks what every encode shares. The three encode calls differ only in `encode`, which says
  // where the bytes go, and this function records its status.
  if (!pixels || !knownFormat(format))
    return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no pixels given, or an unknown format");
  // Stays all zeros when the caller passes no options, and then goes through the same conversion
  // as a record that was given.
  bmpf_encode_options given{};
  if (options && !readSized(options, options->struct_size, given))
    return refuse(ctx, BMPF_E_INVALID_PARAMETER,
                  "the options' struct_size is not set (BMPF_ENCODE_OPTIONS_INIT)");
  const auto encodeOptions = encodeOptionsOf(ctx, given);
  if (!encodeOptions)
    return refuse(ctx, BMPF_E_INVALID_PARAMETER,
                  "the options name an unknown target, edit or choice of PNG pages");
  const bmpfilter::PixelFormat pixelsFormat = pixelFormat(format);
  // A negative width counts as 0 here, since casting it to size_t would give an enormous row. The
  // width itself is passed on unchanged in the buffer below.
  const size_t row = static_cast<size_t>(width > 0 ? width : 0) *
                     static_cast<size_t>(bmpfilter::channelsOf(pixelsFormat));
  // A stride of 0 stands for tightly packed rows: 10 pixels of RGBA8 at 4 bytes each give 40.
  const bmpfilter::ConstPixelBuffer from{static_cast<const uint8_t*>(pixels), width, height,
                                         stride ? stride : row, pixelsFormat};
  return keep(ctx, encode(from, *encodeOptions));
}

}  // namespace

extern "C" {

// `code` may be null. When the codec does not start, the context is deleted and its code is the
// only report, as no context is left to ask for a message.
bmpf_ctx* bmpf_ctx_new(int32_t* code) {
  // The nothrow form gives null in place of an exception, which must not reach a C caller.
  bmpf_ctx* ctx = new (std::nothrow) bmpf_ctx;
  if (!ctx) {
    if (code) *code = BMPF_E_NO_MEMORY;
    return nullptr;
  }
  ctx->codec.emplace(ctx->settings);
  const int32_t started = static_cast<int32_t>(ctx->codec->status().code());
  if (code) *code = started;
  if (started != BMPF_OK) {
    delete ctx;
    return nullptr;
  }
  return ctx;
}

// Accepts null, for which delete does nothing.
void bmpf_ctx_free(bmpf_ctx* ctx) { delete ctx; }

// Here 0 means keep the present value, so one limit can be changed alone: (0, 5000000, 0) sets
// only the memory limit. A negative value is refused before any setting is changed.
int32_t bmpf_set_limits(bmpf_ctx* ctx, int64_t max_pixels, int64_t max_memory,
                        int32_t read_buffer_size) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (max_pixels < 0 || max_memory < 0 || read_buffer_size < 0)
      return refuse(ctx, BMPF_E_BAD_SETTING, "a limit is negative");
    if (max_pixels) ctx->settings.maxPixels = max_pixels;
    if (max_memory) ctx->settings.maxMemory = max_memory;
    if (read_buffer_size) ctx->settings.readBufferSize = read_buffer_size;
    // Built and checked on the side, so the codec in use is replaced only by one that started.
    bmpfilter::Codec codec(ctx->settings);
    if (!codec.status()) return keep(ctx, codec.status());
    ctx->codec = std::move(codec);
    // The list came from the codec with the old limits, so it is made afresh on next use. The
    // source stays set.
    ctx->pages.reset();
    return keep(ctx, {});
  });
}

int32_t bmpf_set_file(bmpf_ctx* ctx, const char* path) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!path) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no path given");
    // The file is opened now, and the context reads this one version of it
    // (its page list and every decode) until its source is set again.
    return setSource(ctx, bmpfilter::Source::file(path).opened());
  });
}

int32_t bmpf_set_buffer(bmpf_ctx* ctx, const void* data, size_t size, const char* name) {
  return guardedCall(ctx, [&]() -> int32_t {
    // A null pointer is accepted with a size of 0, which passes an empty buffer on as the source.
    if (!data && size) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no buffer given");
    return setSource(ctx, bmpfilter::Source::memory(data, size, name ? name : "memory"));
  });
}

int32_t bmpf_set_stream(bmpf_ctx* ctx, bmpf_read_fn read, void* user, uint64_t size,
                        const char* name) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!read) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no read callback given");
    // The lambda puts `user` first, as the C callback expects. `user` is only held as a pointer,
    // so it must stay valid for as long as this source can be read.
    return setSource(ctx, bmpfilter::Source::callback(
                              [read, user](uint64_t offset, void* buffer, size_t count) {
                                return read(user, offset, buffer, count);
                              },
                              size, name ? name : "stream"));
  });
}

int32_t bmpf_set_reader(bmpf_ctx* ctx, bmpf_read_next_fn read, void* user, const char* name) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!read) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no read callback given");
    // For a reader that can only go forward, with neither offset nor size known. The memory limit
    // is handed over as it stands now, so a later bmpf_set_limits does not change it for this
    // source.
    return setSource(
        ctx, bmpfilter::Source::stream(
                 [read, user](void* buffer, size_t count) { return read(user, buffer, count); },
                 name ? name : "stream", static_cast<uint64_t>(ctx->settings.maxMemory)));
  });
}

// A null `progress` turns reporting off. The callback is used by bmpf_decode_image and the three
// image encodes, which build their options through progressOf; the other calls are not given it.
int32_t bmpf_set_progress(bmpf_ctx* ctx, bmpf_progress_fn progress, void* user) {
  return guardedCall(ctx, [&]() -> int32_t {
    ctx->progress = progress;
    ctx->progressUser = user;
    return keep(ctx, {});
  });
}

int32_t bmpf_get_page_count(bmpf_ctx* ctx, int32_t* count) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!count) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no count to fill");
    // The count is written on failure too, as 0, so the caller does not go on with an old value.
    const int32_t listed = pageList(ctx);
    *count = listed == BMPF_OK ? static_cast<int32_t>(ctx->pages->size()) : 0;
    return listed;
  });
}

int32_t bmpf_get_page(bmpf_ctx* ctx, int32_t number, bmpf_page* page) {
  return guardedCall(ctx, [&]() -> int32_t {
    // struct_size is an input here: it tells how many bytes of the record may be written.
    if (!page || page->struct_size < sizeof(uint32_t))
      return refuse(ctx, BMPF_E_INVALID_PARAMETER,
                    "no page record to fill, or its struct_size is not set (BMPF_PAGE_INIT)");
    bmpf_page filled{};
    const int32_t found = pageRecord(ctx, number, filled);
    // The caller's record is written only on success. The size is passed by value, since the copy
    // overwrites that field in the record.
    if (found == BMPF_OK) writeSized(filled, page->struct_size, page);
    return found;
  });
}

// The choice itself is made by bmpfilter::pickPage; `number` becomes 0, which is no page number,
// when the list cannot be made.
int32_t bmpf_pick_page(bmpf_ctx* ctx, int32_t width, int32_t height, int32_t* number) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!number) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no number to fill");
    const int32_t listed = pageList(ctx);
    *number = listed == BMPF_OK ? bmpfilter::pickPage(*ctx->pages, width, height) : 0;
    return listed;
  });
}

int32_t bmpf_decoded_size(bmpf_ctx* ctx, int32_t page, int32_t format, size_t* size) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!size || !knownFormat(format))
      return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no size to fill, or an unknown format");
    bmpf_page record{};
    // Page 0 is resolved to the largest page in the same way as in bmpf_decode_image, so the size
    // given here fits the page that call will write. It counts packed rows; a caller with a wider
    // stride needs more.
    const int32_t found = pageRecord(ctx, pageAsked(ctx, page), record);
    if (found != BMPF_OK) return found;
    *size = static_cast<size_t>(record.width) * static_cast<size_t>(record.height) *
            static_cast<size_t>(bmpfilter::channelsOf(pixelFormat(format)));
    return BMPF_OK;
  });
}

int32_t bmpf_decode_image(bmpf_ctx* ctx, int32_t page, int32_t format, void* out, size_t size,
                          size_t stride) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!out || !knownFormat(format))
      return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no buffer given, or an unknown format");
    bmpf_page record{};
    // The page record gives the width and height the buffer must be described with, as the caller
    // passes only its size and stride.
    const int32_t found = pageRecord(ctx, pageAsked(ctx, page), record);
    if (found != BMPF_OK) return found;
    // The decode checks that `size` bytes hold the rows, before any is written.
    const bmpfilter::PixelFormat pixels = pixelFormat(format);
    // Used when the stride is 0, so that rows follow each other without padding.
    const size_t row = static_cast<size_t>(record.width) * bmpfilter::channelsOf(pixels);
    const bmpfilter::PixelBuffer into{static_cast<uint8_t*>(out), record.width, record.height,
                                      stride ? stride : row,      pixels,       size};
    // Decodes record.number and not `page`, so a request for page 0 reads the very page whose size
    // was used above.
    return keep(
        ctx, ctx->codec->decodeInto(*ctx->source, into, decodeOptions(ctx, record.number, format)));
  });
}

int32_t bmpf_encode_image(bmpf_ctx* ctx, const char* path, const void* pixels, int32_t width,
                          int32_t height, size_t stride, int32_t format,
                          const bmpf_encode_options* options) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!path) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no path given");
    return encodeWith(
        ctx, pixels, width, height, stride, format, options,
        [&](const bmpfilter::ConstPixelBuffer& from, const bmpfilter::EncodeOptions& encode) {
          return ctx->codec->encode(path, from, encode);
        });
  });
}

int32_t bmpf_encode_to_callback(bmpf_ctx* ctx, bmpf_write_fn write, void* user, const void* pixels,
                                int32_t width, int32_t height, size_t stride, int32_t format,
                                const bmpf_encode_options* options) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!write) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no write callback given");
    const bmpfilter::Codec::WriteBytes taken = [write, user](const void* data, size_t count) {
      // A callback that takes fewer bytes than offered has failed; a partial write is not
      // continued from where it stopped.
      return write(user, data, count) == count;
    };
    return encodeWith(
        ctx, pixels, width, height, stride, format, options,
        [&](const bmpfilter::ConstPixelBuffer& from, const bmpfilter::EncodeOptions& encode) {
          return ctx->codec->encodeToCallback(taken, from, encode);
        });
  });
}

int32_t bmpf_encode_to_memory(bmpf_ctx* ctx, void** data, size_t* size, const void* pixels,
                              int32_t width, int32_t height, size_t stride, int32_t format,
                              const bmpf_encode_options* options) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!data || !size) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no data or size to fill");
    *data = nullptr;
    *size = 0;
    // The library writes into this vector, which is freed on return, so the bytes are copied below
    // into a block the caller can own.
    std::vector<uint8_t> bytes;
    const int32_t code = encodeWith(
        ctx, pixels, width, height, stride, format, options,
        [&](const bmpfilter::ConstPixelBuffer& from, const bmpfilter::EncodeOptions& encode) {
          return ctx->codec->encodeToMemory(bytes, from, encode);
        });
    // encodeWith has already recorded the failure, and the outputs still hold the null and 0 set
    // above.
    if (code != BMPF_OK) return code;
    // Asks for at least 1 byte because malloc(0) may return null, which would look like lack of
    // memory. The block becomes the caller's, and coming from malloc it must not be released with
    // delete.
    void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!block) return refuse(ctx, BMPF_E_NO_MEMORY, "out of memory");
    std::memcpy(block, bytes.data(), bytes.size());
    *data = block;
    *size = bytes.size();
    return BMPF_OK;
  });
}

// Works on the file at `path`, not on the context's source; a page list made earlier is left as it
// is.
int32_t bmpf_delete_page(bmpf_ctx* ctx, const char* path, int32_t page, int32_t keep_layout) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!path) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no path given");
    return keep(ctx, ctx->codec->deletePage(path, page, keep_layout != 0));
  });
}

int32_t bmpf_get_animation(bmpf_ctx* ctx, int32_t* frames, int32_t* steps,
                           uint32_t* default_jiffies) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!frames || !steps) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no counts to fill");
    *frames = *steps = 0;
    if (!ctx->source) return refuse(ctx, BMPF_E_NO_SOURCE, "no source is set");
    bmpfilter::Animation animation;
    // Read into a local and stored only on success, so a half-read animation never reaches the
    // context.
    Status status = ctx->codec->animation(*ctx->source, animation);
    if (!status) return keep(ctx, std::move(status));
    *frames = static_cast<int32_t>(animation.frames.size());
    *steps = static_cast<int32_t>(animation.steps.size());
    // The default duration is optional to the caller, unlike the two counts.
    if (default_jiffies) *default_jiffies = animation.defaultJiffies;
    ctx->animation = std::move(animation);
    return keep(ctx, {});
  });
}

// Steps and frames count from 0, unlike pages, which count from 1. A step names the frame to show
// and how long, so one frame may appear in several steps.
int32_t bmpf_get_animation_step(bmpf_ctx* ctx, int32_t step, int32_t* frame, uint32_t* jiffies) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!frame || !jiffies) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no step to fill");
    if (!ctx->animation)
      return refuse(ctx, BMPF_E_NO_SOURCE, "no animated cursor was read (bmpf_get_animation)");
    // With 4 steps, 0 to 3 pass. The sign is tested first, as a negative step cast to size_t would
    // be huge.
    if (step < 0 || static_cast<size_t>(step) >= ctx->animation->steps.size())
      return refuse(ctx, BMPF_E_PAGE_OUT_OF_RANGE, "no such step in the animated cursor");
    *frame = ctx->animation->steps[static_cast<size_t>(step)].frame;
    *jiffies = ctx->animation->steps[static_cast<size_t>(step)].jiffies;
    return keep(ctx, {});
  });
}

int32_t bmpf_set_animation_frame(bmpf_ctx* ctx, int32_t frame) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!ctx->animation)
      return refuse(ctx, BMPF_E_NO_SOURCE, "no animated cursor was read (bmpf_get_animation)");
    if (frame < 0 || static_cast<size_t>(frame) >= ctx->animation->frames.size())
      return refuse(ctx, BMPF_E_PAGE_OUT_OF_RANGE, "no such frame in the animated cursor");
    // Taken out of the context because setSource drops the animation with the old source. Without
    // this and the line that puts it back, the caller could select only one frame for each
    // bmpf_get_animation.
    std::optional<bmpfilter::Animation> animation = std::move(ctx->animation);
    // Afterwards the page and decode calls work on this one frame, with a page list of its own.
    const int32_t set = setSource(ctx, animation->frames[static_cast<size_t>(frame)].source);
    ctx->animation = std::move(animation);
    return set;
  });
}

int32_t bmpf_encode_animation(bmpf_ctx* ctx, const char* path, const char* const* frame_paths,
                              int32_t frames, const int32_t* step_frames,
                              const uint32_t* step_jiffies, int32_t steps,
                              uint32_t default_jiffies) {
  return guardedCall(ctx, [&]() -> int32_t {
    // step_frames may be null only when there are no steps; step_jiffies may be null at any time.
    // The frame numbers inside the steps are not checked here but passed on to the codec.
    if (!path || !frame_paths || frames < 0 || steps < 0 || (steps > 0 && !step_frames))
      return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no path, frames or steps given");
    bmpfilter::Animation animation;
    animation.defaultJiffies = default_jiffies;
    for (int32_t i = 0; i < frames; ++i) {
      if (!frame_paths[i]) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "a frame has no path");
      // The position in this list is the number by which a step refers to the frame.
      animation.frames.push_back({bmpfilter::Source::file(frame_paths[i]), nullptr, {}});
    }
    for (int32_t i = 0; i < steps; ++i)
      animation.steps.push_back({step_frames[i], step_jiffies ? step_jiffies[i] : default_jiffies});
    return keep(ctx, ctx->codec->encodeAnimation(path, animation));
  });
}

// Builds one icon or cursor from `count` source files; `pages`, if given, must hold as many
// entries as `sources`.
int32_t bmpf_make_icon(bmpf_ctx* ctx, const char* path, const char* const* sources,
                       const int32_t* pages, int32_t count, const bmpf_icon_options* options) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!path || !sources || count < 1 || (options && options->size_count > 0 && !options->sizes))
      return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no path, sources or sizes given");
    std::vector<bmpfilter::IconSource> from;
    for (int32_t i = 0; i < count; ++i) {
      if (!sources[i]) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "a source is NULL");
      bmpfilter::IconSource source{bmpfilter::Source::file(sources[i]), std::nullopt};
      // An entry of 0, like a null `pages`, leaves the page unset, so the choice is left to the
      // library.
      if (pages && pages[i] != 0) source.page = pages[i];
      from.push_back(std::move(source));
    }
    bmpf_icon_options asked{};
    if (options && !readSized(options, options->struct_size, asked))
      return refuse(ctx, BMPF_E_INVALID_PARAMETER,
                    "the options' struct_size is not set (BMPF_ICON_OPTIONS_INIT)");
    const auto pngPages = pngPagesOf(asked.png_pages);
    if (!pngPages) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "an unknown choice of PNG pages");
    bmpfilter::IconOptions icon;
    icon.target = asked.cursor ? bmpfilter::Target::Cursor : bmpfilter::Target::Icon;
    // The sizes are copied into the options; with none given the list stays as IconOptions starts
    // it.
    if (asked.size_count > 0) icon.sizes.assign(asked.sizes, asked.sizes + asked.size_count);
    icon.pngPages = *pngPages;
    // 0 means not given and keeps the default resampling.
    if (asked.resample) icon.resample = asked.resample;
    icon.crop = asked.crop != 0;
    icon.legacy = asked.legacy != 0;
    icon.dither = asked.dither != 0;
    if (asked.has_hot_spot) icon.hotSpot = bmpfilter::HotSpot{asked.hot_spot_x, asked.hot_spot_y};
    return keep(ctx, ctx->codec->icon(path, from, icon));
  });
}

// Draws on the context's source, so one must be set first; the page list made here is not used.
int32_t bmpf_make_sheet(bmpf_ctx* ctx, const char* png_path) {
  return guardedCall(ctx, [&]() -> int32_t {
    if (!png_path) return refuse(ctx, BMPF_E_INVALID_PARAMETER, "no path given");
    if (!ctx->source) return refuse(ctx, BMPF_E_NO_SOURCE, "no source is set");
    return keep(ctx, ctx->codec->sheet(*ctx->source, png_path));
  });
}

// Needs no context: it words the code alone, while bmpf_error_message gives the words kept from
// the last call, which may name the file or page.
const char* bmpf_strerror(int32_t code) { return bmpfilter::describe(static_cast<Code>(code)); }

const char* bmpf_version(void) { return bmpfilter::version(); }

// Reads the last status without going through guardedCall, so asking for the message does not
// replace it.
const char* bmpf_error_message(const bmpf_ctx* ctx) {
  return ctx ? ctx->last.message().c_str() : "no context given";
}

}  // extern "C"
