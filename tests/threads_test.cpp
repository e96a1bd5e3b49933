// Many threads at once over loads, saves and page edits of files of their own,
// through one shared Host or one Host each. Each thread checks every image it
// reads back, that its call log holds its own calls only, that it alone sees
// the hooks it installed, that a fault it planned hits it alone, and that it
// gave back everything it took. CI runs this under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "support/fixtures.hpp"

namespace {

using imgk::KernelOp;

constexpr int THREADS = 8;
constexpr int ROUNDS = 4;

struct Variant {
  const char* extension;
  int32_t format;
  int32_t bitsPerPixel;
};
constexpr Variant VARIANTS[] = {{"bmp", FMT_BMP, 8},          {"rle8.bmp", FMT_BMP_RLE, 8},
                                {"rle4.bmp", FMT_BMP_RLE, 4}, {"os2.bmp", FMT_OS2, 24},
                                {"os2v2.bmp", FMT_OS2_2, 8},  {"ico", FMT_ICO, 8},
                                {"cur", FMT_CUR, 24}};

// A picture of 16 colours of the default 8-bit palette, so that every variant
// stores it exactly; `seed` makes the pictures of the threads differ.
imgk::OwnedImage pattern(int32_t width, int32_t height, int seed) {
  imgk::OwnedImage image = imgk::makeImage(width, height, 8, VIEW_BOTTOM_LEFT);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = imgk::rowPointer(*image, y);
    for (int32_t x = 0; x < width; ++x)
      row[x] = static_cast<uint8_t>(((x / 3 + y + seed) % 16) * 13);
  }
  return image;
}

bool samePicture(const ImageHandle& a, const ImageHandle& b) {
  return a.width == b.width && a.height == b.height &&
         imgk::toRgbaTopDown(a) == imgk::toRgbaTopDown(b);
}

// The mask attach hook that odd threads install: it counts, for the thread
// that runs it, and then does what the kernel's own hook does.
std::array<std::atomic<int>, THREADS> countedAttaches;
thread_local int threadIndex = -1;

int32_t countingMaskAttach(ImageHandle* target, int32_t zero, ImageHandle* mask, int32_t six) {
  ++countedAttaches[static_cast<size_t>(threadIndex)];
  return imgk::kernelMaskAttach(target, zero, mask, six);
}

void installHooksFor(int thread) {
  if (thread % 2 == 1)
    imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH, reinterpret_cast<KernelHookFn>(&countingMaskAttach));
}

// What every thread loads now and then with a fresh log: the sequence of its
// calls must be the one the main thread saw alone.
struct Common {
  fixtures::Bytes file;
  std::vector<KernelOp> calls;
};

class Worker {
 public:
  Worker(imgk::Host& host, int index, std::string dir, const Common& common)
      : host_(host), index_(index), dir_(std::move(dir)), common_(common) {}

  void run() {
    threadIndex = index_;
    imgk::resetKernel();
    installHooksFor(index_);
    for (int round = 0; round < ROUNDS; ++round) {
      saveAndLoadEveryVariant(round);
      editPages(round);
      loadWithFreshLog();
      failOnePlannedRead();
    }
    EXPECT_EQ(imgk::describe(imgk::ledger()), imgk::describe({})) << "thread " << index_;
    EXPECT_EQ(imgk::filesClosedWithLostWrites(), 0);
  }

  int iconLoads() const { return iconLoads_; }

 private:
  std::string path(const std::string& name) const {
    return dir_ + "/t" + std::to_string(index_) + "-" + name;
  }

  imgk::OwnedImage load(const std::string& file, int32_t page = 1) {
    imgk::LoadedImage loaded;
    const int32_t result = host_.load(file, page, loaded);
    EXPECT_EQ(result, SUCCESS) << file << ": " << imgk::resultMessage(result);
    if (loaded.info.format == FMT_ICO || loaded.info.format == FMT_CUR) ++iconLoads_;
    return std::move(loaded.image);
  }

  void saveAndLoadEveryVariant(int round) {
    const imgk::OwnedImage source = pattern(20 + 3 * index_, 9 + index_ + round, index_ + round);
    for (const Variant& v : VARIANTS) {
      const std::string file = path(v.extension);
      imgk::SaveTarget target;
      target.format = v.format;
      target.bitsPerPixel = v.bitsPerPixel;
      ASSERT_EQ(host_.save(file, *source, target), SUCCESS) << file;
      const imgk::OwnedImage back = load(file);
      ASSERT_TRUE(back) << file;
      EXPECT_TRUE(samePicture(*source, *back)) << file;
    }
  }

