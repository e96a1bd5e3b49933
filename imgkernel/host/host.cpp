// The host: loads the filter library as a plug-in and drives its entry points
// the way the imaging kernel does, with targets that the kernel sets up.
#include "imgkernel/host/host.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "format/rules.hpp"
#include "imgkernel/files/png_page.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/pixels/save_supply.hpp"

namespace imgk {

namespace {

constexpr const char* FILTER_LIBRARY_NAME = "libbmpfilter.so";
#ifndef BMPF_PLUGIN_SUBDIR
#error "the build names the plug-in folder in BMPF_PLUGIN_SUBDIR"
#endif

// The platform's library-entry notifications.
constexpr uint32_t PROCESS_DETACH = 0;
constexpr uint32_t PROCESS_ATTACH = 1;

template <typename Fn>
bool findEntry(void* library, const char* name, Fn& fn, std::string& error,
               const std::string& path) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (!fn) error = "the filter library " + path + " has no entry point " + name;
  return fn != nullptr;
}

// Loads being delivered, found again from the userData of each row. The
// filter calls the row callback on the thread that called fltLoad, so each
// thread keeps its own list and no lock is taken for a row. Loads on one
// thread seldom nest, so the list is short and the newest, searched first, is
// nearly always the one: no hashing for every row.
struct ActiveDelivery {
  uint32_t token;
  const LoadRequest* request;
};
std::vector<ActiveDelivery>& activeDeliveries() {
  thread_local std::vector<ActiveDelivery> loads;
  return loads;
}

const LoadRequest* deliveryOf(uint32_t token) {
  const std::vector<ActiveDelivery>& loads = activeDeliveries();
  for (auto it = loads.rbegin(); it != loads.rend(); ++it)
    if (it->token == token) return it->request;
  return nullptr;
}

int32_t storeDeliveredRow(FileInfo*, ImageHandle* image, uint8_t* row, uint32_t flags,
                          int32_t index, int32_t count, uint32_t userData) {
  const LoadRequest* found = deliveryOf(userData);
  if (!found || !image || !row || count != 1) return HOST_BAD_ROW;
  const LoadRequest& request = *found;
  // The filter skips to the band only for rows it reads plainly, and marks
  // exactly those rows as uncompressed.
  const bool banded = request.bandEnabled != 0 && (flags & ROWFLAG_UNCOMPRESSED) != 0;
  const int64_t storageRow = (banded ? bandStartRow(request, *image) : 0) + int64_t{index};
  const KernelBitmap* bitmap = bitmapOf(image);
  if (!bitmap || !bitmap->hasStorage || storageRow < 0 || storageRow >= image->height)
    return HOST_BAD_ROW;
  // The filter's row buffer is its own block, sized for the file's width,
  // which need not be the target's: only what the block holds is copied, and
  // the rest of the target row is cleared. A row of no bytes (an image of
  // width 0) has no storage to copy to.
  const int64_t held = heldBlockSize(row);
  if (held < 0) return HOST_BAD_ROW;
  const auto rowBytes = static_cast<size_t>(image->bytesPerLine);
  if (rowBytes == 0) return SUCCESS;
  const size_t copied = std::min(rowBytes, static_cast<size_t>(held));
  uint8_t* target = rowPointer(*image, static_cast<int32_t>(storageRow));
  std::memcpy(target, row, copied);
  std::memset(target + copied, 0, rowBytes - copied);
  return SUCCESS;
}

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

// The size of a regular file, or -1 for anything else.
int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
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

// --- loading the filter ------------------------------------------------------

std::string defaultFilterPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&kernelOpen), &info) || !info.dli_fname)
    return FILTER_LIBRARY_NAME;
  std::string kernelPath = info.dli_fname;
  const size_t slash = kernelPath.rfind('/');
  if (slash == std::string::npos) return FILTER_LIBRARY_NAME;
  const std::string kernelDir = kernelPath.substr(0, slash + 1);
  // Installed, the plug-in has a folder of its own beside the kernel library;
  // in the build tree both lie in one folder.
  const std::string installed = kernelDir + BMPF_PLUGIN_SUBDIR + "/" + FILTER_LIBRARY_NAME;
  if (access(installed.c_str(), F_OK) == 0) return installed;
  return kernelDir + FILTER_LIBRARY_NAME;
}

Host::Host(HostSettings settings) : Host(defaultFilterPath(), settings) {}

