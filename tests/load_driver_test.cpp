// fltLoad end to end: every variant and depth of the family loaded into a
// target set up as the kernel sets it up, with the rows compared to what was
// composed; the target's description; icon pages and masks; raw pixel data;
// and every way a load fails, each leaving the kernel holding nothing.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>

#include "format/bytes.hpp"
#include "format/rules.hpp"
#include "imgkernel/ops/control.hpp"
#include "load_support.hpp"

namespace {

using fixtures::BmpFixture;
using fixtures::Bytes;
using fixtures::composeBmp;
using fixtures::composeIcon;
using fixtures::IconImageFixture;
using fixtures::patched32;
using fixtures::truncated;
using imgk::KernelOp;
using loadtest::LoadRun;
using loadtest::rowBytesOf;
using loadtest::splitRows;

// Where the fixtures put things in a "BM" file.
constexpr size_t IMAGE_HEADER_AT = 14;
// 14 + 40 = 54. In a "BM" file with a 40-byte header this is where the palette or the bit-field
// masks begin, and where the pixel data begin when the image has neither, as at 24 bits.
constexpr size_t PALETTE_AFTER_40 = IMAGE_HEADER_AT + 40;

// The value of the pixel at (x, y). Both factors are odd, so even the lowest bit changes from one
// pixel to the next along a row and down a column: pix(0, 0) is 11, pix(1, 0) is 48 and pix(0, 1)
// is 112. A shifted or swapped row therefore shows even in a 1-bit image.
uint32_t pix(int32_t x, int32_t y) { return static_cast<uint32_t>(x * 37 + y * 101 + 11); }
// Packed pixel data for a composed file. The row count is positive even when the file is top-down:
// a header height of -3 goes with pixels(24, 3, 3), because the sign changes only how the rows are
// to be viewed, not how they are stored.
Bytes pixels(int32_t bpp, int32_t width, int32_t rows) {
  return fixtures::packRows(bpp, width, rows, pix);
}
// The expected counterpart of pixels(): the same bytes cut into stored rows, padding included.
// Three pixels at 24 bits are 9 bytes of colour in a row of 12. Build the file with one and the
// expectation with the other from the same depth, width and count, or the two no longer match.
std::vector<Bytes> rows(int32_t bpp, int32_t width, int32_t count) {
  return splitRows(pixels(bpp, width, count), flt::rowBytesFor(bpp, width));
}

// Writes 16-bit values low byte first, so 0x7C00 becomes 00 7C. No row padding is added: the
// callers use it for rows of two pixels, which fill 4 bytes exactly.
Bytes words(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values)
    out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return out;
}

// An even ramp from black to white. greys(16) steps by 255 / 15 = 17 and gives 0x000000, 0x111111
// and so on up to 0xFFFFFF; greys(256) gives entry i the grey i. The max() keeps n = 1 from
// dividing by zero, and n = 0 gives an empty palette, which iconImage() relies on above 8 bits.
std::vector<uint32_t> greys(int n) {
  std::vector<uint32_t> p;
  for (int i = 0; i < n; ++i)
    p.push_back(0x010101u * static_cast<uint32_t>(i * 255 / std::max(n - 1, 1)));
  return p;
}

// Takes the file by value, so the caller's bytes stay as they were and one base file can serve
// many cases. It overwrites and does not grow: at + with.size() must lie within the file.
Bytes patched(Bytes bytes, size_t at, const Bytes& with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}
// The three masks as they stand in a file, 12 bytes in the order red, green, blue.
Bytes masksOf(uint32_t r, uint32_t g, uint32_t b) {
  return fixtures::ByteWriter().u32(r).u32(g).u32(b).bytes;
}

// An icon image whose mask row y hides pixel (y, y).
IconImageFixture iconImage(int32_t width, int32_t height, uint16_t bpp, uint32_t colorsUsed = 0) {
  // The fixture starts without palette, pixels or mask; the steps below fill them in from the size
  // and depth, so a test can replace one of them afterwards and keep the rest.
  IconImageFixture im{
      .width = width, .height = height, .bitsPerPixel = bpp, .colorsUsed = colorsUsed};
  // The palette gets as many entries as the header will announce, so the pixel data begin where a
  // reader counting from the header expects them. Above 8 bits per pixel there is no palette.
  im.palette =
      greys(bpp <= 8 ? static_cast<int>(flt::infoHeaderPaletteEntries(bpp, colorsUsed)) : 0);
  im.pixels = pixels(bpp, width, height);
  // A mask row has its own length, that of 1 bit per pixel, whatever the depth of the colour rows:
  // 20 pixels take 4 bytes.
  const int32_t maskRow = flt::andMaskRowBytes(width);
  im.mask.assign(static_cast<size_t>(maskRow * height), 0);
  // Only the first byte of each mask row is set: row 0 gets 0x80, row 2 gets 0x20, row 7 gets
  // 0x01. Heights above 8 would shift the bit out and hide nothing. When the height exceeds the
  // width, as in a 2 x 3 image, the bit of row 2 falls into the padding and that row hides no
  // pixel, which still agrees with the x == y checks in the tests.
  for (int32_t y = 0; y < height; ++y)
    im.mask[static_cast<size_t>(y * maskRow)] = static_cast<uint8_t>(0x80 >> y);
  return im;
}

// --- variants and depths -----------------------------------------------------

struct VariantCase {
  std::string name;
  Bytes file;
  // The format code the load is asked for. Headers of 52, 56, 108 and 124 bytes go with FMT_OS2_2
  // here although their palettes and masks follow the Windows rules, so the code alone does not
  // say how a header is read.
  int32_t format;
  // The height is given without its sign: a file height of -3 makes a target of height 3, and the
  // direction moves into view.
  int32_t width, height, bpp;  // the target, as the probe describes the image
  // Rows are compared after conversion, so they equal the file's bytes only for plain data.
  // Run-length rows appear decoded and 5-6-5 rows appear as 5-5-5, each with its padding.
  std::vector<Bytes> rows;     // expected, in stored order
  int32_t view = VIEW_BOTTOM_LEFT;
  // Entries beyond the colours used are listed as 0 where a case wants to show that they were
  // cleared; entries not listed are not compared.
  std::vector<uint32_t> palette = {};  // leading entries expected in the target
};

