// Writes the seed corpora of the fuzz targets: small files of every variant and
// depth of the family, each followed by the option bytes of a run.
//   make_corpus <folder>   writes <folder>/load, raw, pages, rle, host and ani
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format/rules.hpp"
#include "fuzz/runs.hpp"
#include "imgkernel/ani/animated_cursor.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::BmpFixture;
using fixtures::Bytes;
using fixtures::IconImageFixture;

class SeedFolder {
 public:
  SeedFolder(const std::filesystem::path& root, const char* target) : dir_(root / target) {
    std::filesystem::create_directories(dir_);
  }
  void add(const Bytes& input) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03d", count_++);
    fixtures::writeFile((dir_ / name).string(), input);
  }
  int count() const { return count_; }

 private:
  std::filesystem::path dir_;
  int count_ = 0;
};

uint32_t pattern(int32_t x, int32_t y) { return static_cast<uint32_t>(x * 7 + y * 13 + x * y); }

std::vector<uint32_t> paletteOf(int32_t bitsPerPixel) {
  std::vector<uint32_t> p;
  for (int32_t i = 0; i < flt::paletteColourCount(bitsPerPixel); ++i) p.push_back(0x010305u * i);
  return p;
}

BmpFixture plainBmp(uint32_t headerSize, uint16_t bitsPerPixel, int32_t width, int32_t height) {
  BmpFixture s;
  s.headerSize = headerSize;
  s.width = width;
  s.height = height;
  s.bitsPerPixel = bitsPerPixel;
  s.palette = paletteOf(bitsPerPixel);
  s.pixels = fixtures::packRows(bitsPerPixel, width, height < 0 ? -height : height, pattern);
  s.xPelsPerMeter = 2835;
  s.yPelsPerMeter = 3780;
  return s;
}

// Run-length streams that use every code: runs, absolute runs with and
// without a pad byte, a delta within the row and one that leaves it, and the
// end of the bitmap.
Bytes rle8Stream() {
  return {3, 7, 0,  3, 1, 2, 3, 0, 0, 0,  // run, absolute run with pad, end of line
          0, 4, 1,  2, 3, 4, 0, 2, 1, 0,  // absolute run without pad, delta in the row
          2, 9, 0,  0, 0, 2, 2, 1, 5, 5,  // end of line, delta to the next row
          0, 0, 10, 4, 0, 1};             // end of line, a run past the row, end of bitmap
}
Bytes rle4Stream() {
  return {5, 0x1F, 0,    5,    0x12, 0x34, 0x56, 0,    0, 0,     // run, absolute run with pad
          0, 4,    0x12, 0x34, 0,    2,    2,    0,    3, 0xAB,  // absolute run, delta in the row
          0, 0,    0,    2,    0,    2,    4,    0x77, 0, 1};  // delta over two rows, end of bitmap
}

IconImageFixture iconImage(int32_t width, int32_t height, uint16_t bitsPerPixel) {
  IconImageFixture s;
  s.width = width;
  s.height = height;
  s.bitsPerPixel = bitsPerPixel;
  s.palette = paletteOf(bitsPerPixel);
  s.pixels = fixtures::packRows(bitsPerPixel, width, height, pattern);
  s.mask.assign(static_cast<size_t>(flt::andMaskRowBytes(width)) * height, 0x5A);
  return s;
}

std::vector<Bytes> bitmapFiles() {
  std::vector<Bytes> files;
  for (uint16_t bpp : {1, 4, 8, 16, 24, 32}) {
    files.push_back(fixtures::composeBmp(plainBmp(40, bpp, 5, 3)));
    files.push_back(fixtures::composeBmp(plainBmp(40, bpp, 3, -2)));  // top row first
  }
  for (uint16_t bpp : {1, 4, 8, 24}) files.push_back(fixtures::composeBmp(plainBmp(12, bpp, 5, 3)));
  for (uint32_t size : {16u, 20u, 24u, 32u, 64u, 100u, 108u})
    files.push_back(fixtures::composeBmp(plainBmp(size, 8, 4, 2)));
  const struct {
    uint16_t bpp;
    std::vector<uint32_t> masks;
  } fields[] = {{16, {0xF800, 0x07E0, 0x001F}},
                {16, {0x7C00, 0x03E0, 0x001F}},
                {32, {0xFF0000, 0xFF00, 0xFF}}};
  for (const auto& f : fields) {
    BmpFixture s = plainBmp(40, f.bpp, 4, 2);
    s.compression = 3;
    s.masks = f.masks;
    files.push_back(fixtures::composeBmp(s));
  }
  BmpFixture rle8 = plainBmp(40, 8, 8, 4);
  rle8.compression = 1;
  rle8.pixels = rle8Stream();
  files.push_back(fixtures::composeBmp(rle8));
  BmpFixture rle4 = plainBmp(40, 4, 9, 4);
  rle4.compression = 2;
  rle4.pixels = rle4Stream();
  files.push_back(fixtures::composeBmp(rle4));
  BmpFixture fewColours = plainBmp(40, 8, 4, 2);
  fewColours.colorsUsed = 2;
  fewColours.palette.resize(2);
  fewColours.extraGap = 6;
  files.push_back(fixtures::composeBmp(fewColours));
  for (uint32_t size : {12u, 40u}) {
    BmpFixture array = plainBmp(size, 4, 5, 3);
    array.bitmapArray = true;
    files.push_back(fixtures::composeBmp(array));
  }
  return files;
}

