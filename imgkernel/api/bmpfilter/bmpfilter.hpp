// The integrator's API of the BMP-family codec: describe a file's pages, load
// a page as 8-bit RGBA or RGB in one call, save from an RGBA buffer. Files come
// from a path, from memory or from a read callback. Nothing here throws; every
// call returns a Status with a code and a message that names the file, the
// page and what was refused.
//
// Everything is in namespace bmpfilter; this header pulls in neither the
// kernel's C records nor any global name. Link with libimgkernel
// (bmpfilter::imgkernel in CMake, `pkg-config bmpfilter`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codes.h"

namespace bmpfilter {

// Result codes, from the one list of bmpfilter/codes.h (the numbers of C's
// bmpf_code and Python's bmpfilter.CODES). Success is 0 and every failure is
// negative; a Status tests as a bool.
enum class Code : int32_t {
#define BMPF_CODE_ENUMERATOR(name, cName, value, words) name = value,
  BMPF_CODE_LIST(BMPF_CODE_ENUMERATOR)
#undef BMPF_CODE_ENUMERATOR
};

// Plain words for a code, without context; never null.
const char* describe(Code code) noexcept;

// The version of the library that is running, "1.0.0".
const char* version() noexcept;

// The outcome of a call: a code and, on failure, a message with context
// that every face gives alike ("badge.ico: there is no page 9; the file has 4
// pages").
class Status {
 public:
  Status() = default;  // success
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  bool ok() const noexcept { return code_ == Code::Success; }
  explicit operator bool() const noexcept { return ok(); }
  Code code() const noexcept { return code_; }
  // "success" for a success.
  const std::string& message() const noexcept { return message_; }

 private:
  Code code_ = Code::Success;
  std::string message_ = "success";
};

// Progress of a load or save: rows done, of rows in all. Returning false stops
// the work, which then fails with Code::Cancelled (a save leaves the file as
// it was).
using Progress = std::function<bool(int32_t done, int32_t total)>;

// Where a file's bytes come from. A source may be used by any number of calls,
// also at once from several threads.
class Source {
 public:
  // A file by path. Anything but a regular file is refused (Code::NotRegular)
  // before it is opened, so that a FIFO never blocks a call.
  static Source file(std::string path);
  // Bytes in memory, not copied: they must stay unchanged while calls use the
  // source. `name` is what messages call it.
  static Source memory(const void* data, size_t size, std::string name = "memory");
  // Bytes read by a callback at any offset of a file of `size` bytes: it puts
  // up to `count` bytes from `offset` into `buffer` and returns how many (less
  // only at the end), or -1 for an error. It may be called from the thread of
  // the call that reads the source only.
  // A `size` of UNKNOWN_SIZE makes it a stream that is read forward from
  // offset 0 to its end, as stream() reads.
  using ReadAt = std::function<int64_t(uint64_t offset, void* buffer, size_t count)>;
  static Source callback(ReadAt read, uint64_t size, std::string name = "stream");
  static constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;

  // Bytes that a callback reads in order, from a stream that cannot seek and
  // whose size is not known beforehand (a pipe, a socket): it puts up to
  // `count` bytes into `buffer` and returns how many, 0 at the end, or -1 for
  // an error. The first call that uses the source reads it to its end and
  // keeps its bytes for every call on the source, which reads and seeks back
  // over them as over a file. A stream longer than `maxBytes` is refused
  // (Code::MemoryLimit), a failed read with Code::FileRead, each time the
  // source is used.
  using ReadNext = std::function<int64_t(void* buffer, size_t count)>;
  static Source stream(ReadNext read, std::string name = "stream",
                       uint64_t maxBytes = uint64_t{1} << 30);
  // Bytes the source keeps: every copy of it shares them.
  static Source bytes(std::shared_ptr<const std::vector<uint8_t>> data,
                      std::string name = "memory");

