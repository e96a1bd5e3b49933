// Conversions row by row from the load into the save: the same bytes as a
// load of the whole picture and a save of it, and nothing written where the
// rows cannot go through in one order.
#include "imgkernel/host/row_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::TempFile;

// A bitmap whose every byte of pixel data is random, row padding and the
// bits after the last pixel of a row included: what the file holds there
// must not reach the output.
Bytes randomBitmap(int32_t width, int32_t height, uint16_t bitsPerPixel, uint32_t seed) {
  std::mt19937 random(seed);
  fixtures::BmpFixture bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitsPerPixel = bitsPerPixel;
  bmp.xPelsPerMeter = 3780;
  bmp.yPelsPerMeter = 2835;
  if (bitsPerPixel <= 8)
    for (uint32_t i = 0; i < (1u << bitsPerPixel); ++i) bmp.palette.push_back(random() & 0xFFFFFF);
  const size_t rowBytes = ((static_cast<size_t>(width) * bitsPerPixel + 31) / 32) * 4;
  bmp.pixels.resize(rowBytes * static_cast<size_t>(height < 0 ? -height : height));
  for (uint8_t& b : bmp.pixels) b = static_cast<uint8_t>(random());
  return fixtures::composeBmp(bmp);
}

imgk::PageDescription describedPage(imgk::Host& host, const std::string& path) {
  imgk::FileDescription file;
  EXPECT_EQ(host.describe(path, file, 1), SUCCESS);
  return file.pages.empty() ? imgk::PageDescription{} : file.pages.front();
}

// The file a load of the whole picture and a save of it writes.
Bytes savedWhole(imgk::Host& host, const std::string& in, const imgk::SaveTarget& target) {
  imgk::LoadedImage loaded;
  EXPECT_EQ(host.load(in, 1, loaded), SUCCESS);
  const TempFile out;
  EXPECT_EQ(host.save(out.path(), *loaded.image, target), SUCCESS);
  return out.read();
}

TEST(RowByRow, WritesTheBytesOfAWholeLoadAndSave) {
  struct Case {
    int32_t width, height;
    uint16_t bitsPerPixel;
    int32_t targetBits;
  } cases[] = {
      {13, 7, 24, 24},
      {13, 7, 24, 32},
      {13, 7, 24, 16},
      {13, 7, 8, 8},
      {13, 7, 8, 24},
      {13, 7, 8, 32},
      {13, 7, 4, 4},
      {13, 7, 4, 8},
      {13, 7, 4, 24},
      {13, 7, 1, 1},
      {13, 7, 1, 4},
      {13, 7, 1, 8},
      {1, 1, 24, 24},
      {31, 3, 1, 24},
      // Wider than the queue holds: the load waits for the save.
      {20000, 90, 24, 24},
      {20000, 90, 8, 8},
  };
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.bitsPerPixel
                                    << " to " << c.targetBits << " bits");
    const TempFile in(randomBitmap(c.width, c.height, c.bitsPerPixel, seed++), "in.bmp");
    imgk::SaveTarget target;
    target.bitsPerPixel = c.targetBits;
    const imgk::PageDescription page = describedPage(host, in.path());
    ASSERT_TRUE(imgk::convertsRowByRow(page, target));
    const TempFile out;
    ASSERT_TRUE(imgk::saveRowByRow(host, in.path(), page, out.path(), target));
    EXPECT_EQ(out.read(), savedWhole(host, in.path(), target));
  }
}

// Where the rows cannot go through (the palette is chosen from every pixel,
// the load hands its rows over in another order than the save asks for them,
// the file ends early) nothing is written, and the whole-picture route gives
// what it gives.
TEST(RowByRow, WritesNothingWhereTheRowsCannotGoThrough) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  struct Case {
    const char* what;
    Bytes file;
    int32_t targetBits;
  } cases[] = {
      {"a reduction of colours", randomBitmap(13, 7, 24, 11), 8},
      {"a cut file", fixtures::truncated(randomBitmap(13, 7, 24, 12), 54 + 40 * 3), 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile in(c.file, "in.bmp");
    const TempFile out;
    std::filesystem::remove(out.path());
    imgk::SaveTarget target;
    target.bitsPerPixel = c.targetBits;
    EXPECT_FALSE(
        imgk::saveRowByRow(host, in.path(), describedPage(host, in.path()), out.path(), target));
    EXPECT_FALSE(std::filesystem::exists(out.path()));
  }
}

// A top-down file: row by row where the save asks for the rows in the load's
// order, and never other bytes than the whole route writes.
TEST(RowByRow, TopDownFileGivesTheSameBytesOrNothing) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  const TempFile in(randomBitmap(13, -7, 24, 21), "in.bmp");
  const TempFile out;
  std::filesystem::remove(out.path());
  imgk::SaveTarget target;
  if (imgk::saveRowByRow(host, in.path(), describedPage(host, in.path()), out.path(), target))
    EXPECT_EQ(out.read(), savedWhole(host, in.path(), target));
  else
    EXPECT_FALSE(std::filesystem::exists(out.path()));
}

}  // namespace
