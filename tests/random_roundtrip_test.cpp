// Random images, from fixed seeds, saved in every variant and depth and loaded
// back: the rows, palette, resolution and icon mask that come back are the
// ones that went in. And random page edits of a multi-page icon: after each,
// every page loads with the pixels the model of the file says it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "format/rules.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/load_target.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
#include "support/fixtures.hpp"
#include "support/save_fake_supply.hpp"

namespace {

using fixtures::Bytes;

// --- loading back ------------------------------------------------------------------

struct Loaded {
  FileInfo info{};
  int32_t probeResult = 0;
  int32_t loadResult = 0;
  std::vector<Bytes> rows;  // in stored order, bottom row first
  std::vector<Bytes> mask;  // AND-mask rows as the file holds them
  Bytes palette;            // the target's colour entries
  int32_t xResolution = 0;
  int32_t yResolution = 0;
};

Loaded* loading = nullptr;

int32_t keepRow(FileInfo* info, ImageHandle*, uint8_t* row, uint32_t, int32_t, int32_t, uint32_t) {
  const int32_t n = flt::rowBytesFor(info->bitsPerPixel, info->width);
  loading->rows.emplace_back(row, row + n);
  return 1;
}

int32_t keepMask(ImageHandle*, int32_t, ImageHandle* mask, int32_t) {
  for (int32_t r = 0; r < mask->height; ++r) {
    const uint8_t* row = imgk::rowPointer(*mask, r);
    loading->mask.emplace_back(row, row + mask->bytesPerLine);
  }
  return 1;
}

Loaded loadBack(const char* path, int32_t page, int32_t readBufferSize) {
  fixtures::KernelScope scope;
  imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, reinterpret_cast<KernelHookFn>(&keepMask));
  Loaded out;
  loading = &out;
  const KernelFile file = kernelOpen(path, OPEN_READ, MODE_READABLE);
  LoadOptions options{page};
  InfoRequest info{file, &out.info, &options};
  out.probeResult = fltInfo(&info);
  kernelClose(file);
  imgk::OwnedImage target;
  if (out.probeResult != SUCCESS ||
      imgk::prepareTarget(out.info, {int64_t{1} << 20}, target) != SUCCESS)
    return out;
  LoadRequest request{};
  request.fileName = path;
  request.image = target.get();
  request.rowCallback = &keepRow;
  request.readBufferSize = readBufferSize;
  request.fileInfo = &out.info;
  request.loadOptions = &options;
  out.loadResult = fltLoad(&request);
  const imgk::KernelBitmap* bitmap = imgk::bitmapOf(target.get());
  out.palette.assign(bitmap->palette.begin(), bitmap->palette.begin() + 4 * target->colorCount);
  out.xResolution = target->xResolution;
  out.yResolution = target->yResolution;
  return out;
}

// --- images to save -----------------------------------------------------------------

// One image as a save hands it over and a load must give it back.
struct Picture {
  int32_t width, height, bitsPerPixel, viewPerspective;
  std::vector<Bytes> storedRows;  // bottom row first, as the file stores them
  Bytes colours;                  // 4-byte entries, fourth byte as the kernel gave it
  int32_t xResolution, yResolution;
};

int32_t sourceRowOf(int32_t stored, int32_t height, int32_t viewPerspective) {
  return viewPerspective == VIEW_BOTTOM_LEFT ? stored : height - 1 - stored;
}

// Rows of runs and lone values, so that run-length coding meets both; the bytes
// after the row's pixels stay 0, as a converted row holds them.
Bytes randomRow(std::mt19937& rng, int32_t bitsPerPixel, int32_t width, int32_t rowBytes) {
  const int32_t used = static_cast<int32_t>((int64_t{bitsPerPixel} * width + 7) / 8);
  Bytes row(static_cast<size_t>(rowBytes), 0);
  for (int32_t i = 0; i < used;) {
    const auto value = static_cast<uint8_t>(rng());
    const int32_t run = rng() % 3 ? 1 : 1 + static_cast<int32_t>(rng() % 9);
    for (int32_t k = 0; k < run && i < used; ++k) row[static_cast<size_t>(i++)] = value;
  }
  // Bits past the last pixel of the last byte are filler too.
  const int32_t spareBits = used * 8 - bitsPerPixel * width;
  if (used > 0 && spareBits > 0 && bitsPerPixel != 4)
    row[static_cast<size_t>(used - 1)] &= static_cast<uint8_t>(0xFF << spareBits);
  return row;
}