std::vector<Bytes> iconFiles() {
  return {fixtures::composeIcon({iconImage(16, 16, 4)}),
          fixtures::composeIcon({iconImage(3, 2, 1), iconImage(5, 3, 8), iconImage(4, 4, 24)}),
          fixtures::composeIcon({iconImage(20, 3, 32), iconImage(2, 2, 4)}, 2)};
}

void loadSeeds(SeedFolder& seeds) {
  std::vector<fuzz::LoadRun> runs(5);
  runs[1].buffer = 0;  // one byte at a time
  runs[1].switches = fuzz::LoadRun::BAND;
  runs[1].bandTop = 1;
  runs[2].buffer = 2;  // three bytes
  runs[2].pageByte = 2;
  runs[2].switches = fuzz::LoadRun::REFUSE | 1;  // no mask hook
  runs[2].refuseAt = 1;
  runs[3].pageByte = 0xFF;  // page -1
  runs[3].switches = fuzz::LoadRun::MISMATCHED_TARGET | fuzz::LoadRun::PRESET_ORDER | 2;
  runs[3].target = 3;
  runs[4].pageByte = 9;
  runs[4].buffer = 5;
  runs[4].switches = fuzz::LoadRun::PRESET_ORDER | 0x20;
  std::vector<Bytes> files = bitmapFiles();
  for (const Bytes& icon : iconFiles()) files.push_back(icon);
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t r = 0; r < runs.size(); r += (i % 2) + 1) {
      fuzz::TailWriter tail;
      runs[r].write(tail);
      seeds.add(tail.after(files[i]));
    }
  }
}

void rawSeeds(SeedFolder& seeds) {
  const struct {
    uint8_t depth, format, switches;
    Bytes data;
  } cases[] = {
      {3, 0, fuzz::RawRun::PALETTE, fixtures::packRows(8, 4, 4, pattern)},
      {0, 0, fuzz::RawRun::TOP_DOWN, fixtures::packRows(1, 4, 4, pattern)},
      {1, 0, fuzz::RawRun::BAND, fixtures::packRows(2, 4, 4, pattern)},
      {3, 2, 0, rle8Stream()},
      {2, 1, fuzz::RawRun::PALETTE, rle4Stream()},
      {2, 2, 0, rle8Stream()},  // RLE8 code at 4 bits is read as RLE4
      {4, 3, fuzz::RawRun::BITFIELDS | 0x08, fixtures::packRows(16, 4, 4, pattern)},
      {4, 3, fuzz::RawRun::BITFIELDS | 0x18, fixtures::packRows(16, 4, 4, pattern)},
      {6, 3, fuzz::RawRun::OFFSET_VALID, fixtures::packRows(32, 4, 4, pattern)},
      {5, 0, fuzz::RawRun::OFFSET_VALID | fuzz::RawRun::REFUSE,
       fixtures::packRows(24, 4, 4, pattern)},
  };
  for (const auto& c : cases) {
    fuzz::RawRun run;
    run.depth = c.depth;
    run.format = c.format;
    run.switches = c.switches;
    run.offset = c.switches & fuzz::RawRun::OFFSET_VALID ? 3 : 0;
    run.bandTop = 1;
    run.bandCount = 1;
    Bytes data = c.data;
    if (run.offset) data.insert(data.begin(), run.offset, 0xEE);
    fuzz::TailWriter tail;
    run.write(tail);
    seeds.add(tail.after(data));
  }
}

void pagesSeeds(SeedFolder& seeds) {
  using P = fuzz::PagesRun;
  const struct {
    uint8_t switches;
    int8_t page;
    uint8_t depth;
  } runs[] = {
      {0, 1, 0},                                   // delete page 1
      {0, 2, 0},                                   // delete page 2
      {0, 3, 0},                                   // delete the last of three
      {P::SAVE | P::OPTION_INSERT | 0x40, 1, 1},   // insert as page 1
      {P::SAVE | P::OPTION_REPLACE | 0x40, 2, 2},  // replace page 2
      {P::SAVE | P::CURSOR, 5, 3},                 // add after the last
      {P::SAVE | P::OPTION_INSERT | P::TOP_DOWN, 0, 0},
      {P::SAVE | P::REQUEST_INSERT | 0x80, -1, 2},  // a refusing mask hook
      {P::SAVE, 1, 1},                              // a new file
  };
  std::vector<Bytes> files = iconFiles();
  files.push_back(fixtures::composeBmp(plainBmp(40, 8, 4, 2)));
  files.push_back({});
  for (const Bytes& file : files) {
    for (const auto& r : runs) {
      P run;
      run.switches = r.switches;
      run.pageByte = static_cast<uint8_t>(r.page);
      run.depth = r.depth;
      fuzz::TailWriter tail;
      run.write(tail);
      seeds.add(tail.after(file));
    }
  }
}

