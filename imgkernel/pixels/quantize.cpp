/*
 * Turns the colours of a picture into a palette with byte-sized indices and gives pixels their
 * entries. ExactColours handles pictures of few colours; its indices hold only once sortedPalette
 * has run. Otherwise the histograms gather pixel counts and channel sums, and buildPalette splits
 * their occupied cells into boxes, refines the box means and rounds them to colours. NearestColour
 * then answers lookups against a finished palette, filling its candidate lists and cache as
 * colours are asked for. ErrorDiffusion calls it pixel by pixel and carries rounding errors from
 * one row to the next, so its calls must follow the picture downwards.
 */
#include "imgkernel/pixels/quantize.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

namespace imgk {

int32_t squaredDistance(const Colour& a, int32_t r, int32_t g, int32_t b) {
  const int32_t dr = a.r - r, dg = a.g - g, db = a.b - b;
  return dr * dr + dg * dg + db * db;
}

// --- exact colours --------------------------------------------------------------

ExactColours::ExactColours(int32_t limit) : limit_(limit) {
  // Open addressing kept at most half full.
  size_t capacity = 8;
  while (capacity < 2 * static_cast<size_t>(limit + 1)) capacity *= 2;
  // The capacity is a power of two because slotOf wraps with a mask. A limit of 256 asks for 514
  // slots and gets 1024; the free slots are what ends a probe for an absent colour.
  keys_.assign(capacity, EMPTY);
  indices_.assign(capacity, 0);
}

// Linear probing: gives the slot that holds the colour, or the free slot where it would go.
// Callers tell the two apart by looking at keys_.
size_t ExactColours::slotOf(uint32_t rgb) const {
  const size_t mask = keys_.size() - 1;
  size_t slot = (rgb * 2654435761u) & mask;
  while (keys_[slot] != EMPTY && keys_[slot] != rgb) slot = (slot + 1) & mask;
  return slot;
}

void ExactColours::add(uint32_t rgb) {
  if (overflowed_) return;
  const size_t slot = slotOf(rgb);
  if (keys_[slot] == rgb) return;
  // Known colours have returned above, so exactly `limit_` distinct colours still fit and only the
  // next new one overflows: with a limit of 256, the 257th.
  if (static_cast<int32_t>(colours_.size()) == limit_) {
    overflowed_ = true;
    return;
  }
  keys_[slot] = rgb;
  colours_.push_back(rgb);
}

Palette ExactColours::sortedPalette() {
  std::sort(colours_.begin(), colours_.end());
  Palette palette;
  for (size_t i = 0; i < colours_.size(); ++i) {
    // Sorting moves colours_ but not the hash slots, so each slot is looked up again to receive
    // its position. Positions are stored in a byte, which holds palettes of up to 256 colours.
    indices_[slotOf(colours_[i])] = static_cast<uint8_t>(i);
    palette.push_back(unpackColour(colours_[i]));
  }
  return palette;
}

// A colour that was never added ends at a free slot and reads as index 0, so ask only for colours
// that were collected.
uint8_t ExactColours::indexOf(uint32_t rgb) const { return indices_[slotOf(rgb)]; }

// --- histograms -----------------------------------------------------------------

std::vector<ColourCell> ColourHistogram::occupied() const {
  std::vector<ColourCell> cells;
  for (const ColourCell& c : cells_)
    if (c.count > 0) cells.push_back(c);
  return cells;
}

FineHistogram::FineHistogram(size_t maxCells) : maxCells_(maxCells) { makeTable(); }

// Open addressing kept at most half full. The table holds each occupied
// slot's key and the index of its cell; the cells themselves are kept
// densely, so that a picture of few colours fills only a few of them.
void FineHistogram::makeTable() {
  size_t capacity = 16;
  while (capacity < 2 * (maxCells_ + 1)) capacity *= 2;
  // With the default budget of 65536 cells the loop needs 131074 slots and stops at 262144, a
  // power of two as slotOf's mask requires.
  keys_.assign(capacity, EMPTY);
  // Read only where a key is set, which also sets the index.
  cellOf_ = std::make_unique_for_overwrite<uint32_t[]>(capacity);
  cells_.clear();
  // The reservation is capped so that a large budget costs no cell memory until the colours need
  // it; the vector grows beyond 1024 by itself.
  cells_.reserve(std::min<size_t>(maxCells_, 1024));
}

size_t FineHistogram::slotOf(uint32_t key) const {
  const size_t mask = keys_.size() - 1;
  size_t slot = (key * 2654435761u) & mask;
  while (keys_[slot] != EMPTY && keys_[slot] != key) slot = (slot + 1) & mask;
  return slot;
}

// The reference lasts only until the next new cell, since emplace_back may move the cells.
ColourCell& FineHistogram::cellAt(size_t slot, uint32_t key) {
  if (keys_[slot] == EMPTY) {
    keys_[slot] = key;
    cellOf_[slot] = static_cast<uint32_t>(cells_.size());
    cells_.emplace_back();
  }
  return cells_[cellOf_[slot]];
}

void FineHistogram::add(uint8_t r, uint8_t g, uint8_t b) {
  // At 6 bits, drop is 2 and a red of 201 gives 50. The cell still sums the full 8-bit values, so
  // its mean loses nothing to the shorter key.
  const int drop = 8 - bits_;
  const uint32_t key = packColour(static_cast<uint8_t>(r >> drop), static_cast<uint8_t>(g >> drop),
                                  static_cast<uint8_t>(b >> drop));
  const size_t slot = slotOf(key);
  // Only a colour that needs a new cell can trigger merging; one whose cell exists is counted even
  // when the budget is full.
  if (keys_[slot] == EMPTY && cells_.size() == maxCells_ && bits_ > ColourHistogram::BITS) {
    coarsen();
    // The key and slot belong to the old precision, so the colour starts over. If merging freed no
    // cell, this call coarsens again, down to 5 bits at the lowest.
    add(r, g, b);
    return;
  }
  cellAt(slot, key).add(r, g, b);
}

void FineHistogram::coarsen() {
  std::vector<uint32_t> keys;
  std::unique_ptr<uint32_t[]> cellOf;
  std::vector<ColourCell> cells;
  // The old table is moved out first, because makeTable resets the members that the loop below
  // refills.
  keys.swap(keys_);
  cellOf.swap(cellOf_);
  cells.swap(cells_);
  makeTable();
  --bits_;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == EMPTY) continue;
    // Each channel of a key keeps its own byte at any precision, so it can be halved alone: reds
    // 200 and 201 both become 100 at 7 bits. That equals shifting the original value by one more
    // bit, so later pixels find the merged cells.
    const Colour c = unpackColour(keys[i]);
    const uint32_t key = packColour(static_cast<uint8_t>(c.r >> 1), static_cast<uint8_t>(c.g >> 1),
                                    static_cast<uint8_t>(c.b >> 1));
    cellAt(slotOf(key), key).add(cells[cellOf[i]]);
  }
}