// Saves a random picture through the fake supply; the picture is what the
// supply handed over.
Picture saveRandom(std::mt19937& rng, const char* path, const SaveRequest& shape, int32_t width,
                   int32_t height, int32_t* result) {
  const int32_t view = rng() % 2 ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  savetest::FakeSupply supply(width, height, shape.bitsPerPixel, view);
  Picture p{width, height, shape.bitsPerPixel, view, {}, {}, 0, 0};
  for (int32_t s = 0; s < height; ++s) {
    const Bytes row = randomRow(rng, shape.bitsPerPixel, width, supply.rowBytes());
    supply.setRow(sourceRowOf(s, height, view), row);
    p.storedRows.push_back(row);
    // RLE4 codes hold the row's pixels only: a filler nibble comes back as 0.
    if (shape.format == FMT_BMP_RLE && shape.bitsPerPixel == 4 && width % 2 == 1)
      p.storedRows.back()[static_cast<size_t>(width / 2)] &= 0xF0;
  }
  for (size_t i = SAVE_PALETTE_HEADER_BYTES; i < supply.paletteBlock.size(); ++i)
    supply.paletteBlock[i] = static_cast<uint8_t>(rng());
  p.colours = supply.colourEntries();
  p.xResolution = supply.converted.xResolution = 1 + static_cast<int32_t>(rng() % 600);
  p.yResolution = supply.converted.yResolution = 1 + static_cast<int32_t>(rng() % 600);
  supply.options = *shape.options;
  SaveRequest request = supply.request(path, shape.format);
  request.flags = shape.flags;
  savetest::installPatternMaskHook();
  *result = fltSave(&request);
  return p;
}

Bytes withoutFourthBytes(Bytes colours) {
  for (size_t i = 3; i < colours.size(); i += 4) colours[i] = 0;
  return colours;
}

// The file's AND mask of the fake supply's pattern: every byte inverted.
Bytes expectedMaskRow(const Picture& p, int32_t stored) {
  Bytes row(static_cast<size_t>(flt::andMaskRowBytes(p.width)));
  for (size_t k = 0; k < row.size(); ++k)
    row[k] = static_cast<uint8_t>(~savetest::maskPattern(
        sourceRowOf(stored, p.height, p.viewPerspective), static_cast<int32_t>(k)));
  return row;
}

bool isIconFormat(int32_t format) { return format == FMT_ICO || format == FMT_CUR; }

// Everything a load of `page` must give back of `p`.
void expectLoadsAs(const char* path, int32_t page, const Picture& p, int32_t format,
                   int32_t readBufferSize, const std::string& what) {
  SCOPED_TRACE(what);
  const Loaded got = loadBack(path, page, readBufferSize);
  ASSERT_EQ(got.probeResult, SUCCESS);
  ASSERT_EQ(got.loadResult, SUCCESS);
  EXPECT_EQ(got.info.format, format);
  EXPECT_EQ(got.info.width, p.width);
  EXPECT_EQ(got.info.height, p.height);
  EXPECT_EQ(got.info.bitsPerPixel, p.bitsPerPixel);
  EXPECT_EQ(got.rows, p.storedRows);
  EXPECT_EQ(got.palette, withoutFourthBytes(p.colours));
  if (isIconFormat(format)) {
    std::vector<Bytes> mask;
    for (int32_t s = 0; s < p.height; ++s) mask.push_back(expectedMaskRow(p, s));
    EXPECT_EQ(got.mask, mask);
  }
  // Icons and OS/2 1.x files keep no resolution; the others give back what
  // was saved, through pixels per metre.
  if (!isIconFormat(format) && format != FMT_OS2) {
    EXPECT_EQ(got.xResolution, p.xResolution);
    EXPECT_EQ(got.yResolution, p.yResolution);
  }
}

// --- every variant and depth ---------------------------------------------------------

struct Variant {
  int32_t format;
  std::vector<int32_t> depths;
};

std::vector<std::pair<int32_t, int32_t>> sizesFor(std::mt19937& rng, int32_t format) {
  const auto side = [&rng](int32_t most) { return 1 + static_cast<int32_t>(rng() % most); };
  std::vector<std::pair<int32_t, int32_t>> sizes = {
      {1, 1}, {2 * side(20) + 1, side(17)}, {2 * side(20), side(17)}};
  if (isIconFormat(format)) {
    sizes.push_back({255, side(4)});  // the limit of an icon, each way
    sizes.push_back({side(4), 255});
  } else {
    sizes.push_back({side(300), side(5)});
  }
  return sizes;
}