  // An icon of one page gets a second one, then loses its first.
  void editPages(int round) {
    const std::string file = path("pages.ico");
    const imgk::OwnedImage first = pattern(16 + index_, 16, round);
    const imgk::OwnedImage second = pattern(24, 8 + index_, round + 7);
    imgk::SaveTarget target;
    target.format = FMT_ICO;
    target.bitsPerPixel = 8;
    ASSERT_EQ(host_.save(file, *first, target), SUCCESS);
    target.optionFlags = SAVEOPT_INSERT;
    target.page = 2;
    ASSERT_EQ(host_.save(file, *second, target), SUCCESS);
    EXPECT_EQ(host_.probeAll(file).size(), 2u);
    const imgk::OwnedImage page2 = load(file, 2);
    ASSERT_TRUE(page2);
    EXPECT_TRUE(samePicture(*second, *page2));
    ASSERT_EQ(host_.deletePage(file, 1), SUCCESS);
    EXPECT_EQ(host_.probeAll(file).size(), 1u);
    const imgk::OwnedImage left = load(file, 1);
    ASSERT_TRUE(left);
    EXPECT_TRUE(samePicture(*second, *left));
  }

  void loadWithFreshLog() {
    const std::string file = path("common.bmp");
    fixtures::writeFile(file, common_.file);
    imgk::resetKernel();
    installHooksFor(index_);
    const imgk::OwnedImage image = load(file);
    EXPECT_EQ(imgk::callSequence(), common_.calls) << "thread " << index_;
  }

  // The third read of this thread's next load fails; the loads of every other
  // thread go on.
  void failOnePlannedRead() {
    imgk::resetKernel();
    installHooksFor(index_);
    imgk::injectFault(KernelOp::Read, 3, {imgk::Fault::Fail, -1});
    imgk::LoadedImage loaded;
    EXPECT_NE(host_.load(path("rle8.bmp"), 1, loaded), SUCCESS);
    EXPECT_EQ(imgk::callCount(KernelOp::Read), 3) << "thread " << index_;
    imgk::resetKernel();
    installHooksFor(index_);
  }

  imgk::Host& host_;
  int index_;
  std::string dir_;
  const Common& common_;
  int iconLoads_ = 0;
};

Common commonLoad(imgk::Host& host, const std::string& dir) {
  Common common;
  fixtures::BmpFixture fixture;
  fixture.width = 8;
  fixture.height = 8;
  fixture.bitsPerPixel = 8;
  fixture.compression = 1;  // RLE8: a run of 8, end of line, for each row; end of bitmap
  fixture.colorsUsed = 8;
  fixtures::ByteWriter rows;
  for (int y = 0; y < 8; ++y) rows.u8(8).u8(static_cast<uint32_t>(y)).u8(0).u8(0);
  rows.u8(0).u8(1);
  fixture.pixels = rows.bytes;
  for (uint32_t i = 0; i < 8; ++i) fixture.palette.push_back(0x00204060u * i);
  common.file = fixtures::composeBmp(fixture);
  const std::string file = dir + "/common.bmp";
  fixtures::writeFile(file, common.file);
  imgk::resetKernel();
  imgk::LoadedImage loaded;
  EXPECT_EQ(host.load(file, 1, loaded), SUCCESS);
  common.calls = imgk::callSequence();
  imgk::resetKernel();
  return common;
}

class Threads : public ::testing::TestWithParam<bool> {};

TEST_P(Threads, LoadsSavesAndPageEditsOfManyThreadsKeepApart) {
  const bool sharedHost = GetParam();
  fixtures::TempFile anchor;
  const std::string dir = anchor.path().substr(0, anchor.path().rfind('/'));
  imgk::Host shared;
  ASSERT_TRUE(shared.ok()) << shared.error();
  const Common common = commonLoad(shared, dir);
  ASSERT_FALSE(common.calls.empty());
  for (auto& count : countedAttaches) count = 0;

  std::vector<std::unique_ptr<imgk::Host>> own;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < THREADS; ++t) {
    imgk::Host* host = &shared;
    if (!sharedHost) host = own.emplace_back(std::make_unique<imgk::Host>()).get();
    workers.push_back(std::make_unique<Worker>(*host, t, dir, common));
  }
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w] { w->run(); });
  for (auto& t : threads) t.join();

  for (int t = 0; t < THREADS; ++t) {
    const int expected = t % 2 == 1 ? workers[static_cast<size_t>(t)]->iconLoads() : 0;
    EXPECT_GT(workers[static_cast<size_t>(t)]->iconLoads(), 0);
    EXPECT_EQ(countedAttaches[static_cast<size_t>(t)], expected) << "thread " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Threads, ::testing::Bool(), [](const auto& info) {
  return info.param ? "OneShared" : "OnePerThread";
});

}  // namespace
