// The kernel's side of a save: conversion of an image to each depth the filter
// writes, colour quantization, the row supply the filter draws on and the
// mask the kernel derives from an image's transparency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/pixels/quantize.hpp"
#include "imgkernel/pixels/save_supply.hpp"
#include "support/fixtures.hpp"

namespace {

using imgk::Colour;
using imgk::OwnedImage;

constexpr int32_t DEPTHS[] = {1, 4, 8, 16, 24, 32};

// Twelve colours whose channels are all 5-bit levels widened to 8 bits, so
// that every depth from 4 bits up can hold them exactly.
const std::vector<Colour> TWELVE = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},  {0, 255, 0},
                                    {0, 0, 255},   {132, 66, 197},  {66, 132, 0}, {197, 197, 66},
                                    {0, 132, 132}, {255, 197, 0},   {66, 66, 66}, {132, 0, 255}};

// Writes one pixel into a stored row: an index at 1, 4 or 8 bits, a colour at
// 16 (5-5-5), 24 (blue, green, red) or 32 bits (with `fourth` as fourth byte).
void putPixel(ImageHandle& image, int32_t row, int32_t x, uint32_t index, Colour c,
              uint8_t fourth = 0) {
  uint8_t* p = imgk::rowPointer(image, row);
  switch (image.bitsPerPixel) {
    case 1: p[x / 8] |= static_cast<uint8_t>(index << (7 - x % 8)); break;
    case 4: p[x / 2] |= static_cast<uint8_t>(index << (x % 2 ? 0 : 4)); break;
    case 8: p[x] = static_cast<uint8_t>(index); break;
    case 16: {
      const uint32_t v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
      p[2 * x] = static_cast<uint8_t>(v);
      p[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    default: {
      uint8_t* q = p + x * (image.bitsPerPixel / 8);
      q[0] = c.b;
      q[1] = c.g;
      q[2] = c.r;
      if (image.bitsPerPixel == 32) q[3] = fourth;
    }
  }
}

void setPaletteEntry(ImageHandle& image, int32_t i, Colour c) {
  uint8_t* e = imgk::bitmapOf(&image)->palette.data() + 4 * i;
  e[0] = c.b;
  e[1] = c.g;
  e[2] = c.r;
  e[3] = 0;
}

// A source of the given depth whose pixel (x, y) in storage order takes colour
// `colours[(x + 2y) % n]`; palette depths use the colours as their first
// entries, in order.
OwnedImage patternImage(int32_t bpp, int32_t width, int32_t height, int32_t view,
                        const std::vector<Colour>& colours, uint8_t fourth = 0) {
  OwnedImage image = imgk::makeImage(width, height, bpp, view);
  image->xResolution = 72;
  image->yResolution = 300;
  if (bpp <= 8)
    for (size_t i = 0; i < colours.size(); ++i)
      setPaletteEntry(*image, static_cast<int32_t>(i), colours[i]);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = (x + 2 * y) % colours.size();
      putPixel(*image, y, x, static_cast<uint32_t>(i), colours[i], fourth);
    }
  return image;
}

// A 24-bit picture whose pixel (x, y) in storage order takes colour(x, y).
template <typename ColourAt>
OwnedImage paintedImage(int32_t width, int32_t height, ColourAt colour) {
  OwnedImage image = imgk::makeImage(width, height, 24, VIEW_BOTTOM_LEFT);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) putPixel(*image, y, x, 0, colour(x, y));
  return image;
}

// A smooth, many-coloured picture: red across, green down, blue along the
// diagonal with a gentle wave.
OwnedImage photoLike(int32_t width, int32_t height) {
  return paintedImage(width, height, [=](int32_t x, int32_t y) {
    const double wave = 40 * std::sin((x + y) * 0.15);
    return Colour{static_cast<uint8_t>(x * 255 / (width - 1)),
                  static_cast<uint8_t>(y * 255 / (height - 1)),
                  static_cast<uint8_t>(std::lround(100 + (x + y) * 0.5 + wave))};
  });
}

