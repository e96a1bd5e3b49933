#include "imgkernel/pixels/save_supply.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "format/bytes.hpp"
#include "format/rules.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/pixels/bit_fields.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/pixels/quantize.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

// Each thread saves with the options it set.
ConversionOptions& currentOptions() {
  thread_local ConversionOptions options;
  return options;
}

bool isPaletteDepth(int32_t bitsPerPixel) { return bitsPerPixel <= 8; }

// --- writing pixels in the file's row layout ---------------------------------------

void putIndex(uint8_t* row, int32_t x, int32_t bitsPerPixel, uint32_t index) {
  switch (bitsPerPixel) {
    case 1: row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | ((index & 1) << (7 - (x & 7)))); break;
    case 4:
      row[x >> 1] = static_cast<uint8_t>(row[x >> 1] | ((index & 15) << ((x & 1) ? 0 : 4)));
      break;
    default: row[x] = static_cast<uint8_t>(index); break;
  }
}

// 8 bits to 5, rounded as every field is, so that a 5-bit value widened to 8
// bits comes back unchanged.
uint32_t narrowTo5(uint8_t v) { return byteToField(v, 0x1F); }

// `rgba` in, blue-green-red (24 bits; 32 bits with the alpha in the fourth
// byte, 255 where the source has none) or 5-5-5 (16 bits) out.
void putTrueColour(uint8_t* row, int32_t x, int32_t bitsPerPixel, const uint8_t* rgba) {
  if (bitsPerPixel == 16) {
    const uint32_t v = (narrowTo5(rgba[0]) << 10) | (narrowTo5(rgba[1]) << 5) | narrowTo5(rgba[2]);
    flt::writeLe16(row + 2 * x, v);
    return;
  }
  uint8_t* p = row + static_cast<size_t>(x) * (bitsPerPixel / 8);
  p[0] = rgba[2];
  p[1] = rgba[1];
  p[2] = rgba[0];
  if (bitsPerPixel == 32) p[3] = rgba[3];
}

void setPalette(ImageHandle& image, const Palette& palette) {
  KernelBitmap* kb = bitmapOf(&image);
  kb->palette.fill(0);
  for (size_t i = 0; i < palette.size(); ++i) {
    kb->palette[4 * i] = palette[i].b;
    kb->palette[4 * i + 1] = palette[i].g;
    kb->palette[4 * i + 2] = palette[i].r;
  }
  kb->paletteCount = image.colorCount;
}

bool hidden(const uint8_t* rgba) { return !alphaShows(rgba[3]); }

// The source one stored row at a time as RGBA, so that no full-size copy of a
// large image is ever made. With `clearHidden`, the hidden pixels come as
// black (their alpha kept).
class SourceRows {
 public:
  SourceRows(const ImageHandle& source, bool clearHidden)
      : source_(source), clearHidden_(clearHidden), rgba_(4 * static_cast<size_t>(source.width)) {}
  // In the picture's top-to-bottom order.
  template <typename Visit>  // Visit(storageRow, rgba)
  void forEach(Visit visit) {
    for (int32_t y = 0; y < source_.height; ++y) {
      const int32_t row = storageRowForTopRow(source_, y);
      visit(row, at(row));
    }
  }
  // Stored row `row`, valid until the next call.
  const uint8_t* at(int32_t row) {
    storageRowToRgba(source_, row, rgba_.data());
    if (clearHidden_) clearHiddenPixels();
    return rgba_.data();
  }

 private:
  void clearHiddenPixels() {
    for (size_t i = 0; i < rgba_.size(); i += 4)
      if (hidden(&rgba_[i])) rgba_[i] = rgba_[i + 1] = rgba_[i + 2] = 0;
  }
  const ImageHandle& source_;
  bool clearHidden_;
  std::vector<uint8_t> rgba_;
};

// Whether some pixel of the source is hidden by the mask an icon gets.
bool hasHiddenPixels(const ImageHandle& source) {
  const uint8_t* alpha = alphaOf(source);
  if (!alpha) return false;
  const size_t pixels = static_cast<size_t>(source.width) * static_cast<size_t>(source.height);
  return std::any_of(alpha, alpha + pixels, [](uint8_t a) { return !alphaShows(a); });
}