// One file for each header kind, depth and compression that loads successfully, with what the
// target must hold afterwards. The fixed list comes first; the Windows headers that carry their
// masks inside are added in a loop, because they differ only in size.
std::vector<VariantCase> variantCases() {
  // Two cases worth tracing. In 5-6-5 to 5-5-5, green loses its lowest bit: 0x07E0 becomes 0x03E0
  // and 0x0020 becomes 0. In "RLE8", the run 2,5 and the absolute run 1,2,3 meet a row of 4, so
  // the 3 is dropped and the row is 5 5 1 2; after the end of line, the delta 1,1 leaves row 1
  // zero and moves to column 1 of row 2, where 1,9 puts the 9.
  std::vector<VariantCase> cases = {
      {"1-bit",
       composeBmp({.width = 10,
                   .height = 3,
                   .bitsPerPixel = 1,
                   .palette = {0x102030, 0xF0E0D0},
                   .pixels = pixels(1, 10, 3)}),
       FMT_BMP,
       10,
       3,
       1,
       rows(1, 10, 3),
       VIEW_BOTTOM_LEFT,
       {0x102030, 0xF0E0D0}},
      {"4-bit",
       composeBmp({.width = 9,
                   .height = 2,
                   .bitsPerPixel = 4,
                   .palette = greys(16),
                   .pixels = pixels(4, 9, 2)}),
       FMT_BMP, 9, 2, 4, rows(4, 9, 2), VIEW_BOTTOM_LEFT, greys(16)},
      {"8-bit with 3 colours used",
       composeBmp({.width = 5,
                   .height = 2,
                   .bitsPerPixel = 8,
                   .colorsUsed = 3,
                   .palette = {1, 2, 3},
                   .pixels = pixels(8, 5, 2)}),
       FMT_BMP,
       5,
       2,
       8,
       rows(8, 5, 2),
       VIEW_BOTTOM_LEFT,
       {1, 2, 3, 0, 0}},
      {"16-bit without masks",
       composeBmp({.width = 3, .height = 2, .bitsPerPixel = 16, .pixels = pixels(16, 3, 2)}),
       FMT_BMP, 3, 2, 16, rows(16, 3, 2)},
      {"16-bit 5-5-5 bit fields",
       composeBmp({.width = 2,
                   .height = 1,
                   .bitsPerPixel = 16,
                   .compression = 3,
                   .masks = {0x7C00, 0x03E0, 0x001F},
                   .pixels = words({0xFFFF, 0x7C00})}),
       FMT_BMP,
       2,
       1,
       16,
       {words({0xFFFF, 0x7C00})}},
      {"16-bit 5-6-5 bit fields",
       composeBmp({.width = 2,
                   .height = 2,
                   .bitsPerPixel = 16,
                   .compression = 3,
                   .masks = {0xF800, 0x07E0, 0x001F},
                   .pixels = words({0xF800, 0x07E0, 0xFFFF, 0x0020})}),
       FMT_BMP,
       2,
       2,
       16,
       {words({0x7C00, 0x03E0}), words({0x7FFF, 0x0000})}},
      {"24-bit",
       composeBmp({.width = 3, .height = 2, .bitsPerPixel = 24, .pixels = pixels(24, 3, 2)}),
       FMT_BMP, 3, 2, 24, rows(24, 3, 2)},
      {"24-bit top-down",
       composeBmp({.width = 3, .height = -3, .bitsPerPixel = 24, .pixels = pixels(24, 3, 3)}),
       FMT_BMP, 3, 3, 24, rows(24, 3, 3), VIEW_TOP_LEFT},
      {"32-bit",
       composeBmp({.width = 5, .height = 2, .bitsPerPixel = 32, .pixels = pixels(32, 5, 2)}),
       FMT_BMP, 5, 2, 32, rows(32, 5, 2)},
      {"32-bit bit fields",
       composeBmp({.width = 2,
                   .height = 2,
                   .bitsPerPixel = 32,
                   .compression = 3,
                   .masks = {0xFF0000, 0xFF00, 0xFF},
                   .pixels = pixels(32, 2, 2)}),
       FMT_BMP, 2, 2, 32, rows(32, 2, 2)},
      {"RLE8",
       composeBmp({.width = 4,
                   .height = 3,
                   .bitsPerPixel = 8,
                   .compression = 1,
                   .colorsUsed = 2,
                   .palette = {7, 8},
                   .pixels = {2, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 1, 9, 0, 1}}),
       FMT_BMP_RLE,
       4,
       3,
       8,
       {{5, 5, 1, 2}, Bytes(4, 0), {0, 9, 0, 0}},
       VIEW_BOTTOM_LEFT,
       {7, 8}},
      // A run longer than the row fills it to its stored length; an absolute
      // run that finds the row full leaves its bytes to be read as codes; a
      // delta past the last row; no end of bitmap.
      {"RLE8 overrunning rows",
       composeBmp({.width = 3,
                   .height = 2,
                   .bitsPerPixel = 8,
                   .compression = 1,
                   .colorsUsed = 1,
                   .palette = {0},
                   .pixels = {200, 1, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 2, 0, 200}}),
       FMT_BMP_RLE,
       3,
       2,
       8,
       {{1, 1, 1, 1}, Bytes(4, 0)}},
      {"RLE4 top-down",
       composeBmp({.width = 5,
                   .height = -2,
                   .bitsPerPixel = 4,
                   .compression = 2,
                   .palette = greys(16),
                   .pixels = {3, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 1}}),
       FMT_BMP_RLE,
       5,
       2,
       4,
       {{0x12, 0x10, 0, 0}, {0xAB, 0xC0, 0, 0}},
       VIEW_TOP_LEFT},
      {"OS/2 1.x 8-bit",
       composeBmp({.headerSize = 12,
                   .width = 5,
                   .height = 2,
                   .bitsPerPixel = 8,
                   .palette = greys(256),
                   .pixels = pixels(8, 5, 2)}),
       FMT_OS2,
       5,
       2,
       8,
       rows(8, 5, 2),
       VIEW_BOTTOM_LEFT,
       {0, 0x010101, 0x020202}},
      {"OS/2 1.x 24-bit",
       composeBmp({.headerSize = 12,
                   .width = 2,
                   .height = 2,
                   .bitsPerPixel = 24,
                   .pixels = pixels(24, 2, 2)}),
       FMT_OS2, 2, 2, 24, rows(24, 2, 2)},
      {"OS/2 2.x of 16 bytes",
       composeBmp({.headerSize = 16,
                   .width = 4,
                   .height = 2,
                   .bitsPerPixel = 4,
                   .palette = greys(16),
                   .pixels = pixels(4, 4, 2)}),
       FMT_OS2_2, 4, 2, 4, rows(4, 4, 2), VIEW_BOTTOM_LEFT, greys(16)},
      {"OS/2 2.x of 40 bytes is a Windows header",
       composeBmp({.headerSize = 40,
                   .width = 2,
                   .height = 1,
                   .bitsPerPixel = 24,
                   .pixels = pixels(24, 2, 1)}),
       FMT_BMP, 2, 1, 24, rows(24, 2, 1)},
      {"OS/2 2.x of 64 bytes",
       composeBmp({.headerSize = 64,
                   .width = 3,
                   .height = -2,
                   .bitsPerPixel = 1,
                   .palette = {0xFF, 0xFF00},
                   .pixels = pixels(1, 3, 2)}),
       FMT_OS2_2,
       3,
       2,
       1,
       rows(1, 3, 2),
       VIEW_TOP_LEFT,
       {0xFF, 0xFF00}},
      {"OS/2 2.x of 100 bytes",
       composeBmp({.headerSize = 100,
                   .width = 2,
                   .height = 2,
                   .bitsPerPixel = 24,
                   .pixels = pixels(24, 2, 2)}),
       FMT_OS2_2, 2, 2, 24, rows(24, 2, 2)},
      {"bitmap array, 12-byte header",
       composeBmp({.headerSize = 12,
                   .width = 3,
                   .height = 2,
                   .bitsPerPixel = 24,
                   .pixels = pixels(24, 3, 2),
                   .bitmapArray = true}),
       FMT_OS2, 3, 2, 24, rows(24, 3, 2)},
      {"bitmap array, 40-byte header",
       composeBmp({.width = 4,
                   .height = 2,
                   .bitsPerPixel = 8,
                   .colorsUsed = 1,
                   .palette = {0xABCDEF},
                   .pixels = pixels(8, 4, 2),
                   .bitmapArray = true}),
       FMT_BMP,
       4,
       2,
       8,
       rows(8, 4, 2),
       VIEW_BOTTOM_LEFT,
       {0xABCDEF, 0}},
      {"cursor", composeIcon({iconImage(4, 3, 24)}, 2), FMT_CUR, 4, 3, 24, rows(24, 4, 3)},
      {"icon, 8-bit with 16 colours used", composeIcon({iconImage(4, 4, 8, 16)}), FMT_ICO, 4, 4, 8,
       rows(8, 4, 4), VIEW_BOTTOM_LEFT, greys(16)},
  };
  // Windows headers longer than 40 bytes hold their masks at offset 40; the
  // pixel data follow the header at once.
  for (uint32_t size : {52u, 56u, 108u, 124u}) {
    // The masks are written into the composed header at 14 + 40 = 54. In the 52-byte header they
    // are its last 12 bytes, ending at 66 where the pixel data begin; in the longer ones more
    // header fields follow them. A reader that expected separate masks after the header would take
    // pixel data for masks.
    const Bytes file = patched(composeBmp({.headerSize = size,
                                           .width = 2,
                                           .height = 1,
                                           .bitsPerPixel = 16,
                                           .compression = 3,
                                           .pixels = words({0xF800, 0x001F})}),
                               IMAGE_HEADER_AT + 40, masksOf(0xF800, 0x07E0, 0x001F));
    // Pure red 0xF800 arrives as 0x7C00 and pure blue 0x001F is unchanged, which shows that the
    // masks inside the header were found and the 5-6-5 conversion was applied.
    cases.push_back({"5-6-5 masks inside a " + std::to_string(size) + "-byte header",
                     file,
                     FMT_OS2_2,
                     2,
                     1,
                     16,
                     {words({0x7C00, 0x001F})}});
  }
  return cases;
}

// Runs each case through a whole load and then checks three things in turn: the rows handed to the
// recorder, the fields written into the target image, and the palette in the target's bitmap.
TEST(Load, EveryVariantDeliversTheRowsAsStored) {
  for (const VariantCase& c : variantCases()) {
    SCOPED_TRACE(c.name);
    // Declared before the run so that it is destroyed after it: what the run itself holds is
    // released before the scope looks for leftovers. A new scope for each case also keeps the call
    // counts apart.
    fixtures::KernelScope scope;
    LoadRun run(c.file, c.format, c.width, c.height, c.bpp);
    // ASSERT rather than EXPECT: after a failed load there are no rows or palette to compare. It
    // leaves the whole test, so the cases after a failing one are not run.
    ASSERT_EQ(run.run(), SUCCESS);
    EXPECT_EQ(rowBytesOf(run.recorder.rows), c.rows);
    EXPECT_EQ(run.image->viewPerspective, c.view);
    // The count follows the depth and not the file's colours-used field: the 8-bit case with 3
    // colours used expects the same count as one with a full palette.
    EXPECT_EQ(run.image->colorCount, flt::paletteColourCount(c.bpp));
    // This needs a run that starts with an order other than 0 or 1, since those two are kept
    // whatever the depth; see ResolutionsAndColourOrder.
    EXPECT_EQ(run.image->order, c.bpp > 8 ? 1 : 0);
    // Above 8 bits per pixel there is no palette in the target to look at.
    if (c.bpp <= 8) {
      EXPECT_EQ(run.bitmap().paletteCount, 1 << c.bpp);
    }
    for (size_t i = 0; i < c.palette.size(); ++i)
      EXPECT_EQ(run.paletteEntry(static_cast<int>(i)), c.palette[i]) << "palette entry " << i;
    // The hook table is fetched once for a load, even when no mask has to be attached. Raw loads
    // do not fetch it; RawPixelData checks that.
    EXPECT_EQ(imgk::callCount(KernelOp::GetHooks), 1);
  }
}