Host::Host(const std::string& filterPath, HostSettings settings) : settings_(settings) {
  open(filterPath);
}

Host::Host(const FilterEntries& entries, HostSettings settings)
    : settings_(settings),
      info_(entries.info),
      load_(entries.load),
      save_(entries.save),
      deletePage_(entries.deletePage),
      main_(entries.main) {
  ok_ = info_ && load_ && save_ && deletePage_ && main_;
  if (!ok_) error_ = "the filter's entry points are not all given";
  if (ok_ && main_(nullptr, PROCESS_ATTACH, nullptr) == 0) {
    error_ = "the filter refused to start";
    ok_ = false;
  }
}

void Host::open(const std::string& path) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    error_ = "cannot load the filter library " + path + (why ? std::string(": ") + why : "");
    return;
  }
  ok_ = findEntry(library_, "fltInfo", info_, error_, path) &&
        findEntry(library_, "fltLoad", load_, error_, path) &&
        findEntry(library_, "fltSave", save_, error_, path) &&
        findEntry(library_, "fltDeletePage", deletePage_, error_, path) &&
        findEntry(library_, "DllMain", main_, error_, path);
  if (ok_ && main_(library_, PROCESS_ATTACH, nullptr) == 0) {
    error_ = "the filter library " + path + " refused to start";
    ok_ = false;
  }
}

Host::~Host() {
  if (ok_) main_(library_, PROCESS_DETACH, nullptr);
  if (library_) dlclose(library_);
}

// --- probing -----------------------------------------------------------------

int32_t Host::probe(const std::string& path, int32_t page, FileInfo& info, int32_t* settledPage) {
  if (!ok_) return HOST_NO_FILTER;
  // The kernel's presets: one page, unless the probe finds a directory.
  info = FileInfo{};
  info.pageNumber = 1;
  info.totalPages = 1;
  const KernelFile file = kernelOpen(path.c_str(), OPEN_READ, MODE_READABLE);
  if (file == -1) return ERR_OPEN_READ;
  LoadOptions options{page};
  InfoRequest request{file, &info, &options};
  const int32_t result = info_(&request);
  kernelClose(file);
  if (settledPage) *settledPage = options.pageNumber;
  return result;
}

std::vector<FileInfo> Host::probeAll(const std::string& path, int32_t* result) {
  std::vector<FileInfo> pages;
  FileInfo info{};
  int32_t code = probe(path, 1, info);
  if (code == SUCCESS) {
    pages.push_back(info);
    for (int32_t page = 2; page <= pages.front().totalPages && code == SUCCESS; ++page) {
      code = probe(path, page, info);
      if (code == SUCCESS) pages.push_back(info);
    }
  }
  if (result) *result = code;
  return pages;
}

// --- the target of a load ----------------------------------------------------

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