// Greys from black at the left to white at the right.
OwnedImage greyRamp(int32_t width, int32_t height) {
  return paintedImage(width, height, [=](int32_t x, int32_t) {
    const auto v = static_cast<uint8_t>(x * 255 / (width - 1));
    return Colour{v, v, v};
  });
}

std::vector<Colour> paletteOf(const ImageHandle& image) {
  std::vector<Colour> out;
  const uint8_t* p = imgk::bitmapOf(&image)->palette.data();
  for (int32_t i = 0; i < image.colorCount; ++i)
    out.push_back({p[4 * i + 2], p[4 * i + 1], p[4 * i]});
  return out;
}

std::vector<Colour> coloursOf(const ImageHandle& image) {
  const std::vector<uint8_t> rgba = imgk::toRgbaTopDown(image);
  std::vector<Colour> out;
  for (size_t i = 0; i < rgba.size(); i += 4) out.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
  return out;
}

int32_t distance2(Colour a, Colour b) { return imgk::squaredDistance(a, b.r, b.g, b.b); }

double meanError(const std::vector<Colour>& a, const std::vector<Colour>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::sqrt(distance2(a[i], b[i]));
  return sum / static_cast<double>(a.size());
}

std::array<double, 3> meanColour(const std::vector<Colour>& colours) {
  std::array<double, 3> m{};
  for (const Colour& c : colours) {
    m[0] += c.r;
    m[1] += c.g;
    m[2] += c.b;
  }
  for (double& v : m) v /= static_cast<double>(colours.size());
  return m;
}

// Bytes after the last pixel of each stored row go into the file as they are.
bool paddingIsZero(const ImageHandle& image) {
  const size_t used = (static_cast<size_t>(image.width) * image.bitsPerPixel + 7) / 8;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = imgk::rowPointer(image, y);
    for (size_t i = used; i < static_cast<size_t>(image.bytesPerLine); ++i)
      if (row[i] != 0) return false;
  }
  return true;
}

TEST(ConvertToDepth, EveryDepthToEveryDepth) {
  for (int32_t from : DEPTHS) {
    // One bit holds two colours; every other source shows all twelve.
    const std::vector<Colour> colours(TWELVE.begin(), TWELVE.begin() + (from == 1 ? 2 : 12));
    for (int32_t view : {VIEW_BOTTOM_LEFT, VIEW_TOP_LEFT}) {
      const OwnedImage source = patternImage(from, 7, 3, view, colours);
      const std::vector<Colour> want = coloursOf(*source);
      for (int32_t to : DEPTHS) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to << " bits, view " << view);
        const OwnedImage out = imgk::convertToDepth(*source, to, {});
        ASSERT_EQ(out->bitsPerPixel, to);
        EXPECT_EQ(out->width, 7);
        EXPECT_EQ(out->height, 3);
        EXPECT_EQ(out->viewPerspective, view);
        EXPECT_EQ(out->xResolution, 72);
        EXPECT_EQ(out->yResolution, 300);
        EXPECT_TRUE(paddingIsZero(*out));
        const std::vector<Colour> got = coloursOf(*out);
        if (to > 8 || colours.size() <= (size_t{1} << to)) {
          EXPECT_EQ(got, want);
          continue;
        }
        const std::vector<Colour> palette = paletteOf(*out);
        // Too many for 1 bit: black and white, by brightness.
        if (to == 1) {
          ASSERT_EQ(palette, (std::vector<Colour>{{0, 0, 0}, {255, 255, 255}}));
          for (size_t i = 0; i < want.size(); ++i) {
            const bool bright = 299 * want[i].r + 587 * want[i].g + 114 * want[i].b >= 127500;
            ASSERT_EQ(got[i], palette[bright]) << "pixel " << i;
          }
          continue;
        }
        // Too many colours for the palette: a palette of that size, each
        // pixel its colour's nearest entry.
        ASSERT_EQ(palette.size(), size_t{1} << to);
        EXPECT_NE(palette[0], palette[1]);
        for (size_t i = 0; i < want.size(); ++i)
          for (const Colour& entry : palette)
            ASSERT_LE(distance2(want[i], got[i]), distance2(want[i], entry)) << "pixel " << i;
      }
    }
  }
}

