#include "imgkernel/icons/contact_sheet.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "imgkernel/icons/sheet_font.hpp"

namespace imgk {
namespace {

constexpr int32_t MARGIN = 12;       // around the sheet
constexpr int32_t GAP = 16;          // between cells
constexpr int32_t VIEW_GAP = 6;      // between a page, its magnified view and its label
constexpr int32_t MARK = 4;          // room above and left of a view for the hot spot marks
constexpr int32_t LINE_GAP = 3;      // between label lines
constexpr int32_t ROW_WIDTH = 1100;  // cells wrap onto a new row beyond this
constexpr int32_t MAGNIFIED_BELOW = 48;
constexpr int32_t MAGNIFIED_SIDE = 64;  // small pages are magnified to about this

using Colour = std::array<uint8_t, 3>;
constexpr Colour PAPER = {255, 255, 255};
constexpr Colour INK = {40, 40, 40};
constexpr Colour CHECK_LIGHT = {255, 255, 255};
constexpr Colour CHECK_DARK = {204, 204, 204};
constexpr Colour HOT_SPOT = {230, 0, 120};

class Canvas {
 public:
  Canvas(int32_t width, int32_t height) : picture_{width, height, {}} {
    picture_.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    fill(0, 0, width, height, PAPER);
  }

  void set(int32_t x, int32_t y, Colour c) {
    if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return;
    uint8_t* p = at(x, y);
    std::copy(c.begin(), c.end(), p);
    p[3] = 255;
  }
  void fill(int32_t x, int32_t y, int32_t w, int32_t h, Colour c) {
    for (int32_t j = y; j < y + h; ++j)
      for (int32_t i = x; i < x + w; ++i) set(i, j, c);
  }
  // A pixel of straight RGBA over what is there.
  void blend(int32_t x, int32_t y, const uint8_t* rgba) {
    uint8_t* p = at(x, y);
    for (int c = 0; c < 3; ++c)
      p[c] = static_cast<uint8_t>((rgba[c] * rgba[3] + p[c] * (255 - rgba[3]) + 127) / 255);
  }
  void text(int32_t x, int32_t y, std::string_view line, Colour c) {
    for (char ch : line) {
      const auto& rows = glyphRows(ch);
      for (int32_t r = 0; r < GLYPH_HEIGHT; ++r)
        for (int32_t b = 0; b < GLYPH_WIDTH; ++b)
          if (rows[static_cast<size_t>(r)] >> (GLYPH_WIDTH - 1 - b) & 1) set(x + b, y + r, c);
      x += GLYPH_ADVANCE;
    }
  }
  const RgbaPicture& picture() const { return picture_; }

 private:
  uint8_t* at(int32_t x, int32_t y) {
    return &picture_.pixels[(static_cast<size_t>(y) * static_cast<size_t>(picture_.width) +
                             static_cast<size_t>(x)) *
                            4];
  }
  RgbaPicture picture_;
};

// One page as the sheet shows it.
struct Cell {
  RgbaPicture page;
  int32_t magnify = 1;  // the whole factor of the second view; 1: none
  std::vector<std::string> label;
  std::optional<HotSpot> hotSpot;

