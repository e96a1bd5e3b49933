// Quality of colour reduction: how close the reduced picture stays to its
// source, as PSNR over the red, green and blue channels, on a few generated
// pictures. The floors sit just below what the median cut with k-means
// refinement and Floyd-Steinberg error diffusion reach, so that losing
// either shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/pixels/save_supply.hpp"

namespace {

using imgk::OwnedImage;

struct Rgb {
  double r, g, b;
};

template <typename ColourAt>
OwnedImage paint(int32_t width, int32_t height, ColourAt colour) {
  OwnedImage image = imgk::makeImage(width, height, 24, VIEW_TOP_LEFT);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      uint8_t* p = imgk::rowPointer(*image, y) + 3 * x;
      p[0] = static_cast<uint8_t>(std::clamp(std::lround(c.b), 0L, 255L));
      p[1] = static_cast<uint8_t>(std::clamp(std::lround(c.g), 0L, 255L));
      p[2] = static_cast<uint8_t>(std::clamp(std::lround(c.r), 0L, 255L));
    }
  return image;
}

// A small deterministic noise in [-1, 1].
double noise(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 32767.5 - 1.0;
}

// A near-grey photo: soft light and shade with a faint warm tint and a little
// grain, a few hundred colours packed close together.
OwnedImage nearGreyPhoto() {
  return paint(128, 96, [](int32_t x, int32_t y) {
    const double v = 90 + 60 * std::sin(x * 0.045) * std::cos(y * 0.06) + 0.25 * y;
    const double grain = 2 * noise(x, y, 1);
    return Rgb{v + 6 + grain + noise(x, y, 4), v + grain, v - 5 + grain + noise(x, y, 5)};
  });
}

// A wide gradient over the whole colour range.
OwnedImage colourSweep() {
  return paint(96, 96, [](int32_t x, int32_t y) {
    return Rgb{x * 255.0 / 95, y * 255.0 / 95, 100 + (x + y) * 0.5 + 40 * std::sin((x + y) * 0.15)};
  });
}

// Four subjects of distinct hues, each shaded, on a dark background.
OwnedImage fourSubjects() {
  const Rgb hues[4] = {{200, 60, 50}, {60, 170, 80}, {70, 90, 210}, {230, 210, 90}};
  return paint(128, 128, [&](int32_t x, int32_t y) {
    const int k = (x >= 64) + 2 * (y >= 64);
    const double dx = (x % 64) - 32, dy = (y % 64) - 32;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d > 28) return Rgb{20 + 4 * noise(x, y, 2), 22, 26};
    const double shade = 1.0 - d / 40 + 0.05 * noise(x, y, 3);
    return Rgb{hues[k].r * shade, hues[k].g * shade, hues[k].b * shade};
  });
}

std::vector<uint8_t> rgbaOf(const ImageHandle& image) { return imgk::toRgbaTopDown(image); }

// Each channel averaged over `radius` pixels around, so that a dithered
// picture is measured by the colours the eye sees from a distance.
std::vector<double> blurred(const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
                            int32_t radius) {
  std::vector<double> out(static_cast<size_t>(width) * height * 3, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        int n = 0;
        for (int32_t v = std::max(0, y - radius); v <= std::min(height - 1, y + radius); ++v)
          for (int32_t u = std::max(0, x - radius); u <= std::min(width - 1, x + radius); ++u) {
            sum += rgba[4 * (static_cast<size_t>(v) * width + u) + c];
            ++n;
          }
        out[3 * (static_cast<size_t>(y) * width + x) + c] = sum / n;
      }
  return out;
}

double psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double squared = 0;
  for (size_t i = 0; i < a.size(); ++i) squared += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = squared / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// PSNR of the reduced picture against its source; `radius` 0 compares pixel
// by pixel.
double quality(const ImageHandle& source, int32_t bpp, bool dither, int32_t radius) {
  const OwnedImage out = imgk::convertToDepth(source, bpp, {.dither = dither});
  EXPECT_EQ(out->bitsPerPixel, bpp);
  return psnr(blurred(rgbaOf(source), source.width, source.height, radius),
              blurred(rgbaOf(*out), out->width, out->height, radius));
}