// --- the kinds of conversion ----------------------------------------------------
//
// Each kind sets the target's palette and gives a RowMaker, which writes one
// stored row of the target into a row of zeros. Only error diffusion needs
// the rows in the picture's top-to-bottom order; every other maker takes them
// in any order, so that a save converts each row when the file needs it.

using RowMaker = std::function<void(int32_t row, uint8_t* out)>;

// The bits of a row's `width` pixels; the filler after them stays as the
// target has it (zero).
void copyPixelBits(const uint8_t* in, uint8_t* out, int32_t width, int32_t bitsPerPixel) {
  const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel);
  const size_t whole = static_cast<size_t>(bits / 8);
  if (whole > 0) std::memcpy(out, in, whole);
  if (const unsigned rest = static_cast<unsigned>(bits % 8))
    out[whole] = static_cast<uint8_t>(in[whole] & (0xFF << (8 - rest)));
}

// A palette image going to a depth that holds all its indices keeps its
// palette and its indices as they are.
bool keepsSourcePalette(const ImageHandle& source, int32_t bitsPerPixel) {
  return isPaletteDepth(source.bitsPerPixel) && isPaletteDepth(bitsPerPixel) &&
         source.bitsPerPixel <= bitsPerPixel;
}

RowMaker copyPaletteAndIndices(const ImageHandle& source, ImageHandle& target) {
  const KernelBitmap* from = bitmapOf(&source);
  KernelBitmap* to = bitmapOf(&target);
  to->palette.fill(0);
  std::copy_n(from->palette.begin(), size_t{4} << source.bitsPerPixel, to->palette.begin());
  to->paletteCount = target.colorCount;
  const int32_t depth = target.bitsPerPixel;
  if (source.bitsPerPixel == depth)
    return [&source](int32_t row, uint8_t* out) {
      copyPixelBits(rowPointer(source, row), out, source.width, source.bitsPerPixel);
    };
  return [&source, depth](int32_t row, uint8_t* out) {
    const uint8_t* in = rowPointer(source, row);
    for (int32_t x = 0; x < source.width; ++x)
      putIndex(out, x, depth, paletteIndexAt(in, x, source.bitsPerPixel));
  };
}

// A true-colour image already at the target depth: its pixel bytes as they are,
// with bit 15 of 5-5-5 cleared and the fourth byte of 32-bit pixels set to the
// alpha, as the colour-by-colour conversion would leave them.
RowMaker copyTrueColourPixels(const ImageHandle& source) {
  return [&source, alpha = alphaOf(source)](int32_t row, uint8_t* out) {
    const size_t width = static_cast<size_t>(source.width);
    copyPixelBits(rowPointer(source, row), out, source.width, source.bitsPerPixel);
    if (source.bitsPerPixel == 16)
      for (size_t x = 0; x < width; ++x) out[2 * x + 1] &= 0x7F;
    if (source.bitsPerPixel == 32) {
      const uint8_t* rowAlpha = alpha ? alpha + static_cast<size_t>(row) * width : nullptr;
      for (size_t x = 0; x < width; ++x) out[4 * x + 3] = rowAlpha ? rowAlpha[x] : 255;
    }
  };
}

RowMaker convertToTrueColour(const ImageHandle& source, int32_t depth, bool clearHidden) {
  auto rows = std::make_shared<SourceRows>(source, clearHidden);
  return [&source, rows, depth](int32_t row, uint8_t* out) {
    const uint8_t* rgba = rows->at(row);
    for (int32_t x = 0; x < source.width; ++x) putTrueColour(out, x, depth, rgba + 4 * x);
  };
}

// Fills the histogram and the exact colour set in one pass; the set gives up
// as soon as the colours outnumber the palette. With `clearHidden`, hidden
// pixels count as black in the set and not at all in the histogram, whose
// colours are those the palette has to show.
void surveyColours(const ImageHandle& source, bool clearHidden, ExactColours& exact,
                   ColourHistogram& histogram) {
  SourceRows(source, clearHidden).forEach([&](int32_t, const uint8_t* rgba) {
    for (int32_t x = 0; x < source.width; ++x) {
      const uint8_t* p = rgba + 4 * x;
      exact.add(packColour(p[0], p[1], p[2]));
      if (!clearHidden || !hidden(p)) histogram.add(p[0], p[1], p[2]);
    }
  });
}

