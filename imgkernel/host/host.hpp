// The host side of the stand-in kernel: loads the filter library the way a
// kernel loads a plug-in, and probes, loads, saves and edits files through its
// entry points.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imgkernel/files/durability.hpp"
#include "imgkernel/files/hot_spot.hpp"
#include "imgkernel/limits/limits.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/results/results.hpp"
#include "kernel/kernel.h"

namespace imgk {

// The read buffer sizes the filter can work with.
constexpr int32_t MIN_READ_BUFFER_SIZE = 1;
constexpr int32_t MAX_READ_BUFFER_SIZE = INT32_MAX - 2;

struct HostSettings {
  // width * height above this is refused before anything is allocated.
  int64_t maxPixels = DEFAULT_MAX_PIXELS;
  // Handed to the filter with each load: MIN_READ_BUFFER_SIZE to
  // MAX_READ_BUFFER_SIZE, else loads fail with HOST_BAD_SETTING.
  int32_t readBufferSize = 65536;
  // Bytes the host may take for one image: its bitmap with transparency, or
  // the larger buffers of a PNG read or write.
  int64_t maxMemory = DEFAULT_MAX_MEMORY;
  // When the writes of this host wait for the disk (durability.hpp): by
  // default only before they replace a file; Always flushes every file
  // written and its folder before the call returns.
  Durability durability = Durability::Protective;

  ImageLimits limits() const { return {maxPixels, maxMemory}; }
};

// SUCCESS, or HOST_BAD_SETTING for settings a load cannot use (the one place
// that judges them; settingsProblem says which, "" when none).
int32_t checkSettings(const HostSettings& settings);
std::string settingsProblem(const HostSettings& settings);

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

// Which pages of an icon or cursor are stored as PNG streams.
enum class PngPages {
  None,   // none: a page of 256 pixels on a side is a 32-bit bitmap page too
  Large,  // pages of 256 pixels on a side, as Windows expects them
  All,    // every page, 8-bit RGBA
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
  // Icons and cursors. A page below 256 pixels on a side that has
  // transparency (any pixel not opaque), or is asked for at 32 bits per
  // pixel, is a 32-bit bitmap page: the alpha in the fourth byte and an AND
  // mask from alpha below 128, as every reader of icons takes it. With
  // `keepDepth`, a page keeps the depth asked for below 32 bits instead,
  // transparency or not (its mask taken at alpha 128), at every size: a page
  // of 256 pixels is then a bitmap of that depth, not a PNG stream. Else
  // `pngPages` says which pages are PNG streams. The host writes 32-bit and
  // PNG pages, and bitmap pages of 256 pixels, itself through the icon
  // model, so their file is always compacted.
  PngPages pngPages = PngPages::Large;
  bool keepDepth = false;
  // Windows bitmaps at 16 bits per pixel: 5-6-5 bit fields in place of 5-5-5.
  // Such a file, and a 32-bit one of an image with transparency (written
  // with an alpha mask in a V5 header), are written by the host with bit
  // fields, which the filter's header does not declare.
  bool rgb565 = false;
  // Icons and cursors: the PNG stream the image was decoded from, if any. A
  // page that is to be a PNG stream stores these bytes as they are, once
  // they decode to a picture of the image's size, instead of encoding the
  // image again.
  const std::vector<uint8_t>* sourcePng = nullptr;
  // Where the write drops transparency (a bitmap without alpha, the pixels
  // an icon page's AND mask shows at a depth below 32), the pixels are
  // composited over this colour first; unset, their colours are kept as
  // they are.
  // 0xRRGGBB.
  std::optional<uint32_t> background = std::nullopt;
  // The alpha from which a pixel shows through an icon or cursor page's AND
  // mask (1 to 255); below it the mask hides the pixel.
  int alphaThreshold = 128;
};

// A loaded image with what the probe said about its file.
struct LoadedImage {
  OwnedImage image;
  FileInfo info{};
  // A page stored as a PNG stream: the stream as the file holds it.
  std::vector<uint8_t> storedPng;
};

// Rows to load instead of the whole picture: `rowCount` rows from picture row
// `top` (0 is the top row). The filter applies a band to uncompressed data
// only; compressed data always arrive whole.
struct Band {
  int32_t top = 0;
  int32_t rowCount = 0;
};

// What describe tells of a file and its pages (imgkernel/host/description.hpp).
struct FileDescription;
struct PageDescription;

// Where the rows of a load go instead of into the target's storage (see
// Host::loadRows). The target is then a record without storage: its palette
// is set before the first row, and an icon's AND mask arrives as its
// transparency before the last row.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Takes stored row `storageRow` (in the image's row numbering), `bytes`
  // bytes long (the target's bytesPerLine). SUCCESS goes on; any other result
  // ends the load with it.
  virtual int32_t take(const ImageHandle& image, const uint8_t* row, size_t bytes,
                       int32_t storageRow) = 0;
};