// Pages count from 1. A number below the first page loads page 1 and one past the last loads the
// last page, so no page number makes the load fail.
TEST(Load, IconPagesAreClampedAndTheirMasksAttached) {
  // The three images differ in height and depth, so loading the wrong page cannot pass unnoticed.
  // The second has 16 of 256 colours, so its pixel data, and with them its mask, come earlier than
  // after a full palette.
  const std::vector<IconImageFixture> images = {iconImage(8, 2, 4), iconImage(4, 4, 8, 16),
                                                iconImage(4, 3, 24)};
  const Bytes file = composeIcon(images);
  // The page number requested and the page that must be loaded for it: 0 and -3 give 1, 7 gives 3,
  // and 2 stays 2.
  struct Case {
    int32_t asked, loaded;
  } cases[] = {{0, 1}, {-3, 1}, {7, 3}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    fixtures::KernelScope scope;
    const IconImageFixture& im = images[static_cast<size_t>(c.loaded - 1)];
    // The target is set up for the page that will really be loaded, not for the number asked for,
    // since that page decides size and depth.
    LoadRun run(file, FMT_ICO, im.width, im.height, im.bitsPerPixel);
    run.options.pageNumber = c.asked;
    ASSERT_EQ(run.run(), SUCCESS);
    // The clamped number is used inside the load and must not be written back into the caller's
    // options: after asking for 7, the field still holds 7.
    EXPECT_EQ(run.options.pageNumber, c.asked);
    EXPECT_EQ(rowBytesOf(run.recorder.rows),
              splitRows(im.pixels, flt::rowBytesFor(im.bitsPerPixel, im.width)));
    // The kernel's own hook keeps the mask as transparency: pixel (y, y) of
    // each mask row y is hidden, every other pixel shows.
    const auto& alpha = run.bitmap().alpha;
    // Checked with ASSERT because the loops below index the vector up to width * height - 1.
    ASSERT_EQ(alpha.size(), static_cast<size_t>(im.width * im.height));
    for (int32_t y = 0; y < im.height; ++y)
      for (int32_t x = 0; x < im.width; ++x)
        EXPECT_EQ(alpha[static_cast<size_t>(y * im.width + x)], x == y ? 0 : 255) << x << "," << y;
  }
}

// Where composeIcon puts the compression field of a file's only image.
constexpr size_t ICON_COMPRESSION_AT = 22 + 16;

// The pixel data of an icon image need not be plain rows: bit-field masks may
// precede them and run-length codes may stand in their place. Either way the
// AND mask follows the pixel data, and must be read from there.
TEST(Load, IconMasksFollowBitFieldsAndRunLengthCodes) {
  // Two rows of four pixels: a run of four 5s, end of line, a run of four 6s, end of line. The
  // last row is complete after these 8 bytes, yet no 0,1 code has ended the bitmap; the cases
  // below use them with that code and without it.
  const Bytes rle8 = {4, 5, 0, 0, 4, 6, 0, 0};
  const std::vector<Bytes> rle8Rows = {Bytes(4, 5), Bytes(4, 6)};
  // The expected mask is the same diagonal in every case; what varies is where it starts, which
  // depends on how many bytes the pixel data take.
  struct Case {
    std::string name;
    int32_t width, height, bpp;
    uint32_t compression;
    // Everything between the palette and the AND mask, so for bit fields it includes the 12 bytes
    // of masks before the rows.
    Bytes pixelData;
    std::vector<Bytes> rows;
  } cases[] = {
      {"16-bit bit fields", 3, 2, 16, 3,
       fixtures::concat({masksOf(0x7C00, 0x03E0, 0x001F), pixels(16, 3, 2)}), rows(16, 3, 2)},
      {"32-bit bit fields", 2, 3, 32, 3,
       fixtures::concat({masksOf(0xFF0000, 0xFF00, 0xFF), pixels(32, 2, 3)}), rows(32, 2, 3)},
      {"RLE8 with an end-of-bitmap code after the last row", 4, 2, 8, 1,
       fixtures::concat({rle8, {0, 1}}), rle8Rows},
      {"RLE8 whose last row ends the bitmap", 4, 2, 8, 1, {4, 5, 0, 0, 4, 6, 0, 1}, rle8Rows},
      {"RLE8 without an end-of-bitmap code", 4, 2, 8, 1, rle8, rle8Rows},
      {"RLE4 with an end-of-bitmap code after the last row",
       3,
       2,
       4,
       2,
       {3, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 0, 0, 1},
       {{0x12, 0x10, 0, 0}, {0x34, 0x50, 0, 0}}},
  };
  // What goes wrong when the end of the pixel data is misjudged: an unread 0,1 code would move the
  // mask two bytes early, while reading on without looking would swallow two bytes of the mask.
  // For the 4 x 2 image the mask starts 80 00, which is a run and not the end-of-bitmap code, so
  // these bytes must be left for the mask.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    IconImageFixture im = iconImage(c.width, c.height, static_cast<uint16_t>(c.bpp));
    // Replaces the plain rows with the case's own data and keeps the palette and the mask, so the
    // mask moves with the length of the data.
    im.pixels = c.pixelData;
    // The compression code is patched into the composed header after the fact. The position used
    // holds for a file with one image, as here.
    LoadRun run(patched32(composeIcon({im}), ICON_COMPRESSION_AT, c.compression), FMT_ICO, c.width,
                c.height, c.bpp);
    ASSERT_EQ(run.run(), SUCCESS);
    EXPECT_EQ(rowBytesOf(run.recorder.rows), c.rows);
    // Mask row y hides pixel (y, y) only.
    const auto& alpha = run.bitmap().alpha;
    ASSERT_EQ(alpha.size(), static_cast<size_t>(c.width * c.height));
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        EXPECT_EQ(alpha[static_cast<size_t>(y * c.width + x)], x == y ? 0 : 255) << x << "," << y;
  }
}

// What recordingHook was given. The mask's size and rows are copied during the call: the hook
// releases nothing and the scope expects no bitmap left over, so the mask does not outlive the
// load.
struct HookCall {
  ImageHandle* target = nullptr;
  // They start at -1, unlike the 0 and 6 expected later, so a hook that was not called cannot look
  // like one that was.
  int32_t zero = -1, six = -1;
  int32_t width = 0, height = 0, bpp = 0, bytesPerLine = 0;
  std::vector<Bytes> rows;
  // What the hook answers. A 1 accepts the mask; a 0 is a refusal and ends the load, as the
  // failure case "mask hook refuses" shows with refusingHook.
  int32_t result = 1;
  int calls = 0;
};
// A global because the hook slot holds a plain function pointer, which leaves no room for a
// context. Each test that uses it resets it first, or it would see the calls of the test before.
HookCall hookCall;

// Stands in for the kernel's mask hook and notes its arguments without attaching the mask, so that
// a test sees the mask exactly as the loader built it.
int32_t recordingHook(ImageHandle* target, int32_t zero, ImageHandle* mask, int32_t six) {
  hookCall.target = target;
  hookCall.zero = zero;
  hookCall.six = six;
  hookCall.width = mask->width;
  hookCall.height = mask->height;
  hookCall.bpp = mask->bitsPerPixel;
  hookCall.bytesPerLine = mask->bytesPerLine;
  // Cleared so that a second call would replace the rows instead of adding to them; calls would
  // still tell that there had been two.
  hookCall.rows.clear();
  for (int32_t i = 0; i < mask->height; ++i) {
    // Rows are taken by index from 0, the order in which they were put, and with the full
    // bytesPerLine, so the padding can be compared too.
    const uint8_t* row = imgk::rowPointer(*mask, i);
    hookCall.rows.emplace_back(row, row + mask->bytesPerLine);
  }
  ++hookCall.calls;
  return hookCall.result;
}