size_t entriesUsed(const ImageHandle& source, int32_t bpp) {
  const OwnedImage out = imgk::convertToDepth(source, bpp, {});
  std::set<uint32_t> colours;
  const std::vector<uint8_t> rgba = rgbaOf(*out);
  for (size_t i = 0; i < rgba.size(); i += 4)
    colours.insert(uint32_t{rgba[i]} << 16 | uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
  return colours.size();
}

std::vector<uint8_t> paletteOf(const ImageHandle& image) {
  const uint8_t* p = imgk::bitmapOf(&image)->palette.data();
  return {p, p + 4 * image.colorCount};
}

// Floors a little below what the reduction reaches today. Plain mapping is
// measured pixel by pixel; dithered pictures as the eye sees them from a
// distance (averaged over 5 x 5 pixels), where diffusion must beat plain
// mapping: the dithered floors lie above the plain figures at that distance
// (sweep 8 bits 41.2 dB, 4 bits 23.4 dB, subjects 4 bits 39.5 dB).
TEST(QuantizeQuality, ReducedPicturesStayAboveTheirFloors) {
  const OwnedImage grey = nearGreyPhoto(), sweep = colourSweep(), subjects = fourSubjects();
  struct Case {
    const char* name;
    const ImageHandle& image;
    int32_t bpp;
    bool dither;
    double floor;  // dB
  } cases[] = {
      // Clustered colours: refined cells give them the whole palette.
      {"near grey", *grey, 8, false, 54.5},
      {"subjects", *subjects, 8, false, 55.3},
      // Spread colours: the k-means passes after the median cut.
      {"sweep", *sweep, 8, false, 33.0},
      {"sweep", *sweep, 4, false, 22.0},
      {"near grey", *grey, 4, false, 40.4},
      {"subjects", *subjects, 4, false, 32.7},
      // Error diffusion.
      {"sweep", *sweep, 8, true, 41.8},
      {"sweep", *sweep, 4, true, 24.8},
      {"subjects", *subjects, 4, true, 40.6},
      {"near grey", *grey, 1, true, 28.5},
  };
  for (const Case& c : cases) {
    const double got = quality(c.image, c.bpp, c.dither, c.dither ? 2 : 0);
    EXPECT_GE(got, c.floor) << c.name << " at " << c.bpp << " bits, dither " << c.dither;
  }
}

// A near-grey photo of about a thousand colours falls into a few dozen 5-bit
// cells; its palette still takes all 256 entries.
TEST(QuantizeQuality, ClusteredColoursUseTheWholePalette) {
  EXPECT_EQ(entriesUsed(*nearGreyPhoto(), 8), 256u);
  EXPECT_EQ(entriesUsed(*fourSubjects(), 8), 256u);
}

// At 1 bit a picture of more colours becomes black and white, by brightness
// or dithered; two colours that fit keep their own palette.
TEST(QuantizeQuality, OneBitIsBlackAndWhiteUnlessTwoColoursFit) {
  const std::vector<uint8_t> blackWhite = {0, 0, 0, 0, 255, 255, 255, 0};
  // Pure green is bright, pure blue dark, a mid grey just bright enough.
  const OwnedImage swatches = paint(4, 1, [](int32_t x, int32_t) {
    const Rgb colours[4] = {{0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {127, 127, 127}};
    return colours[x];
  });
  const OwnedImage plain = imgk::convertToDepth(*swatches, 1, {});
  EXPECT_EQ(paletteOf(*plain), blackWhite);
  EXPECT_EQ(imgk::rowPointer(*plain, 0)[0] >> 4, 0xA);  // 1010: green and grey 128 white

  const OwnedImage grey = nearGreyPhoto();
  const OwnedImage dithered = imgk::convertToDepth(*grey, 1, {.dither = true});
  EXPECT_EQ(paletteOf(*dithered), blackWhite);

  const OwnedImage pair = paint(3, 2, [](int32_t x, int32_t y) {
    return (x + y) % 2 ? Rgb{40, 200, 60} : Rgb{250, 120, 200};
  });
  const OwnedImage kept = imgk::convertToDepth(*pair, 1, {});
  EXPECT_EQ(imgk::toRgbaTopDown(*kept), imgk::toRgbaTopDown(*pair));
}

}  // namespace