// At the source's own depth the pixels are copied; whatever the source holds
// after its last pixel, or in bits the layout leaves unused, stays behind.
TEST(ConvertToDepth, SameDepthLeavesTheSourcesFillerBehind) {
  for (int32_t depth : DEPTHS) {
    SCOPED_TRACE(testing::Message() << depth << " bits");
    const std::vector<Colour> colours(TWELVE.begin(), TWELVE.begin() + (depth == 1 ? 2 : 12));
    const OwnedImage source = patternImage(depth, 7, 3, VIEW_BOTTOM_LEFT, colours);
    const std::vector<Colour> want = coloursOf(*source);
    const size_t bits = size_t{7} * static_cast<size_t>(depth);
    for (int32_t y = 0; y < 3; ++y) {
      uint8_t* row = imgk::rowPointer(*source, y);
      if (bits % 8) row[bits / 8] = static_cast<uint8_t>(row[bits / 8] | (0xFF >> (bits % 8)));
      for (size_t i = (bits + 7) / 8; i < static_cast<size_t>(source->bytesPerLine); ++i)
        row[i] = 0xFF;
      if (depth == 16)
        for (int32_t x = 0; x < 7; ++x) row[2 * x + 1] |= 0x80;
    }
    const OwnedImage out = imgk::convertToDepth(*source, depth, {});
    EXPECT_TRUE(paddingIsZero(*out));
    EXPECT_EQ(coloursOf(*out), want);
    if (depth == 16) {
      for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(imgk::rowPointer(*out, 0)[2 * x + 1] & 0x80, 0);
    }
    if (depth <= 8) {
      // The bits after the last pixel of a row byte are filler too.
      const uint8_t* row = imgk::rowPointer(*out, 0);
      if (bits % 8) {
        EXPECT_EQ(row[bits / 8] & (0xFF >> (bits % 8)), 0);
      }
    }
  }
}

// The fourth byte of a 32-bit target is the source's alpha, 255 where it has
// none, whatever the source's own fourth bytes held.
TEST(ConvertToDepth, ThirtyTwoBitsCarryTheAlphaInTheFourthByte) {
  for (int32_t sourceDepth : {24, 32}) {
    for (bool withAlpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << sourceDepth << " bits, alpha " << withAlpha);
      const OwnedImage source = patternImage(sourceDepth, 3, 2, VIEW_BOTTOM_LEFT, TWELVE, 0x80);
      if (withAlpha) imgk::bitmapOf(source.get())->alpha = {0, 1, 127, 128, 254, 255};
      const OwnedImage out = imgk::convertToDepth(*source, 32, {});
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
          const uint8_t want = withAlpha ? imgk::bitmapOf(source.get())->alpha[y * 3 + x] : 255;
          EXPECT_EQ(imgk::rowPointer(*out, y)[4 * x + 3], want) << x << "," << y;
        }
      EXPECT_EQ(coloursOf(*out), coloursOf(*source));
    }
  }
}

TEST(ConvertToDepth, SixteenBitsRoundToTheNearestLevel) {
  const std::vector<Colour> got = coloursOf(*imgk::convertToDepth(*greyRamp(256, 1), 16, {}));
  // The 32 levels lie 8.2 apart, so no value is more than 4.1 from one.
  for (int32_t x = 0; x < 256; ++x) EXPECT_LE(std::abs(got[x].g - x), 4) << x;
  EXPECT_EQ(got[0].r, 0);
  EXPECT_EQ(got[255].r, 255);
}