RowMaker mapExactly(const ImageHandle& source, ImageHandle& target, ExactColours& exact,
                    bool clearHidden) {
  struct ExactMapping {
    SourceRows rows;
    ExactColours exact;
  };
  auto mapping = std::make_shared<ExactMapping>(
      ExactMapping{SourceRows(source, clearHidden), std::move(exact)});
  setPalette(target, mapping->exact.sortedPalette());
  const int32_t depth = target.bitsPerPixel;
  return [&source, mapping, depth](int32_t row, uint8_t* out) {
    const uint8_t* rgba = mapping->rows.at(row);
    for (int32_t x = 0; x < source.width; ++x) {
      const uint8_t* p = rgba + 4 * x;
      putIndex(out, x, depth, mapping->exact.indexOf(packColour(p[0], p[1], p[2])));
    }
  };
}

// What a reduction to a chosen palette keeps from saveBegin to the last row.
struct PaletteMapping {
  PaletteMapping(const ImageHandle& source, bool clearHidden, const Palette& chosen)
      : rows(source, clearHidden),
        palette(chosen),
        nearest(palette),
        diffusion(source.width),
        indices(static_cast<size_t>(source.width)) {}
  SourceRows rows;
  Palette palette;
  NearestColour nearest;
  ErrorDiffusion diffusion;
  std::vector<uint8_t> indices;
};

// How the pixels are given entries of a reduced palette.
struct Mapping {
  Palette palette;
  bool dither = false;
  // The entry that hidden pixels take; negative: none are to be cleared.
  int32_t blackIndex = -1;
  // Black and white by brightness (entry 1 from half brightness up) instead
  // of the nearest entry, where nothing is dithered.
  bool threshold = false;
};

// Rec. 601 brightness, 0 to 255.
uint32_t brightness(const uint8_t* rgba) {
  return (299u * rgba[0] + 587u * rgba[1] + 114u * rgba[2] + 500u) / 1000u;
}

RowMaker mapToPalette(const ImageHandle& source, ImageHandle& target, const Mapping& how) {
  const bool dither = how.dither, threshold = how.threshold;
  const int32_t blackIndex = how.blackIndex;
  auto mapping = std::make_shared<PaletteMapping>(source, blackIndex >= 0, how.palette);
  setPalette(target, mapping->palette);
  const int32_t depth = target.bitsPerPixel;
  return [&source, mapping, depth, dither, threshold, blackIndex](int32_t row, uint8_t* out) {
    PaletteMapping& m = *mapping;
    const uint8_t* rgba = m.rows.at(row);
    if (dither) {
      m.diffusion.mapRow(rgba, m.palette, m.nearest, m.indices.data());
    } else if (threshold) {
      for (int32_t x = 0; x < source.width; ++x) m.indices[x] = brightness(rgba + 4 * x) >= 128;
    } else {
      for (int32_t x = 0; x < source.width; ++x)
        m.indices[x] = m.nearest.find(rgba[4 * x], rgba[4 * x + 1], rgba[4 * x + 2]);
    }
    if (blackIndex >= 0)
      for (int32_t x = 0; x < source.width; ++x)
        if (hidden(rgba + 4 * x)) m.indices[x] = static_cast<uint8_t>(blackIndex);
    for (int32_t x = 0; x < source.width; ++x) putIndex(out, x, depth, m.indices[x]);
  };
}

// With fewer occupied 5-bit cells than this many per palette entry, the
// colours cluster, and the palette is built from finer cells.
constexpr size_t CELLS_PER_ENTRY_BEFORE_REFINING = 4;

// The cells the palette is built from: the 5-bit histogram's, or, where the
// colours crowd into few of them, finer ones from a second look at the source.
std::vector<ColourCell> paletteCells(const ImageHandle& source, bool clearHidden,
                                     const ColourHistogram& histogram, int32_t entries) {
  std::vector<ColourCell> cells = histogram.occupied();
  if (cells.size() >= CELLS_PER_ENTRY_BEFORE_REFINING * static_cast<size_t>(entries)) return cells;
  FineHistogram fine;
  SourceRows(source, clearHidden).forEach([&](int32_t, const uint8_t* rgba) {
    for (int32_t x = 0; x < source.width; ++x) {
      const uint8_t* p = rgba + 4 * x;
      if (!clearHidden || !hidden(p)) fine.add(p[0], p[1], p[2]);
    }
  });
  return fine.occupied();
}