  int32_t viewsHeight() const {
    return MARK + page.height + (magnify > 1 ? VIEW_GAP + MARK + page.height * magnify : 0);
  }
  int32_t width() const {
    int32_t w = MARK + page.width * magnify;
    for (const std::string& line : label) w = std::max(w, textWidth(line));
    return w;
  }
  int32_t height() const {
    return viewsHeight() + VIEW_GAP +
           static_cast<int32_t>(label.size()) * (GLYPH_HEIGHT + LINE_GAP) - LINE_GAP;
  }
};

int32_t magnificationFor(int32_t side) {
  return side < MAGNIFIED_BELOW ? std::max(2, MAGNIFIED_SIDE / side) : 1;
}

Cell cellOf(const SheetPage& page) {
  Cell cell;
  cell.page = page.picture;
  cell.magnify = magnificationFor(std::max(cell.page.width, cell.page.height));
  cell.hotSpot = page.hotSpot;
  cell.label = page.caption;
  cell.label.push_back(std::to_string(cell.page.width) + "x" + std::to_string(cell.page.height));
  cell.label.push_back(std::to_string(page.bitsPerPixel) + "-bit " +
                       (page.pngStream ? "PNG" : "bitmap"));
  if (page.hotSpot)
    cell.label.push_back("hot " + std::to_string(page.hotSpot->x) + "," +
                         std::to_string(page.hotSpot->y));
  return cell;
}

// The page at `scale` with its top-left at x, y, on a checkerboard of
// squares of 4 page pixels (of 8 when magnified); the hot spot is marked by
// ticks in the room above and left of it.
void drawView(Canvas& canvas, const Cell& cell, int32_t x, int32_t y, int32_t scale) {
  const int32_t check = scale > 1 ? 8 : 4;
  for (int32_t j = 0; j < cell.page.height * scale; ++j)
    for (int32_t i = 0; i < cell.page.width * scale; ++i) {
      canvas.set(x + i, y + j, (i / check + j / check) % 2 ? CHECK_DARK : CHECK_LIGHT);
      const size_t from = (static_cast<size_t>(j / scale) * static_cast<size_t>(cell.page.width) +
                           static_cast<size_t>(i / scale)) *
                          4;
      canvas.blend(x + i, y + j, &cell.page.pixels[from]);
    }
  if (!cell.hotSpot) return;
  const int32_t hx = x + cell.hotSpot->x * scale + scale / 2;
  const int32_t hy = y + cell.hotSpot->y * scale + scale / 2;
  canvas.fill(hx, y - MARK, 1, MARK - 1, HOT_SPOT);
  canvas.fill(x - MARK, hy, MARK - 1, 1, HOT_SPOT);
}

void drawCell(Canvas& canvas, const Cell& cell, int32_t x, int32_t y) {
  drawView(canvas, cell, x + MARK, y + MARK, 1);
  if (cell.magnify > 1)
    drawView(canvas, cell, x + MARK, y + MARK + cell.page.height + VIEW_GAP + MARK, cell.magnify);
  int32_t line = y + cell.viewsHeight() + VIEW_GAP;
  for (const std::string& text : cell.label) {
    canvas.text(x, line, text, INK);
    line += GLYPH_HEIGHT + LINE_GAP;
  }
}

struct Placed {
  int32_t x = 0;
  int32_t y = 0;
};

// Cells left to right, wrapping into rows; the sheet's size goes to `size`.
std::vector<Placed> layOut(const std::vector<Cell>& cells, Placed& size) {
  std::vector<Placed> at;
  int32_t x = MARGIN, y = MARGIN, rowHeight = 0, widest = 0;
  for (const Cell& cell : cells) {
    if (x > MARGIN && x + cell.width() > ROW_WIDTH) {
      x = MARGIN;
      y += rowHeight + GAP;
      rowHeight = 0;
    }
    at.push_back({x, y});
    x += cell.width() + GAP;
    widest = std::max(widest, x - GAP);
    rowHeight = std::max(rowHeight, cell.height());
  }
  size = {widest + MARGIN, y + rowHeight + MARGIN};
  return at;
}

}  // namespace

RgbaPicture contactSheet(const std::vector<SheetPage>& pages) {
  std::vector<Cell> cells;
  for (const SheetPage& page : pages) cells.push_back(cellOf(page));
  Placed size;
  const std::vector<Placed> at = layOut(cells, size);
  Canvas canvas(size.x, size.y);
  for (size_t k = 0; k < cells.size(); ++k) drawCell(canvas, cells[k], at[k].x, at[k].y);
  return canvas.picture();
}

}  // namespace imgk