// Looks at the mask in the hook itself, where its raw bytes are visible; the icon tests above see
// only the transparency that the kernel's own hook makes of it.
TEST(Load, MaskRowsReachTheHookAsStored) {
  fixtures::KernelScope scope;
  IconImageFixture im = iconImage(20, 3, 1);
  // Three rows of 4 bytes. Twenty pixels use two and a half bytes, so the rest of each row is
  // padding, and it is deliberately not zero: these bits must arrive unchanged as well.
  im.mask = {0xFF, 0x00, 0xA5, 0x5A, 0x00, 0xFF, 0x01, 0x80, 0x12, 0x34, 0x56, 0x78};
  LoadRun run(composeIcon({im}), FMT_ICO, 20, 3, 1);
  hookCall = {};
  // Set after the scope and the run exist and before the load starts. The cast is needed because
  // the slot has one general function type for hooks of different signatures.
  imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, reinterpret_cast<KernelHookFn>(&recordingHook));
  ASSERT_EQ(run.run(), SUCCESS);
  EXPECT_EQ(hookCall.calls, 1);
  // The hook gets the image being loaded, not a copy of it, since the mask is to be attached to
  // that image.
  EXPECT_EQ(hookCall.target, run.image.get());
  EXPECT_EQ(hookCall.zero, 0);
  EXPECT_EQ(hookCall.six, 6);
  EXPECT_EQ(hookCall.width, 20);
  EXPECT_EQ(hookCall.height, 3);
  EXPECT_EQ(hookCall.bpp, 1);
  EXPECT_EQ(hookCall.bytesPerLine, 4);
  EXPECT_EQ(hookCall.rows, splitRows(im.mask, 4));
  // Collects the row number and byte count of each row put through the kernel. The whole list is
  // compared, so it also shows that the colour rows are not put this way: they go to the recorder.
  std::vector<std::pair<int64_t, int64_t>> puts;
  for (const auto& call : imgk::callLog())
    if (call.op == KernelOp::PutRow) puts.emplace_back(call.a, call.b);
  EXPECT_EQ(puts, (std::vector<std::pair<int64_t, int64_t>>{{0, 4}, {1, 4}, {2, 4}}));
}

// --- the target's description ------------------------------------------------

