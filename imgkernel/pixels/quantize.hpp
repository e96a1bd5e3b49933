// Colour reduction for palette images: the exact colour set of an image when
// it is small enough, an adaptive palette when it is not, a fast exact
// nearest-colour search and Floyd-Steinberg error diffusion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace imgk {

struct Colour {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Colour&) const = default;
};
using Palette = std::vector<Colour>;

// 0xRRGGBB
constexpr uint32_t packColour(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}
constexpr Colour unpackColour(uint32_t rgb) {
  return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
          static_cast<uint8_t>(rgb)};
}

int32_t squaredDistance(const Colour& a, int32_t r, int32_t g, int32_t b);

// The distinct colours of an image, collected until there are more than
// `limit` of them; from then on it ignores further colours.
class ExactColours {
 public:
  explicit ExactColours(int32_t limit);
  void add(uint32_t rgb);
  bool overflowed() const { return overflowed_; }
  // The colours in ascending 0xRRGGBB order (so black comes first); from then
  // on indexOf gives a colour's position in that palette.
  Palette sortedPalette();
  uint8_t indexOf(uint32_t rgb) const;

 private:
  std::size_t slotOf(uint32_t rgb) const;
  static constexpr uint32_t EMPTY = 0xFFFFFFFFu;  // no 24-bit colour has this value
  int32_t limit_;
  bool overflowed_ = false;
  std::vector<uint32_t> keys_;
  std::vector<uint8_t> indices_;
  std::vector<uint32_t> colours_;
};

// The pixels whose colours fell into one cell of a histogram: their count and
// exact channel sums, so that every cluster's mean is the mean of its colours.
struct ColourCell {
  uint64_t count = 0, r = 0, g = 0, b = 0;
  void add(uint8_t cr, uint8_t cg, uint8_t cb) {
    ++count;
    r += cr;
    g += cg;
    b += cb;
  }
  void add(const ColourCell& o) {
    count += o.count;
    r += o.r;
    g += o.g;
    b += o.b;
  }
};

// Pixel counts per colour at 5 bits per channel.
class ColourHistogram {
 public:
  static constexpr int BITS = 5;
  static constexpr int CELLS = 1 << (3 * BITS);
  ColourHistogram() : cells_(CELLS) {}
  void add(uint8_t r, uint8_t g, uint8_t b) {
    cells_[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)].add(r, g, b);
  }
  const std::vector<ColourCell>& cells() const { return cells_; }
  // The cells that hold any pixel.
  std::vector<ColourCell> occupied() const;

 private:
  std::vector<ColourCell> cells_;
};

// Pixel counts per colour at the finest precision, from 8 bits per channel
// (every colour its own cell) down to 5, that keeps the number of cells within
// `maxCells`: where colours cluster, the cells stay small. Each time the cells
// outgrow the budget they merge into cells of one bit less.
class FineHistogram {
 public:
  explicit FineHistogram(size_t maxCells = size_t{1} << 16);
  void add(uint8_t r, uint8_t g, uint8_t b);
  int bits() const { return bits_; }
  std::vector<ColourCell> occupied() const;

 private:
  void makeTable();
  size_t slotOf(uint32_t key) const;
  // The cell of `slot`, taken for `key` when the slot is free.
  ColourCell& cellAt(size_t slot, uint32_t key);
  void coarsen();
  static constexpr uint32_t EMPTY = 0xFFFFFFFFu;
  size_t maxCells_;
  int bits_ = 8;
  std::vector<uint32_t> keys_;
  std::unique_ptr<uint32_t[]> cellOf_;  // per slot: the index of its cell
  std::vector<ColourCell> cells_;
};

// At most `maxColours` colours that represent the cells well: a variance-
// minimising median cut followed by a few k-means refinement passes.
Palette buildPalette(const std::vector<ColourCell>& cells, int32_t maxColours);
Palette buildPalette(const ColourHistogram& histogram, int32_t maxColours);

// The palette entry nearest to a colour (squared RGB distance, the lowest
// index on a tie), exactly as a full search would find it. The colour cube
// is divided into cells, each knowing the few entries that can be nearest to
// any colour inside it; a small cache answers repeated colours at once.
class NearestColour {
 public:
  explicit NearestColour(const Palette& palette);
  uint8_t find(uint8_t r, uint8_t g, uint8_t b);

 private:
  static constexpr int CELL_BITS = 5;
  static constexpr int CACHE_BITS = 16;
  static constexpr uint16_t NOT_YET = 0xFFFF;
  void findCandidates(uint32_t cell);
  const Palette& palette_;
  std::vector<uint8_t> candidates_;  // the lists of all cells, one after another
  std::vector<uint32_t> firstCandidate_;
  std::vector<uint16_t> candidateCount_;  // NOT_YET until the cell is first asked for
  std::vector<int32_t> scratch_;
  static constexpr uint32_t NO_COLOUR = 0xFFFFFFFFu;
  std::vector<uint32_t> cachedColours_;  // 0xRRGGBB, or NO_COLOUR
  std::vector<uint8_t> cachedIndices_;
};

// Floyd-Steinberg error diffusion over rows handed in from top to bottom.
class ErrorDiffusion {
 public:
  explicit ErrorDiffusion(int32_t width);
  // `rgba`: one picture row, 4 bytes per pixel; `indices` receives one palette
  // index per pixel.
  void mapRow(const uint8_t* rgba, const Palette& palette, NearestColour& nearest,
              uint8_t* indices);

 private:
  int32_t width_;
  // Errors in sixteenths, per channel, with one guard pixel at each end.
  std::vector<int32_t> current_, next_;
};

}  // namespace imgk
