// Resampling for icon pages: filtering in linear light with premultiplied
// alpha, and making pictures square.
#include "imgkernel/resample/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "imgkernel/host/host.hpp"

namespace {

using imgk::RgbaPicture;

RgbaPicture filled(int32_t width, int32_t height, std::array<uint8_t, 4> rgba) {
  RgbaPicture p{width, height, {}};
  for (int32_t i = 0; i < width * height; ++i)
    p.pixels.insert(p.pixels.end(), rgba.begin(), rgba.end());
  return p;
}

const uint8_t* pixelAt(const RgbaPicture& p, int32_t x, int32_t y) {
  return &p.pixels[(static_cast<size_t>(y) * static_cast<size_t>(p.width) +
                    static_cast<size_t>(x)) *
                   4];
}

RgbaPicture resized(const RgbaPicture& source, int32_t side, imgk::ResampleFilter filter) {
  imgk::LinearPicture linear;
  EXPECT_EQ(imgk::LinearPicture::fromRgba(source, {}, linear), SUCCESS);
  RgbaPicture out;
  EXPECT_EQ(imgk::resample(linear, side, side, filter, {}, out), SUCCESS);
  return out;
}

TEST(SrgbCoding, EveryLevelSurvivesDecodingAndEncoding) {
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(imgk::linearToSrgb(imgk::srgbToLinear(static_cast<uint8_t>(v))), v);
  // Halfway in light is not halfway in code values.
  EXPECT_EQ(imgk::linearToSrgb(0.5f), 188);
}

// Averaging whole blocks must happen in light, weighted by coverage: black
// and white mix to sRGB 188, not 128, and a transparent pixel adds coverage
// but no colour, so red and transparent mix to half-covered pure red.
TEST(Resample, BoxAveragesWholeBlocksInLinearLightByCoverage) {
  struct Case {
    std::array<uint8_t, 4> a, b;  // the two pixels of each 2x1 block, in a 2x2 tile
    std::array<uint8_t, 4> mixed;
  } cases[] = {
      {{0, 0, 0, 255}, {255, 255, 255, 255}, {188, 188, 188, 255}},
      {{255, 0, 0, 255}, {0, 0, 0, 0}, {255, 0, 0, 128}},
      {{255, 0, 0, 255}, {0, 0, 255, 255}, {188, 0, 188, 255}},
      {{0, 255, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Columns alternate a, b: every 2x2 block holds two of each.
    RgbaPicture tile{8, 8, {}};
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const auto& px = x % 2 ? c.b : c.a;
        tile.pixels.insert(tile.pixels.end(), px.begin(), px.end());
      }
    const RgbaPicture out = resized(tile, 4, imgk::ResampleFilter::Box);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x)
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_NEAR(pixelAt(out, x, y)[ch], c.mixed[static_cast<size_t>(ch)], 1)
              << "channel " << ch << " at " << x << "," << y;
  }
}

// A red disc on transparency keeps its colour at the edge whatever the
// filter: the partly covered pixels are red, not darkened toward the black
// of the transparent pixels around it.
TEST(Resample, EdgesAgainstTransparencyGetNoDarkFringe) {
  RgbaPicture disc = filled(256, 256, {0, 0, 0, 0});
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x)
      if (std::hypot(x - 127.5, y - 127.5) < 100) {
        uint8_t* p = &disc.pixels[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4];
        p[0] = 255;
        p[3] = 255;
      }
  for (imgk::ResampleFilter filter : imgk::resampleFilters()) {
    for (int32_t side : {16, 24, 48}) {
      const RgbaPicture out = resized(disc, side, filter);
      int partial = 0;
      for (size_t i = 0; i < out.pixels.size(); i += 4) {
        if (out.pixels[i + 3] == 0 || out.pixels[i + 3] == 255) continue;
        ++partial;
        EXPECT_GE(out.pixels[i], 253) << imgk::resampleFilterName(filter) << " at " << side;
        EXPECT_LE(std::max(out.pixels[i + 1], out.pixels[i + 2]), 2);
      }
      EXPECT_GT(partial, 0) << "the disc has an edge";
    }
  }
}