// A source of more than two colours at 1 bit: black and white, as a
// monochrome picture is expected to be, never an adaptive pair.
Mapping blackAndWhite(bool dither, bool clearHidden) {
  return {{{0, 0, 0}, {255, 255, 255}}, dither, clearHidden ? 0 : -1, !dither};
}

// An adaptive palette; with `clearHidden`, one entry is kept for the black of
// the hidden pixels.
Mapping adaptivePalette(const ImageHandle& source, const ColourHistogram& histogram,
                        int32_t colours, bool dither, bool clearHidden) {
  const int32_t entries = colours - (clearHidden ? 1 : 0);
  Mapping mapping;
  mapping.palette = buildPalette(paletteCells(source, clearHidden, histogram, entries), entries);
  mapping.dither = dither;
  if (clearHidden) {
    mapping.blackIndex = static_cast<int32_t>(mapping.palette.size());
    mapping.palette.push_back(Colour{0, 0, 0});
  }
  return mapping;
}

// `inPictureOrder` tells whether the rows must be asked for from the top of
// the picture down.
RowMaker convertToPalette(const ImageHandle& source, ImageHandle& target,
                          const ConversionOptions& options, bool clearHidden,
                          bool& inPictureOrder) {
  ExactColours exact(target.colorCount);
  ColourHistogram histogram;
  surveyColours(source, clearHidden, exact, histogram);
  if (!exact.overflowed()) return mapExactly(source, target, exact, clearHidden);
  inPictureOrder = options.dither;
  return mapToPalette(source, target,
                      target.colorCount == 2 ? blackAndWhite(options.dither, clearHidden)
                                             : adaptivePalette(source, histogram, target.colorCount,
                                                               options.dither, clearHidden));
}

RowMaker rowMakerFor(const ImageHandle& source, ImageHandle& target,
                     const ConversionOptions& options, bool& inPictureOrder);

// A source whose rows are made on demand is converted through an image of one
// row: each source row is made into it, then converted as a stored row is.
RowMaker throughOneRow(const ImageHandle& source, ImageHandle& target,
                       const ConversionOptions& options) {
  if (!depthConvertsRowByRow(source.bitsPerPixel, target.bitsPerPixel)) throw RowUnavailable{};
  std::shared_ptr<ImageHandle> window(
      makeImage(source.width, 1, source.bitsPerPixel, source.viewPerspective).release(),
      ImageDeleter{});
  bitmapOf(window.get())->palette = bitmapOf(&source)->palette;
  bitmapOf(window.get())->paletteCount = bitmapOf(&source)->paletteCount;
  bool inPictureOrder = false;
  RowMaker convert = rowMakerFor(*window, target, options, inPictureOrder);
  return [&source, window, convert](int32_t row, uint8_t* out) {
    uint8_t* held = rowPointer(*window, 0);
    std::memset(held, 0, static_cast<size_t>(window->bytesPerLine));
    bitmapOf(&source)->makeRow(row, held);
    convert(0, out);
  };
}

// The maker for the conversion of `source` to the depth of `target`, whose
// palette it sets.
RowMaker rowMakerFor(const ImageHandle& source, ImageHandle& target,
                     const ConversionOptions& options, bool& inPictureOrder) {
  inPictureOrder = false;
  if (!bitmapOf(&source)->hasStorage) return throughOneRow(source, target, options);
  const int32_t depth = target.bitsPerPixel;
  // Hidden pixels to clear take the colour-by-colour paths.
  const bool clearHidden = options.clearHidden && hasHiddenPixels(source);
  if (!isPaletteDepth(depth) && source.bitsPerPixel == depth && !clearHidden)
    return copyTrueColourPixels(source);
  if (!isPaletteDepth(depth)) return convertToTrueColour(source, depth, clearHidden);
  if (keepsSourcePalette(source, depth) && !clearHidden)
    return copyPaletteAndIndices(source, target);
  return convertToPalette(source, target, options, clearHidden, inPictureOrder);
}