// One version of a file: while a FilePin of a path lives, every host call on
// the thread that made it that reads the path, and every open of it the
// filter makes during such a call, reads the file the path named when the pin
// was made, whatever is renamed over the path meanwhile. Each host call that
// reads a file (describe, probe, probeAll, load, loadRows, loadRaw) pins it
// for its own length; a program that makes several calls on one file
// (describe, then load) holds a pin for all of them, so that they all read
// one version. Saves and page edits are not affected: they read the file
// their transaction opens. A path that names no regular file pins nothing.
class FilePin {
 public:
  explicit FilePin(const std::string& path) noexcept;
  ~FilePin();
  FilePin(const FilePin&) = delete;
  FilePin& operator=(const FilePin&) = delete;
  // False when the path named no regular file to pin.
  bool pinned() const { return pinned_; }

 private:
  std::string path_;
  bool pinned_;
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
  // Loads the plug-in that defaultFilterPath() names.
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

  // What `page` (from 1; 1 for files without pages) is, as describe and
  // load see it: a page stored as a PNG stream too. ERR_PAGE_OUT_OF_RANGE for
  // a page the file does not have (the page the filter settles on goes to
  // `settledPage` when given), HOST_NOT_REGULAR for a path that is not a
  // regular file (refused before it is opened), describe's result for a file
  // that cannot be described; a PNG file is no file of the filter's:
  // ERR_FILE_FORMAT.
  int32_t probe(const std::string& path, int32_t page, FileInfo& info,
                int32_t* settledPage = nullptr);
  // One FileInfo per page of an icon or cursor, or the single one of any
  // other file, as probe gives them. The pages before the first that cannot
  // be described; `result` holds that page's code, or why the file cannot be
  // described at all (then nothing is given).
  std::vector<FileInfo> probeAll(const std::string& path, int32_t* result = nullptr);

  // What the file is: its kind, its number of pages and, for each page (or
  // for `page` alone, from 1, when given and the file has it), how it is
  // stored and what it holds. The icon directory is read once; bitmap pages
  // are probed, PNG streams described from their header chunks. SUCCESS, or
  // why the file cannot be described at all: ERR_OPEN_READ when it cannot be
  // read, HOST_PNG_READ for a PNG file whose header chunks cannot be read,
  // else the filter's refusal of a file that is no PNG, icon or cursor. A
  // page of an icon or cursor that cannot be described is listed with its
  // result beside the others.
  int32_t describe(const std::string& path, FileDescription& out,
                   std::optional<int32_t> page = std::nullopt);

  // Describes the page, sets up the target and loads; refuses what probe
  // refuses, and HOST_UNSUPPORTED_COMPRESSION for pixel data that are a JPEG
  // or PNG stream, HOST_BAD_SETTING for a read buffer size the filter cannot
  // use. `band`: only those rows are filled; the others stay 0. An icon or
  // cursor page stored as a PNG stream is decoded whole and described from
  // the directory and its pixels.
  int32_t load(const std::string& path, int32_t page, LoadedImage& out,
               std::optional<Band> band = std::nullopt);
  // Loads a page that describe described, without describing the file again:
  // a bitmap page from its description, a page stored as a PNG stream of an
  // icon or cursor from its bytes. A broken page gives its result; a PNG file
  // is read with readPng (ERR_FILE_FORMAT here).
  int32_t load(const std::string& path, const PageDescription& page, LoadedImage& out,
               std::optional<Band> band = std::nullopt);
  int32_t loadRaw(const std::string& path, const RawLayout& layout, LoadedImage& out);
  // As loadRaw, with every stored row handed to `sink` (see loadRows).
  int32_t loadRawRows(const std::string& path, const RawLayout& layout, RowSink& sink,
                      LoadedImage& out);
  // As load of a described page, whole pictures only, with every stored row
  // handed to `sink` instead of kept: `out.image` is the target record without
  // storage (its palette, and an icon's mask as transparency). A page stored
  // as a PNG stream is decoded whole and its rows handed over; `out.image`
  // then has storage. A PNG file is read with readPng and handed over too.
  int32_t loadRows(const std::string& path, const PageDescription& page, RowSink& sink,
                   LoadedImage& out);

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
  InfoFn info() const { return entries_.info; }
  LoadFn loadEntry() const { return entries_.load; }
  SaveFn saveEntry() const { return entries_.save; }
  DeletePageFn deletePageEntry() const { return entries_.deletePage; }

 private:
  struct LoadRoute;
  int32_t loadDescribed(const std::string& path, const PageDescription& page,
                        const LoadRoute& route, LoadedImage& out);
  // What the filter's own probe says of `page`.
  int32_t probeFilter(const std::string& path, int32_t page, FileInfo& info,
                      int32_t* settledPage = nullptr);
  int32_t loadRawRoute(const std::string& path, const RawLayout& layout, RowSink* sink,
                       LoadedImage& out);
  int32_t runLoad(const std::string& path, LoadOptions& options, RawDataOptions* raw,
                  const LoadRoute& route, LoadedImage& out);
  // save, once the image is flattened where the target asks for it.
  int32_t saveImage(const std::string& path, const ImageHandle& image, const SaveTarget& target,
                    int32_t* endFormat);

  HostSettings settings_;
  void* library_ = nullptr;
  bool ok_ = false;
  std::string error_;
  FilterEntries entries_{};
};

// The path of the plug-in libbmpfilter.so: in the plug-in folder beside
// libimgkernel.so where the package is installed (lib/bmpfilter/), else next
// to libimgkernel.so (the build tree).
std::string defaultFilterPath();

}  // namespace imgk
