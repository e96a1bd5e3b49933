// The host: loads the filter library as a plug-in and drives its entry points
// the way the imaging kernel does, with targets that the kernel sets up.
#include "imgkernel/host/host.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "format/rules.hpp"
#include "imgkernel/files/file_size.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/host/bitfield_save.hpp"
#include "imgkernel/host/declared_alpha.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/icon_save.hpp"
#include "imgkernel/host/load_target.hpp"
#include "imgkernel/host/page_edit.hpp"
#include "imgkernel/host/plugin.hpp"
#include "imgkernel/host/stored_header.hpp"
#include "imgkernel/host/target_rules.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/ops/pins.hpp"
#include "imgkernel/pixels/flatten.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/pixels/save_supply.hpp"
#include "imgkernel/png/png_io.hpp"
#include "imgkernel/readers/host_readers.hpp"

namespace imgk {

namespace {

int32_t rawFormatFor(RawLayout::Compression compression) {
  switch (compression) {
    case RawLayout::Compression::Rle4: return FMT_RAW_RLE4;
    case RawLayout::Compression::Rle8: return FMT_RAW_RLE8;
    case RawLayout::Compression::Bitfields: return FMT_RAW_BITFIELDS;
    case RawLayout::Compression::None: break;
  }
  return FMT_RAW;
}

// What a probe would have said of raw data, so that the load sets up the
// target the same way.
FileInfo describeRaw(const RawLayout& layout) {
  FileInfo info{};
  info.format = rawFormatFor(layout.compression);
  info.width = layout.width;
  info.height = layout.height;
  info.bitsPerPixel = layout.bitsPerPixel;
  info.viewPerspective = layout.topDown ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  info.order = layout.bitsPerPixel > 8 ? 1 : 0;
  info.pageNumber = 1;
  info.totalPages = 1;
  return info;
}

bool fillRawOptions(const RawLayout& layout, RawDataOptions& raw) {
  raw = RawDataOptions{};
  raw.dataOffset = layout.offset.value_or(0);
  if (!layout.palette.empty()) {
    if (layout.palette.size() > sizeof raw.palette || layout.palette.size() % 4 != 0) return false;
    std::memcpy(raw.palette, layout.palette.data(), layout.palette.size());
    raw.flags |= RAWOPT_PALETTE;
  } else if (layout.bitsPerPixel == 8) {
    // Headerless 8-bit data without a palette are nearly always greys.
    for (int i = 0; i < 256; ++i) std::memset(raw.palette[i], i, 3);
    raw.flags |= RAWOPT_PALETTE;
  }
  if (layout.compression == RawLayout::Compression::Bitfields) {
    raw.flags |= RAWOPT_BITFIELDS;
    std::memcpy(raw.masks, layout.masks, sizeof raw.masks);
  }
  return true;
}

// A band of an icon or cursor page is read whole: the filter reaches the AND
// mask only after the last stored row (see keepOnlyBand).
bool readsIconPageWhole(const FileInfo& info) {
  return info.format == FMT_ICO || info.format == FMT_CUR;
}

// Run-length encoded rows always arrive whole, band or not.
bool rowsArriveWhole(const std::string& path, int32_t page) {
  StoredHeader header;
  return readStoredHeader(path, page, header) && flt::isRunLengthCompression(header.compression);
}

// HOST_NOT_REGULAR for a path that names something other than a regular file
// (a FIFO would block the open), else SUCCESS: a missing file fails where it
// is opened.
int32_t checkReadable(const std::string& path) {
  return readableStatus(path) == HOST_NOT_REGULAR ? HOST_NOT_REGULAR : SUCCESS;
}

// The filter fails a seek to an offset that its headers give and that no seek
// reaches (2 GiB or more). Every offset inside a file shorter than that can
// be reached, so in such a file the offset points past the end of the data:
// the bytes are corrupt, which is a format error, not a failing file system.
int32_t seekFailureAsFormat(int32_t result, const std::string& path) {
  if (result != ERR_FILE_SEEK) return result;
  const int64_t size = regularFileSize(path);
  return size >= 0 && size <= INT32_MAX ? ERR_FILE_FORMAT : result;
}

// ERR_BPP_UNSUPPORTED, with the depths the target takes, for a depth it does
// not hold: no target writes another kind of file in place of one it cannot
// write at that depth (run-length data at 24 bits would be written
// uncompressed).
int32_t checkTargetDepth(const SaveTarget& target) {
  const TargetRule* rule = targetRuleFor(target.format);
  if (!rule || takesDepth(*rule, target.bitsPerPixel)) return SUCCESS;
  setRefusal(ERR_BPP_UNSUPPORTED, depthRefusalWords(*rule, target.bitsPerPixel));
  return ERR_BPP_UNSUPPORTED;
}

// Runs a host operation with running out of memory as its result: the host
// is embedded in programs that expect a code, not an exception.
template <typename Operation>
int32_t reportingNoMemory(Operation operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

}  // namespace

int32_t checkSettings(const HostSettings& settings) {
  // The filter reads through a buffer of this size; with none it can read nothing.
  if (settings.readBufferSize < MIN_READ_BUFFER_SIZE ||
      settings.readBufferSize > MAX_READ_BUFFER_SIZE)
    return HOST_BAD_SETTING;
  return SUCCESS;
}

std::string settingsProblem(const HostSettings& settings) {
  if (checkSettings(settings) == SUCCESS) return "";
  return "readBufferSize is " + std::to_string(settings.readBufferSize) + "; it must be " +
         std::to_string(MIN_READ_BUFFER_SIZE) + " to " + std::to_string(MAX_READ_BUFFER_SIZE) +
         " bytes";
}

// --- one version of a file ----------------------------------------------------

// A pin that cannot be made for want of memory pins nothing: the call then
// reads the path as it finds it, as it did before pins.
FilePin::FilePin(const std::string& path) noexcept : pinned_(false) {
  try {
    path_ = path;
    pinned_ = pinPath(path_);
  } catch (const std::bad_alloc&) {
    pinned_ = false;
  }
}

FilePin::~FilePin() {
  if (pinned_) unpinPath(path_);
}

// --- loading the filter ------------------------------------------------------

Host::Host(HostSettings settings) : Host(defaultFilterPath(), settings) {}

Host::Host(const std::string& filterPath, HostSettings settings) : settings_(settings) {
  ok_ = openFilterLibrary(filterPath, library_, entries_, error_);
}

Host::Host(const FilterEntries& entries, HostSettings settings)
    : settings_(settings), entries_(entries) {
  ok_ = startLinkedFilter(entries_, error_);
}

Host::~Host() { closeFilterLibrary(library_, entries_, ok_); }

// --- probing -----------------------------------------------------------------

int32_t Host::probeFilter(const std::string& path, int32_t page, FileInfo& info,
                          int32_t* settledPage) {
  if (!ok_) return HOST_NO_FILTER;
  // The kernel's presets: one page, unless the probe finds a directory.
  info = FileInfo{};
  info.pageNumber = 1;
  info.totalPages = 1;
  if (const int32_t refused = checkReadable(path); refused != SUCCESS) return refused;
  const KernelFile file = kernelOpen(path.c_str(), OPEN_READ, MODE_READABLE);
  if (file == -1) return ERR_OPEN_READ;
  LoadOptions options{page};
  InfoRequest request{file, &info, &options};
  const int32_t result = seekFailureAsFormat(entries_.info(&request), path);
  kernelClose(file);
  if (settledPage) *settledPage = options.pageNumber;
  // The filter settles a page beyond the last on one it has; the host's
  // callers asked for that page and get no other.
  if (result == SUCCESS && (page < 1 || page > std::max(info.totalPages, 1)))
    return refuseNoSuchPage(page, std::max(info.totalPages, 1));
  return result;
}

int32_t Host::probe(const std::string& path, int32_t page, FileInfo& info, int32_t* settledPage) {
  const FilePin pin(path);
  if (!ok_) return HOST_NO_FILTER;
  return reportingNoMemory([&]() -> int32_t {
    FileDescription file;
    if (const int32_t result = describe(path, file, page); result != SUCCESS) return result;
    // A PNG file or a picture is no file of the filter's, as load says of it too.
    if (readByHostAlone(file.kind)) return ERR_FILE_FORMAT;
    // A page the file does not have: the filter tells the one it settles on.
    if (file.pages.empty()) return probeFilter(path, page, info, settledPage);
    const PageDescription& described = file.pages.front();
    info = described.info;
    if (settledPage) *settledPage = described.number;
    return described.result;
  });
}

std::vector<FileInfo> Host::probeAll(const std::string& path, int32_t* result) {
  const FilePin pin(path);
  std::vector<FileInfo> pages;
  int32_t code = reportingNoMemory([&]() -> int32_t {
    FileDescription file;
    const int32_t described = describe(path, file);
    if (described != SUCCESS) return described;
    if (readByHostAlone(file.kind)) return ERR_FILE_FORMAT;
    for (const PageDescription& page : file.pages) {
      if (!page.described()) return page.result;
      pages.push_back(page.info);
    }
    return SUCCESS;
  });
  if (code == ERR_NO_MEMORY) pages.clear();
  if (result) *result = code;
  return pages;
}

// --- loads, saves and page edits ---------------------------------------------

// How a load hands its rows over: into the target's storage (a band of them,
// or all), or to a sink.
struct Host::LoadRoute {
  std::optional<Band> band;
  RowSink* sink = nullptr;
  bool rawOffsetValid = false;
};

int32_t Host::runLoad(const std::string& path, LoadOptions& options, RawDataOptions* raw,
                      const LoadRoute& route, LoadedImage& out) {
  const std::optional<Band>& band = route.band;
  OwnedImage target;
  // The cheap refusals first, the file's size next, storage last.
  int32_t result = checkSettings(settings_);
  if (result == SUCCESS) result = checkTarget(out.info, settings_.limits());
  if (result == SUCCESS)
    result = checkPixelDataFits(out.info, regularFileSize(path), raw ? raw->dataOffset : 0);
  if (result == SUCCESS)
    result = prepareTarget(out.info, settings_.limits(), target,
                           route.sink ? TargetStorage::None : TargetStorage::Delivered);
  if (result != SUCCESS) return result;
  LoadRequest request{};
  request.fileName = path.c_str();
  request.image = target.get();
  request.readBufferSize = settings_.readBufferSize;
  request.fileInfo = &out.info;
  request.loadOptions = &options;
  request.rawOptions = raw;
  request.rawOffsetValid = raw && route.rawOffsetValid ? 1 : 0;
  if (band) {
    if (band->top < 0 || band->rowCount < 1 || band->top > target->height - band->rowCount)
      return ERR_INVALID_PARAMETER;
    // Both counted from the top: the filter picks the one for the file's order.
    request.bandTop = band->top;
    request.bandTopBottomUp = band->top;
    request.bandRowCount = band->rowCount;
    request.bandEnabled = readsIconPageWhole(out.info) ? 0 : 1;
  }
  {
    RowDelivery delivery(request, route.sink);
    result = seekFailureAsFormat(entries_.load(&request), path);
    if (result == SUCCESS) result = delivery.completeRows(*target);
  }
  if (result != SUCCESS) return result;
  if (!raw && !route.sink) {
    if (const int32_t adopted = adoptDeclaredAlpha(path, out.info, *target); adopted != SUCCESS)
      return adopted;
  }
  if (band && request.bandEnabled == 0 && !rowsArriveWhole(path, options.pageNumber))
    keepOnlyBand(request, *target);
  out.image = std::move(target);
  return SUCCESS;
}

namespace {

// A page stored as a PNG stream has no bitmap header for the filter to probe;
// it is decoded here and described from its description and its pixels.
int32_t loadPngPage(const std::string& path, const PageDescription& page, const ImageLimits& limits,
                    LoadedImage& out) {
  int32_t result = readStoredPng(path, page, out.storedPng);
  if (result == SUCCESS) result = readPngMemory(out.storedPng, out.image, limits);
  if (result != SUCCESS) return result;
  const ImageHandle& image = *out.image;
  out.info = FileInfo{};
  out.info.format = page.info.format;
  out.info.width = image.width;
  out.info.height = image.height;
  out.info.bitsPerPixel = image.bitsPerPixel;
  out.info.viewPerspective = image.viewPerspective;
  out.info.pageNumber = page.number;
  out.info.totalPages = page.info.totalPages;
  out.info.xResolution = image.xResolution;
  out.info.yResolution = image.yResolution;
  return SUCCESS;
}

bool isIconPngStream(const PageDescription& page) {
  return page.form == PageForm::PngStream &&
         (page.info.format == FMT_ICO || page.info.format == FMT_CUR);
}

}  // namespace

int32_t Host::load(const std::string& path, int32_t page, LoadedImage& out,
                   std::optional<Band> band) {
  const FilePin pin(path);
  out.image.reset();
  out.storedPng.clear();
  if (!ok_) return HOST_NO_FILTER;
  return reportingNoMemory([&]() -> int32_t {
    if (const int32_t refused = checkReadable(path); refused != SUCCESS) return refused;
    FileDescription file;
    if (const int32_t result = describe(path, file, page); result != SUCCESS) return result;
    if (file.pages.empty()) return refuseNoSuchPage(page, file.pageCount);
    return load(path, file.pages.front(), out, band);
  });
}

int32_t Host::load(const std::string& path, const PageDescription& page, LoadedImage& out,
                   std::optional<Band> band) {
  return loadDescribed(path, page, LoadRoute{band}, out);
}

int32_t Host::loadRows(const std::string& path, const PageDescription& page, RowSink& sink,
                       LoadedImage& out) {
  return loadDescribed(path, page, LoadRoute{std::nullopt, &sink}, out);
}

int32_t Host::loadDescribed(const std::string& path, const PageDescription& page,
                            const LoadRoute& route, LoadedImage& out) {
  const FilePin pin(path);
  out.image.reset();
  out.storedPng.clear();
  if (!page.described()) return page.result;
  // A page stored as a PNG stream is read into memory whole, so the look at
  // the page runs under the same report of running out of memory as the load.
  return reportingNoMemory([&]() -> int32_t {
    if (isIconPngStream(page)) {
      const int32_t result = loadPngPage(path, page, settings_.limits(), out);
      return result == SUCCESS && route.sink ? handRows(*out.image, *route.sink) : result;
    }
    if (page.form == PageForm::Picture && page.picture) {
      out.info = page.info;
      const int32_t result = readPicture(path, *page.picture, settings_.limits(), out.image);
      return result == SUCCESS && route.sink ? handRows(*out.image, *route.sink) : result;
    }
    if (page.form != PageForm::Bitmap) {
      // A PNG file: read by the host, for a sink only (load's callers read it
      // with readPng).
      if (!route.sink) return ERR_FILE_FORMAT;
      out.info = page.info;
      const int32_t result = readPng(path, out.image, settings_.limits());
      return result == SUCCESS ? handRows(*out.image, *route.sink) : result;
    }
    if (page.reader != PageReader::Filter) {
      const int32_t result = loadWithHostReader(path, page, settings_.limits(), out, route.band);
      return result == SUCCESS && route.sink ? handRows(*out.image, *route.sink) : result;
    }
    if (!ok_) return HOST_NO_FILTER;
    if (page.info.format == FMT_BMP_RLE && storedAsForeignStream(path, page.number))
      return HOST_UNSUPPORTED_COMPRESSION;
    out.info = page.info;
    LoadOptions options{page.number};
    return runLoad(path, options, nullptr, route, out);
  });
}

int32_t Host::loadRawRoute(const std::string& path, const RawLayout& layout, RowSink* sink,
                           LoadedImage& out) {
  const FilePin pin(path);
  out.image.reset();
  if (!ok_) return HOST_NO_FILTER;
  if (const int32_t refused = checkReadable(path); refused != SUCCESS) return refused;
  RawDataOptions raw;
  if (!fillRawOptions(layout, raw)) return ERR_INVALID_PARAMETER;
  out.info = describeRaw(layout);
  if (hostReadsRaw(layout)) {
    const FileInfo info = out.info;
    if (const int32_t refused = checkTarget(info, settings_.limits()); refused != SUCCESS)
      return refused;
    const int32_t result = loadRawWithHostReader(path, layout, info, settings_.limits(), out);
    return result == SUCCESS && sink ? handRows(*out.image, *sink) : result;
  }
  LoadOptions options{1};
  return reportingNoMemory([&] {
    return runLoad(path, options, &raw, LoadRoute{std::nullopt, sink, layout.offset.has_value()},
                   out);
  });
}

int32_t Host::loadRaw(const std::string& path, const RawLayout& layout, LoadedImage& out) {
  return loadRawRoute(path, layout, nullptr, out);
}

int32_t Host::loadRawRows(const std::string& path, const RawLayout& layout, RowSink& sink,
                          LoadedImage& out) {
  return loadRawRoute(path, layout, &sink, out);
}

// The filter closes its files without looking at the result, so bytes that the
// kernel's write buffer could not put into the file (a full disk) would
// otherwise leave a save or page edit reported as done.
static int32_t withLostWrites(int32_t result, int lostBefore) {
  return result == SUCCESS && filesClosedWithLostWrites() != lostBefore ? ERR_FILE_WRITE : result;
}

namespace {

// Whether the write keeps the image's alpha: a Windows bitmap at 32 bits (an
// alpha mask), and an icon or cursor page that the host writes with alpha.
bool keepsAlpha(const ImageHandle& image, const SaveTarget& target) {
  if (target.format == FMT_ICO || target.format == FMT_CUR)
    return iconPageKind(image, target) != IconPageKind::FilterBitmap;
  return target.format == FMT_BMP && target.bitsPerPixel == 32;
}

}  // namespace

int32_t Host::save(const std::string& path, const ImageHandle& image, const SaveTarget& target,
                   int32_t* endFormat) {
  if (target.alphaThreshold < 1 || target.alphaThreshold > 255) return ERR_INVALID_PARAMETER;
  const MaskCut cut(target.alphaThreshold);
  if (!target.background || !hasTransparency(image) || keepsAlpha(image, target))
    return saveImage(path, image, target, endFormat);
  // An icon page keeps the alpha below the cut for its mask.
  const bool masked = target.format == FMT_ICO || target.format == FMT_CUR;
  OwnedImage flattened;
  const int32_t result = flattenedImage(image, unpackColour(*target.background),
                                        masked ? target.alphaThreshold : 0, flattened);
  return result == SUCCESS ? saveImage(path, *flattened, target, endFormat) : result;
}

int32_t Host::saveImage(const std::string& path, const ImageHandle& image, const SaveTarget& target,
                        int32_t* endFormat) {
  // A step that runs out of memory fails the operation; the transaction
  // leaves the file as it was.
  return reportingNoMemory([&]() -> int32_t {
    if (!ok_) return HOST_NO_FILTER;
    // saveBegin may make a copy of the image at the requested depth (a
    // reduction of colours does).
    const uint64_t converted = bitmapBytes(image.width, image.height, target.bitsPerPixel);
    if (const int32_t refused =
            checkImage(settings_.limits(), image.width, image.height, converted);
        refused != SUCCESS)
      return refused;
    if (target.hotSpot && !insideImage(*target.hotSpot, image)) return HOST_BAD_HOT_SPOT;
    if (const int32_t refused = checkTargetDepth(target); refused != SUCCESS) return refused;
    // A target of one image takes no page edit (the file is not looked at yet).
    if (const int32_t refused = checkPageEdit(path, false, target); refused != SUCCESS)
      return refused;
    const IconPageKind kind = target.format == FMT_ICO || target.format == FMT_CUR
                                  ? iconPageKind(image, target)
                                  : IconPageKind::FilterBitmap;
    if (kind != IconPageKind::FilterBitmap) {
      if (endFormat) *endFormat = target.format;
      return saveHostPage(path, image, target, kind, settings_.limits(), settings_.durability);
    }
    if (const std::optional<BitFieldLayout> layout = bitFieldLayoutFor(image, target)) {
      if (endFormat) *endFormat = target.format;
      return saveBitFieldBmp(path, image, *layout, settings_.durability);
    }
    const bool pageEdit = addsToExistingFile(target);
    FileTransaction transaction;
    int32_t result = transaction.begin(
        path, pageEdit ? FileTransaction::Start::WithOriginal : FileTransaction::Start::Empty,
        settings_.durability);
    if (result != SUCCESS) return result;
    const std::string& work = transaction.workPath();
    result = checkPageEdit(work, transaction.targetExisted(), target);
    if (result != SUCCESS) return result;
    std::optional<HotSpot> spot = target.hotSpot;
    if (!spot && pageEdit && !addsAPage(target)) spot = replacedHotSpot(work, target.page, image);
    const size_t pagesBefore = pageEdit ? pageCount(work) : 0;

    // The request's own record of the image; the filter reads it only.
    ImageHandle source = image;
    SaveOptions options{target.optionFlags, target.page};
    SaveRequest request{};
    request.fileName = work.c_str();
    request.image = &source;
    request.bitsPerPixel = target.bitsPerPixel;
    request.format = target.format;
    request.flags = target.requestFlags;
    request.options = &options;
    attachSaveSupply(request);
    const int lostBefore = filesClosedWithLostWrites();
    result = withLostWrites(entries_.save(&request), lostBefore);
    if (endFormat) *endFormat = request.format;
    if (result != SUCCESS) return result;
    // A filter that cannot open the file to add to writes a new file of the one
    // image instead; over an existing icon that would lose its other pages.
    if (pagesBefore != 0 && pageCount(work) != pagesBefore + (addsAPage(target) ? 1 : 0))
      return ERR_OPEN_WRITE;

    // The filter writes every cursor hot spot as 0, 0; the real one is set here.
    IconFinish finish;
    finish.keepLayout = target.keepLayout;
    if (spot) {
      finish.hotSpotPage = pageWritten(work, target);
      finish.hotSpot = *spot;
    }
    result = finishIconWrite(work, finish);
    return result == SUCCESS ? transaction.commit() : result;
  });
}

int32_t Host::deletePage(const std::string& path, int32_t page, bool keepLayout) {
  // A step that runs out of memory fails the operation; the transaction
  // leaves the file as it was.
  return reportingNoMemory([&]() -> int32_t {
    if (!ok_) return HOST_NO_FILTER;
    FileTransaction transaction;
    int32_t result =
        transaction.begin(path, FileTransaction::Start::WithOriginal, settings_.durability);
    if (result != SUCCESS) return result;
    result = checkPageDeletion(transaction.workPath(), transaction.targetExisted(), page);
    if (result != SUCCESS) return result;
    DeletePageRequest request{transaction.workPath().c_str(), page};
    const int lostBefore = filesClosedWithLostWrites();
    result = withLostWrites(entries_.deletePage(&request), lostBefore);
    if (result != SUCCESS) return result;
    IconFinish finish;
    finish.keepLayout = keepLayout;
    result = finishIconWrite(transaction.workPath(), finish);
    return result == SUCCESS ? transaction.commit() : result;
  });
}

}  // namespace imgk