TEST(ConvertToDepth, FittingPaletteImagesKeepPaletteAndIndices) {
  // Duplicate and unused entries too: the palette is taken as it stands.
  std::vector<Colour> palette = TWELVE;
  palette[7] = palette[2];
  for (int32_t from : {1, 4, 8}) {
    const OwnedImage source =
        patternImage(from, 9, 4, VIEW_TOP_LEFT,
                     std::vector<Colour>(palette.begin(), palette.begin() + (from == 1 ? 2 : 12)));
    setPaletteEntry(*source, (1 << from) - 1, {1, 2, 3});  // unused by any pixel
    for (int32_t to : {1, 4, 8}) {
      if (to < from) continue;
      SCOPED_TRACE(testing::Message() << from << " -> " << to << " bits");
      const OwnedImage out = imgk::convertToDepth(*source, to, {});
      const std::vector<Colour> kept = paletteOf(*out);
      const std::vector<Colour> original = paletteOf(*source);
      EXPECT_TRUE(std::equal(original.begin(), original.end(), kept.begin()));
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 9; ++x)
          ASSERT_EQ(imgk::paletteIndexAt(imgk::rowPointer(*out, y), x, to),
                    imgk::paletteIndexAt(imgk::rowPointer(*source, y), x, from))
              << x << "," << y;
    }
  }
}

TEST(ConvertToDepth, FewColoursBecomeExactlyThatPalette) {
  // Two colours at one bit are kept as they are, black or not.
  const std::vector<Colour> pair = {{200, 10, 10}, {10, 10, 200}};
  const OwnedImage two = patternImage(24, 5, 2, VIEW_BOTTOM_LEFT, pair);
  const OwnedImage out = imgk::convertToDepth(*two, 1, {});
  const std::vector<Colour> palette = paletteOf(*out);
  EXPECT_EQ(std::set<uint32_t>({imgk::packColour(palette[0].r, palette[0].g, palette[0].b),
                                imgk::packColour(palette[1].r, palette[1].g, palette[1].b)}),
            std::set<uint32_t>({0xC80A0A, 0x0A0AC8}));
  EXPECT_EQ(coloursOf(*out), coloursOf(*two));
  // Sixteen distinct colours fill a 4-bit palette exactly, with dithering on.
  std::vector<Colour> sixteen = TWELVE;
  for (uint8_t v : {1, 2, 3, 4}) sixteen.push_back({v, v, v});
  const OwnedImage full = patternImage(24, 16, 2, VIEW_BOTTOM_LEFT, sixteen);
  EXPECT_EQ(coloursOf(*imgk::convertToDepth(*full, 4, {.dither = true})), coloursOf(*full));
}

// Mean distance from each colour to its nearest entry of a palette.
double errorAgainst(const std::vector<Colour>& colours, const std::vector<Colour>& palette) {
  double sum = 0;
  for (const Colour& c : colours) {
    int32_t best = INT32_MAX;
    for (const Colour& e : palette) best = std::min(best, distance2(c, e));
    sum += std::sqrt(best);
  }
  return sum / static_cast<double>(colours.size());
}

TEST(Quantize, AdaptivePaletteRepresentsAPhotoWell) {
  const OwnedImage photo = photoLike(96, 80);
  const std::vector<Colour> want = coloursOf(*photo);
  // At 1 bit the palette is black and white (see QuantizeQuality).
  for (int32_t bpp : {4, 8}) {
    SCOPED_TRACE(testing::Message() << bpp << " bits");
    // The kernel's fixed palette of the same size (the VGA colours, the colour
    // cube) is the baseline an adaptive palette must beat clearly.
    const double fixedError =
        errorAgainst(want, paletteOf(*imgk::makeImage(1, 1, bpp, VIEW_BOTTOM_LEFT)));
    const OwnedImage out = imgk::convertToDepth(*photo, bpp, {});
    const double error = meanError(want, coloursOf(*out));
    EXPECT_LT(error, 0.6 * fixedError);
    if (bpp == 8) {
      EXPECT_LT(error, 12.0);
    }
    const std::vector<Colour> palette = paletteOf(*out);
    int32_t closest = INT32_MAX;
    for (size_t i = 0; i < palette.size(); ++i)
      for (size_t j = i + 1; j < palette.size(); ++j)
        closest = std::min(closest, distance2(palette[i], palette[j]));
    EXPECT_GE(closest, 4) << "two palette entries nearly alike";
  }
}

