// One version of a file: a read that opens its file several times (the
// description, the filter's probe and load, the host's own looks at the
// headers) sees the file it found at its start, while other versions are
// renamed over the path, as a writer's transaction does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "support/fixtures.hpp"
#include "support/replacer.hpp"

namespace {

using fixtures::Bytes;

uint32_t shade(int32_t x, int32_t y) { return static_cast<uint32_t>(x * 37 + y * 11); }

// Three versions that differ in every part a mixture would show: size,
// depth, palette, row order and pixels.
std::vector<Bytes> versions() {
  fixtures::BmpFixture wide;
  wide.width = 40;
  wide.height = 3;
  wide.bitsPerPixel = 24;
  wide.pixels = fixtures::packRows(24, 40, 3, shade);
  fixtures::BmpFixture tall;
  tall.width = 3;
  tall.height = -30;
  tall.bitsPerPixel = 8;
  for (uint32_t i = 0; i < 256; ++i) tall.palette.push_back(i * 0x010203u);
  tall.pixels = fixtures::packRows(8, 3, 30, shade);
  fixtures::BmpFixture square;
  square.width = 12;
  square.height = 12;
  square.bitsPerPixel = 4;
  for (uint32_t i = 0; i < 16; ++i) square.palette.push_back(0xFF0000u - i * 0x0F0F00u);
  square.pixels = fixtures::packRows(4, 12, 12, shade);
  return {fixtures::composeBmp(wide), fixtures::composeBmp(tall), fixtures::composeBmp(square)};
}

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  Bytes rgba;
  bool operator==(const Picture&) const = default;
};

Picture pictureOf(const imgk::LoadedImage& loaded) {
  return {loaded.image->width, loaded.image->height, imgk::toRgbaTopDown(*loaded.image)};
}

using fixtures::Replacer;

class OneVersion : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.ok()) << host_.error();
    const std::vector<Bytes> files = versions();
    for (size_t k = 0; k < files.size(); ++k) {
      sources_.push_back(folder_.path() + ".v" + std::to_string(k));
      fixtures::writeFile(sources_.back(), files[k]);
      imgk::LoadedImage loaded;
      ASSERT_EQ(host_.load(sources_.back(), 1, loaded), SUCCESS);
      expected_.push_back(pictureOf(loaded));
    }
    fixtures::writeFile(target(), files[0]);
  }
  void TearDown() override {
    for (const std::string& source : sources_) std::remove(source.c_str());
  }
  const std::string& target() const { return folder_.path(); }
  bool isAVersion(const Picture& picture) const {
    for (const Picture& version : expected_)
      if (picture == version) return true;
    return false;
  }

  // Runs `read` until `rounds` reads or the time is up, while the versions
  // replace each other; the number of reads.
  template <typename Read>
  int whileReplaced(int rounds, Read read) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int done = 0;
    Replacer replacer(target(), sources_);
    for (; done < rounds && std::chrono::steady_clock::now() < end; ++done)
      if (!read()) break;
    EXPECT_FALSE(replacer.failed());
    return done;
  }

  fixtures::KernelScope scope_;
  imgk::Host host_;
  fixtures::TempFile folder_{{}, "picture.bmp"};
  std::vector<std::string> sources_;
  std::vector<Picture> expected_;
};

TEST_F(OneVersion, EveryLoadIsOneOfTheVersionsWhileTheyReplaceEachOther) {
  int mixed = 0;
  const int reads = whileReplaced(4000, [&] {
    imgk::LoadedImage loaded;
    const int32_t result = host_.load(target(), 1, loaded);
    if (result != SUCCESS || !isAVersion(pictureOf(loaded))) ++mixed;
    return mixed == 0;
  });
  EXPECT_EQ(mixed, 0) << "after " << reads << " loads";
  EXPECT_GT(reads, 0);
}

// A caller that describes the file and then loads the page it described
// holds a pin across both calls, and the load reads the file described.
TEST_F(OneVersion, DescribeThenLoadUnderOnePinReadOneVersion) {
  int mixed = 0;
  const int reads = whileReplaced(4000, [&] {
    const imgk::FilePin pin(target());
    imgk::FileDescription file;
    imgk::LoadedImage loaded;
    const bool read = pin.pinned() && host_.describe(target(), file) == SUCCESS &&
                      file.pages.size() == 1 &&
                      host_.load(target(), file.pages[0], loaded) == SUCCESS;
    if (!read || loaded.image->width != file.pages[0].info.width ||
        loaded.image->height != std::abs(file.pages[0].info.height) ||
        !isAVersion(pictureOf(loaded)))
      ++mixed;
    return mixed == 0;
  });
  EXPECT_EQ(mixed, 0) << "after " << reads << " reads";
}

// What a pin holds is the file it found: reads under it see that file after
// another has replaced it, and once it is gone the path is read afresh. A
// path with no regular file pins nothing.
TEST_F(OneVersion, APinReadsTheFileItFoundUntilItEnds) {
  std::vector<imgk::LoadedImage> loads(3);
  {
    const imgk::FilePin pin(target());
    ASSERT_TRUE(pin.pinned());
    fixtures::writeFile(target() + ".next", fixtures::readFile(sources_[1]));
    ASSERT_EQ(std::rename((target() + ".next").c_str(), target().c_str()), 0);
    ASSERT_EQ(host_.load(target(), 1, loads[0]), SUCCESS);
    const imgk::FilePin again(target());  // a second pin of the path holds the same file
    ASSERT_EQ(host_.load(target(), 1, loads[1]), SUCCESS);
  }
  ASSERT_EQ(host_.load(target(), 1, loads[2]), SUCCESS);
  EXPECT_EQ(pictureOf(loads[0]), expected_[0]);
  EXPECT_EQ(pictureOf(loads[1]), expected_[0]);
  EXPECT_EQ(pictureOf(loads[2]), expected_[1]);
  EXPECT_FALSE(imgk::FilePin(target() + ".missing").pinned());
  EXPECT_FALSE(imgk::FilePin("/").pinned());
}

}  // namespace