int32_t prepareTarget(const FileInfo& info, const ImageLimits& limits, OwnedImage& out) {
  out.reset();
  if (const int32_t result = checkTarget(info, limits); result != SUCCESS) return result;
  out = makeImage(info.width, info.height, info.bitsPerPixel, info.viewPerspective);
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

RowDelivery::RowDelivery(LoadRequest& request) {
  thread_local uint32_t nextToken = 0;
  token_ = ++nextToken;
  activeDeliveries().push_back({token_, &request});
  request.rowCallback = &storeDeliveredRow;
  request.userData = token_;
}

RowDelivery::~RowDelivery() {
  std::vector<ActiveDelivery>& loads = activeDeliveries();
  std::erase_if(loads, [this](const ActiveDelivery& d) { return d.token == token_; });
}

// --- loads, saves and page edits ---------------------------------------------

int32_t Host::runLoad(const std::string& path, LoadOptions& options, RawDataOptions* raw,
                      bool rawOffsetValid, const std::optional<Band>& band, LoadedImage& out) {
  OwnedImage target;
  // The cheap refusals first, the file's size next, storage last.
  int32_t result = checkTarget(out.info, settings_.limits());
  if (result == SUCCESS)
    result = checkPixelDataFits(out.info, fileSize(path), raw ? raw->dataOffset : 0);
  if (result == SUCCESS) result = prepareTarget(out.info, settings_.limits(), target);
  if (result != SUCCESS) return result;
  LoadRequest request{};
  request.fileName = path.c_str();
  request.image = target.get();
  request.readBufferSize = settings_.readBufferSize;
  request.fileInfo = &out.info;
  request.loadOptions = &options;
  request.rawOptions = raw;
  request.rawOffsetValid = rawOffsetValid ? 1 : 0;
  if (band) {
    if (band->top < 0 || band->rowCount < 1 || band->top > target->height - band->rowCount)
      return ERR_INVALID_PARAMETER;
    request.bandEnabled = 1;
    // Both counted from the top: the filter picks the one for the file's order.
    request.bandTop = band->top;
    request.bandTopBottomUp = band->top;
    request.bandRowCount = band->rowCount;
  }
  {
    RowDelivery delivery(request);
    result = load_(&request);
  }
  if (result != SUCCESS) return result;
  if (!raw) adoptDeclaredAlpha(path, out.info, *target);
  out.image = std::move(target);
  return SUCCESS;
}

namespace {

// A page stored as a PNG stream has no bitmap header for the filter to probe;
// it is decoded here and described from its directory and its pixels.
int32_t loadPngPage(const std::string& path, int32_t page, const std::vector<uint8_t>& png,
                    const ImageLimits& limits, LoadedImage& out) {
  IconDirectory dir;
  int32_t result = readIconDirectory(path, dir);
  if (result == SUCCESS) result = readPngMemory(png, out.image, limits);
  if (result != SUCCESS) return result;
  const ImageHandle& image = *out.image;
  out.info = FileInfo{};
  out.info.format = dir.type == CURSOR_TYPE ? FMT_CUR : FMT_ICO;
  out.info.width = image.width;
  out.info.height = image.height;
  out.info.bitsPerPixel = image.bitsPerPixel;
  out.info.viewPerspective = image.viewPerspective;
  out.info.pageNumber = page;
  out.info.totalPages = static_cast<int32_t>(dir.entries.size());
  out.info.xResolution = image.xResolution;
  out.info.yResolution = image.yResolution;
  return SUCCESS;
}

}  // namespace

int32_t Host::load(const std::string& path, int32_t page, LoadedImage& out,
                   std::optional<Band> band) {
  out.image.reset();
  // A page stored as a PNG stream is read into memory whole, so the look at
  // the page runs under the same report of running out of memory as the load.
  return reportingNoMemory([&]() -> int32_t {
    std::vector<uint8_t> png;
    if (iconPageIsPng(path, page, &png))
      return loadPngPage(path, page, png, settings_.limits(), out);
    int32_t settled = page;
    const int32_t result = probe(path, page, out.info, &settled);
    if (result != SUCCESS) return result;
    LoadOptions options{settled};
    return runLoad(path, options, nullptr, false, band, out);
  });
}

int32_t Host::loadRaw(const std::string& path, const RawLayout& layout, LoadedImage& out) {
  out.image.reset();
  if (!ok_) return HOST_NO_FILTER;
  RawDataOptions raw;
  if (!fillRawOptions(layout, raw)) return ERR_INVALID_PARAMETER;
  out.info = describeRaw(layout);
  LoadOptions options{1};
  return reportingNoMemory(
      [&] { return runLoad(path, options, &raw, layout.offset.has_value(), std::nullopt, out); });
}

// The filter closes its files without looking at the result, so bytes that the
// kernel's write buffer could not put into the file (a full disk) would
// otherwise leave a save or page edit reported as done.
static int32_t withLostWrites(int32_t result, int lostBefore) {
  return result == SUCCESS && filesClosedWithLostWrites() != lostBefore ? ERR_FILE_WRITE : result;
}

namespace {

bool insideImage(HotSpot spot, const ImageHandle& image) {
  return spot.x < image.width && spot.y < image.height;
}

// The hot spot a replaced cursor page had, when the new image has room for it.
std::optional<HotSpot> replacedHotSpot(const std::string& path, int32_t page,
                                       const ImageHandle& image) {
  IconDirectory dir;
  if (readIconDirectory(path, dir) != SUCCESS || dir.type != CURSOR_TYPE || page < 1 ||
      static_cast<size_t>(page) > dir.entries.size())
    return std::nullopt;
  const HotSpot spot = hotSpotOf(dir.entries[static_cast<size_t>(page) - 1]);
  if (!insideImage(spot, image)) return std::nullopt;
  return spot;
}

bool addsToExistingFile(const SaveTarget& target) {
  return (target.format == FMT_ICO || target.format == FMT_CUR) &&
         flt::savesIntoExistingIcon(target.requestFlags, target.optionFlags, target.page);
}

bool addsAPage(const SaveTarget& target) {
  return flt::savingAddsIconPage(target.requestFlags, target.optionFlags);
}

// The number of pages of an icon or cursor file; 0 for any other file.
size_t pageCount(const std::string& path) {
  IconDirectory dir;
  return readIconDirectory(path, dir) == SUCCESS ? dir.entries.size() : 0;
}

// The page that holds the image after a save: the one replaced, the place it
// was inserted at (after the last page for any place beyond them), else 1.
int32_t pageWritten(const std::string& path, const SaveTarget& target) {
  if (!addsToExistingFile(target)) return 1;
  const auto count = static_cast<int32_t>(pageCount(path));
  if (!addsAPage(target)) return std::clamp(target.page, 1, std::max(count, 1));
  return target.page >= 1 && target.page <= count ? target.page : count;
}

// Whether an icon or cursor page is written as a PNG stream by the host
// rather than as a bitmap by the filter.
bool writesPngPage(const ImageHandle& image, const SaveTarget& target) {
  if (target.format != FMT_ICO && target.format != FMT_CUR) return false;
  if (target.pageStorage == PageStorage::Png || target.bitsPerPixel == 32) return true;
  if (image.width > BITMAP_PAGE_MAX_SIDE || image.height > BITMAP_PAGE_MAX_SIDE) return true;
  return target.pageStorage == PageStorage::Automatic && hasPartialAlpha(image);
}

// The model of the file a PNG page joins: the working copy of an existing
// icon or cursor when the page is added to it, else a new one of this page.
int32_t modelToJoin(const std::string& work, bool existed, const SaveTarget& target,
                    IconModel& model, std::optional<PagePlace>& place) {
  model = IconModel{};
  model.type = target.format == FMT_CUR ? CURSOR_TYPE : ICON_TYPE;
  place = PagePlace{};
  // Like the filter, an edit of a missing or empty file makes a new one.
  if (!addsToExistingFile(target) || !existed || fileSize(work) <= 0) return SUCCESS;
  const int32_t result = readIconModel(work, model);
  if (result != SUCCESS) return result;
  place = placeOfPage(target.requestFlags, target.optionFlags, target.page, model.pages.size());
  return place ? SUCCESS : ERR_PAGE_OUT_OF_RANGE;
}

// Writes the image as a PNG page through the icon model, in a transaction
// that holds the file's lock from reading it to putting the new one in place.
int32_t savePngPage(const std::string& path, const ImageHandle& image, const SaveTarget& target,
                    const ImageLimits& limits) {
  if (image.width > ICON_PAGE_MAX_SIDE || image.height > ICON_PAGE_MAX_SIDE)
    return ERR_IMAGE_TOO_LARGE;
  FileTransaction transaction;
  int32_t result =
      transaction.begin(path, addsToExistingFile(target) ? FileTransaction::Start::WithOriginal
                                                         : FileTransaction::Start::Empty);
  if (result != SUCCESS) return result;
  const std::string& work = transaction.workPath();
  IconModel model;
  std::optional<PagePlace> place;
  result = modelToJoin(work, transaction.targetExisted(), target, model, place);
  if (result != SUCCESS) return result;
  std::optional<HotSpot> spot = target.hotSpot;
  if (!spot && !place->insert)
    spot = replacedHotSpot(work, static_cast<int32_t>(place->index + 1), image);
  IconPage page;
  result = encodePng(image, page.bytes, limits, DEFAULT_PNG_LEVEL, true);
  if (result != SUCCESS) return result;
  page.entry = pngPageEntry(image.width, image.height, model.type, spot.value_or(HotSpot{}));
  placePage(model, std::move(page), *place);
  const std::vector<uint8_t> bytes = composeIconFile(model);
  const int fd = ::open(work.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && rewriteWholeFile(fd, bytes.data(), bytes.size());
  if (fd >= 0) ::close(fd);
  return written ? transaction.commit() : HOST_WORK_COPY;
}

}  // namespace

int32_t Host::save(const std::string& path, const ImageHandle& image, const SaveTarget& target,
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
    if (writesPngPage(image, target)) {
      if (endFormat) *endFormat = target.format;
      return savePngPage(path, image, target, settings_.limits());
    }
    const bool pageEdit = addsToExistingFile(target);
    FileTransaction transaction;
    int32_t result = transaction.begin(
        path, pageEdit ? FileTransaction::Start::WithOriginal : FileTransaction::Start::Empty);
    if (result != SUCCESS) return result;
    const std::string& work = transaction.workPath();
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
    result = withLostWrites(save_(&request), lostBefore);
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
    int32_t result = transaction.begin(path, FileTransaction::Start::WithOriginal);
    if (result != SUCCESS) return result;
    DeletePageRequest request{transaction.workPath().c_str(), page};
    const int lostBefore = filesClosedWithLostWrites();
    result = withLostWrites(deletePage_(&request), lostBefore);
    if (result != SUCCESS) return result;
    IconFinish finish;
    finish.keepLayout = keepLayout;
    result = finishIconWrite(transaction.workPath(), finish);
    return result == SUCCESS ? transaction.commit() : result;
  });
}

