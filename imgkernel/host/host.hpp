// The host side of the stand-in kernel: loads the filter library the way a
// kernel loads a plug-in, probes, loads, saves and edits files through its
// entry points, and reads and writes PNG files for the tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/limits.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "kernel/kernel.h"

namespace imgk {

// Result codes of the host itself; they lie well away from the filter's own.
// More pixels than the settings allow.
constexpr int32_t HOST_PIXEL_LIMIT = -1001;
// The filter library or one of its entry points is missing.
constexpr int32_t HOST_NO_FILTER = -1002;
// The described image cannot be set up: a negative size, a depth that kernel
// bitmaps do not have, or rows too long for a record.
constexpr int32_t HOST_BAD_IMAGE = -1003;
// A PNG file cannot be opened or decoded, or cannot be created or encoded.
constexpr int32_t HOST_PNG_READ = -1004;
constexpr int32_t HOST_PNG_WRITE = -1005;
// A delivered row falls outside the target image.
constexpr int32_t HOST_BAD_ROW = -1006;
// Writes that never lose a file (imgkernel/files): the file, or the folder
// that would hold it, cannot be written; the path names something other than
// a regular file; the working copy beside the file cannot be made or written;
// the finished copy cannot be flushed or put in place.
constexpr int32_t HOST_READ_ONLY_FILE = -1007;
constexpr int32_t HOST_READ_ONLY_FOLDER = -1008;
constexpr int32_t HOST_NOT_REGULAR = -1009;
constexpr int32_t HOST_WORK_COPY = -1010;
constexpr int32_t HOST_REPLACE = -1011;
// A cursor hot spot outside the image.
constexpr int32_t HOST_BAD_HOT_SPOT = -1012;
// The image would take more memory than the settings allow.
constexpr int32_t HOST_MEMORY_LIMIT = -1013;
// The image has no pixels: its width or height is 0.
constexpr int32_t HOST_EMPTY_IMAGE = -1014;
// The file is shorter than the uncompressed pixel data its header describes.
constexpr int32_t HOST_SHORT_DATA = -1015;

struct HostSettings {
  // width * height above this is refused before anything is allocated.
  int64_t maxPixels = DEFAULT_MAX_PIXELS;
  int32_t readBufferSize = 65536;  // handed to the filter with each load
  // Bytes the host may take for one image: its bitmap with transparency, or
  // the larger buffers of a PNG read or write.
  int64_t maxMemory = DEFAULT_MAX_MEMORY;