// In the order of the table's slots.
std::vector<ColourCell> FineHistogram::occupied() const {
  std::vector<ColourCell> cells;
  cells.reserve(cells_.size());
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] != EMPTY) cells.push_back(cells_[cellOf_[i]]);
  return cells;
}

// --- median cut and k-means ---------------------------------------------------------

namespace {

// Sums of a set of histogram cells. `spread` is the sum over the cells of
// |cell sum|^2 / cell count, so that count * variance between the cells is
// spread - |sum|^2 / count.
struct Moments {
  double count = 0, r = 0, g = 0, b = 0, spread = 0;
  void add(const ColourCell& c) {
    const double n = static_cast<double>(c.count);
    const double cr = static_cast<double>(c.r), cg = static_cast<double>(c.g),
                 cb = static_cast<double>(c.b);
    count += n;
    r += cr;
    g += cg;
    b += cb;
    // Divides by the cell's count, so empty cells must be kept out; medianCut filters them.
    spread += (cr * cr + cg * cg + cb * cb) / n;
  }
  // Gives the moments of the remaining cells without adding them up again; `o` must cover a subset
  // of the cells summed here.
  Moments minus(const Moments& o) const {
    return {count - o.count, r - o.r, g - o.g, b - o.b, spread - o.spread};
  }
  // Two one-pixel cells with reds 10 and 20 have spread 100 + 400 = 500 and sum 30, so the error
  // is 500 - 900 / 2 = 50, which is 5 squared twice.
  double squaredError() const { return count > 0 ? spread - (r * r + g * g + b * b) / count : 0; }
};

// Cells are named by their index in the list the palette is built from.
using CellIndex = uint32_t;

struct Box {
  std::vector<CellIndex> cells;
  Moments moments;
  double error = 0;
};

Box boxOf(std::vector<CellIndex> cells, const std::vector<ColourCell>& all) {
  Box box;
  box.cells = std::move(cells);
  for (CellIndex c : box.cells) box.moments.add(all[c]);
  box.error = box.moments.squaredError();
  return box;
}

// Whether a's mean along one channel is below b's, compared by cross-
// multiplying the sums by the other cell's count.
bool meanBelow(const ColourCell& a, const ColourCell& b, int axis) {
  const uint64_t sa = axis == 0 ? a.r : axis == 1 ? a.g : a.b;
  const uint64_t sb = axis == 0 ? b.r : axis == 1 ? b.g : b.b;
  // Sums 30 over 3 pixels and 24 over 2 have means 10 and 12: 30 * 2 = 60 is below 24 * 3 = 72.
  // The test needs counts above zero.
  return static_cast<double>(sa) * static_cast<double>(b.count) <
         static_cast<double>(sb) * static_cast<double>(a.count);
}

// Splits a box of two or more cells into two along the channel and at the
// position that leave the least squared error in the halves.
std::pair<Box, Box> splitBox(const Box& box, const std::vector<ColourCell>& all) {
  double bestError = std::numeric_limits<double>::infinity();
  int bestAxis = 0;
  size_t bestCut = 1;
  std::vector<CellIndex> order = box.cells;
  auto sortAlong = [&order, &all](int axis) {
    // A stable sort leaves cells with equal means in the box's order, which makes the final sort
    // below reproduce the measured order and keeps bestCut meaningful.
    std::stable_sort(order.begin(), order.end(), [axis, &all](CellIndex a, CellIndex b) {
      return meanBelow(all[a], all[b], axis);
    });
  };
  for (int axis = 0; axis < 3; ++axis) {
    order = box.cells;
    sortAlong(axis);
    Moments left;
    // Cuts run from 1 to size - 1, so neither half is ever empty.
    for (size_t cut = 1; cut < order.size(); ++cut) {
      left.add(all[order[cut - 1]]);
      // The left half grows by one cell per step and the right half is the box minus the left, so
      // one pass along the order measures all cuts. On equal errors the earlier channel and cut
      // stay.
      const double error = left.squaredError() + box.moments.minus(left).squaredError();
      if (error < bestError) {
        bestError = error;
        bestAxis = axis;
        bestCut = cut;
      }
    }
  }
  // Sorting the box's own order again repeats the order that was measured.
  order = box.cells;
  sortAlong(bestAxis);
  std::vector<CellIndex> low(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(bestCut));
  std::vector<CellIndex> high(order.begin() + static_cast<std::ptrdiff_t>(bestCut), order.end());
  return {boxOf(std::move(low), all), boxOf(std::move(high), all)};
}

// Keeps splitting the box with the largest error until there are maxColours boxes or none can be
// split. Without occupied cells the result is empty; otherwise there is at least one box, whatever
// the limit.
std::vector<Box> medianCut(const std::vector<ColourCell>& all, int32_t maxColours) {
  std::vector<CellIndex> used;
  for (size_t c = 0; c < all.size(); ++c)
    if (all[c].count > 0) used.push_back(static_cast<CellIndex>(c));
  std::vector<Box> boxes;
  if (used.empty()) return boxes;
  boxes.push_back(boxOf(std::move(used), all));
  while (static_cast<int32_t>(boxes.size()) < maxColours) {
    // An index one past the end means that no box with two or more cells has been found yet.
    size_t worst = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].cells.size() > 1 &&
          (worst == boxes.size() || boxes[i].error > boxes[worst].error))
        worst = i;
    if (worst == boxes.size()) break;  // every box is a single cell
    auto [low, high] = splitBox(boxes[worst], all);
    boxes[worst] = std::move(low);
    boxes.push_back(std::move(high));
  }
  return boxes;
}