// --- words for results -------------------------------------------------------

std::string resultMessage(int32_t code) {
  switch (code) {
    case SUCCESS: return "success";
    case FAILURE: return "the file's header cannot be described";
    case ERR_NO_MEMORY: return "out of memory";
    case ERR_FILE_SEEK: return "cannot reach a position in the file";
    case ERR_FILE_WRITE: return "cannot write the file";
    case ERR_FILE_READ: return "the file ends too early or cannot be read";
    case ERR_FILE_FORMAT: return "not a supported BMP, OS/2 bitmap, icon or cursor file";
    case ERR_OPEN_READ: return "cannot open the file for reading";
    case ERR_IMAGE_TOO_LARGE:
      return "too large for the target: icons and cursors are at most 256 pixels wide and "
             "high, OS/2 1.x bitmaps at most 65535";
    case ERR_INVALID_PARAMETER: return "invalid parameter";
    case ERR_OPEN_WRITE: return "cannot create or open the file for writing";
    case ERR_BPP_UNSUPPORTED: return "bits per pixel not supported for this format";
    case ERR_PAGE_OUT_OF_RANGE: return "no such page in the file";
    case ERR_ONLY_PAGE: return "the only page of a file cannot be deleted";
    case HOST_PIXEL_LIMIT: return "the image has more pixels than the limit allows";
    case HOST_NO_FILTER: return "the filter library is not loaded";
    case HOST_BAD_IMAGE: return "the image's size or depth cannot be set up";
    case HOST_PNG_READ: return "cannot read the PNG file";
    case HOST_PNG_WRITE: return "cannot write the PNG file";
    case HOST_BAD_ROW: return "a delivered row does not fit the image";
    case HOST_READ_ONLY_FILE: return "the file is read-only, so it is left as it is";
    case HOST_READ_ONLY_FOLDER: return "its folder is read-only, so the file cannot be replaced";
    case HOST_NOT_REGULAR: return "not a regular file, so it is not written";
    case HOST_WORK_COPY: return "cannot write the working copy beside the file (disk full?)";
    case HOST_REPLACE: return "cannot flush the new file or put it in place";
    case HOST_BAD_HOT_SPOT: return "the hot spot lies outside the image";
    case HOST_MEMORY_LIMIT: return "the image would take more memory than the limit allows";
    case HOST_EMPTY_IMAGE: return "the image has no pixels: its width or height is 0";
    case HOST_SHORT_DATA: return "the file is too short for the pixel data its header describes";
    default: return "failed with code " + std::to_string(code);
  }
}

std::string compressionText(const FileInfo& info) {
  std::string text;
  for (uint16_t unit : info.compressionName) {
    if (unit == 0) break;
    // The filter writes plain ASCII; anything else is shown as '?'.
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

// --- colours for output ------------------------------------------------------

std::vector<uint8_t> toRgbTopDown(const ImageHandle& image, bool withAlpha) {
  std::vector<uint8_t> rgba = toRgbaTopDown(image);
  if (withAlpha) return rgba;
  std::vector<uint8_t> rgb(rgba.size() / 4 * 3);
  for (size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) std::memcpy(&rgb[j], &rgba[i], 3);
  return rgb;
}

bool hasTransparency(const ImageHandle& image) {
  const uint8_t* alpha = alphaOf(image);
  if (!alpha) return false;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  return std::any_of(alpha, alpha + pixels, [](uint8_t a) { return a != 255; });
}

}  // namespace imgk