TEST(RandomRoundTrip, EveryVariantAndDepthGivesBackItsPixels) {
  const Variant variants[] = {
      {FMT_BMP, {1, 4, 8, 16, 24, 32}}, {FMT_BMP_RLE, {4, 8}},    {FMT_OS2, {1, 4, 8, 24}},
      {FMT_OS2_2, {1, 4, 8, 24}},       {FMT_ICO, {1, 4, 8, 24}}, {FMT_CUR, {1, 4, 8, 24}},
  };
  std::mt19937 rng(20240611);
  fixtures::TempFile file;
  int roundTrips = 0;
  for (const Variant& v : variants) {
    for (int32_t depth : v.depths) {
      for (const auto& [width, height] : sizesFor(rng, v.format)) {
        const std::string what = "format " + std::to_string(v.format) + ", " +
                                 std::to_string(depth) + " bits, " + std::to_string(width) + " x " +
                                 std::to_string(height);
        SaveOptions options{};
        SaveRequest shape{};
        shape.format = v.format;
        shape.bitsPerPixel = depth;
        shape.options = &options;
        int32_t result = 0;
        fixtures::KernelScope scope;
        const Picture p = saveRandom(rng, file.c_str(), shape, width, height, &result);
        ASSERT_EQ(result, SUCCESS) << what;
        static const int32_t readBuffers[] = {2, 64, 1000, 65536};
        expectLoadsAs(file.c_str(), 1, p, v.format, readBuffers[rng() % 4], what);
        ++roundTrips;
      }
    }
  }
  RecordProperty("round_trips", roundTrips);
}

// --- page edits ---------------------------------------------------------------------

class PageEdits {
 public:
  explicit PageEdits(uint32_t seed) : rng_(seed) {}

  const char* path() const { return file_.c_str(); }
  size_t pages() const { return model_.size(); }

  // A new one-page icon.
  void start() {
    save(0, 0, "a new file");
    model_ = {last_};
  }
  // One random edit, applied to the file and to the model.
  void edit() {
    const auto count = static_cast<int32_t>(model_.size());
    const auto page = [&](int32_t most) { return 1 + static_cast<int32_t>(rng_() % most); };
    switch (rng_() % 5) {
      case 0: {
        const int32_t p = page(count);
        save(SAVEOPT_INSERT, p, "insert as page " + std::to_string(p));
        model_.insert(model_.begin() + (p - 1), last_);
        break;
      }
      case 1: {
        const int32_t p = page(count);
        save(SAVEOPT_REPLACE, p, "replace page " + std::to_string(p));
        model_[static_cast<size_t>(p - 1)] = last_;
        break;
      }
      case 2:
        save(0, count + 1 + static_cast<int32_t>(rng_() % 3), "add after the last page");
        model_.push_back(last_);
        break;
      case 3: {
        // The request's insert flag inserts as page p, page 1 too.
        const int32_t p = page(count);
        save(0, p, "page " + std::to_string(p) + " with the request's insert flag",
             SAVEFLAG_INSERT);
        model_.insert(model_.begin() + (p - 1), last_);
        break;
      }
      default: {
        if (count < 2) return edit();
        const int32_t p = page(count);
        DeletePageRequest request{path(), p};
        fixtures::KernelScope scope;
        ASSERT_EQ(fltDeletePage(&request), SUCCESS) << "delete page " << p;
        model_.erase(model_.begin() + (p - 1));
        lastEdit_ = "delete page " + std::to_string(p);
      }
    }
  }
  void expectEveryPageAsModelled() {
    for (size_t k = 0; k < model_.size(); ++k) {
      const auto page = static_cast<int32_t>(k + 1);
      expectLoadsAs(path(), page, model_[k], FMT_ICO, 1024,
                    "after " + lastEdit_ + ", page " + std::to_string(page));
    }
    const Loaded first = loadBack(path(), 1, 1024);
    EXPECT_EQ(first.info.totalPages, static_cast<int32_t>(model_.size())) << lastEdit_;
  }

 private:
  void save(uint32_t optionFlags, int32_t page, const std::string& what, uint32_t flags = 0) {
    static const int32_t depths[] = {1, 4, 8, 24};
    SaveOptions options{optionFlags, page};
    SaveRequest shape{};
    shape.format = FMT_ICO;
    shape.bitsPerPixel = depths[rng_() % 4];
    shape.flags = flags;
    shape.options = &options;
    const int32_t width = 1 + static_cast<int32_t>(rng_() % 9);
    const int32_t height = 1 + static_cast<int32_t>(rng_() % 9);
    int32_t result = 0;
    fixtures::KernelScope scope;
    last_ = saveRandom(rng_, path(), shape, width, height, &result);
    lastEdit_ = what;
    ASSERT_EQ(result, SUCCESS) << what;
  }

  std::mt19937 rng_;
  fixtures::TempFile file_;
  std::vector<Picture> model_;
  Picture last_{};
  std::string lastEdit_;
};

TEST(RandomRoundTrip, PageEditsKeepEveryPageLoadingWithItsPixels) {
  for (uint32_t seed : {7u, 1999u, 31337u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    PageEdits edits(seed);
    edits.start();
    for (int i = 0; i < 14 && !HasFatalFailure(); ++i) {
      edits.edit();
      edits.expectEveryPageAsModelled();
    }
  }
}

}  // namespace