// The target's record: the source's size, numbering and resolution at the new
// depth, with storage or without.
OwnedImage targetRecord(const ImageHandle& source, int32_t bitsPerPixel, bool withStorage) {
  OwnedImage target =
      withStorage
          ? makeImage(source.width, source.height, bitsPerPixel, source.viewPerspective)
          : makeImageRecord(source.width, source.height, bitsPerPixel, source.viewPerspective);
  target->xResolution = source.xResolution;
  target->yResolution = source.yResolution;
  return target;
}

// Rows from the top of the picture down, into the target's storage.
void makeEveryRow(const ImageHandle& source, ImageHandle& target, const RowMaker& make) {
  for (int32_t y = 0; y < source.height; ++y) {
    const int32_t row = storageRowForTopRow(source, y);
    make(row, rowPointer(target, row));
  }
}

// --- the saving state -------------------------------------------------------------

// The first 8 bytes of the palette block: the number of entries that follow
// and the depth they are for.
void writePaletteHeader(uint8_t* block, uint32_t entries, uint32_t bitsPerPixel) {
  flt::writeLe32(block, entries);
  flt::writeLe32(block + 4, bitsPerPixel);
}

uint8_t* makePaletteBlock(const ImageHandle& converted) {
  const auto entries = static_cast<size_t>(converted.colorCount);
  auto* block = new uint8_t[SAVE_PALETTE_HEADER_BYTES + 4 * entries]();
  writePaletteHeader(block, static_cast<uint32_t>(entries),
                     static_cast<uint32_t>(converted.bitsPerPixel));
  std::copy_n(bitmapOf(&converted)->palette.begin(), 4 * entries,
              block + SAVE_PALETTE_HEADER_BYTES);
  return block;
}

// Mask rows of icons pass through the same buffer; they are never longer than
// an image row, but a zero-width image still gets a buffer to point at.
uint8_t* makeRowBuffer(const ImageHandle& converted) {
  return new uint8_t[std::max<size_t>(static_cast<size_t>(converted.bytesPerLine), 4)]();
}

bool hasPixels(const ImageHandle* image) {
  const KernelBitmap* kb = bitmapOf(image);
  return kb && (kb->hasStorage || kb->makeRow) && flt::isFileDepth(image->bitsPerPixel);
}

}  // namespace

// The filter calls these through the request as plain C functions.
namespace {

// The progress the saves of this thread report to, while a SaveProgress lives.
struct ProgressOfSave {
  const Progress* progress = nullptr;
  int32_t done = 0;
  bool cancelled = false;
};

ProgressOfSave& saveProgress() {
  thread_local ProgressOfSave current;
  return current;
}

// Counts a row handed out; false when the caller asks to stop. The caller's
// callback runs under the filter, which cannot pass an exception on: one
// stops the save as a cancel does.
bool reportSavedRow(int32_t total) {
  ProgressOfSave& p = saveProgress();
  if (!p.progress || !*p.progress) return true;
  bool goOn = false;
  try {
    goOn = (*p.progress)(++p.done, total);
  } catch (...) {
    goOn = false;
  }
  if (!goOn) p.cancelled = true;
  return goOn;
}

}  // namespace

// The row in the file's order, from storage or made on demand.
static int32_t makeSavedRow(ImageHandle* convertedImage, uint8_t* rowBuffer, int32_t row) {
  if (!convertedImage || !rowBuffer || row < 0 || row >= convertedImage->height) return FAILURE;
  const KernelBitmap* bitmap = bitmapOf(convertedImage);
  const auto rowBytes = static_cast<size_t>(convertedImage->bytesPerLine);
  if (bitmap->hasStorage) {
    std::memcpy(rowBuffer, rowPointer(*convertedImage, row), rowBytes);
  } else {
    std::memset(rowBuffer, 0, rowBytes);
    // A row made on demand may need memory; none is thrown at the filter.
    try {
      bitmap->makeRow(row, rowBuffer);
    } catch (const std::bad_alloc&) {
      return ERR_NO_MEMORY;
    } catch (const RowUnavailable&) {
      return FAILURE;
    }
  }
  return SUCCESS;
}