  ImageLimits limits() const { return {maxPixels, maxMemory}; }
};

// Raw pixel data inside some other file, described by the caller.
struct RawLayout {
  enum class Compression { None, Rle4, Rle8, Bitfields };
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 8;
  std::optional<int32_t> offset;  // where the data begin; unset means 0
  Compression compression = Compression::None;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue, for bit fields
  // Up to 256 entries of blue, green, red, 0; empty means 256 greys at 8 bits
  // and the kernel's default palette at 1 and 4 bits (black and white, the 16
  // VGA colours).
  std::vector<uint8_t> palette;
  bool topDown = false;  // rows stored top row first
};

// How a page of an icon or cursor is stored.
enum class PageStorage {
  // As a PNG stream when a side is above 255 or the alpha has levels between
  // transparent and opaque, which a 1-bit mask cannot hold; else as a bitmap,
  // written by the filter.
  Automatic,
  // As a bitmap with its mask (alpha thresholded at 128), unless a side is
  // above 255.
  Bitmap,
  // As a PNG stream, 8-bit RGBA.
  Png,
};

struct SaveTarget {
  int32_t format = FMT_BMP;
  int32_t bitsPerPixel = 24;
  uint32_t optionFlags = 0;   // SAVEOPT_REPLACE / SAVEOPT_INSERT
  int32_t page = 0;           // the page those options refer to
  uint32_t requestFlags = 0;  // SAVEFLAG_*
  // The hot spot of the page written to a cursor. Unset: a replaced page
  // keeps its own when it lies inside the new image, else 0, 0.
  std::optional<HotSpot> hotSpot = std::nullopt;
  // Keep the filter's in-place result instead of compacting the icon.
  bool keepLayout = false;
  // Icons and cursors: a request for 32 bits per pixel is a PNG page too. A
  // PNG page is written by the host through the icon model, so its file is
  // always compacted.
  PageStorage pageStorage = PageStorage::Automatic;
};

// A loaded image with what the probe said about its file.
struct LoadedImage {
  OwnedImage image;
  FileInfo info{};
};

// Rows to load instead of the whole picture: `rowCount` rows from picture row
// `top` (0 is the top row). The filter applies a band to uncompressed data
// only; compressed data always arrive whole.
struct Band {
  int32_t top = 0;
  int32_t rowCount = 0;
};

// Threads: one Host may be shared by any number of threads, or each thread
// may have its own; probe, load, loadRaw, save and deletePage may run at once.
// Each call owns its own records, target, buffers and the filter's hook table
// of its thread; the kernel's test controls (control.hpp) and the save
// options (setConversionOptions) belong to the calling thread. What is not
// to be shared while in use: setSettings (call it before the Host is shared),
// a LoadedImage or OwnedImage (an image is one thread's at a time; several
// threads may read one image at once, as a save does). Writers of one file
// take turns through the host's lock on it.
//
// Memory: load, loadRaw, save and deletePage check the limits of the
// settings before they take memory for an image, and report running out of
// memory anyway as ERR_NO_MEMORY; none of them throws.
class Host {
 public:
  // Loads libbmpfilter.so from the directory that holds libimgkernel.so.
  explicit Host(HostSettings settings = {});
  // Loads the filter from this path.
  explicit Host(const std::string& filterPath, HostSettings settings = {});
  // Drives a filter linked into the program itself, through these entry
  // points (all must be given), as a program that links the filter statically
  // does.
  struct FilterEntries;
  explicit Host(const FilterEntries& entries, HostSettings settings = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // False when the library or an entry point could not be found; error()
  // then says which.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const HostSettings& settings() const { return settings_; }
  void setSettings(const HostSettings& settings) { settings_ = settings; }

  // Probes `page` (from 1; ignored for files without pages). The page the
  // filter settled on goes to `settledPage` when given.
  int32_t probe(const std::string& path, int32_t page, FileInfo& info,
                int32_t* settledPage = nullptr);
  // One FileInfo per page of an icon or cursor, or the single one of any
  // other file. Empty when the probe fails; `result` then holds the code.
  std::vector<FileInfo> probeAll(const std::string& path, int32_t* result = nullptr);

  // Probes, sets up the target and loads. `band`: only those rows are
  // filled; the others stay 0. An icon or cursor page stored as a PNG stream
  // is decoded whole and described from the directory and its pixels.
  int32_t load(const std::string& path, int32_t page, LoadedImage& out,
               std::optional<Band> band = std::nullopt);
  int32_t loadRaw(const std::string& path, const RawLayout& layout, LoadedImage& out);

  // Saves the image; `endFormat` receives the format code that the request
  // carries when the filter returns. Saves and page edits are transactions
  // (imgkernel/files/transaction.hpp): the filter writes a working file beside
  // `path`, a page edit starting from a copy of it, and only a complete
  // result replaces the file. An icon or cursor is then compacted (no bytes
  // that no entry names, images in directory order) unless `keepLayout`.
  int32_t save(const std::string& path, const ImageHandle& image, const SaveTarget& target,
               int32_t* endFormat = nullptr);
  int32_t deletePage(const std::string& path, int32_t page, bool keepLayout = false);

  // The entry points as found in the library, for callers that build their
  // own requests.
  using InfoFn = int32_t (*)(InfoRequest*);
  using LoadFn = int32_t (*)(LoadRequest*);
  using SaveFn = int32_t (*)(SaveRequest*);
  using DeletePageFn = int32_t (*)(DeletePageRequest*);
  using MainFn = int32_t (*)(void*, uint32_t, void*);
  struct FilterEntries {
    InfoFn info;
    LoadFn load;
    SaveFn save;
    DeletePageFn deletePage;
    MainFn main;
  };
  InfoFn info() const { return info_; }
  LoadFn loadEntry() const { return load_; }
  SaveFn saveEntry() const { return save_; }
  DeletePageFn deletePageEntry() const { return deletePage_; }

 private:
  void open(const std::string& path);
  int32_t runLoad(const std::string& path, LoadOptions& options, RawDataOptions* raw,
                  bool rawOffsetValid, const std::optional<Band>& band, LoadedImage& out);

  HostSettings settings_;
  void* library_ = nullptr;
  bool ok_ = false;
  std::string error_;
  InfoFn info_ = nullptr;
  LoadFn load_ = nullptr;
  SaveFn save_ = nullptr;
  DeletePageFn deletePage_ = nullptr;
  MainFn main_ = nullptr;
};

// The path of the plug-in libbmpfilter.so: in the plug-in folder beside
// libimgkernel.so where the package is installed (lib/bmpfilter/), else next
// to libimgkernel.so (the build tree).
std::string defaultFilterPath();

// Plain words for a result code of the filter or of the host.
std::string resultMessage(int32_t code);

// Whether a load target of this description may be set up: SUCCESS, or what
// checkImage refuses (counting transparency for icons, cursors and 32-bit
// images), an unknown depth or rows too long for the filter's buffer.
int32_t checkTarget(const FileInfo& info, const ImageLimits& limits);

// Sets up the target of a load from a probe's description: size, depth, row
// size, colour order and row numbering, once checkTarget allows it; nothing
// is allocated otherwise.
int32_t prepareTarget(const FileInfo& info, const ImageLimits& limits, OwnedImage& out);

// HOST_SHORT_DATA when the file of `fileBytes` bytes cannot hold the
// uncompressed pixel data that `info` describes (for raw data, from
// `rawOffset`), else SUCCESS. Compressed data are not judged.
int32_t checkPixelDataFits(const FileInfo& info, int64_t fileBytes, int64_t rawOffset = 0);

// Attaches the kernel's rowCallback to a load request for as long as the
// object lives: the callback copies each delivered row into the request's
// image at its storage row (the band's first stored row plus the row index
// when the request asks for a band and the rows are uncompressed, else the
// row index). The request's band fields are read when rows arrive. The
// request must outlive this object, and the rows must arrive on the thread
// that made it (the filter calls the callback from within fltLoad).
class RowDelivery {
 public:
  explicit RowDelivery(LoadRequest& request);
  ~RowDelivery();
  RowDelivery(const RowDelivery&) = delete;
  RowDelivery& operator=(const RowDelivery&) = delete;