TEST(Load, PaletteRules) {
  // A 1-bit image whose two palette entries are then given a non-zero fourth byte, which the load
  // must not carry into the target's colours.
  Bytes fourthBytes = composeBmp({.width = 1,
                                  .height = 1,
                                  .bitsPerPixel = 1,
                                  .palette = {0x111111, 0x222222},
                                  .pixels = Bytes(4, 0)});
  // Entries are 4 bytes long, so the fourth bytes lie at 54 + 3 and 54 + 7.
  fourthBytes[PALETTE_AFTER_40 + 3] = 0x77;
  fourthBytes[PALETTE_AFTER_40 + 7] = 0x88;
  // An OS/2 2.x header's colours-used field is not looked at: all 16 entries.
  const Bytes os2Used = composeBmp({.headerSize = 64,
                                    .width = 1,
                                    .height = 1,
                                    .bitsPerPixel = 4,
                                    .colorsUsed = 2,
                                    .palette = greys(16),
                                    .pixels = Bytes(4, 0)});
  struct Case {
    std::string name;
    Bytes file;
    int32_t bpp;
    // Entries read times their size in the file: 2 x 4 = 8, 256 x 4 = 1024 when the count is out
    // of range, 2 x 3 = 6 for OS/2 1.x, 3 x 4 = 12 for the V4 header.
    int64_t paletteBytesRead;
    // The zeros at the end show that entries which were not read are cleared. The V4 and V5 files
    // fill their pixels with 0x01, so pixel bytes taken for a palette entry would show as 0x010101
    // instead of 0.
    std::vector<uint32_t> palette;
  } cases[] = {
      {"2 colours used of 256",
       composeBmp({.width = 1,
                   .height = 1,
                   .bitsPerPixel = 8,
                   .colorsUsed = 2,
                   .palette = {0xAA, 0xBB},
                   .pixels = Bytes(4, 0)}),
       8,
       8,
       {0xAA, 0xBB, 0, 0}},
      {"300 colours used means all",
       composeBmp({.width = 1,
                   .height = 1,
                   .bitsPerPixel = 8,
                   .colorsUsed = 300,
                   .palette = greys(256),
                   .pixels = Bytes(4, 0)}),
       8,
       1024,
       {0, 0x010101}},
      {"the fourth byte is cleared", fourthBytes, 1, 8, {0x111111, 0x222222}},
      {"OS/2 1.x entries of 3 bytes",
       composeBmp({.headerSize = 12,
                   .width = 1,
                   .height = 1,
                   .bitsPerPixel = 1,
                   .palette = {0x123456, 0x654321},
                   .pixels = Bytes(4, 0)}),
       1,
       6,
       {0x123456, 0x654321}},
      {"OS/2 2.x always the full count", os2Used, 4, 64, greys(16)},
      // Windows headers longer than 40 bytes count their palette alike.
      {"V5 header, 2 colours used of 256",
       composeBmp({.headerSize = 124,
                   .width = 1,
                   .height = 1,
                   .bitsPerPixel = 8,
                   .colorsUsed = 2,
                   .palette = {0xAA, 0xBB},
                   .pixels = Bytes(4, 0x01)}),
       8,
       8,
       {0xAA, 0xBB, 0, 0}},
      {"V4 header, 3 colours used of 16",
       composeBmp({.headerSize = 108,
                   .width = 1,
                   .height = 1,
                   .bitsPerPixel = 4,
                   .colorsUsed = 3,
                   .palette = {0x10, 0x20, 0x30},
                   .pixels = Bytes(4, 0x01)}),
       4,
       12,
       {0x10, 0x20, 0x30, 0}},
      {"52-byte header, 300 colours used means all",
       composeBmp({.headerSize = 52,
                   .width = 1,
                   .height = 1,
                   .bitsPerPixel = 1,
                   .colorsUsed = 300,
                   .palette = {0x111111, 0x222222},
                   .pixels = Bytes(4, 0)}),
       1,
       8,
       {0x111111, 0x222222}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    // FMT_BMP is passed for the OS/2 files as well, and they must load: the rules for the palette
    // come from the header in the file.
    LoadRun run(c.file, FMT_BMP, 1, 1, c.bpp);
    ASSERT_EQ(run.run(), SUCCESS);
    // The palette read follows the header reads; it is the only read of its size.
    bool seen = false;
    // The log is searched instead of indexed, because the number of header reads before the
    // palette differs with the header. The request and its result must both match, so a short read
    // does not count.
    for (const auto& call : imgk::callLog())
      seen = seen || (call.op == KernelOp::Read && call.a == c.paletteBytesRead &&
                      call.result == c.paletteBytesRead);
    EXPECT_TRUE(seen) << "no read of " << c.paletteBytesRead << " bytes";
    // The full count for the depth, even when the file stored only two colours.
    EXPECT_EQ(run.image->colorCount, 1 << c.bpp);
    for (size_t i = 0; i < c.palette.size(); ++i)
      EXPECT_EQ(run.paletteEntry(static_cast<int>(i)), c.palette[i]) << "entry " << i;
  }
}

// Two sets of rules for values that may already stand in the image when the load begins: which
// resolutions the file replaces, and which colour order survives.
TEST(Load, ResolutionsAndColourOrder) {
  constexpr int32_t PRESET = 11;  // the kernel's own value, kept where the file has none
  struct Case {
    std::string name;
    Bytes file;
    int32_t bpp;
    // Orders 0 and 1 are valid and kept at any depth. Another value gives way to the default, 1 at
    // 24 bits and 0 at 8 bits: 2 becomes 1 and 7 becomes 0.
    int32_t presetOrder;
    // Pixels per metre turn into pixels per inch by 0.0254, rounded: 2835 gives 72, 3780 gives 96,
    // and 11811 gives 299.9994 and so 300. A zero in a Windows header keeps the preset, while an
    // OS/2 2.x header that holds the fields stores the zero. Those fields take bytes 24 to 31, so
    // a header of 32 bytes has both and one of 24 bytes has neither.
    int32_t x, y, order;
  } cases[] = {
      {"40 bytes, horizontal only",
       composeBmp({.width = 1, .height = 1, .xPelsPerMeter = 2835, .pixels = Bytes(4, 0)}), 24, 1,
       72, PRESET, 1},
      {"40 bytes, vertical only",
       composeBmp({.width = 1, .height = 1, .yPelsPerMeter = 3780, .pixels = Bytes(4, 0)}), 24, 1,
       PRESET, 96, 1},
      {"OS/2 2.x of 64 bytes takes zeros",
       composeBmp({.headerSize = 64, .width = 1, .height = 1, .pixels = Bytes(4, 0)}), 24, 1, 0, 0,
       1},
      {"OS/2 2.x of 32 bytes",
       composeBmp({.headerSize = 32,
                   .width = 1,
                   .height = 1,
                   .xPelsPerMeter = 11811,
                   .pixels = Bytes(4, 0)}),
       24, 1, 300, 0, 1},
      {"OS/2 2.x of 24 bytes has none",
       composeBmp({.headerSize = 24,
                   .width = 1,
                   .height = 1,
                   .xPelsPerMeter = 2835,
                   .pixels = Bytes(4, 0)}),
       24, 1, PRESET, PRESET, 1},
      {"OS/2 1.x has none",
       composeBmp({.headerSize = 12, .width = 1, .height = 1, .pixels = Bytes(4, 0)}), 24, 1,
       PRESET, PRESET, 1},
      {"preset order 2 gives way to the depth",
       composeBmp({.width = 1, .height = 1, .pixels = Bytes(4, 0)}), 24, 2, PRESET, PRESET, 1},
      {"preset order 0 is kept at 24 bits",
       composeBmp({.width = 1, .height = 1, .pixels = Bytes(4, 0)}), 24, 0, PRESET, PRESET, 0},
      {"preset order 1 is kept at 8 bits",
       composeBmp({.width = 1,
                   .height = 1,
                   .bitsPerPixel = 8,
                   .colorsUsed = 1,
                   .palette = {0},
                   .pixels = Bytes(4, 0)}),
       8, 1, PRESET, PRESET, 1},
      {"preset order 7 gives way at 8 bits",
       composeBmp({.width = 1,
                   .height = 1,
                   .bitsPerPixel = 8,
                   .colorsUsed = 1,
                   .palette = {0},
                   .pixels = Bytes(4, 0)}),
       8, 7, PRESET, PRESET, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    LoadRun run(c.file, FMT_BMP, 1, 1, c.bpp);
    // Must be set before the run, as the kernel would have done; the value 11 is not the result of
    // any conversion here, so a kept preset cannot be confused with a computed one.
    run.image->xResolution = run.image->yResolution = PRESET;
    run.image->order = c.presetOrder;
    ASSERT_EQ(run.run(), SUCCESS);
    EXPECT_EQ(run.image->xResolution, c.x);
    EXPECT_EQ(run.image->yResolution, c.y);
    EXPECT_EQ(run.image->order, c.order);
  }
}

// With no palette or masks the reader stands at 14 + 40 = 54 once the headers are read. Pixel data
// that begin there need no seek; with a gap of 6 they begin at 60 and one seek is due.
TEST(Load, SeeksToThePixelDataOnlyWhenNotAlreadyThere) {
  for (int32_t gap : {0, 6}) {
    SCOPED_TRACE(gap);
    fixtures::KernelScope scope;
    LoadRun run(composeBmp({.width = 1, .height = 2, .pixels = pixels(24, 1, 2), .extraGap = gap}),
                FMT_BMP, 1, 2, 24);
    ASSERT_EQ(run.run(), SUCCESS);
    // The gap must not change the rows; without the seek they would start six bytes early.
    EXPECT_EQ(rowBytesOf(run.recorder.rows), rows(24, 1, 2));
    int moves = 0;
    for (const auto& call : imgk::callLog())
      if (call.op == KernelOp::Seek && call.a == 54 + gap && call.b == SEEK_FROM_START) ++moves;
    EXPECT_EQ(moves, gap ? 1 : 0);
  }
}

// An offset that points back into the headers or the masks, or at the start
// of the palette, would hand their bytes out as pixels; the pixel data then
// start right after the palette.
TEST(Load, APixelDataOffsetInsideTheHeadersMeansRightAfterThePalette) {
  // The offset of the pixel data follows the signature (2 bytes), the file size (4) and two
  // reserved fields (2 each).
  constexpr int32_t FILE_OFFSET_FIELD = 10;
  // No palette, so the pixel data begin at 54. The offsets 0, 10 and 53 all lie before that.
  const Bytes rgb = composeBmp({.width = 2, .height = 2, .pixels = pixels(24, 2, 2)});
  // The palette takes bytes 54 to 61 and the pixels begin at 62. An offset of 54 would leave a
  // palette of no entries, so it counts as wrong instead of as a short palette.
  const Bytes paletted = composeBmp({.width = 8,
                                     .height = 2,
                                     .bitsPerPixel = 1,
                                     .palette = {0x102030, 0x405060},
                                     .pixels = pixels(1, 8, 2)});
  // A 12-byte header ends at 26 and two entries of 3 bytes end at 32, where the pixels must be
  // read in spite of the offset 20.
  const Bytes core = composeBmp({.headerSize = 12,
                                 .width = 8,
                                 .height = 2,
                                 .bitsPerPixel = 1,
                                 .palette = {0x102030, 0x405060},
                                 .pixels = pixels(1, 8, 2)});
  // The masks take bytes 54 to 65 and the pixels begin at 66. Taken at its word, an offset of 54
  // would deliver the red mask, 0x7C00 and 0x0000, as the two pixels; the values here differ from
  // those.
  const Bytes fields = composeBmp({.width = 2,
                                   .height = 1,
                                   .bitsPerPixel = 16,
                                   .compression = 3,
                                   .masks = {0x7C00, 0x03E0, 0x001F},
                                   .pixels = words({0x1234, 0x0567})});
  const struct Case {
    std::string name;
    Bytes file;
    int32_t format, width, height, bpp;
    // Written over the offset that composeBmp stored. Nothing else in the file changes, so the
    // expected rows are those of the file as composed.
    uint32_t offset;
    std::vector<Bytes> rows;
  } cases[] = {
      {"offset 0", rgb, FMT_BMP, 2, 2, 24, 0, rows(24, 2, 2)},
      {"inside the file header", rgb, FMT_BMP, 2, 2, 24, 10, rows(24, 2, 2)},
      {"one byte before the end of the header", rgb, FMT_BMP, 2, 2, 24, 53, rows(24, 2, 2)},
      {"at the palette", paletted, FMT_BMP, 8, 2, 1, 54, rows(1, 8, 2)},
      {"inside an OS/2 1.x header", core, FMT_OS2, 8, 2, 1, 20, rows(1, 8, 2)},
      {"at the bit-field masks", fields, FMT_BMP, 2, 1, 16, 54, {words({0x1234, 0x0567})}},
      {"inside the bit-field masks", fields, FMT_BMP, 2, 1, 16, 60, {words({0x1234, 0x0567})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    LoadRun run(patched32(c.file, FILE_OFFSET_FIELD, c.offset), c.format, c.width, c.height, c.bpp);
    ASSERT_EQ(run.run(), SUCCESS);
    EXPECT_EQ(rowBytesOf(run.recorder.rows), c.rows);
  }
}

// Two digits make one byte. The bound i + 1 < size() skips a lone last digit and also copes with
// an empty string, where size() - 1 would wrap around.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// An offset inside the palette, as the header counts it, means a palette
// shorter than that: it holds the whole entries before the offset, the pixels
// start at the offset, and the file may end right after them. OS/2 headers
// count a palette entry for every colour, and writers often store fewer.
TEST(Load, APixelDataOffsetInsideThePaletteMeansAShortPalette) {
  // 86 bytes: an OS/2 2.x header of 64 bytes, one palette entry (red), one
  // 8-bit pixel of index 0, and nothing after it.
  const Bytes oneRedPixel = fromHex(
      "424d560000000000000052000000400000000100000001000000010008000000000004000000000000000000"
      "000001000000000000000000000000000000000000000000000000000000000000000000ff0000000000");
  // 32 x 32 bytes are 1024, as many as 256 entries of 4 bytes. A load that went by the header's
  // count would thus not run out of file: it would quietly take pixels for colours, and the checks
  // below must catch that.
  const Bytes photo = pixels(8, 32, 32);  // long enough to hold a whole palette after it
  const std::vector<uint32_t> four = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  // Composes a square image with just the entries given and leaves colours used at 0, so the
  // header counts 2^bpp entries while the offset points behind the few that are stored.
  const auto bmp = [](uint32_t headerSize, uint16_t bpp, int32_t side,
                      std::vector<uint32_t> palette, Bytes data) {
    return composeBmp({.headerSize = headerSize,
                       .width = side,
                       .height = side,
                       .bitsPerPixel = bpp,
                       .palette = std::move(palette),
                       .pixels = std::move(data)});
  };
  // Here the palette is complete and the offset is moved instead. The entries lie at 54 and 58, so
  // an offset of 58 leaves one entry, and the bytes of the second become the first pixels.
  const Bytes twoEntryBitmap = composeBmp({.width = 8,
                                           .height = 2,
                                           .bitsPerPixel = 1,
                                           .palette = {0x102030, 0x405060},
                                           .pixels = pixels(1, 8, 2)});
  const struct Case {
    std::string name;
    Bytes file;
    int32_t format, width, height, bpp;
    std::optional<uint32_t> offset;  // bfOffBits, when not the composed one
    std::vector<uint32_t> palette;   // the entries read; the others must be 0
    // Where the rows must be read from, as a sum of file header, image header and stored palette.
    // With 14 + 64 + 10 two whole entries take 8 bytes, and the 2 bytes left before the offset
    // belong neither to the palette nor to the pixels.
    size_t pixelsAt;
  } cases[] = {
      {"OS/2 2.x, one entry, the file ends after the pixel",
       oneRedPixel,
       FMT_OS2_2,
       1,
       1,
       8,
       std::nullopt,
       {0xFF0000},
       82},
      {"OS/2 2.x, 4 of 256 entries", bmp(64, 8, 32, four, photo), FMT_OS2_2, 32, 32, 8,
       std::nullopt, four, 14 + 64 + 16},
      {"OS/2 2.x, an offset in the middle of the third entry",
       bmp(64, 8, 32, four, photo),
       FMT_OS2_2,
       32,
       32,
       8,
       14 + 64 + 10,
       {0xFF0000, 0x00FF00},
       14 + 64 + 10},
      {"OS/2 1.x, 2 of 256 entries of 3 bytes",
       bmp(12, 8, 16, {0x112233, 0x445566}, pixels(8, 16, 16)),
       FMT_OS2,
       16,
       16,
       8,
       std::nullopt,
       {0x112233, 0x445566},
       14 + 12 + 6},
      {"Windows, 2 of 256 entries, colours used 0",
       bmp(40, 8, 16, {0x112233, 0x445566}, pixels(8, 16, 16)),
       FMT_BMP,
       16,
       16,
       8,
       std::nullopt,
       {0x112233, 0x445566},
       14 + 40 + 8},
      {"Windows, an offset inside the second of two entries",
       twoEntryBitmap,
       FMT_BMP,
       8,
       2,
       1,
       58,
       {0x102030},
       58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    const Bytes file = c.offset ? patched32(c.file, 10, *c.offset) : c.file;
    const int32_t width = c.width, height = c.height;
    LoadRun run(file, c.format, width, height, c.bpp);
    ASSERT_EQ(run.run(), SUCCESS);
    // Goes through all 2^bpp entries and not just the stored ones, so pixel bytes that slipped
    // into the palette show as entries that are not 0.
    for (int i = 0; i < (1 << c.bpp); ++i)
      EXPECT_EQ(run.paletteEntry(i), i < static_cast<int>(c.palette.size()) ? c.palette[i] : 0)
          << "entry " << i;
    const int32_t rowBytes = flt::rowBytesFor(c.bpp, width);
    // The expectation is cut from the patched file itself, so it stays right where a moved offset
    // makes palette bytes part of the rows.
    Bytes stored(file.begin() + static_cast<std::ptrdiff_t>(c.pixelsAt), file.end());
    // Bytes after the last row are dropped. With the offset in the middle of the third entry 1030
    // bytes follow it, and the 32 rows take 1024 of them.
    stored.resize(static_cast<size_t>(rowBytes * height));
    EXPECT_EQ(rowBytesOf(run.recorder.rows), splitRows(stored, rowBytes));
  }
}

// The mask has the file's width, as its colour rows have: a mask row of a
// 20-pixel image is 4 bytes, where one of the 40-pixel target would be 8.
TEST(Load, ATargetWiderThanTheFileGetsTheFileMask) {
  fixtures::KernelScope scope;
  IconImageFixture im = iconImage(20, 3, 1);
  im.mask = {0xFF, 0x00, 0xA5, 0x5A, 0x00, 0xFF, 0x01, 0x80, 0x12, 0x34, 0x56, 0x78};
  // The target is 40 pixels wide and the file 20, so a length taken from the wrong one is visible.
  LoadRun run(composeIcon({im}), FMT_ICO, 40, 3, 1);
  // Tells the recorder how many bytes a delivered row holds: the 20 pixels of the file, not the 40
  // of the target.
  run.recordedRowBytes = 4;
  hookCall = {};
  imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, reinterpret_cast<KernelHookFn>(&recordingHook));
  ASSERT_EQ(run.run(), SUCCESS);
  EXPECT_EQ(hookCall.calls, 1);
  // The mask handed to the hook is an image of its own with the file's width; it is not stretched
  // to the target.
  EXPECT_EQ(hookCall.width, 20);
  EXPECT_EQ(hookCall.bytesPerLine, 4);
  EXPECT_EQ(hookCall.rows, splitRows(im.mask, 4));
}

TEST(Load, ATargetWiderThanTheFileGetsTheFileRows) {
  fixtures::KernelScope scope;
  LoadRun run(composeBmp({.width = 3, .height = 2, .pixels = pixels(24, 3, 2)}), FMT_BMP, 8, 2, 24);
  // Three pixels at 24 bits are stored in 12 bytes, whereas a row of the 8-pixel target would take
  // 24.
  run.recordedRowBytes = 12;
  ASSERT_EQ(run.run(), SUCCESS);
  EXPECT_EQ(rowBytesOf(run.recorder.rows), rows(24, 3, 2));
  // A 24-bit file has no palette that could need a block, so the first block obtained is the row
  // buffer. The loop stops there because later blocks serve other purposes and have other sizes.
  for (const auto& call : imgk::callLog())
    if (call.op == KernelOp::Alloc) {
      EXPECT_EQ(call.a, 12) << "the row buffer is sized for the file's width";
      break;
    }
}

// --- raw pixel data ------------------------------------------------------------

TEST(Load, RawPixelData) {
  // Raw data have no header, so the size and depth come from the target and the rest from the
  // options. The depth outranks the format code at 4 bits: FMT_RAW_RLE8 decodes as RLE4 there. At
  // 24 bits FMT_RAW_RLE4 still decodes nibbles: the run 3, 0xAB gives A, B, A and so the bytes AB
  // A0.
  struct Case {
    std::string name;
    int32_t format, width, height, bpp;
    Bytes file;
    // Changes the options or the request before the load; null leaves them as LoadRun made them.
    std::function<void(RawDataOptions&, LoadRequest&)> options;
    std::vector<Bytes> rows;
    uint32_t entry1;  // palette entry 1 afterwards, for palette images
  } cases[] = {
      {"plain 8-bit at an offset with its palette", FMT_RAW, 3, 2, 8,
       patched(Bytes(5 + 8, 0xEE), 5, pixels(8, 3, 2)),
       [](RawDataOptions& o, LoadRequest& r) {
         // With this flag the palette in the options is used in place of the default one.
         o.flags = RAWOPT_PALETTE;
         // The file holds 13 bytes, of which the 8 from position 5 are the two rows; the 0xEE
         // before them must not be delivered. The offset counts only together with rawOffsetValid,
         // as the next case shows by setting one without the other.
         o.dataOffset = 5;
         r.rawOffsetValid = 1;
         // Raw palette entries are stored blue, green, red: 33 22 11 is the colour 0x112233.
         o.palette[1][0] = 0x33, o.palette[1][1] = 0x22, o.palette[1][2] = 0x11;
       },
       rows(8, 3, 2), 0x112233},
      {"offset ignored unless marked valid, default palette", FMT_RAW, 4, 1, 4, pixels(4, 4, 1),
       [](RawDataOptions& o, LoadRequest&) { o.dataOffset = 3; }, rows(4, 4, 1), 0x800000},
      {"2 bits per pixel",
       FMT_RAW,
       5,
       2,
       2,
       Bytes{0x1B, 0x40, 0, 0, 0xE4, 0x80, 0, 0},
       nullptr,
       {{0x1B, 0x40, 0, 0}, {0xE4, 0x80, 0, 0}},
       0},
      {"RLE8 code at 4 bits decodes as RLE4",
       FMT_RAW_RLE8,
       4,
       1,
       4,
       {3, 0x12, 0, 1},
       nullptr,
       {{0x12, 0x10, 0, 0}},
       0x800000},
      {"RLE8", FMT_RAW_RLE8, 4, 2, 8, {0, 1}, nullptr, {Bytes(4, 0), Bytes(4, 0)}, 0x000033},
      {"RLE4 at 24 bits",
       FMT_RAW_RLE4,
       1,
       1,
       24,
       {3, 0xAB, 0, 1},
       nullptr,
       {{0xAB, 0xA0, 0, 0}},
       0},
      {"16-bit with 5-6-5 masks",
       FMT_RAW_BITFIELDS,
       2,
       1,
       16,
       words({0xF800, 0x07E0}),
       [](RawDataOptions& o, LoadRequest&) {
         // The flag makes the masks count. They say 5-6-5, so 0xF800 and 0x07E0 arrive as 0x7C00
         // and 0x03E0.
         o.flags = RAWOPT_BITFIELDS;
         o.masks[0] = 0xF800, o.masks[1] = 0x07E0, o.masks[2] = 0x001F;
       },
       {words({0x7C00, 0x03E0})},
       0},
      {"16-bit without the masks flag counts as 5-5-5",
       FMT_RAW_BITFIELDS,
       2,
       1,
       16,
       words({0xF800, 0x07E0}),
       [](RawDataOptions& o, LoadRequest&) {
         // The same masks without the flag: the words are taken as 5-5-5 already and pass through
         // unchanged.
         o.masks[0] = 0xF800, o.masks[1] = 0x07E0, o.masks[2] = 0x001F;
       },
       {words({0xF800, 0x07E0})},
       0},
      {"32-bit masks are not looked at",
       FMT_RAW_BITFIELDS,
       1,
       1,
       32,
       {1, 2, 3, 4},
       [](RawDataOptions& o, LoadRequest&) { o.flags = RAWOPT_BITFIELDS; },
       {{1, 2, 3, 4}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    LoadRun run(c.file, c.format, c.width, c.height, c.bpp, VIEW_TOP_LEFT);
    // No depth used here has 77 colours, so the value can only survive if the load leaves it
    // alone. It also becomes the palette's count, checked below, where a file with a header would
    // give 2^bpp.
    run.image->colorCount = 77;  // the kernel's; the raw load uses it as it is
    // A load with a header would replace 5 by the default for the depth; a raw load keeps it.
    run.image->order = 5;
    if (c.options) c.options(run.raw, run.request);
    ASSERT_EQ(run.run(), SUCCESS);
    EXPECT_EQ(rowBytesOf(run.recorder.rows), c.rows);
    // Nothing but the palette is written into the target, and the hook table
    // is neither refreshed nor needed.
    EXPECT_EQ(run.image->colorCount, 77);
    EXPECT_EQ(run.image->order, 5);
    EXPECT_EQ(run.image->viewPerspective, VIEW_TOP_LEFT);
    EXPECT_EQ(imgk::callCount(KernelOp::GetHooks), 0);
    // One palette for depths up to 8 bits, the default or the caller's; none above.
    EXPECT_EQ(imgk::callCount(KernelOp::SetPalette), c.bpp <= 8 ? 1 : 0);
    if (c.bpp <= 8) {
      EXPECT_EQ(run.bitmap().paletteCount, 77);
      EXPECT_EQ(run.paletteEntry(1), c.entry1);
    }
  }
}

// --- failures --------------------------------------------------------------------

int32_t refusingHook(ImageHandle*, int32_t, ImageHandle*, int32_t) { return 0; }

// The image the kernel has set up for the load.
struct TargetImage {
  // The width may be negative: a raw load has no other source for its size, and the case "raw
  // negative width" checks that it is refused.
  int32_t width, height, bitsPerPixel;
};

struct FailureCase {
  std::string name;
  Bytes file;
  int32_t format;
  TargetImage target;
  // Exactly what the load must return. Besides the loader's own codes this can be a value passed
  // through from outside: 5 from the row callback, -42 and -43 from failed kernel calls, 0 from
  // the mask hook.
  int32_t result;
  // A row the callback refuses is counted as well, since the recorder notes it before it answers:
  // refusing row 0 gives 1.
  size_t rowsBefore = 0;  // delivered before the failure
  // Runs when the LoadRun exists and before the load, so it can change the request, the recorder
  // or the kernel's behaviour.
  std::function<void(LoadRun&)> setUp = nullptr;
  bool allocates = true;  // false: refused before any block is obtained
};

// Most cases take one of the few good files below and spoil a single thing, by patching a field,
// cutting the file short or making one kernel call fail, so the result can be traced to that
// cause.
std::vector<FailureCase> failureCases() {
  // Four rows of 8 bytes from 54 on. Cut at 54 + 20, the file still holds rows 0 and 1 and half of
  // row 2, hence two rows before the failure.
  const Bytes rgb = composeBmp({.width = 2, .height = 4, .pixels = pixels(24, 2, 4)});
  // The palette takes 6 bytes from 26 on, so a cut at 26 + 5 misses its last byte. Unlike the
  // 4-byte entries of a Windows palette, these are read through a block of their own, so the case
  // does allocate.
  const Bytes os2 = composeBmp({.headerSize = 12,
                                .width = 1,
                                .height = 1,
                                .bitsPerPixel = 1,
                                .palette = {0, 0xFFFFFF},
                                .pixels = Bytes(4, 0)});
  // Sixteen entries take 64 bytes; the cut after 60 removes just the last one.
  const Bytes paletted = composeBmp(
      {.width = 1, .height = 1, .bitsPerPixel = 4, .palette = greys(16), .pixels = Bytes(4, 0)});
  // The cut at 54 + 8 leaves the red and green masks and takes away the blue one.
  const Bytes fields = composeBmp({.width = 1,
                                   .height = 1,
                                   .bitsPerPixel = 16,
                                   .compression = 3,
                                   .masks = {0xF800, 0x07E0, 0x001F},
                                   .pixels = Bytes(4, 0)});
  // Three rows, yet the failures around the mask expect two delivered: the last row is held back
  // until the mask has been read and attached. A caller therefore does not get a complete image
  // whose mask is missing.
  const Bytes icon = composeIcon({iconImage(4, 3, 24)});
  // The directory of 6 bytes and one entry of 16.
  const size_t iconAt = 22;  // the image of a one-image icon
  // Makes the n-th call of one kernel operation fail, counted from 1. The fault is set when the
  // case runs and not while this list is built, because each case has its own scope. For the
  // 24-bit icon the blocks come in a fixed order: row buffer, read buffer, mask record, mask row
  // buffer. Adding or moving an allocation or a seek in the loader shifts these numbers.
  const auto fault = [](KernelOp op, int n, imgk::Fault f) {
    // Captures by value, since the closure is called long after the arguments of fault() are gone.
    return [=](LoadRun&) { imgk::injectFault(op, n, f); };
  };
  // Puts another function, or none, into the mask hook's slot. An empty slot is reported as
  // ERR_INVALID_PARAMETER, a hook that answers 0 as the result 0.
  const auto mask = [](KernelHookFn fn) {
    return [=](LoadRun&) { imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, fn); };
  };
  // Sizes, compression and masks are judged before any block is obtained, so a bad header cannot
  // cause a large allocation. A height of -2^31 has no positive counterpart in 32 bits and must be
  // refused before its sign is removed.
  return {
      {.name = "target depth 2",
       .file = rgb,
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 2},
       .result = ERR_BPP_UNSUPPORTED,
       .allocates = false},
      {.name = "no such file",
       .file = rgb,
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_OPEN_READ,
       .setUp = [](LoadRun& r) { r.request.fileName = "/nonexistent/x.bmp"; },
       .allocates = false},
      {.name = "empty file",
       .file = {},
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "one byte",
       .file = {0x42},
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "unknown signature",
       .file = patched(rgb, 0, {'X', 'Y'}),
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "array without a bitmap",
       .file = patched(
           composeBmp({.width = 1, .height = 1, .pixels = Bytes(4, 0), .bitmapArray = true}), 14,
           {'B', 'A'}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "header size 8",
       .file = patched32(rgb, IMAGE_HEADER_AT, 8),
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "header size 13",
       .file = patched32(rgb, IMAGE_HEADER_AT, 13),
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "header cut short",
       .file = truncated(rgb, IMAGE_HEADER_AT + 30),
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "header skip beyond reach",
       .file = patched32(rgb, IMAGE_HEADER_AT, 0x90000000u),
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "2 bits per pixel in the file",
       .file = composeBmp({.width = 1, .height = 1, .bitsPerPixel = 2, .pixels = Bytes(4, 0)}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "24-bit with bit fields",
       .file = composeBmp({.width = 1,
                           .height = 1,
                           .compression = 3,
                           .masks = {0xFF0000, 0xFF00, 0xFF},
                           .pixels = Bytes(4, 0)}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "16-bit with other masks",
       .file = composeBmp({.width = 1,
                           .height = 1,
                           .bitsPerPixel = 16,
                           .compression = 3,
                           .masks = {0xF00, 0xF0, 0xF},
                           .pixels = Bytes(4, 0)}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 16},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "32-bit with 5-6-5 masks",
       .file = composeBmp({.width = 1,
                           .height = 1,
                           .bitsPerPixel = 32,
                           .compression = 3,
                           .masks = {0xF800, 0x07E0, 0x001F},
                           .pixels = Bytes(4, 0)}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 32},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "108-byte header with other masks inside",
       .file = patched(composeBmp({.headerSize = 108,
                                   .width = 1,
                                   .height = 1,
                                   .bitsPerPixel = 16,
                                   .compression = 3,
                                   .pixels = Bytes(4, 0)}),
                       IMAGE_HEADER_AT + 40, masksOf(1, 2, 3)),
       .format = FMT_OS2_2,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 16},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "palette cut short",
       .file = truncated(paletted, PALETTE_AFTER_40 + 60),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 4},
       .result = ERR_FILE_READ,
       .allocates = false},
      {.name = "OS/2 1.x palette cut short",
       .file = truncated(os2, 26 + 5),
       .format = FMT_OS2,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 1},
       .result = ERR_FILE_READ},
      {.name = "no block for the OS/2 2.x palette",
       .file = composeBmp({.headerSize = 16,
                           .width = 1,
                           .height = 1,
                           .bitsPerPixel = 1,
                           .palette = {0, 0},
                           .pixels = Bytes(4, 0)}),
       .format = FMT_OS2_2,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 1},
       .result = ERR_NO_MEMORY,
       .setUp = fault(KernelOp::Alloc, 1, {})},
      {.name = "no block for the OS/2 palette",
       .file = os2,
       .format = FMT_OS2,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 1},
       .result = ERR_NO_MEMORY,
       .setUp = fault(KernelOp::Alloc, 1, {})},
      {.name = "masks cut short",
       .file = truncated(fields, PALETTE_AFTER_40 + 8),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 16},
       .result = ERR_FILE_READ,
       .allocates = false},
      {.name = "pixel data beyond reach",
       .file = patched32(rgb, 10, 0x80000000u),
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_SEEK,
       .allocates = false},
      {.name = "pixel data seek fails",
       .file = composeBmp({.width = 2, .height = 4, .pixels = pixels(24, 2, 4), .extraGap = 2}),
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_SEEK,
       .setUp = fault(KernelOp::Seek, 4, {}),
       .allocates = false},
      {.name = "image header seek fails",
       .file = rgb,
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_SEEK,
       .setUp = fault(KernelOp::Seek, 2, {}),
       .allocates = false},
      {.name = "pixel data cut short in row 2",
       .file = truncated(rgb, 54 + 20),
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_FILE_READ,
       .rowsBefore = 2},
      {.name = "callback refuses",
       .file = rgb,
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = 5,
       .rowsBefore = 1,
       .setUp = [](LoadRun& r) { r.recorder.refuseAt = 0, r.recorder.refusal = 5; }},
      {.name = "no row buffer",
       .file = rgb,
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_NO_MEMORY,
       .setUp = fault(KernelOp::Alloc, 1, {})},
      {.name = "no read buffer",
       .file = rgb,
       .format = FMT_BMP,
       .target = {.width = 2, .height = 4, .bitsPerPixel = 24},
       .result = ERR_NO_MEMORY,
       .setUp = fault(KernelOp::Alloc, 2, {})},
      {.name = "icon directory of no images",
       .file = patched(icon, 4, {0, 0}),
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "icon directory of type 3",
       .file = patched(icon, 2, {3, 0}),
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "icon entry cut short",
       .file = truncated(icon, 6 + 10),
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "icon image header not 40 bytes",
       .file = patched32(icon, iconAt, 12),
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "icon image header cut short",
       .file = truncated(icon, iconAt + 39),
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "AND mask one byte short",
       .file = truncated(icon, icon.size() - 1),
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_FILE_READ,
       .rowsBefore = 2},
      {.name = "no mask hook",
       .file = icon,
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_INVALID_PARAMETER,
       .rowsBefore = 2,
       .setUp = mask(nullptr)},
      {.name = "mask hook refuses",
       .file = icon,
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = 0,
       .rowsBefore = 2,
       .setUp = mask(reinterpret_cast<KernelHookFn>(&refusingHook))},
      {.name = "no mask record",
       .file = icon,
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_NO_MEMORY,
       .rowsBefore = 2,
       .setUp = fault(KernelOp::Alloc, 3, {})},
      {.name = "no mask row buffer",
       .file = icon,
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = ERR_NO_MEMORY,
       .rowsBefore = 2,
       .setUp = fault(KernelOp::Alloc, 4, {})},
      {.name = "mask bitmap not set up",
       .file = icon,
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = -42,
       .rowsBefore = 2,
       .setUp = fault(KernelOp::InitBitmap, 1, {imgk::Fault::Fail, -42})},
      {.name = "mask storage not obtained",
       .file = icon,
       .format = FMT_ICO,
       .target = {.width = 4, .height = 3, .bitsPerPixel = 24},
       .result = -43,
       .rowsBefore = 2,
       .setUp = fault(KernelOp::AllocBitmapData, 1, {imgk::Fault::Fail, -43})},
      {.name = "negative width",
       .file = composeBmp({.width = -1, .height = 1, .pixels = Bytes(4, 0)}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "row buffer beyond 32 bits",
       .file = composeBmp({.width = 0x20000000, .height = 1, .pixels = Bytes(4, 0)}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "height of -2^31",
       .file = composeBmp({.width = 1, .height = INT32_MIN, .pixels = Bytes(4, 0)}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "compression 4 at 24 bits",
       .file = composeBmp({.width = 1, .height = 1, .compression = 4, .pixels = Bytes(4, 0)}),
       .format = FMT_BMP_RLE,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "compression 7 at 4 bits",
       .file = fromHex("424d46000000000000003e000000280000000800000002000000010004000700000008"
                       "000000130b0000130b000002000000000000000000ff00ff0000001111000001011010"),
       .format = FMT_BMP_RLE,
       .target = {.width = 8, .height = 2, .bitsPerPixel = 4},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "compression 0xDE00 in a 4-bit icon page",
       .file = patched32(composeIcon({iconImage(8, 8, 4)}), 22 + 16, 0xDE00),
       .format = FMT_ICO,
       .target = {.width = 8, .height = 8, .bitsPerPixel = 4},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "bit fields at 1 bit",
       .file = composeBmp({.width = 1,
                           .height = 1,
                           .bitsPerPixel = 1,
                           .compression = 3,
                           .palette = {0, 0},
                           .pixels = Bytes(4, 0)}),
       .format = FMT_BMP,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 1},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
      {.name = "raw file missing",
       .file = {},
       .format = FMT_RAW,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 8},
       .result = ERR_OPEN_READ,
       .setUp = [](LoadRun& r) { r.request.fileName = "/nonexistent/raw"; },
       .allocates = false},
      {.name = "raw 16-bit with other masks",
       .file = Bytes(4, 0),
       .format = FMT_RAW_BITFIELDS,
       .target = {.width = 1, .height = 1, .bitsPerPixel = 16},
       .result = ERR_FILE_FORMAT,
       .setUp = [](LoadRun& r) { r.raw.flags = RAWOPT_BITFIELDS; },
       .allocates = false},
      {.name = "raw negative width",
       .file = Bytes(4, 0),
       .format = FMT_RAW,
       .target = {.width = -4, .height = 1, .bitsPerPixel = 24},
       .result = ERR_FILE_FORMAT,
       .allocates = false},
  };
}

// One loop for all cases: the result and the row count are checked here, and the release of files,
// blocks and bitmaps by the scope at the end of each round.
TEST(Load, FailuresReleaseEverythingAndReportTheirCause) {
  for (const FailureCase& c : failureCases()) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;  // expects no file, block or bitmap left over
    LoadRun run(c.file, c.format, c.target.width, c.target.height, c.target.bitsPerPixel);
    // After the run is constructed, because setUp changes it, and before run(), so that an
    // injected fault meets the calls of the load.
    if (c.setUp) c.setUp(run);
    EXPECT_EQ(run.run(), c.result);
    // Rows delivered before a failure stay delivered; the load does not take them back, so the
    // number shows how far it got.
    EXPECT_EQ(run.recorder.rows.size(), c.rowsBefore);
    // The field is checked in one direction only. False demands that no block was requested at
    // all, not merely that all were released.
    if (!c.allocates) {
      EXPECT_EQ(imgk::callCount(KernelOp::Alloc), 0);
    }
  }
}

// The file is a good 24-bit one and only the target's depth is wrong, so the refusal cannot come
// from the file.
TEST(Load, RefusedTargetDepthOpensNoFile) {
  fixtures::KernelScope scope;
  LoadRun run(composeBmp({.width = 1, .height = 1, .pixels = Bytes(4, 0)}), FMT_BMP, 1, 1, 2);
  EXPECT_EQ(run.run(), ERR_BPP_UNSUPPORTED);
  // Comparing the whole sequence shows the order as well: the hooks are fetched first, the depth
  // is judged next, and nothing is opened.
  EXPECT_EQ(imgk::callSequence(), std::vector<KernelOp>{KernelOp::GetHooks});
}

// A raw palette comes from the options or the default and needs nothing from the file, so the
// target has its colours even when the file then cannot be opened.
TEST(Load, RawLoadSetsThePaletteBeforeOpening) {
  fixtures::KernelScope scope;
  LoadRun run({}, FMT_RAW, 1, 1, 8);
  run.request.fileName = "/nonexistent/raw";
  EXPECT_EQ(run.run(), ERR_OPEN_READ);
  // The sequence starts with the default palette because no palette flag is set here. There is no
  // fetch of the hooks, and nothing follows the failed open, not even a close.
  EXPECT_EQ(imgk::callSequence(), (std::vector<KernelOp>{KernelOp::DefaultPalette,
                                                         KernelOp::SetPalette, KernelOp::Open}));
}

}  // namespace