// Many sizes at once, some of them averaged from a larger one, give what each
// size made from the source alone gives, for every filter.
TEST(Resample, ManySizesAtOnceMatchEachMadeAlone) {
  RgbaPicture noisy{96, 96, {}};
  uint32_t state = 12345;
  for (int32_t i = 0; i < 96 * 96 * 4; ++i) {
    state = state * 1103515245u + 12345u;
    noisy.pixels.push_back(static_cast<uint8_t>(state >> 23));
  }
  imgk::LinearPicture linear;
  ASSERT_EQ(imgk::LinearPicture::fromRgba(noisy, {}, linear), SUCCESS);
  const std::vector<int32_t> sides = {48, 24, 16, 12, 7, 3};
  for (imgk::ResampleFilter filter : imgk::resampleFilters()) {
    std::vector<RgbaPicture> together;
    ASSERT_EQ(imgk::resampleToSquares(linear, sides, filter, {}, together), SUCCESS);
    ASSERT_EQ(together.size(), sides.size());
    for (size_t k = 0; k < sides.size(); ++k) {
      RgbaPicture alone;
      ASSERT_EQ(imgk::resample(linear, sides[k], sides[k], filter, {}, alone), SUCCESS);
      ASSERT_EQ(together[k].width, sides[k]);
      for (size_t i = 0; i < alone.pixels.size(); ++i)
        ASSERT_NEAR(together[k].pixels[i], alone.pixels[i], 1)
            << imgk::resampleFilterName(filter) << " at " << sides[k] << ", byte " << i;
    }
  }
}

TEST(Framing, PadsToTheLongerSideOrCropsToTheShorter) {
  struct Case {
    int32_t width, height;
    imgk::Framing framing;
    int32_t side, left, top;
  } cases[] = {
      {6, 2, imgk::Framing::Pad, 6, 0, 2},   {2, 5, imgk::Framing::Pad, 5, 1, 0},
      {6, 2, imgk::Framing::Crop, 2, -2, 0}, {3, 6, imgk::Framing::Crop, 3, 0, -1},
      {4, 4, imgk::Framing::Crop, 4, 0, 0},
  };
  for (const Case& c : cases) {
    // Each pixel's red is its column and green its row, so that where it
    // lands shows where it came from.
    RgbaPicture p{c.width, c.height, {}};
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        p.pixels.insert(p.pixels.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9, 255});
    const RgbaPicture square = imgk::framedSquare(p, c.framing);
    ASSERT_EQ(square.width, c.side);
    ASSERT_EQ(square.height, c.side);
    for (int32_t y = 0; y < c.side; ++y)
      for (int32_t x = 0; x < c.side; ++x) {
        const int32_t fromX = x - c.left, fromY = y - c.top;
        const bool inside = fromX >= 0 && fromX < c.width && fromY >= 0 && fromY < c.height;
        const uint8_t* px = pixelAt(square, x, y);
        if (!inside) {
          EXPECT_EQ(px[3], 0) << x << "," << y;
          continue;
        }
        EXPECT_EQ(px[0], fromX);
        EXPECT_EQ(px[1], fromY);
        EXPECT_EQ(px[3], 255);
      }
  }
}

TEST(Resample, RefusesSizesBeyondTheLimitsBeforeAllocating) {
  imgk::LinearPicture linear;
  imgk::ImageLimits small{1000, int64_t{1} << 30};
  EXPECT_EQ(imgk::LinearPicture::fromRgba(filled(40, 30, {1, 2, 3, 255}), small, linear),
            imgk::HOST_PIXEL_LIMIT);
  ASSERT_EQ(imgk::LinearPicture::fromRgba(filled(30, 30, {1, 2, 3, 255}), small, linear), SUCCESS);
  RgbaPicture out;
  EXPECT_EQ(imgk::resample(linear, 0, 5, imgk::ResampleFilter::Box, small, out),
            imgk::HOST_EMPTY_IMAGE);
  EXPECT_EQ(imgk::resample(linear, 32, 32, imgk::ResampleFilter::Box, small, out),
            imgk::HOST_PIXEL_LIMIT);
}

}  // namespace