TEST(Quantize, NearestColourMatchesAFullSearch) {
  const OwnedImage photo = photoLike(40, 40);
  imgk::ColourHistogram histogram;
  for (const Colour& c : coloursOf(*photo)) histogram.add(c.r, c.g, c.b);
  for (int32_t size : {2, 16, 256}) {
    const imgk::Palette palette = imgk::buildPalette(histogram, size);
    ASSERT_EQ(palette.size(), static_cast<size_t>(size));
    imgk::NearestColour nearest(palette);
    // A spread over the whole cube, twice: the second sweep meets colours the
    // search has already answered.
    for (int sweep = 0; sweep < 2; ++sweep)
      for (uint32_t rgb = 0; rgb < (1u << 24); rgb += 4099) {
        const Colour c = imgk::unpackColour(rgb);
        size_t best = 0;
        for (size_t i = 1; i < palette.size(); ++i)
          if (distance2(c, palette[i]) < distance2(c, palette[best])) best = i;
        ASSERT_EQ(nearest.find(c.r, c.g, c.b), best) << size << " colours, " << std::hex << rgb;
      }
  }
}

// Mean distance between the average colours of matching 4 x 4 blocks: what
// the eye sees from a distance.
double blockError(const std::vector<Colour>& a, const std::vector<Colour>& b, int32_t width) {
  const int32_t height = static_cast<int32_t>(a.size()) / width;
  double sum = 0;
  int32_t blocks = 0;
  for (int32_t by = 0; by + 4 <= height; by += 4)
    for (int32_t bx = 0; bx + 4 <= width; bx += 4, ++blocks) {
      double d[3] = {0, 0, 0};
      for (int32_t y = by; y < by + 4; ++y)
        for (int32_t x = bx; x < bx + 4; ++x) {
          const Colour &p = a[y * width + x], &q = b[y * width + x];
          d[0] += p.r - q.r;
          d[1] += p.g - q.g;
          d[2] += p.b - q.b;
        }
      sum += std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 16;
    }
  return sum / blocks;
}

TEST(Quantize, DitheringKeepsTheMeanColourOfEachArea) {
  struct Case {
    const char* name;
    OwnedImage image;
    int32_t bpp;
  } cases[] = {{"photo", photoLike(64, 64), 4}, {"grey ramp", greyRamp(256, 16), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at " << c.bpp << " bits");
    const std::vector<Colour> source = coloursOf(*c.image);
    const std::vector<Colour> plain = coloursOf(*imgk::convertToDepth(*c.image, c.bpp, {}));
    const std::vector<Colour> dithered =
        coloursOf(*imgk::convertToDepth(*c.image, c.bpp, {.dither = true}));
    EXPECT_NE(plain, dithered);
    const auto want = meanColour(source), got = meanColour(dithered);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1.5) << "channel " << i;
    EXPECT_LT(blockError(source, dithered, c.image->width),
              0.7 * blockError(source, plain, c.image->width));
  }
}

// The saving state as the filter holds it between the three calls.
struct SaveState {
  ImageHandle* converted = nullptr;
  uint32_t flags = SAVEFLAG_TRUE_COLOUR;
  uint8_t* rowBuffer = nullptr;
  uint8_t* palette = nullptr;
};