struct Centroid {
  double r, g, b;
};

size_t nearestCentroid(const std::vector<Centroid>& centroids, double r, double g, double b) {
  size_t best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < centroids.size(); ++i) {
    const double dr = centroids[i].r - r, dg = centroids[i].g - g, db = centroids[i].b - b;
    const double d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// Moves each centroid to the mean of the cells nearest to it; returns whether
// any cell changed its centroid.
bool refineOnce(const std::vector<ColourCell>& all, const std::vector<CellIndex>& used,
                std::vector<Centroid>& centroids, std::vector<size_t>& owner) {
  // The sums are gathered against the centroids as they stood when the pass began; these move only
  // after all cells are assigned, so the order of the cells does not steer the assignment.
  std::vector<Moments> sums(centroids.size());
  bool changed = false;
  for (size_t i = 0; i < used.size(); ++i) {
    const ColourCell& cell = all[used[i]];
    const double n = static_cast<double>(cell.count);
    const size_t nearest =
        nearestCentroid(centroids, static_cast<double>(cell.r) / n, static_cast<double>(cell.g) / n,
                        static_cast<double>(cell.b) / n);
    // Must compare before owner[i] is overwritten; an unchanged pass tells buildPalette to stop
    // early.
    changed |= nearest != owner[i];
    owner[i] = nearest;
    sums[nearest].add(cell);
  }
  for (size_t k = 0; k < centroids.size(); ++k)
    if (sums[k].count > 0)  // an emptied cluster keeps its place
      centroids[k] = {sums[k].r / sums[k].count, sums[k].g / sums[k].count,
                      sums[k].b / sums[k].count};
  return changed;
}

// Adding a half before the cast truncates rounds to nearest: 127.5 gives 128. The clamp keeps
// 255.5 from leaving the byte's range.
uint8_t roundChannel(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

constexpr int REFINEMENT_PASSES = 5;

}  // namespace

Palette buildPalette(const ColourHistogram& histogram, int32_t maxColours) {
  return buildPalette(histogram.occupied(), maxColours);
}

Palette buildPalette(const std::vector<ColourCell>& cells, int32_t maxColours) {
  const std::vector<Box> boxes = medianCut(cells, maxColours);
  std::vector<Centroid> centroids;
  std::vector<CellIndex> used;
  std::vector<size_t> owner;
  for (size_t k = 0; k < boxes.size(); ++k) {
    const Moments& m = boxes[k].moments;
    // The count is above zero, as medianCut puts only occupied cells into boxes.
    centroids.push_back({m.r / m.count, m.g / m.count, m.b / m.count});
    // `used` and `owner` grow in step: cell used[i] starts in cluster owner[i], the box it came
    // from, which gives refineOnce something to compare its first pass with.
    used.insert(used.end(), boxes[k].cells.begin(), boxes[k].cells.end());
    owner.insert(owner.end(), boxes[k].cells.size(), k);
  }
  for (int pass = 0; pass < REFINEMENT_PASSES; ++pass)
    if (!refineOnce(cells, used, centroids, owner)) break;
  // Centroids that differ by a fraction can round to the same colour, so entries may repeat.
  Palette palette;
  for (const Centroid& c : centroids)
    palette.push_back({roundChannel(c.r), roundChannel(c.g), roundChannel(c.b)});
  return palette;
}

// --- nearest colour -------------------------------------------------------------------

NearestColour::NearestColour(const Palette& palette)
    : palette_(palette),
      firstCandidate_(size_t{1} << (3 * CELL_BITS), 0),
      candidateCount_(size_t{1} << (3 * CELL_BITS), NOT_YET),
      cachedColours_(size_t{1} << CACHE_BITS, NO_COLOUR),
      cachedIndices_(size_t{1} << CACHE_BITS, 0) {}

namespace {

// Squared distance from a value to the nearest and to the farthest point of
// the span [low, high].
int32_t nearestSpan(int32_t v, int32_t low, int32_t high) {
  // For the span 8 to 15, a value of 3 is 5 away and gives 25; a value inside the span gives 0.
  const int32_t d = v < low ? low - v : v > high ? v - high : 0;
  return d * d;
}
int32_t farthestSpan(int32_t v, int32_t low, int32_t high) {
  // For the same span, 3 is 12 away from the far end and gives 144.
  const int32_t d = std::max(v - low, high - v);
  return d * d;
}

}  // namespace

// An entry can be nearest to some colour of the cell only if its distance to
// the cell is no more than the smallest distance within which some entry
// covers the whole cell.
void NearestColour::findCandidates(uint32_t cell) {
  // With 5 bits per channel a cell is 8 values wide: red 201 falls in step 25, which covers 200 to
  // 207.
  constexpr int32_t span = 1 << (8 - CELL_BITS);
  constexpr uint32_t mask = (1u << CELL_BITS) - 1;
  const int32_t lr = static_cast<int32_t>(cell >> (2 * CELL_BITS)) * span;
  const int32_t lg = static_cast<int32_t>((cell >> CELL_BITS) & mask) * span;
  const int32_t lb = static_cast<int32_t>(cell & mask) * span;
  scratch_.resize(palette_.size());
  int32_t bound = std::numeric_limits<int32_t>::max();
  for (size_t i = 0; i < palette_.size(); ++i) {
    const Colour& e = palette_[i];
    scratch_[i] = nearestSpan(e.r, lr, lr + span - 1) + nearestSpan(e.g, lg, lg + span - 1) +
                  nearestSpan(e.b, lb, lb + span - 1);
    bound = std::min(bound, farthestSpan(e.r, lr, lr + span - 1) +
                                farthestSpan(e.g, lg, lg + span - 1) +
                                farthestSpan(e.b, lb, lb + span - 1));
  }
  // The start is kept as an offset, since candidates_ may move when later lists are appended.
  firstCandidate_[cell] = static_cast<uint32_t>(candidates_.size());
  // The entry that set the bound passes this test itself, so a palette with entries leaves no list
  // empty. Going up by index lets find keep the lowest index on a tie.
  for (size_t i = 0; i < palette_.size(); ++i)
    if (scratch_[i] <= bound) candidates_.push_back(static_cast<uint8_t>(i));
  candidateCount_[cell] = static_cast<uint16_t>(candidates_.size() - firstCandidate_[cell]);
}

// The palette is held by reference, and lists and cached answers depend on it, so it must outlive
// this object and stay unchanged.
uint8_t NearestColour::find(uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t cell = ((uint32_t{r} >> (8 - CELL_BITS)) << (2 * CELL_BITS)) |
                        ((uint32_t{g} >> (8 - CELL_BITS)) << CELL_BITS) |
                        (uint32_t{b} >> (8 - CELL_BITS));
  if (candidateCount_[cell] == NOT_YET) findCandidates(cell);
  // Taken after findCandidates, whose appends may move the lists.
  const uint8_t* candidate = candidates_.data() + firstCandidate_[cell];
  const uint16_t count = candidateCount_[cell];
  if (count == 1) return candidate[0];
  const uint32_t rgb = packColour(r, g, b);
  // The top 16 bits of the product pick one of 65536 slots. The whole colour is stored beside the
  // index, so two colours sharing a slot replace each other but never get each other's answer.
  const size_t slot = (rgb * 2654435761u) >> (32 - CACHE_BITS);
  if (cachedColours_[slot] == rgb) return cachedIndices_[slot];
  uint8_t best = 0;
  int32_t bestDistance = std::numeric_limits<int32_t>::max();
  for (uint16_t k = 0; k < count; ++k) {
    const int32_t d = squaredDistance(palette_[candidate[k]], r, g, b);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate[k];
    }
  }
  cachedColours_[slot] = rgb;
  cachedIndices_[slot] = best;
  return best;
}