 private:
  uint32_t token_;
};

// The first stored row of the band a request asks for, in the image's row
// numbering (as the filter counts it).
int32_t bandStartRow(const LoadRequest& request, const ImageHandle& image);

// After loading a 32-bit icon or cursor page whose fourth bytes carry alpha,
// makes that alpha the image's transparency in place of the AND mask.
void adoptIconAlpha(const FileInfo& info, ImageHandle& image);
// After loading the file at `path`: what adoptIconAlpha does for icons and
// cursors, and for a 32-bit Windows bitmap whose header declares an alpha mask
// of 0xFF000000 with bit fields, its fourth bytes as the image's alpha.
void adoptDeclaredAlpha(const std::string& path, const FileInfo& info, ImageHandle& image);
// True when the first `length` bytes of a file are such a bitmap's headers.
bool bmpHeaderDeclaresAlpha(const uint8_t* head, size_t length);

// The compression text the probe left in the record, as UTF-8 ("" if none).
std::string compressionText(const FileInfo& info);

// The image as 8-bit RGB (or RGBA with `withAlpha`), top row first.
std::vector<uint8_t> toRgbTopDown(const ImageHandle& image, bool withAlpha);
// True when the image has transparency (some pixel not fully opaque).
bool hasTransparency(const ImageHandle& image);

// PNG files: read into a 24-bit top-down BGR image (transparency, if any, as
// the bitmap's alpha); written as RGB, or RGBA when the image has transparency,
// through a working file renamed into place.
// Pictures beyond the limits are refused (see checkImage) from their header,
// before their pixels are decoded; running out of memory is ERR_NO_MEMORY.
int32_t readPng(const std::string& path, OwnedImage& out, const ImageLimits& limits = {});
int32_t readPngMemory(const std::vector<uint8_t>& png, OwnedImage& out,
                      const ImageLimits& limits = {});
// PNG output is zlib level `level`, 0 (stored) to 9 (smallest, slowest);
// DEFAULT_PNG_LEVEL was measured as the fastest that keeps files within a
// tenth of libpng's default size (bench/README.md).
constexpr int DEFAULT_PNG_LEVEL = 4;
int32_t writePng(const std::string& path, const ImageHandle& image, const ImageLimits& limits = {},
                 int level = DEFAULT_PNG_LEVEL);
// The PNG stream writePng writes. The image's resolution, when above 0, goes
// into a pHYs chunk; the readers take it from there. With `alwaysAlpha` the
// stream is RGBA even for an opaque image.
int32_t encodePng(const ImageHandle& image, std::vector<uint8_t>& out,
                  const ImageLimits& limits = {}, int level = DEFAULT_PNG_LEVEL,
                  bool alwaysAlpha = false);

// Icons and cursors can hold a PNG stream in place of a bitmap. True when page
// `page` (from 1) of the file is one; `png` then receives its bytes.
bool iconPageIsPng(const std::string& path, int32_t page, std::vector<uint8_t>* png = nullptr);

}  // namespace imgk