int32_t begin(SaveRequest& request, SaveState& s) {
  return request.saveBegin(request.image, &s.converted, request.bitsPerPixel, &s.flags,
                           &s.rowBuffer, 1, 0, 0, &s.palette);
}
int32_t row(SaveRequest& request, SaveState& s, int32_t r) {
  return request.saveRow(request.image, s.converted, s.rowBuffer, r, 1, s.flags, 0, 0, s.palette);
}
void end(SaveRequest& request, SaveState& s) {
  request.saveEnd(request.image, &s.converted, &s.flags, &s.rowBuffer, &s.palette);
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

TEST(SaveSupply, HandsOutConvertedRowsAndPaletteWithoutFilterMemory) {
  fixtures::KernelScope scope;
  const OwnedImage source = patternImage(4, 13, 5, VIEW_TOP_LEFT, TWELVE);
  for (int32_t bpp : DEPTHS) {
    SCOPED_TRACE(testing::Message() << bpp << " bits");
    SaveRequest request{};
    request.image = source.get();
    request.bitsPerPixel = bpp;
    imgk::attachSaveSupply(request);
    SaveState s;
    ASSERT_EQ(begin(request, s), 1);
    ASSERT_NE(s.converted, nullptr);
    ASSERT_NE(s.rowBuffer, nullptr);
    ASSERT_NE(s.palette, nullptr);
    EXPECT_EQ(s.flags, uint32_t{SAVEFLAG_TRUE_COLOUR});
    EXPECT_EQ(s.converted->bitsPerPixel, bpp);
    EXPECT_EQ(s.converted->bytesPerLine, ((13 * bpp + 31) / 32) * 4);
    // 8 bytes of the kernel's own, then 2^depth entries of blue, green, red, 0.
    const uint32_t entries = bpp <= 8 ? 1u << bpp : 0;
    EXPECT_EQ(le32(s.palette), entries);
    EXPECT_EQ(le32(s.palette + 4), static_cast<uint32_t>(bpp));
    EXPECT_EQ(std::memcmp(s.palette + SAVE_PALETTE_HEADER_BYTES,
                          imgk::bitmapOf(s.converted)->palette.data(), 4 * entries),
              0);
    if (bpp == 4 || bpp == 8) {  // the source's palette, kept
      const uint8_t* entry = s.palette + SAVE_PALETTE_HEADER_BYTES + 4 * 5;
      EXPECT_EQ(entry[0], TWELVE[5].b);
      EXPECT_EQ(entry[1], TWELVE[5].g);
      EXPECT_EQ(entry[2], TWELVE[5].r);
      EXPECT_EQ(entry[3], 0);
    }
    // Rows asked for in any order come out as the whole conversion has them,
    // over whatever the buffer held.
    const OwnedImage whole = imgk::convertToDepth(*source, bpp, {});
    for (int32_t r : {3, 0, 4, 1, 2}) {
      std::memset(s.rowBuffer, 0xAA, static_cast<size_t>(s.converted->bytesPerLine));
      ASSERT_EQ(row(request, s, r), 1);
      EXPECT_EQ(std::memcmp(s.rowBuffer, imgk::rowPointer(*whole, r),
                            static_cast<size_t>(s.converted->bytesPerLine)),
                0)
          << "row " << r;
    }
    EXPECT_EQ(row(request, s, -1), 0);
    EXPECT_EQ(row(request, s, 5), 0);
    end(request, s);
    EXPECT_EQ(s.converted, nullptr);
    EXPECT_EQ(s.rowBuffer, nullptr);
    EXPECT_EQ(s.palette, nullptr);
    end(request, s);  // a second end finds nothing left to release
  }
  EXPECT_EQ(imgk::callCount(imgk::KernelOp::Alloc), 0);
}

TEST(SaveSupply, RefusesWhatItCannotConvertAndLeavesNothingToRelease) {
  fixtures::KernelScope scope;
  const OwnedImage source = patternImage(24, 4, 4, VIEW_BOTTOM_LEFT, TWELVE);
  OwnedImage bare(new ImageHandle{});  // a record without pixels
  imgk::describeBitmap(*bare, 4, 4, 24, VIEW_BOTTOM_LEFT);
  struct Case {
    ImageHandle* image;
    int32_t bpp;
  } cases[] = {
      {source.get(), 2}, {source.get(), 0}, {source.get(), 12}, {nullptr, 8}, {bare.get(), 8}};
  for (const Case& c : cases) {
    SaveRequest request{};
    request.image = c.image;
    request.bitsPerPixel = c.bpp;
    imgk::attachSaveSupply(request);
    SaveState s;
    s.converted = source.get();  // stale values are overwritten, never kept
    EXPECT_EQ(begin(request, s), 0) << c.bpp;
    EXPECT_EQ(s.converted, nullptr);
    EXPECT_EQ(s.rowBuffer, nullptr);
    EXPECT_EQ(s.palette, nullptr);
    EXPECT_EQ(row(request, s, 0), 0);
    end(request, s);
  }
}

TEST(SaveSupply, ConversionOptionsReachSaveBegin) {
  const OwnedImage photo = photoLike(32, 32);
  SaveRequest request{};
  request.image = photo.get();
  request.bitsPerPixel = 4;
  imgk::attachSaveSupply(request);
  auto firstRows = [&](bool dither) {
    imgk::setConversionOptions({.dither = dither});
    SaveState s;
    EXPECT_EQ(begin(request, s), 1);
    std::vector<uint8_t> pixels(s.converted->bytesPerLine * 32);
    // Last row first, as a bottom-up file wants a top-down image's rows.
    for (int32_t r = 31; r >= 0; --r) {
      EXPECT_EQ(row(request, s, r), 1);
      std::memcpy(pixels.data() + r * s.converted->bytesPerLine, s.rowBuffer,
                  s.converted->bytesPerLine);
    }
    end(request, s);
    return pixels;
  };
  const std::vector<uint8_t> plain = firstRows(false), dithered = firstRows(true);
  imgk::setConversionOptions({});
  EXPECT_NE(plain, dithered);
  EXPECT_EQ(firstRows(false), plain);
  // The rows are those of the whole conversion, dithered or not.
  auto wholeConversion = [&](bool dither) {
    const OwnedImage whole = imgk::convertToDepth(*photo, 4, {.dither = dither});
    const imgk::PixelStore& store = imgk::bitmapOf(whole.get())->pixels;
    return std::vector<uint8_t>(store.begin(), store.end());
  };
  EXPECT_EQ(plain, wholeConversion(false));
  EXPECT_EQ(dithered, wholeConversion(true));
}

TEST(SaveSupply, SavedFilesLoadBackAsConverted) {
  fixtures::KernelScope scope;
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  const OwnedImage photo = photoLike(37, 29);
  const OwnedImage indexed = patternImage(4, 21, 6, VIEW_TOP_LEFT, TWELVE);
  const OwnedImage icon = patternImage(24, 18, 5, VIEW_BOTTOM_LEFT, TWELVE);
  auto& alpha = imgk::bitmapOf(icon.get())->alpha;
  alpha.assign(18 * 5, 255);
  alpha[3] = alpha[40] = 0;
  struct Case {
    const char* name;
    const ImageHandle& source;
    int32_t format, bpp;
  } cases[] = {{"photo as 8-bit BMP", *photo, FMT_BMP, 8},
               {"photo as 16-bit BMP", *photo, FMT_BMP, 16},
               {"palette image as RLE4", *indexed, FMT_BMP_RLE, 4},
               {"palette image as OS/2 8-bit", *indexed, FMT_OS2, 8},
               {"icon with transparency", *icon, FMT_ICO, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempFile file;
    // The icon page at the depth asked for, as the filter writes it.
    ASSERT_EQ(host.save(file.path(), c.source,
                        {.format = c.format, .bitsPerPixel = c.bpp, .keepDepth = true}),
              1);
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(file.path(), 1, loaded), 1);
    EXPECT_EQ(loaded.image->bitsPerPixel, c.bpp);
    // The converted pixels come through unchanged (hidden icon pixels black);
    // so does the icon's transparency, which is all or nothing here and so
    // survives the mask.
    const bool icon = c.format == FMT_ICO;
    std::vector<uint8_t> want =
        imgk::toRgbaTopDown(*imgk::convertToDepth(c.source, c.bpp, {.clearHidden = icon}));
    const std::vector<uint8_t> sourceRgba = imgk::toRgbaTopDown(c.source);
    for (size_t i = 3; i < want.size(); i += 4) want[i] = sourceRgba[i];
    EXPECT_EQ(imgk::toRgbaTopDown(*loaded.image), want);
  }
}

// For icon targets the pixels the mask hides (alpha below 128) become black;
// at palette depths black is an entry of its own, kept free when the colours
// are reduced, and the shown pixels keep their colours where they fit.
TEST(ConvertToDepth, IconTargetsClearTheHiddenPixels) {
  const OwnedImage few = patternImage(24, 12, 6, VIEW_BOTTOM_LEFT, TWELVE);
  const OwnedImage many = photoLike(40, 30);
  for (ImageHandle* source : {few.get(), many.get()}) {
    auto& alpha = imgk::bitmapOf(source)->alpha;
    alpha.assign(static_cast<size_t>(source->width) * source->height, 255);
    for (size_t i = 0; i < alpha.size(); i += 7) alpha[i] = static_cast<uint8_t>(i % 128);
    alpha[1] = 128;  // shows
  }
  struct Case {
    const ImageHandle& source;
    int32_t bpp;
    bool dither;
    bool exact;  // the shown colours and black fit the depth
  } cases[] = {{*few, 24, false, true},  {*few, 8, false, true},   {*few, 4, false, true},
               {*many, 24, false, true}, {*many, 8, false, false}, {*many, 8, true, false},
               {*many, 4, false, false}, {*many, 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.source.width << " wide at " << c.bpp << " bits, dither " << c.dither);
    const OwnedImage out =
        imgk::convertToDepth(c.source, c.bpp, {.dither = c.dither, .clearHidden = true});
    const std::vector<uint8_t> got = imgk::toRgbaTopDown(*out);
    const std::vector<uint8_t> from = imgk::toRgbaTopDown(c.source);
    for (size_t i = 0; i < got.size(); i += 4) {
      if (from[i + 3] < 128) {
        ASSERT_EQ(got[i] | got[i + 1] | got[i + 2], 0) << "pixel " << i / 4;
        if (c.bpp <= 8) {
          const int32_t x = static_cast<int32_t>(i / 4) % out->width;
          const int32_t row =
              imgk::storageRowForTopRow(*out, static_cast<int32_t>(i / 4) / out->width);
          const uint32_t index = imgk::paletteIndexAt(imgk::rowPointer(*out, row), x, c.bpp);
          const uint8_t* entry = imgk::bitmapOf(out.get())->palette.data() + 4 * index;
          EXPECT_EQ(entry[0] | entry[1] | entry[2], 0);
        }
      } else if (c.exact) {
        ASSERT_EQ(0, std::memcmp(&got[i], &from[i], 3)) << "pixel " << i / 4;
      }
    }
    // Without the icon option nothing is cleared.
    if (c.exact) {
      const std::vector<uint8_t> kept =
          imgk::toRgbaTopDown(*imgk::convertToDepth(c.source, c.bpp, {}));
      for (size_t i = 0; i < kept.size(); i += 4)
        ASSERT_EQ(0, std::memcmp(&kept[i], &from[i], 3)) << "pixel " << i / 4;
    }
  }
}

TEST(MaskExtract, ShowsThePixelsThatAreMostlyOpaque) {
  fixtures::KernelScope scope;
  const OwnedImage source = patternImage(24, 10, 2, VIEW_TOP_LEFT, TWELVE);
  // Row 0: pixels 0 (transparent), 3 (just below half) hidden; row 1 all shown.
  auto& alpha = imgk::bitmapOf(source.get())->alpha;
  alpha.assign(20, 255);
  alpha[0] = 0;
  alpha[3] = 127;
  alpha[4] = 128;
  ImageHandle mask{};
  ASSERT_EQ(imgk::kernelMaskExtract(source.get(), &mask, sizeof(ImageHandle)), 1);
  EXPECT_EQ(mask.bitsPerPixel, 1);
  EXPECT_EQ(mask.viewPerspective, VIEW_TOP_LEFT);
  EXPECT_EQ(mask.bytesPerLine, 4);
  const uint8_t* r0 = imgk::rowPointer(mask, 0);
  const uint8_t* r1 = imgk::rowPointer(mask, 1);
  EXPECT_EQ(r0[0], 0x6F);  // 0110 1111: pixels 0 and 3 hidden
  EXPECT_EQ(r0[1], 0xC0);
  EXPECT_EQ(r1[0], 0xFF);
  EXPECT_EQ(r1[1], 0xC0);
  kernelFreeBitmap(&mask);
  // Without transparency every pixel shows.
  alpha.clear();
  ASSERT_EQ(imgk::kernelMaskExtract(source.get(), &mask, sizeof(ImageHandle)), 1);
  EXPECT_EQ(imgk::rowPointer(mask, 0)[0], 0xFF);
  kernelFreeBitmap(&mask);
}

}  // namespace