// --- error diffusion ------------------------------------------------------------------

ErrorDiffusion::ErrorDiffusion(int32_t width)
    : width_(width),
      current_(3 * (static_cast<size_t>(width) + 2), 0),
      next_(3 * (static_cast<size_t>(width) + 2), 0) {}

void ErrorDiffusion::mapRow(const uint8_t* rgba, const Palette& palette, NearestColour& nearest,
                            uint8_t* indices) {
  for (int32_t x = 0; x < width_; ++x) {
    // The guard pixel shifts positions by one, so pixel x lives at x + 1 and the writes to its
    // left and right neighbours stay inside the buffers at both row ends.
    int32_t* here = &current_[3 * (static_cast<size_t>(x) + 1)];
    // Stored errors are sixteenths, rounded on use: 70 becomes (70 + 8) >> 4 = 4. The clamp keeps
    // each channel a valid byte for the lookup.
    int32_t wanted[3];
    for (int c = 0; c < 3; ++c)
      wanted[c] = std::clamp(rgba[4 * x + c] + ((here[c] + 8) >> 4), 0, 255);
    const uint8_t index =
        nearest.find(static_cast<uint8_t>(wanted[0]), static_cast<uint8_t>(wanted[1]),
                     static_cast<uint8_t>(wanted[2]));
    indices[x] = index;
    const Colour& got = palette[index];
    // Measured from the clamped value, so the part cut off at 0 or 255 is dropped instead of being
    // passed on.
    const int32_t error[3] = {wanted[0] - got.r, wanted[1] - got.g, wanted[2] - got.b};
    int32_t* below = &next_[3 * (static_cast<size_t>(x) + 1)];
    for (int c = 0; c < 3; ++c) {
      // The shares 7, 3, 5 and 1 add up to 16, the whole error. This one lands in the current row
      // and is read at the next x, so pixels must run left to right.
      here[3 + c] += 7 * error[c];   // right
      below[c - 3] += 3 * error[c];  // below left
      below[c] += 5 * error[c];      // below
      below[c + 3] += error[c];      // below right
    }
  }
  // The errors gathered for the row below become the current ones; the used buffer is cleared,
  // since the next call adds to it.
  std::swap(current_, next_);
  std::fill(next_.begin(), next_.end(), 0);
}

}  // namespace imgk