// Every file of the load seeds, with a page edit each: icons add their image
// as page 1 or delete page 2.
// Bitmaps the host reads itself: 4-4-4-4 bit fields in a V5 header, 2-bit
// pixels, and a PNG and a JPEG stream as pixel data.
std::vector<Bytes> hostReadFiles() {
  std::vector<Bytes> files;
  BmpFixture argb = plainBmp(124, 16, 3, 2);
  argb.compression = 3;
  Bytes bitFields = fixtures::composeBmp(argb);
  const uint32_t masks[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
  for (size_t i = 0; i < 4; ++i) bitFields = fixtures::patched32(bitFields, 54 + 4 * i, masks[i]);
  files.push_back(bitFields);
  BmpFixture twoBits = plainBmp(40, 2, 7, 3);
  files.push_back(fixtures::composeBmp(twoBits));
  const char* streams[2] = {
      // One 16-bit RGB pixel.
      "89504e470d0a1a0a0000000d4948445200000001000000011002000000c0e78f9d0000000b49444154789c636800"
      "03000a870301c4c61f660000000049454e44ae426082",
      // 8 x 8 grey.
      "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616"
      "183123251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ff"
      "c0000b080008000801011100ffc40014000100000000000000000000000000000005ffc4001410010000000000"
      "0000000000000000000000ffda0008010100003f0015ffd9"};
  for (uint32_t compression : {5u, 4u}) {
    BmpFixture stream = plainBmp(40, 0, 8, 8);
    stream.compression = compression;
    stream.palette.clear();
    stream.pixels = fixtures::fromHexDump(streams[compression == 5 ? 0 : 1]);
    files.push_back(fixtures::composeBmp(stream));
  }
  return files;
}

void hostSeeds(SeedFolder& seeds) {
  std::vector<Bytes> files = bitmapFiles();
  for (const Bytes& icon : iconFiles()) files.push_back(icon);
  for (const Bytes& bitmap : hostReadFiles()) files.push_back(bitmap);
  // A picture taller than 16 bits can count, in a few bytes: its run-length
  // data end at once.
  BmpFixture tall = plainBmp(40, 8, 2, 70000);
  tall.compression = 1;
  tall.pixels = {0, 1};
  files.push_back(fixtures::composeBmp(tall));
  for (size_t i = 0; i < files.size(); ++i) {
    fuzz::HostRun run;
    run.depthByte = static_cast<uint8_t>(i);
    run.edit = i % 2 ? 2 << 1 : (1 << 1) | 1;
    fuzz::TailWriter tail;
    run.write(tail);
    seeds.add(tail.after(files[i]));
  }
}

void rleSeeds(SeedFolder& seeds) {
  const Bytes rows[] = {
      {5, 5, 5, 5, 5, 1, 2, 3, 7, 7, 7, 1, 2, 3, 3, 3},
      Bytes(300, 9),
      {1, 2, 3, 4, 4, 4, 4, 0x12, 0x12, 0x34, 0x56, 0x56, 0, 0, 0, 0, 0, 0},
  };
  for (const Bytes& row : rows) {
    for (uint8_t depth : {8, 4}) {
      fuzz::RleRun run;
      run.depth = depth;
      run.width = static_cast<uint16_t>(depth == 8 ? row.size() / 2 : row.size() - 1);
      fuzz::TailWriter tail;
      run.write(tail);
      seeds.add(tail.after(row));
    }
  }
}

// Animated cursors of the icon files above: frames in order at one rate, and
// a sequence with a rate per step and a title.
void aniSeeds(SeedFolder& seeds) {
  imgk::AnimatedCursor plain;
  plain.frames = iconFiles();
  for (uint32_t i = 0; i < plain.frames.size(); ++i) plain.steps.push_back({i, 10});
  seeds.add(imgk::composeAnimatedCursor(plain));
  imgk::AnimatedCursor sequenced = plain;
  sequenced.steps = {{2, 3}, {0, 30}, {1, 3}, {0, 7}};
  sequenced.title = "seed";
  sequenced.author = "make_corpus";
  seeds.add(imgk::composeAnimatedCursor(sequenced));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  SeedFolder load(root, "load"), raw(root, "raw"), pages(root, "pages"), rle(root, "rle"),
      host(root, "host"), ani(root, "ani");
  loadSeeds(load);
  hostSeeds(host);
  rawSeeds(raw);
  pagesSeeds(pages);
  rleSeeds(rle);
  aniSeeds(ani);
  std::printf("seeds: load %d, raw %d, pages %d, rle %d, host %d, ani %d\n", load.count(),
              raw.count(), pages.count(), rle.count(), host.count(), ani.count());
  return 0;
}