  // This source with a file's path opened now: every call on the source
  // returned reads the one version of the file that the path named at this
  // moment, whatever is renamed over the path later, from any thread, for as
  // long as a copy of it lives. A path that names no regular file, a buffer
  // and a callback are returned as they are (a call then says why a path
  // cannot be read).
  Source opened() const;

  const std::string& name() const noexcept;

  struct Impl;
  const std::shared_ptr<const Impl>& impl() const noexcept { return impl_; }

 private:
  explicit Source(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The kind of file, or of the file a page belongs to.
// Jpeg, WebP, Gif and Svg are sources to read, one page each (an SVG drawn at
// its own size; a GIF's first frame), through their codec libraries.
enum class FileKind { Bmp, Os2, Os2v2, Icon, Cursor, Png, Jpeg, WebP, Gif, Svg };
// How a page is stored: a bitmap the filter decodes, a PNG stream, or a
// picture of another format (a JPEG, WebP, GIF or SVG file).
enum class Storage { Bitmap, Png, Picture };

struct HotSpot {
  uint16_t x = 0;
  uint16_t y = 0;
};

// An opaque colour.
struct Rgb {
  uint8_t red = 255;
  uint8_t green = 255;
  uint8_t blue = 255;
};

// One page of a file, as described without loading its pixels: the record
// behind `bmpf info`, bmpf_page and Python's info alike.
struct PageInfo {
  int32_t number = 1;  // from 1
  int32_t totalPages = 1;
  FileKind kind = FileKind::Bmp;
  std::string kindName;  // "Windows bitmap", "Windows icon", "PNG", ...
  // The format as the stored header shows it: "Windows bitmap, V5 header",
  // "Windows bitmap, run-length encoded", "OS/2 bitmap array, first bitmap:
  // OS/2 1.x bitmap", ...; the kind's name for a PNG stream.
  std::string formatName;
  Storage storage = Storage::Bitmap;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;  // as stored (a PNG stream: the bits a pixel takes in it)
  bool topDown = false;      // rows stored top row first
  // The probe's view perspective (1 top-left, 4 bottom-left) and its name.
  int32_t viewPerspective = 0;
  std::string viewPerspectiveName;
  int32_t xResolution = 0;  // dots per inch; 0 when the file gives none
  int32_t yResolution = 0;
  // The resolution as a bitmap header stores it, in pixels per metre; unset
  // for a header without the fields (OS/2 1.x) and for PNG streams.
  std::optional<std::pair<int32_t, int32_t>> pixelsPerMetre;
  // An icon or cursor page: the size its directory entry gives, which may
  // differ from the image's own; 0 for other pages.
  int32_t entryWidth = 0;
  int32_t entryHeight = 0;
  // The compression as stored: its code (-1 when the header has no such field,
  // as the OS/2 1.x header) and the code's own name ("RLE8", "JPEG", "bit
  // fields"; "" for a code without one); and the compression's name: the
  // filter's ("Run Length" for RLE4 and RLE8), the code's for what the filter
  // does not name or decode (bit fields, JPEG, PNG), "PNG" for a PNG stream,
  // else "none".
  int32_t compressionCode = -1;
  std::string compressionCodeName;
  std::string compression = "none";
  // A bitmap page: the filter's format code (6 Windows bitmap, 84 run-length,
  // 14 and 74 OS/2, 91 icon, 92 cursor; 0 for a PNG file), its header as
  // stored ("Windows V5", 124 bytes; "OS/2 1.x", 12 bytes; empty and 0 when
  // unread), its bit-field masks (red, green, blue and maybe alpha), and the
  // bytes its pixel data take uncompressed.
  int32_t formatCode = 0;
  std::string headerKind;
  uint32_t headerBytes = 0;
  std::vector<uint32_t> bitFieldMasks;
  uint64_t imageSize = 0;
  // A PNG stream: its bit depth and colour type (0 grey, 2 RGB, 3 palette,
  // 4 grey and alpha, 6 RGBA), and what a conversion makes of it by default:
  // its depth (a palette bitmap that holds a grey or palette picture exactly,
  // else 24 bits) and whether it keeps transparency; 0 otherwise.
  int32_t pngBitDepth = 0;
  int32_t pngColourType = 0;
  int32_t convertsAsBitsPerPixel = 0;
  bool convertsWithTransparency = false;
  std::optional<HotSpot> hotSpot;  // a cursor page's
  // Which reader decodes the page: "filter", "png", "bitFields",
  // "twoBitPalette", "embeddedPng" or "embeddedJpeg", and its name in words
  // ("filter", "host, bit fields", ...).
  std::string reader;
  std::string readerName;
  uint64_t fileBytes = 0;  // the size of the file the page is in
  // Whether the pixels carry alpha of their own (a PNG's transparency, a
  // bit-field alpha mask, a 32-bit icon or cursor page), and the palette
  // entries the page stores (0 for none).
  bool hasAlpha = false;
  int32_t paletteSize = 0;
  // A bitmap page: whether it is the first bitmap of an OS/2 bitmap array,
  // the probe's pixel order (0 palette indices, 1 colour values) and its
  // name.
  bool bitmapArray = false;
  int32_t order = 0;
  std::string orderName;
  // Whether the page loads; when not, why (with the code). A page that cannot
  // even be described (a page of an icon whose header cannot be read) is not
  // `described`: of it only the number, the kind and the reader are known.
  bool loadable = true;
  bool described = true;
  Status problem;
  // The record a load returns: true when the file ended before the page's
  // pixel data did. The rows it holds are loaded, the rest left 0 (black,
  // and transparent in RGBA).
  bool truncated = false;
};

// 8-bit colours, top row first.
enum class PixelFormat { Rgba8, Rgb8 };
int32_t channelsOf(PixelFormat format) noexcept;

// Frees the buffer of a Pixels that release() handed over (a large one is
// mapped pages of its own).
struct PixelsDeleter {
  size_t mapped = 0;
  void operator()(uint8_t* data) const noexcept;
};
using PixelsBuffer = std::unique_ptr<uint8_t[], PixelsDeleter>;

// An image a load returned: rows packed, `stride()` bytes apart.
class Pixels {
 public:
  Pixels() = default;
  int32_t width() const noexcept { return width_; }
  int32_t height() const noexcept { return height_; }
  PixelFormat format() const noexcept { return format_; }
  size_t stride() const noexcept;
  size_t size() const noexcept { return stride() * static_cast<size_t>(height_); }
  const uint8_t* data() const noexcept { return data_.get(); }
  uint8_t* data() noexcept { return data_.get(); }
  const uint8_t* row(int32_t y) const noexcept {
    return data() + stride() * static_cast<size_t>(y);
  }
  // Hands the buffer over (to an array of another language, say); the image
  // is empty afterwards.
  PixelsBuffer release() noexcept;

  struct Access;

 private:
  friend struct Access;
  PixelsBuffer data_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  PixelFormat format_ = PixelFormat::Rgba8;
};

// A page at the depth it is stored at, rows top first, for a program that
// keeps palette indices or packed samples as they are instead of RGBA.
struct ImageView {
  int32_t width = 0;
  int32_t height = 0;
  // 1, 4 or 8: palette indices, the leftmost pixel in the high bits of a
  // byte; 16: 5-5-5 words, low byte first; 24: blue, green, red; 32: blue,
  // green, red and a fourth byte (alpha in files that declare it so).
  int32_t bitsPerPixel = 0;
  size_t stride = 0;                // bytes from one row's start to the next
  const uint8_t* pixels = nullptr;  // the top row
  // 1-, 4- and 8-bit pages: `paletteSize` entries of red, green, blue, 255.
  const uint8_t* palette = nullptr;
  int32_t paletteSize = 0;
  // Transparency kept beside the pixels (an icon or cursor's AND mask, a PNG
  // page's alpha): a byte a pixel from 0 (transparent) to 255, `width` bytes
  // a row, top row first; null when the page has none.
  const uint8_t* alpha = nullptr;

  const uint8_t* row(int32_t y) const noexcept { return pixels + stride * static_cast<size_t>(y); }
  const uint8_t* alphaRow(int32_t y) const noexcept {
    return alpha ? alpha + static_cast<size_t>(width) * static_cast<size_t>(y) : nullptr;
  }
};

// A page loaded at its stored depth, and the memory its view looks into.
// Copies share that memory, which lives while any of them does.
class NativeImage {
 public:
  NativeImage() = default;
  const ImageView& view() const noexcept { return view_; }
  bool empty() const noexcept { return !memory_; }

  struct Access;

 private:
  friend struct Access;
  std::shared_ptr<const void> memory_;
  ImageView view_;
};

// A buffer of the caller's: `height` rows of `width` pixels, `stride` bytes
// from one row's start to the next, in `size` bytes at `data` (which must
// reach to the end of the last row: stride * (height - 1) + width * channels).
struct PixelBuffer {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
  PixelFormat format = PixelFormat::Rgba8;
  size_t size = 0;  // the bytes the caller has at `data`
};

// The caller's pixels to save, rows top first. `size`, when not 0, is the
// bytes at `data`: rows that do not fit in them are refused (Code::BadBuffer),
// as are rows a stride apart that would wrap round the address space.
struct ConstPixelBuffer {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
  PixelFormat format = PixelFormat::Rgba8;
  size_t size = 0;
};

// What a save writes.
enum class Target { Bmp, BmpRle, Os2, Os2v2, Icon, Cursor, Png };
// The depths a save to `target` takes, the tool's one depth table (empty for
// PNG, whose depth is not asked for).
std::vector<int32_t> depthsOf(Target target) noexcept;
// How the image joins an icon or cursor file that is there already.
enum class PageEdit { NewFile, Insert, Replace };

// Which pages of an icon or cursor a save writes as PNG streams.
enum class PngPages {
  None,   // none: a page of 256 pixels on a side is a 32-bit bitmap page too
  Large,  // pages of 256 pixels on a side, as Windows expects them
  All,    // every page, 8-bit RGBA
};

struct EncodeOptions {
  Target target = Target::Bmp;
  // Bits per pixel of the file, as the target takes them (run-length: 4 or
  // 8; a Windows bitmap or an icon page keeps alpha at 32); colours are
  // reduced when they do not fit. A depth the target does not take is
  // refused (Code::DepthUnsupported), never written as another kind of file.
  // 0: the target's default, as `bmpf convert` picks it (24; 8 for
  // run-length; 32 for a Windows bitmap with transparency). Ignored for PNG.
  int32_t bitsPerPixel = 0;
  // The resolution the file stores, in dots per inch (a bitmap header holds
  // it as the nearest pixels per metre, a PNG file in its pHYs chunk); 0:
  // none.
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  // Insert and Replace edit an icon or cursor target (Code::NotEditable for
  // any other); an Insert into a file that is not there makes it, in the
  // same transaction.
  PageEdit edit = PageEdit::NewFile;
  // Insert: the page the image goes before, 1 to one after the last, or -1
  // for after the last; Replace: the page it takes the place of. Any other
  // page is refused with Code::PageOutOfRange.
  int32_t page = -1;
  std::optional<HotSpot> hotSpot;  // a cursor page's; unset: 0, 0
  // Icons and cursors: a page with transparency below 256 pixels is a 32-bit
  // bitmap page unless `keepDepth`, which keeps the depth asked for with a
  // mask at alpha 128; `pngPages` says which pages are PNG streams.
  PngPages pngPages = PngPages::Large;
  bool keepDepth = false;
  // Windows bitmaps at 16 bits: 5-6-5 bit fields in place of 5-5-5.
  bool rgb565 = false;
  // Error diffusion when colours are reduced to a palette.
  bool dither = false;
  // Where the file drops transparency (a bitmap without alpha, the pixels an
  // icon page's AND mask shows below 32 bits), the pixels are composited over
  // this colour first; unset: their colours are kept as they are.
  std::optional<Rgb> background = std::nullopt;
  // The alpha from which an icon or cursor page's AND mask shows a pixel (1
  // to 255); below it the mask hides the pixel.
  int32_t alphaThreshold = 128;
  // Rows written through the filter are reported one by one; a file or page
  // the host writes whole (PNG, 32-bit icon pages, bit-field bitmaps) is
  // reported once before it is written.
  Progress progress;
};

// A whole icon or cursor made from pictures (Codec::icon): a source, or one
// page of it (unset: every page of an icon or cursor, the one picture of any
// other file).
struct IconSource {
  Source source;
  std::optional<int32_t> page;
};

// The largest side of an icon or cursor page.
inline constexpr int32_t ICON_MAX_SIDE = 256;

// A named set of page sizes: "windows" (16 to 256, as Windows asks for them),
// "favicon" and "cursor".
struct IconSizeSet {
  std::string name;
  std::vector<int32_t> sides;
};
const std::vector<IconSizeSet>& iconSizeSets() noexcept;
// The filters an icon's pages may be resampled with: "box", "triangle",
// "bspline", "catmull-rom", "mitchell".
const std::vector<std::string>& resampleFilters() noexcept;

struct IconOptions {
  Target target = Target::Icon;  // Icon or Cursor
  // The sides of the pages, 1 to ICON_MAX_SIDE, in any order; empty: the set
  // "windows" for an icon, "cursor" for a cursor. Each side is copied from a
  // square picture of that side (the deepest of several; a bitmap page of 24
  // bits or fewer keeps its depth, a PNG page its stream), else resampled in
  // linear light from the smallest larger picture, else from the largest.
  std::vector<int32_t> sizes;
  PngPages pngPages = PngPages::Large;
  // One of resampleFilters(); empty: "box" to reduce, "catmull-rom" to enlarge.
  std::string resample;
  // A picture that is not square: its centre cropped to the shorter side, in
  // place of padding it with transparency to the longer.
  bool crop = false;
  // 8- and 4-bit pages beside each page of 48 pixels or fewer.
  bool legacy = false;
  bool dither = false;  // error diffusion when colours are reduced
  // As EncodeOptions: the colour transparency is flattened over where a page
  // drops it, and the alpha from which a page's AND mask shows a pixel.
  std::optional<Rgb> background = std::nullopt;
  int32_t alphaThreshold = 128;
  // A cursor's hot spot, in pixels of the largest picture, scaled to each
  // size; unset: that picture's own (a cursor page's), else 0, 0.
  std::optional<HotSpot> hotSpot;
};

// Headerless pixel data inside some other file, described by the caller.
struct RawLayout {
  enum class Compression { None, Rle4, Rle8, Bitfields };
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 8;       // 1, 4, 8, 16, 24 or 32
  std::optional<int32_t> offset;  // where the data begin; unset: 0
  Compression compression = Compression::None;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue, for bit fields
  // Up to 256 entries of blue, green, red, 0; empty: 256 greys at 8 bits, the
  // kernel's default palette at 1 and 4 bits.
  std::vector<uint8_t> palette;
  bool topDown = false;  // rows stored top row first
};

struct DecodeOptions {
  // From 1; beyond the last is Code::PageOutOfRange. 0: the largest page,
  // the deepest among equals (largestPage), as Pillow and GTK take an icon.
  int32_t page = 0;
  PixelFormat format = PixelFormat::Rgba8;
  Progress progress;  // optional
};

// Limits and buffers, set before a Codec is shared.
struct Settings {
  int64_t maxPixels = int64_t{1} << 27;  // width * height above this is refused
  int64_t maxMemory = int64_t{1} << 30;  // bytes one image may take
  int32_t readBufferSize = 65536;        // bytes the filter reads at a time, 1 or more
  // The plug-in to load; empty: the installed one (or the one beside
  // libimgkernel in a build).
  std::string filterPath;
  // Whether every file a save writes, and its folder, reach the disk before
  // the save returns; by default a save waits for the disk only before it
  // replaces a file.
  bool syncEveryWrite = false;
};

// Windows animated cursors (.ani): frames, each a whole cursor (or icon)
// file, shown in steps at rates in jiffies of 1/60 s.
struct AnimationStep {
  int32_t frame = 0;     // from 0, into Animation::frames
  uint32_t jiffies = 0;  // how long the step shows, in 1/60 s
  int32_t milliseconds() const noexcept {
    return static_cast<int32_t>((uint64_t{jiffies} * 1000 + 30) / 60);
  }
};

struct AnimationFrame {
  // The frame's cursor or icon file, for pages() and the decodes.
  Source source;
  // After reading: the bytes of that file, which `source` reads.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  // Its pages as pages() gives them (after reading: empty for writing).
  std::vector<PageInfo> pages;
};

struct Animation {
  std::vector<AnimationFrame> frames;
  // The steps in the order they play; a file without a sequence shows each
  // frame once, in order.
  std::vector<AnimationStep> steps;
  uint32_t defaultJiffies = 10;  // the rate of a step the file gives none of
  std::string title;
  std::string author;
};

// The codec: the plug-in loaded once, used by any number of threads at once.
class Codec {
 public:
  // Loads the plug-in that the settings name.
  explicit Codec(const Settings& settings = {}) noexcept;
  ~Codec();
  Codec(Codec&&) noexcept;
  Codec& operator=(Codec&&) noexcept;

  // Whether the plug-in loaded, and if not, why.
  const Status& status() const noexcept;

  // Every page of the file, each with its description; a page that cannot be
  // loaded is listed with `loadable` false and its problem, and does not hide
  // the others. A file that is none of the family, or a PNG file, is one page.
  Status pages(const Source& source, std::vector<PageInfo>& out) const noexcept;
  // Page `number` (from 1) alone, described as `pages` describes each, the
  // other pages left unread. A page the file does not have is
  // Code::PageOutOfRange, with `out.totalPages` set to the pages it has.
  Status page(const Source& source, int32_t number, PageInfo& out) const noexcept;

  // Loads a page into a new buffer. `page`, when given, receives its record.
  Status decode(const Source& source, Pixels& out, const DecodeOptions& options = {},
                PageInfo* page = nullptr) const noexcept;
  // Loads a page into the caller's buffer, which must have the page's width
  // and height and hold its rows in its `size` bytes (Code::BadBuffer
  // otherwise, before any pixel is written).
  Status decodeInto(const Source& source, const PixelBuffer& into,
                    const DecodeOptions& options = {}, PageInfo* page = nullptr) const noexcept;

  // Loads a page at its stored depth (see ImageView): palette indices and
  // the palette, or samples as stored, with the transparency beside them,
  // rows top first. The format of `options` is not used.
  Status decodeNative(const Source& source, NativeImage& out, const DecodeOptions& options = {},
                      PageInfo* page = nullptr) const noexcept;

  // Loads headerless pixel data as `layout` describes them; the page of
  // `options` is not used.
  Status decodeRaw(const Source& source, const RawLayout& layout, Pixels& out,
                   const DecodeOptions& options = {}) const noexcept;

  // Deletes page `page` (from 1) of an icon or cursor, through a working file
  // that replaces the file only when complete; the file is compacted unless
  // `keepLayout`.
  Status deletePage(const std::string& path, int32_t page, bool keepLayout = false) const noexcept;

  // Saves the caller's pixels to `path`, through a working file that replaces
  // the file only when complete (a cancel leaves the file as it was).
  Status encode(const std::string& path, const ConstPixelBuffer& pixels,
                const EncodeOptions& options = {}) const noexcept;

  // Encodes the caller's pixels as a new file (`options.edit` NewFile; a page
  // edit needs a file) whose bytes go to `out`, or to `write` in order, the
  // whole file once it is complete: a failure or a cancel hands over no
  // byte. `write` returns false to stop, which fails with Code::FileWrite.
  // `name` is what messages call the target. The file is made in a private
  // folder under $TMPDIR (else /tmp), removed before the call returns.
  using WriteBytes = std::function<bool(const void* data, size_t count)>;
  Status encodeToMemory(std::vector<uint8_t>& out, const ConstPixelBuffer& pixels,
                        const EncodeOptions& options = {},
                        const std::string& name = "memory") const noexcept;
  Status encodeToCallback(const WriteBytes& write, const ConstPixelBuffer& pixels,
                          const EncodeOptions& options = {},
                          const std::string& name = "stream") const noexcept;
  // Reads an animated cursor: its frames (each a Source over its bytes,
  // which every copy of the Animation shares, and its pages), steps, title
  // and author. A file that is no animated cursor is Code::FileFormat; a
  // broken one Code::FileFormat or Code::FileRead, with what was refused
  // ("step 3 shows frame 7 of 4").
  Status animation(const Source& source, Animation& out) const noexcept;
  // Writes an animated cursor to `path` through a working file that replaces
  // the file only when complete: each frame's source is read whole and stored
  // as it is (a cursor or icon file), with the steps, title and author.
  // Code::InvalidParameter for no frame or step, a frame that is no cursor or
  // icon file, or a step whose frame is not there.
  Status encodeAnimation(const std::string& path, const Animation& animation) const noexcept;
  // Edits the frames of the animated cursor at `path` in one transaction, as
  // page edits are (a failure or a kill leaves the old file or the new one):
  // Insert puts the cursor or icon file of `source` before frame `frame`
  // (from 1; 0 or one past the last: after the last), with a step of its own
  // at `jiffies` (0: the file's default), in its place when the steps show
  // each frame once in order, else after the last; Replace puts it in place
  // of frame `frame`; Delete removes frame `frame` and the steps that show it.
  // Code::PageOutOfRange for a frame the file lacks, Code::OnlyPage for its
  // only frame.
  enum class FrameEdit { Insert, Replace, Delete };
  Status editAnimation(const std::string& path, FrameEdit edit, int32_t frame,
                       const Source* source = nullptr, uint32_t jiffies = 0) const noexcept;

  // Writes a whole icon or cursor of the sizes `options` asks for, made from
  // the pictures of `sources` (one at least), in one transaction: a failure
  // at any page leaves the file as it was.
  Status icon(const std::string& path, const std::vector<IconSource>& sources,
              const IconOptions& options = {}) const noexcept;

  // Writes a contact sheet of the icon or cursor `icon` to `pngPath` as a PNG:
  // every page at its own size on a checkerboard, pages below 48 pixels
  // magnified too, each labelled with its size, depth and storage, a cursor's
  // hot spot marked. A page that cannot be described is left out, and named
  // in `leftOut` when given.
  Status sheet(const Source& icon, const std::string& pngPath,
               std::vector<PageInfo>* leftOut = nullptr) const noexcept;
  // The same of chosen pages, one cell each, in order: page `page` of
  // `source`, its label led by the lines of `caption`.
  struct SheetCell {
    Source source;
    int32_t page = 1;
    std::vector<std::string> caption;
  };
  Status sheet(const std::vector<SheetCell>& cells, const std::string& pngPath) const noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the source begins as an animated cursor does (a RIFF form of type
// "ACON"); only its first bytes are read.
bool isAnimation(const Source& source) noexcept;

// The page of `pages` that best serves a picture of `width` x `height`, by
// the library's one rule (the tool's icon maker chooses its sources by it):
// a loadable page of exactly that size; else the smallest (by area) that is
// at least as wide and as high; else the largest. The deepest wins among
// pages of one size. 0 when no page loads.
int32_t pickPage(const std::vector<PageInfo>& pages, int32_t width, int32_t height) noexcept;
// The page read when none is asked for: the largest loadable page, the
// deepest among equals. 0 when no page loads.
int32_t largestPage(const std::vector<PageInfo>& pages) noexcept;

}  // namespace bmpfilter