extern "C" {

static int32_t saveBegin(ImageHandle* image, ImageHandle** convertedImage, int32_t bitsPerPixel,
                         uint32_t*, uint8_t** rowBuffer, int32_t, uint32_t format, uint32_t,
                         uint8_t** palette) {
  *convertedImage = nullptr;
  *rowBuffer = nullptr;
  *palette = nullptr;
  if (!hasPixels(image) || !flt::isFileDepth(bitsPerPixel)) return FAILURE;
  // The filter is built without exceptions: running out of memory is a
  // failed start, and saveEnd, which the filter calls after any start,
  // releases what was already made.
  const ConversionOptions options = conversionOptionsFor(static_cast<int32_t>(format));
  try {
    ImageHandle* converted = beginRowConversion(*image, bitsPerPixel, options).release();
    *convertedImage = converted;
    *rowBuffer = makeRowBuffer(*converted);
    *palette = makePaletteBlock(*converted);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  } catch (const RowUnavailable&) {
    return FAILURE;
  }
  return SUCCESS;
}

static int32_t saveRow(ImageHandle*, ImageHandle* convertedImage, uint8_t* rowBuffer, int32_t row,
                       int32_t, uint32_t, uint32_t, uint32_t, uint8_t*) {
  const int32_t made = makeSavedRow(convertedImage, rowBuffer, row);
  return made == SUCCESS && !reportSavedRow(convertedImage->height) ? HOST_CANCELLED : made;
}

static int32_t saveEnd(ImageHandle*, ImageHandle** convertedImage, uint32_t*, uint8_t** rowBuffer,
                       uint8_t** palette) {
  ImageDeleter{}(*convertedImage);
  delete[] * rowBuffer;
  delete[] * palette;
  *convertedImage = nullptr;
  *rowBuffer = nullptr;
  *palette = nullptr;
  return SUCCESS;
}

}  // extern "C"

SaveProgress::SaveProgress(const Progress& progress) {
  saveProgress() = ProgressOfSave{&progress, 0, false};
}

SaveProgress::~SaveProgress() { saveProgress() = ProgressOfSave{}; }

bool SaveProgress::cancelled() const { return saveProgress().cancelled; }

void attachSaveSupply(SaveRequest& request) {
  request.convertArg1 = static_cast<uint32_t>(request.format);
  request.saveBegin = &saveBegin;
  request.saveRow = &saveRow;
  request.saveEnd = &saveEnd;
}

void setConversionOptions(const ConversionOptions& options) { currentOptions() = options; }

ConversionOptions conversionOptionsFor(int32_t format) {
  ConversionOptions options = currentOptions();
  options.clearHidden = format == FMT_ICO || format == FMT_CUR;
  return options;
}

bool depthConvertsRowByRow(int32_t sourceDepth, int32_t targetDepth) {
  return !isPaletteDepth(targetDepth) ||
         (isPaletteDepth(sourceDepth) && sourceDepth <= targetDepth);
}

OwnedImage convertToDepth(const ImageHandle& source, int32_t bitsPerPixel,
                          const ConversionOptions& options) {
  OwnedImage target = targetRecord(source, bitsPerPixel, true);
  bool inPictureOrder = false;
  makeEveryRow(source, *target, rowMakerFor(source, *target, options, inPictureOrder));
  return target;
}

OwnedImage beginRowConversion(const ImageHandle& source, int32_t bitsPerPixel,
                              const ConversionOptions& options) {
  OwnedImage target = targetRecord(source, bitsPerPixel, false);
  bool inPictureOrder = false;
  RowMaker make = rowMakerFor(source, *target, options, inPictureOrder);
  if (!inPictureOrder) {
    bitmapOf(target.get())->makeRow = std::move(make);
    return target;
  }
  // Error diffusion runs down the picture, and the file may want its rows
  // the other way up: this one conversion is made whole first.
  OwnedImage whole = targetRecord(source, bitsPerPixel, true);
  bitmapOf(whole.get())->palette = bitmapOf(target.get())->palette;
  bitmapOf(whole.get())->paletteCount = bitmapOf(target.get())->paletteCount;
  makeEveryRow(source, *whole, make);
  return whole;
}

}  // namespace imgk
