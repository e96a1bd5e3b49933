// The host side of the kernel: finding the filter, setting up load targets,
// placing delivered rows, icon transparency, PNG files and icon PNG pages.
#include "imgkernel/host/host.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "format/bytes.hpp"
#include "imgkernel/host/declared_alpha.hpp"
#include "imgkernel/host/file_info.hpp"
#include "imgkernel/host/load_target.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/phys.hpp"
#include "imgkernel/png/png_io.hpp"
#include "imgkernel/resample/resample.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::KernelScope;
using fixtures::TempFile;

const std::string BIN_DIR = BMPF_BIN_DIR;

// --- finding the filter --------------------------------------------------------

TEST(HostLibrary, FindsTheFilterNextToTheKernelLibrary) {
  EXPECT_EQ(imgk::defaultFilterPath(), BIN_DIR + "/libbmpfilter.so");
  imgk::Host host;
  EXPECT_TRUE(host.ok()) << host.error();
  EXPECT_NE(host.info(), nullptr);
  EXPECT_NE(host.loadEntry(), nullptr);
  EXPECT_NE(host.saveEntry(), nullptr);
  EXPECT_NE(host.deletePageEntry(), nullptr);
}

TEST(HostLibrary, MissingLibraryOrEntryPointIsReportedByName) {
  struct Case {
    std::string path;
    std::string mentions;
  } cases[] = {
      {BIN_DIR + "/no-such-filter.so", "no-such-filter.so"},
      // The kernel library loads fine but has none of the filter's entry points.
      {BIN_DIR + "/libimgkernel.so", "fltInfo"},
  };
  for (const Case& c : cases) {
    KernelScope scope;
    imgk::Host host(c.path);
    EXPECT_FALSE(host.ok());
    EXPECT_NE(host.error().find(c.mentions), std::string::npos) << host.error();
    FileInfo info{};
    imgk::LoadedImage loaded;
    imgk::OwnedImage image = imgk::makeImage(1, 1, 24, VIEW_BOTTOM_LEFT);
    EXPECT_EQ(host.probe("x", 1, info), imgk::HOST_NO_FILTER);
    EXPECT_EQ(host.load("x", 1, loaded), imgk::HOST_NO_FILTER);
    EXPECT_EQ(host.loadRaw("x", {}, loaded), imgk::HOST_NO_FILTER);
    EXPECT_EQ(host.save("x", *image, {}), imgk::HOST_NO_FILTER);
    EXPECT_EQ(host.deletePage("x", 1), imgk::HOST_NO_FILTER);
    EXPECT_TRUE(imgk::callLog().empty());
  }
}

TEST(HostMessages, EveryKnownCodeHasItsOwnWords) {
  const int32_t codes[] = {SUCCESS,
                           FAILURE,
                           ERR_NO_MEMORY,
                           ERR_FILE_SEEK,
                           ERR_FILE_WRITE,
                           ERR_FILE_READ,
                           ERR_FILE_FORMAT,
                           ERR_OPEN_READ,
                           ERR_IMAGE_TOO_LARGE,
                           ERR_INVALID_PARAMETER,
                           ERR_OPEN_WRITE,
                           ERR_BPP_UNSUPPORTED,
                           ERR_PAGE_OUT_OF_RANGE,
                           ERR_ONLY_PAGE,
                           imgk::HOST_PIXEL_LIMIT,
                           imgk::HOST_NO_FILTER,
                           imgk::HOST_BAD_IMAGE,
                           imgk::HOST_PNG_READ,
                           imgk::HOST_PNG_WRITE,
                           imgk::HOST_BAD_ROW};
  std::set<std::string> seen;
  for (int32_t code : codes) {
    const std::string words = imgk::resultMessage(code);
    EXPECT_TRUE(seen.insert(words).second) << code << ": " << words;
    EXPECT_EQ(words.find(std::to_string(code)), std::string::npos) << code;
  }
  // An unknown code is shown as a number.
  EXPECT_NE(imgk::resultMessage(2).find('2'), std::string::npos);
}

// --- the target of a load ------------------------------------------------------

FileInfo described(int32_t width, int32_t height, int32_t bitsPerPixel) {
  FileInfo info{};
  info.format = FMT_BMP;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = bitsPerPixel;
  info.viewPerspective = VIEW_TOP_LEFT;
  info.order = bitsPerPixel > 8;
  info.xResolution = 72;
  info.yResolution = 96;
  return info;
}

TEST(HostTarget, LimitsAndImpossibleShapesAreRefusedBeforeStorage) {
  constexpr int64_t ANY = INT64_MAX;
  struct Case {
    int32_t width, height, bitsPerPixel;
    int64_t maxPixels, maxMemory;
    int32_t expected;
  } cases[] = {
      {20, 20, 24, 400, ANY, SUCCESS},
      {20, 20, 24, 399, ANY, imgk::HOST_PIXEL_LIMIT},
      // 20 rows of 60 bytes; icons and 32-bit images count their transparency.
      {20, 20, 24, ANY, 1200, SUCCESS},
      {20, 20, 24, ANY, 1199, imgk::HOST_MEMORY_LIMIT},
      {0, 500, 8, ANY, ANY, imgk::HOST_EMPTY_IMAGE},
      {500, 0, 8, ANY, ANY, imgk::HOST_EMPTY_IMAGE},
      // 2^32 pixels at the default limits: refused, never allocated.
      {65536, 65536, 32, imgk::DEFAULT_MAX_PIXELS, imgk::DEFAULT_MAX_MEMORY,
       imgk::HOST_PIXEL_LIMIT},
      // 2^27 pixels at 32 bits with their alpha take 640 MiB.
      {16384, 8192, 32, ANY, imgk::DEFAULT_MAX_MEMORY / 2, imgk::HOST_MEMORY_LIMIT},
      {-1, 5, 24, 100, ANY, imgk::HOST_BAD_IMAGE},
      {5, 5, 2, 100, ANY, imgk::HOST_BAD_IMAGE},
      {INT32_MAX / 2, 1, 8, ANY, ANY, imgk::HOST_BAD_IMAGE},  // row buffer too long
  };
  for (const Case& c : cases) {
    imgk::OwnedImage target = imgk::makeImage(1, 1, 8, VIEW_TOP_LEFT);
    EXPECT_EQ(imgk::prepareTarget(described(c.width, c.height, c.bitsPerPixel),
                                  {c.maxPixels, c.maxMemory}, target),
              c.expected)
        << c.width << "x" << c.height;
    EXPECT_EQ(target != nullptr, c.expected == SUCCESS);
  }
}

// Limits as users write them: a number too large for 64 bits, before or
// after its unit, is told apart from text that is no number.
TEST(HostLimits, AmountsAreReadWithTheirUnitsAndTooLargeOnesSaySo) {
  using imgk::AmountRead;
  struct Case {
    const char* text;
    AmountRead expected;
    int64_t value;
  } cases[] = {
      {"1000000", AmountRead::Taken, 1000000},
      {"64K", AmountRead::Taken, 64 << 10},
      {"512m", AmountRead::Taken, int64_t{512} << 20},
      {"2G", AmountRead::Taken, int64_t{2} << 30},
      {"9223372036854775807", AmountRead::Taken, INT64_MAX},
      {"8589934591G", AmountRead::Taken, int64_t{8589934591} << 30},
      {"9223372036854775808", AmountRead::TooLarge, 0},
      {"8589934592G", AmountRead::TooLarge, 0},
      {"99999999999999999999999K", AmountRead::TooLarge, 0},
      {"", AmountRead::NotAnAmount, 0},
      {"G", AmountRead::NotAnAmount, 0},
      {"12T", AmountRead::NotAnAmount, 0},
      {"-5", AmountRead::NotAnAmount, 0},
      {"1.5G", AmountRead::NotAnAmount, 0},
  };
  for (const Case& c : cases) {
    int64_t value = -1;
    EXPECT_EQ(imgk::parseAmount(c.text, value), c.expected) << c.text;
    if (c.expected == AmountRead::Taken) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers reserve more address space than any limit below leaves.
// In a child of a death test: 0 when `run`, with only `spare` bytes of
// address space beyond what the process holds, reports `expected`.
int withAddressSpaceToSpare(rlim_t spare, const std::function<int32_t()>& run,
                            int32_t expected = ERR_NO_MEMORY) {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlimit limit{static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + spare,
                     RLIM_INFINITY};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  return run() == expected ? 0 : 1;
}

// A child forked from a process that ran other tests before inherits their
// freed heap, where the allocations that must fail under the limit above
// still fit. The death tests of this test then run in a fresh process each,
// which runs the test alone up to the death test.
void runDeathTestsInFreshProcesses() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// A picture of noise, whose PNG stream is as large as its pixels.
imgk::OwnedImage noiseImage(int32_t width, int32_t height) {
  imgk::OwnedImage image = imgk::makeImage(width, height, 24, VIEW_BOTTOM_LEFT);
  uint32_t noise = 1;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t i = 0; i < image->bytesPerLine; ++i)
      imgk::rowPointer(*image, y)[i] =
          static_cast<uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
  return image;
}

// An icon page stored as a PNG stream of 64 MiB (a sparse file: a real
// header chunk, then an image data chunk of zeros) is loaded with 32 MiB of
// address space to spare: the host reports that memory ran out, as for any
// other page, instead of throwing at its caller.
TEST(HostMemory, PngPageBeyondTheMemoryLeftIsNoMemory) {
  runDeathTestsInFreshProcesses();
  constexpr uint32_t STREAM_BYTES = uint32_t{64} << 20;
  Bytes head(6 + 16, 0);
  head[2] = 1;  // icon
  head[4] = 1;  // one entry
  head[10] = 1;
  head[12] = 32;
  flt::writeLe32(head.data() + 14, STREAM_BYTES);
  flt::writeLe32(head.data() + 18, static_cast<uint32_t>(head.size()));
  // The signature and the IHDR chunk of a real stream, then the length and
  // type of an IDAT chunk that runs to the end of the page.
  Bytes png;
  ASSERT_EQ(imgk::encodePng(*imgk::makeImage(1, 1, 24, VIEW_TOP_LEFT), png), SUCCESS);
  png.resize(8 + 25);
  const Bytes imageData = {0x03, 0xFF, 0xFF, 0x00, 'I', 'D', 'A', 'T'};
  TempFile file(fixtures::concat({head, png, imageData}), "big-png-page.ico");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(head.size() + STREAM_BYTES)), 0);
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_EXIT(_exit(withAddressSpaceToSpare(rlim_t{32} << 20,
                                            [&] {
                                              imgk::LoadedImage loaded;
                                              return host.load(file.path(), 1, loaded);
                                            })),
              testing::ExitedWithCode(0), "");
}

// A PNG written with too little memory left for its buffers says that memory
// ran out, on one thread or several, into a file or into memory.
TEST(HostMemory, PngWriteBeyondTheMemoryLeftIsNoMemory) {
  runDeathTestsInFreshProcesses();
  const imgk::OwnedImage image = noiseImage(1500, 1000);  // 4.5 MB
  TempFile file({}, "out.png");
  const std::string& path = file.path();
  for (int threads : {1, 4}) {
    EXPECT_EXIT(
        _exit(withAddressSpaceToSpare(
            rlim_t{64} << 10,
            [&] { return imgk::writePng(path, *image, {}, imgk::DEFAULT_PNG_LEVEL, threads); })),
        testing::ExitedWithCode(0), "")
        << threads << " threads";
  }
  std::vector<uint8_t> stream;
  EXPECT_EXIT(_exit(withAddressSpaceToSpare(rlim_t{1} << 20,
                                            [&] { return imgk::encodePng(*image, stream); })),
              testing::ExitedWithCode(0), "");
}

// Images and conversions that need more memory than is left report it with
// their code instead of throwing at the caller.
TEST(HostMemory, ImagesAndConversionsBeyondTheMemoryLeftAreNoMemory) {
  runDeathTestsInFreshProcesses();
  // 24 MB as RGBA, 18 MB as RGB or as a 24-bit image, 6 MB as it is.
  const imgk::OwnedImage source = imgk::makeImage(3000, 2000, 8, VIEW_BOTTOM_LEFT);
  const imgk::RgbaPicture picture = imgk::pictureOfImage(*source);
  struct Case {
    const char* call;
    std::function<int32_t()> run;
  };
  const Case cases[] = {
      {"makeImage",
       [] {
         imgk::OwnedImage image;
         const int32_t made = imgk::makeImage(image, 4000, 4000, 24, VIEW_TOP_LEFT);
         return image ? SUCCESS : made;
       }},
      {"toRgbaTopDown",
       [&] {
         std::vector<uint8_t> rgba;
         return imgk::toRgbaTopDown(*source, rgba);
       }},
      {"toRgbTopDown",
       [&] {
         std::vector<uint8_t> rgb;
         return imgk::toRgbTopDown(*source, false, rgb);
       }},
      {"pictureOfImage",
       [&] {
         imgk::RgbaPicture out;
         const int32_t made = imgk::pictureOfImage(*source, out);
         return out.pixels.empty() && out.width == 0 ? made : SUCCESS;
       }},
      {"imageOfPicture",
       [&] {
         imgk::OwnedImage image;
         const int32_t made = imgk::imageOfPicture(picture, image);
         return image ? SUCCESS : made;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EXIT(_exit(withAddressSpaceToSpare(rlim_t{8} << 20, c.run)), testing::ExitedWithCode(0),
                "");
  }
}

// Memory enough for a write on one thread is enough on many, and the file
// is the same: workers that find no memory leave their strips to the
// calling thread, and when it finds none itself it ends them, frees what
// they held (their stacks too) and goes on alone.
TEST(HostMemory, PngWriteOnManyThreadsNeedsNoMoreMemoryThanOnOne) {
  const imgk::OwnedImage image = noiseImage(2048, 2048);  // 12 MiB, a dozen strips
  constexpr int FAST = 1;  // the zlib level, which has the memory of any other
  TempFile reference({}, "one-thread.png");
  ASSERT_EQ(imgk::writePng(reference.path(), *image, {}, FAST, 1), SUCCESS);
  const Bytes expected = fixtures::readFile(reference.path());
  // A write on one thread takes about 3.5 MiB beside the image.
  constexpr rlim_t SPARE = rlim_t{5} << 20;
  for (int threads : {1, 2, 4, 15}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TempFile file({}, "out.png");
    EXPECT_EXIT(_exit(withAddressSpaceToSpare(
                    SPARE, [&] { return imgk::writePng(file.path(), *image, {}, FAST, threads); },
                    SUCCESS)),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(fixtures::readFile(file.path()), expected);
  }
}
#endif

// An image whose rows would take more than the address space holds (800 TB)
// is refused with the code for running out of memory, with or without rows
// left as they were.
TEST(HostMemory, AnImageLargerThanTheAddressSpaceIsNoMemory) {
  for (const auto contents :
       {imgk::PixelStore::Contents::Zeros, imgk::PixelStore::Contents::Unset}) {
    imgk::OwnedImage image = imgk::makeImage(1, 1, 8, VIEW_TOP_LEFT);
    EXPECT_EQ(imgk::makeImage(image, 100000, INT32_MAX, 32, VIEW_TOP_LEFT, contents),
              ERR_NO_MEMORY);
    EXPECT_EQ(image, nullptr);
  }
  imgk::OwnedImage small;
  ASSERT_EQ(imgk::makeImage(small, 3, 2, 4, VIEW_BOTTOM_LEFT), SUCCESS);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->bytesPerLine, 4);
}

TEST(HostTarget, TransparencyCountsForIconsAndThirtyTwoBitImages) {
  FileInfo icon = described(16, 16, 8);
  icon.format = FMT_ICO;
  imgk::OwnedImage target;
  EXPECT_EQ(imgk::prepareTarget(icon, {INT64_MAX, 16 * 16 * 2}, target), SUCCESS);
  EXPECT_EQ(imgk::prepareTarget(icon, {INT64_MAX, 16 * 16 * 2 - 1}, target),
            imgk::HOST_MEMORY_LIMIT);
  EXPECT_EQ(imgk::prepareTarget(described(16, 16, 32), {INT64_MAX, 16 * 16 * 5 - 1}, target),
            imgk::HOST_MEMORY_LIMIT);
}

// Uncompressed rows that cannot fit in the file are refused from the header;
// the last row may lack its padding.
TEST(HostTarget, PixelDataThatCannotFitInTheFileAreRefused) {
  FileInfo info = described(3, 4, 8);  // rows of 3 bytes padded to 4
  info.format = FMT_BMP;
  constexpr int64_t HEADERS = 54;
  EXPECT_EQ(imgk::checkPixelDataFits(info, HEADERS + 15), SUCCESS);
  EXPECT_EQ(imgk::checkPixelDataFits(info, HEADERS + 14), imgk::HOST_SHORT_DATA);
  info.format = FMT_BMP_RLE;  // compressed data are not judged
  EXPECT_EQ(imgk::checkPixelDataFits(info, HEADERS), SUCCESS);
  info.format = FMT_RAW;
  EXPECT_EQ(imgk::checkPixelDataFits(info, 100 + 15, 100), SUCCESS);
  EXPECT_EQ(imgk::checkPixelDataFits(info, 100 + 14, 100), imgk::HOST_SHORT_DATA);
  // 16384 x 16384 at 32 bits in a 54-byte file.
  FileInfo bomb = described(16384, 16384, 32);
  bomb.format = FMT_BMP;
  EXPECT_EQ(imgk::checkPixelDataFits(bomb, HEADERS), imgk::HOST_SHORT_DATA);
}

TEST(HostTarget, TakesSizeDepthOrderAndResolutionFromTheProbe) {
  FileInfo info = described(5, 3, 24);
  info.viewPerspective = VIEW_BOTTOM_LEFT;
  imgk::OwnedImage target;
  ASSERT_EQ(imgk::prepareTarget(info, {100}, target), SUCCESS);
  EXPECT_EQ(target->width, 5);
  EXPECT_EQ(target->height, 3);
  EXPECT_EQ(target->bitsPerPixel, 24);
  EXPECT_EQ(target->bytesPerLine, 16);
  EXPECT_EQ(target->colorCount, 0);
  EXPECT_EQ(target->order, 1);
  EXPECT_EQ(target->viewPerspective, VIEW_BOTTOM_LEFT);
  EXPECT_EQ(target->xResolution, 72);
  EXPECT_EQ(target->yResolution, 96);
  EXPECT_EQ(imgk::bitmapOf(target.get())->pixels.size(), 48u);

  ASSERT_EQ(imgk::prepareTarget(described(9, 2, 4), {100}, target), SUCCESS);
  EXPECT_EQ(target->bytesPerLine, 8);
  EXPECT_EQ(target->colorCount, 16);
  EXPECT_EQ(target->order, 0);
}

// --- placing delivered rows ----------------------------------------------------

// Delivers `count` rows, numbered by their value, as the filter would, and
// returns the storage row each one landed in (-1: not placed).
std::vector<int> placeRows(ImageHandle& image, LoadRequest& request, uint32_t rowFlags, int count) {
  FileInfo info{};
  request.image = &image;
  request.fileInfo = &info;
  imgk::RowDelivery delivery(request);
  // The filter's row buffer is a kernel block.
  const auto rowBytes = static_cast<uint32_t>(image.bytesPerLine);
  auto* row = static_cast<uint8_t*>(kernelAlloc(rowBytes));
  for (int i = 0; i < count; ++i) {
    std::memset(row, i + 1, rowBytes);
    EXPECT_EQ(request.rowCallback(&info, &image, row, rowFlags, i, 1, request.userData), SUCCESS);
  }
  kernelFree(row);
  std::vector<int> landed(count, -1);
  for (int32_t s = 0; s < image.height; ++s) {
    const uint8_t v = imgk::rowPointer(image, s)[0];
    if (v != 0) landed[v - 1] = s;
  }
  return landed;
}

TEST(HostRowDelivery, RowsLandAtTheirStorageRowsAndBandsAtTheBandStart) {
  constexpr uint32_t PLAIN = ROWFLAGS_ALWAYS | ROWFLAG_UNCOMPRESSED;
  constexpr uint32_t RLE = ROWFLAGS_ALWAYS;
  struct Case {
    const char* what;
    int32_t viewPerspective;
    uint32_t bandEnabled;
    int32_t bandTop, bandTopBottomUp, bandRowCount;
    uint32_t rowFlags;
    int rows;
    std::vector<int> landed;
  } cases[] = {
      {"whole bottom-up", VIEW_BOTTOM_LEFT, 0, 0, 0, 0, PLAIN, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"whole top-down", VIEW_TOP_LEFT, 0, 0, 0, 0, PLAIN, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Picture rows 2 to 4 of a bottom-up image are stored rows 5 to 7.
      {"band bottom-up", VIEW_BOTTOM_LEFT, 1, 99, 2, 3, PLAIN, 3, {5, 6, 7}},
      {"band top-down", VIEW_TOP_LEFT, 1, 4, 99, 4, PLAIN, 4, {4, 5, 6, 7}},
      {"band at the top", VIEW_BOTTOM_LEFT, 1, 0, 0, 2, PLAIN, 2, {8, 9}},
      // Compressed rows always arrive whole, band or not.
      {"band ignored for RLE",
       VIEW_BOTTOM_LEFT,
       1,
       0,
       2,
       3,
       RLE,
       10,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    imgk::OwnedImage image = imgk::makeImage(3, 10, 8, c.viewPerspective);
    LoadRequest request{};
    request.bandEnabled = c.bandEnabled;
    request.bandTop = c.bandTop;
    request.bandTopBottomUp = c.bandTopBottomUp;
    request.bandRowCount = c.bandRowCount;
    EXPECT_EQ(placeRows(*image, request, c.rowFlags, c.rows), c.landed) << c.what;
  }
}

TEST(HostRowDelivery, RowOutsideTheImageOrOfAnEndedLoadIsRefused) {
  imgk::OwnedImage image = imgk::makeImage(4, 3, 8, VIEW_BOTTOM_LEFT);
  FileInfo info{};
  LoadRequest request{};
  request.image = image.get();
  request.fileInfo = &info;
  uint8_t row[4] = {1, 2, 3, 4};
  uint32_t token = 0;
  {
    imgk::RowDelivery delivery(request);
    token = request.userData;
    EXPECT_EQ(request.rowCallback(&info, image.get(), row, ROWFLAGS_ALWAYS, 3, 1, token),
              imgk::HOST_BAD_ROW);
    EXPECT_EQ(request.rowCallback(&info, image.get(), row, ROWFLAGS_ALWAYS, 0, 2, token),
              imgk::HOST_BAD_ROW);
    request.bandEnabled = 1;
    request.bandRowCount = 1;
    request.bandTopBottomUp = 5;  // start 3 - 1 - 5: before the first row
    EXPECT_EQ(request.rowCallback(&info, image.get(), row, ROWFLAGS_ALWAYS | ROWFLAG_UNCOMPRESSED,
                                  0, 1, token),
              imgk::HOST_BAD_ROW);
  }
  EXPECT_EQ(request.rowCallback(&info, image.get(), row, ROWFLAGS_ALWAYS, 0, 1, token),
            imgk::HOST_BAD_ROW);
  for (uint8_t b : imgk::bitmapOf(image.get())->pixels) EXPECT_EQ(b, 0);
}

// The filter's row buffer is sized for the file's width, which need not be the
// target's: the callback copies what the block holds and clears the rest of
// the target row; a row it cannot know the size of is refused; an image of
// width 0 has no row storage to copy to.
TEST(HostRowDelivery, CopiesWhatTheRowHoldsAndClearsTheRest) {
  struct Case {
    const char* what;
    int32_t targetWidth;
    uint32_t blockBytes;  // of the filter's row buffer
    size_t copied;
  } cases[] = {
      {"target wider than the file", 8, 12, 12},
      {"target as wide as the file", 3, 12, 12},
      {"row buffer longer than the target row", 2, 12, 8},
      {"width 0", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::KernelScope scope;
    imgk::OwnedImage image = imgk::makeImage(c.targetWidth, 2, 24, VIEW_BOTTOM_LEFT);
    imgk::PixelStore& pixels = imgk::bitmapOf(image.get())->pixels;
    std::fill(pixels.begin(), pixels.end(), 0xAA);
    FileInfo info{};
    LoadRequest request{};
    request.image = image.get();
    request.fileInfo = &info;
    auto* row = static_cast<uint8_t*>(kernelAlloc(c.blockBytes));
    for (uint32_t i = 0; i < c.blockBytes; ++i) row[i] = static_cast<uint8_t>(i + 1);
    {
      imgk::RowDelivery delivery(request);
      EXPECT_EQ(
          request.rowCallback(&info, image.get(), row, ROWFLAGS_ALWAYS, 1, 1, request.userData),
          SUCCESS);
      uint8_t notABlock[12] = {};
      EXPECT_EQ(request.rowCallback(&info, image.get(), notABlock, ROWFLAGS_ALWAYS, 0, 1,
                                    request.userData),
                imgk::HOST_BAD_ROW);
    }
    kernelFree(row);
    if (c.targetWidth == 0) continue;
    const auto rowBytes = static_cast<size_t>(image->bytesPerLine);
    const uint8_t* stored = imgk::rowPointer(*image, 1);
    for (size_t i = 0; i < rowBytes; ++i)
      EXPECT_EQ(stored[i], i < c.copied ? i + 1 : 0) << "byte " << i;
    // The row that was refused is untouched.
    EXPECT_EQ(imgk::rowPointer(*image, 0)[0], 0xAA);
  }
}

// A load target's rows are not cleared before the load: when it ends, the
// delivery clears each storage row that no delivered row reached (a band's
// surroundings, rows a filter skipped), in the image or as zeros handed to a
// sink, and leaves the delivered ones as they came.
TEST(HostRowDelivery, RowsNoDeliveryReachedBecomeZeros) {
  struct Case {
    const char* what;
    std::vector<int32_t> delivered;  // storage rows, in the order they come
  } cases[] = {
      {"every row in order", {0, 1, 2, 3, 4, 5}},
      {"a run in the middle", {2, 3}},
      {"out of order, one twice", {3, 1, 4, 1}},
      {"in order, then back to the start", {2, 3, 0}},
      {"none", {}},
  };
  // Stands for a sink: the first byte each storage row was handed, 0xAA for none.
  class FirstBytes final : public imgk::RowSink {
   public:
    std::vector<int> first = std::vector<int>(6, 0xAA);
    int32_t take(const ImageHandle&, const uint8_t* row, size_t bytes, int32_t stored) override {
      EXPECT_EQ(bytes, 4u);
      first[static_cast<size_t>(stored)] = row[0];
      return SUCCESS;
    }
  };
  for (const Case& c : cases) {
    for (const bool toSink : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (toSink ? ", to a sink" : ", to the image"));
      KernelScope scope;
      imgk::OwnedImage image = imgk::makeImage(3, 6, 8, VIEW_TOP_LEFT);
      imgk::PixelStore& pixels = imgk::bitmapOf(image.get())->pixels;
      std::fill(pixels.begin(), pixels.end(), 0xAA);  // what a reused block may hold
      FileInfo info{};
      LoadRequest request{};
      request.image = image.get();
      request.fileInfo = &info;
      FirstBytes sink;
      auto* row = static_cast<uint8_t*>(kernelAlloc(12));
      {
        imgk::RowDelivery delivery(request, toSink ? &sink : nullptr);
        for (const int32_t r : c.delivered) {
          std::memset(row, r + 1, 12);
          ASSERT_EQ(
              request.rowCallback(&info, image.get(), row, ROWFLAGS_ALWAYS, r, 1, request.userData),
              SUCCESS);
        }
        ASSERT_EQ(delivery.completeRows(*image), SUCCESS);
      }
      kernelFree(row);
      for (int32_t r = 0; r < 6; ++r) {
        const bool came = std::find(c.delivered.begin(), c.delivered.end(), r) != c.delivered.end();
        const int expected = came ? r + 1 : 0;
        if (toSink) {
          EXPECT_EQ(sink.first[static_cast<size_t>(r)], expected) << "row " << r;
          continue;
        }
        const uint8_t* stored = imgk::rowPointer(*image, r);
        for (int32_t i = 0; i < image->bytesPerLine; ++i)
          EXPECT_EQ(stored[i], expected) << "row " << r << " byte " << i;
      }
    }
  }
}

// A caller's own target, wider than the file, loaded through the host's row
// delivery: each row holds the file's row, then zeros.
TEST(HostRowDelivery, ACallersWiderTargetGetsTheFileRowsAndZeros) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  const Bytes pixels = fixtures::ByteWriter().u32(0x030201).u32(0x060504).u32(0x090807).bytes;
  TempFile file(fixtures::composeBmp({.width = 3, .height = 1, .pixels = pixels}));
  FileInfo info{};
  info.width = 40;
  info.height = 1;
  info.bitsPerPixel = 24;
  info.viewPerspective = VIEW_BOTTOM_LEFT;
  imgk::OwnedImage target;
  ASSERT_EQ(imgk::prepareTarget(info, imgk::ImageLimits{1000, 1 << 20}, target), SUCCESS);
  LoadOptions options{1};
  LoadRequest request{};
  request.fileName = file.c_str();
  request.image = target.get();
  request.readBufferSize = 64;
  request.fileInfo = &info;
  request.loadOptions = &options;
  int32_t result = 0;
  {
    imgk::RowDelivery delivery(request);
    result = host.loadEntry()(&request);
  }
  ASSERT_EQ(result, SUCCESS);
  const uint8_t* row = imgk::rowPointer(*target, 0);
  Bytes expected(static_cast<size_t>(target->bytesPerLine), 0);
  std::copy(pixels.begin(), pixels.end(), expected.begin());  // the file's 12-byte row
  EXPECT_EQ(Bytes(row, row + target->bytesPerLine), expected);
}

TEST(HostPng, AnImageWithoutPixelsIsRefusedWithItsOwnReason) {
  TempFile file({}, "empty.png");
  for (int32_t width : {0, 3}) {
    imgk::OwnedImage image = imgk::makeImage(width, width == 0 ? 2 : 0, 24, VIEW_TOP_LEFT);
    EXPECT_EQ(imgk::writePng(file.path(), *image), imgk::HOST_EMPTY_IMAGE) << width;
  }
}

// --- icon transparency and colours for output ----------------------------------

TEST(HostIconAlpha, FourthBytesOfA32BitIconReplaceTheMask) {
  struct Case {
    int32_t format;
    uint8_t fourth[2];
    bool maskAttached;  // pixel 1 transparent in the AND mask
    std::vector<uint8_t> alpha;
  } cases[] = {
      {FMT_ICO, {128, 255}, true, {128, 255}},  // the channel wins over the mask
      {FMT_CUR, {128, 255}, false, {128, 255}},
      {FMT_ICO, {0, 0}, true, {255, 0}},  // no alpha channel: the mask alone
      {FMT_ICO, {0, 0}, false, {}},
      {FMT_BMP, {128, 255}, false, {}},  // only icons carry alpha there
  };
  for (const Case& c : cases) {
    imgk::OwnedImage image = imgk::makeImage(2, 1, 32, VIEW_BOTTOM_LEFT);
    imgk::rowPointer(*image, 0)[3] = c.fourth[0];
    imgk::rowPointer(*image, 0)[7] = c.fourth[1];
    if (c.maskAttached) imgk::bitmapOf(image.get())->alpha = {255, 0};
    FileInfo info{};
    info.format = c.format;
    imgk::adoptIconAlpha(info, *image);
    EXPECT_EQ(imgk::bitmapOf(image.get())->alpha, c.alpha) << c.format;
    EXPECT_EQ(imgk::hasTransparency(*image), (!c.alpha.empty() && c.alpha != Bytes{255, 255}));
  }
}

// A 2 x 2 bottom-up 8-bit image: top row palette 1, 2; bottom row 3, 4.
imgk::OwnedImage smallPaletteImage() {
  imgk::OwnedImage image = imgk::makeImage(2, 2, 8, VIEW_BOTTOM_LEFT);
  auto* bitmap = imgk::bitmapOf(image.get());
  const uint8_t colours[5][3] = {{0, 0, 0}, {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}};
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 3; ++k) bitmap->palette[4 * i + k] = colours[i][2 - k];
  imgk::rowPointer(*image, 1)[0] = 1;
  imgk::rowPointer(*image, 1)[1] = 2;
  imgk::rowPointer(*image, 0)[0] = 3;
  imgk::rowPointer(*image, 0)[1] = 4;
  return image;
}

TEST(HostColours, PaletteImageBecomesTopDownRgbOrRgba) {
  imgk::OwnedImage image = smallPaletteImage();
  EXPECT_EQ(imgk::toRgbTopDown(*image, false),
            (Bytes{10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3}));
  imgk::bitmapOf(image.get())->alpha = {255, 0, 255, 255};  // stored row 0, pixel 1
  EXPECT_EQ(imgk::toRgbTopDown(*image, true),
            (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 0}));
}

// --- PNG files -----------------------------------------------------------------

// The colour type byte of a PNG's header chunk.
int pngColourType(const Bytes& png) { return png.size() > 25 ? png[25] : -1; }

// An image of `bits` per pixel whose pixels run through the values a row of
// that depth holds, with its palette set by `entry` (blue, green, red of
// entry i) up to 8 bits.
imgk::OwnedImage patternImage(int32_t width, int32_t height, int32_t bits,
                              const std::function<std::array<uint8_t, 3>(int)>& entry) {
  imgk::OwnedImage image = imgk::makeImage(width, height, bits, VIEW_BOTTOM_LEFT);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t i = 0; i < image->bytesPerLine; ++i)
      imgk::rowPointer(*image, y)[i] = static_cast<uint8_t>(37 * (y * image->bytesPerLine + i) + y);
  if (bits <= 8)
    for (int i = 0; i < (1 << bits); ++i) {
      const auto bgr = entry(i);
      std::copy(bgr.begin(), bgr.end(), imgk::bitmapOf(image.get())->palette.begin() + 4 * i);
    }
  return image;
}

std::array<uint8_t, 3> greyLevel(int i, int bits) {
  const auto level = static_cast<uint8_t>(i * 255 / ((1 << bits) - 1));
  return {level, level, level};
}

// Every image is written in the PNG colour type and depth that hold it: a
// palette image without transparency keeps its depth, as grey when its
// palette is the grey ramp of that depth; any other becomes RGB, or RGBA
// with transparency. Each reads back with its pixels.
TEST(HostPng, EachImageIsWrittenInTheColourTypeThatHoldsIt) {
  auto colour = [](int i) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                                  static_cast<uint8_t>(i * 3 + 1)};
  };
  struct Case {
    const char* name;
    std::function<imgk::OwnedImage()> make;
    int colourType, bitDepth;
  };
  const Case cases[] = {
      {"1-bit black and white",
       [] { return patternImage(11, 3, 1, [](int i) { return greyLevel(i, 1); }); }, 0, 1},
      {"4-bit grey ramp",
       [] { return patternImage(7, 3, 4, [](int i) { return greyLevel(i, 4); }); }, 0, 4},
      {"8-bit grey ramp",
       [] { return patternImage(5, 4, 8, [](int i) { return greyLevel(i, 8); }); }, 0, 8},
      {"1-bit colours", [&] { return patternImage(9, 2, 1, colour); }, 3, 1},
      {"4-bit colours", [&] { return patternImage(5, 3, 4, colour); }, 3, 4},
      {"8-bit colours", [] { return smallPaletteImage(); }, 3, 8},
      {"8-bit with transparency",
       [] {
         imgk::OwnedImage image = smallPaletteImage();
         imgk::bitmapOf(image.get())->alpha = {0, 255, 128, 255};
         return image;
       },
       6, 8},
      {"16 bits", [&] { return patternImage(4, 3, 16, colour); }, 2, 8},
      {"24 bits", [&] { return patternImage(4, 3, 24, colour); }, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    imgk::OwnedImage image = c.make();
    TempFile file({}, "out.png");
    ASSERT_EQ(imgk::writePng(file.path(), *image), SUCCESS);
    const Bytes png = file.read();
    EXPECT_EQ(pngColourType(png), c.colourType);
    EXPECT_EQ(png.size() > 24 ? png[24] : -1, c.bitDepth);
    imgk::OwnedImage back;
    ASSERT_EQ(imgk::readPng(file.path(), back), SUCCESS);
    EXPECT_EQ(back->viewPerspective, VIEW_TOP_LEFT);
    EXPECT_EQ(imgk::toRgbTopDown(*back, true), imgk::toRgbTopDown(*image, true));
  }
}

TEST(HostPng, TransparencyRoundTripsAsRgba) {
  imgk::OwnedImage image = smallPaletteImage();
  imgk::bitmapOf(image.get())->alpha = {0, 255, 128, 255};
  TempFile file({}, "alpha.png");
  ASSERT_EQ(imgk::writePng(file.path(), *image), SUCCESS);
  EXPECT_EQ(pngColourType(file.read()), 6);  // truecolour with alpha

  imgk::OwnedImage back;
  ASSERT_EQ(imgk::readPngMemory(file.read(), back), SUCCESS);
  EXPECT_EQ(imgk::toRgbTopDown(*back, true), imgk::toRgbTopDown(*image, true));
}

// The resolution travels in a pHYs chunk (pixels per metre) both ways, from a
// file and from memory; an image without one gets no chunk, and a chunk that
// gives only an aspect ratio leaves the resolution at 0.
TEST(HostPng, ResolutionTravelsInThePhysChunk) {
  struct Case {
    int32_t x, y;
    bool chunk;
  } cases[] = {{72, 300, true}, {96, 0, true}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " x " << c.y << " dpi");
    imgk::OwnedImage image = smallPaletteImage();
    image->xResolution = c.x;
    image->yResolution = c.y;
    TempFile file({}, "dpi.png");
    ASSERT_EQ(imgk::writePng(file.path(), *image), SUCCESS);
    const Bytes bytes = file.read();
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("pHYs") != std::string::npos, c.chunk);
    imgk::OwnedImage fromFile, fromMemory;
    ASSERT_EQ(imgk::readPng(file.path(), fromFile), SUCCESS);
    ASSERT_EQ(imgk::readPngMemory(bytes, fromMemory), SUCCESS);
    for (const imgk::OwnedImage* back : {&fromFile, &fromMemory}) {
      EXPECT_EQ((*back)->xResolution, c.x);
      EXPECT_EQ((*back)->yResolution, c.y);
      EXPECT_EQ(imgk::toRgbTopDown(**back, false), imgk::toRgbTopDown(*image, false));
    }
    if (!c.chunk) continue;
    // Unit 0: an aspect ratio, no size.
    Bytes aspect = bytes;
    aspect[text.find("pHYs") + 12] = 0;
    EXPECT_FALSE(imgk::pngResolution(aspect.data(), aspect.size()).has_value());
    const auto resolution = imgk::pngResolution(bytes.data(), bytes.size());
    ASSERT_TRUE(resolution.has_value());
    EXPECT_EQ(resolution->x, c.x);
  }
}

// A 16 x 16 RGBA PNG whose one image data chunk holds `data`, a zlib stream.
Bytes pngOfStream(const Bytes& data) {
  const auto chunk = [](const char* type, const Bytes& body) {
    Bytes out;
    const auto length = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (24 - 8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
    out.insert(out.end(), body.begin(), body.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // (crc32 of no buffer at all gives its starting value, not `crc`.)
    if (!body.empty()) crc = crc32(crc, body.data(), static_cast<uInt>(body.size()));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    return out;
  };
  const Bytes header = {0, 0, 0, 16, 0, 0, 0, 16, 8, 6, 0, 0, 0};
  return fixtures::concat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                           chunk("IHDR", header),
                           chunk("IDAT", data),
                           chunk("IEND", {})});
}

// `bytes` as one zlib stream; with `ended` false it is flushed to a byte
// boundary but not ended, so that more can follow.
Bytes deflated(const Bytes& bytes, bool ended = true) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, ended ? Z_FINISH : Z_FULL_FLUSH), ended ? Z_STREAM_END : Z_OK);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The image data are read until every row is complete: what the stream holds
// after them (more data, even data that do not decompress) is passed over
// without being decompressed, and the picture is read whole. A stream that
// ends before its rows does not make a picture.
TEST(HostPng, TheImageDataAreReadUntilTheRowsAreComplete) {
  Bytes rows;
  for (int y = 0; y < 16; ++y) {
    rows.push_back(0);  // no filter
    for (int x = 0; x < 16; ++x)
      for (const int c : {x * 16, y * 16, 0x80, 0xFF - x}) rows.push_back(static_cast<uint8_t>(c));
  }
  const Bytes complete = deflated(rows, false);
  const struct {
    const char* name;
    Bytes stream;
    bool read;
  } CASES[] = {
      {"rows, then 64 MB of zeros in the same stream",
       deflated(fixtures::concat({rows, Bytes(size_t{64} << 20, 0)})), true},
      {"rows, then data that do not decompress",
       fixtures::concat({deflated(fixtures::concat({rows, Bytes(1024, 0)}), false),
                         {0x00, 0x05, 0x00, 0x00, 0x00},
                         Bytes(8, 'j')}),
       true},
      {"rows cut short by data that do not decompress",
       fixtures::concat({complete, {0x00, 0x05, 0x00, 0x00, 0x00}, Bytes(8, 'j')}), false},
      {"a stream that ends before the last row", fixtures::truncated(complete, complete.size() / 2),
       false},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    imgk::OwnedImage image;
    const int32_t result = imgk::readPngMemory(pngOfStream(c.stream), image);
    if (!c.read) {
      EXPECT_EQ(result, imgk::HOST_PNG_READ);
      continue;
    }
    ASSERT_EQ(result, SUCCESS);
    ASSERT_EQ(image->width, 16);
    const std::vector<uint8_t>& alpha = imgk::bitmapOf(image.get())->alpha;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* bgr = imgk::rowPointer(*image, y) + 3 * x;
        ASSERT_EQ((std::array<int, 4>{bgr[2], bgr[1], bgr[0], alpha[16 * y + x]}),
                  (std::array<int, 4>{x * 16, y * 16, 0x80, 0xFF - x}))
            << x << ", " << y;
      }
  }
}

TEST(HostPng, UnreadableOrOversizedPngIsRefused) {
  TempFile notPng({'B', 'M', 0, 0, 0, 0});
  imgk::OwnedImage back;
  EXPECT_EQ(imgk::readPng(notPng.path(), back), imgk::HOST_PNG_READ);
  EXPECT_EQ(imgk::readPng(notPng.path() + ".missing", back), imgk::HOST_PNG_READ);

  imgk::OwnedImage image = smallPaletteImage();
  TempFile file({}, "four.png");
  ASSERT_EQ(imgk::writePng(file.path(), *image), SUCCESS);
  EXPECT_EQ(imgk::readPng(file.path(), back, {3}), imgk::HOST_PIXEL_LIMIT);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(imgk::readPng(file.path(), back, {4}), SUCCESS);

  TempFile dir;
  EXPECT_EQ(imgk::writePng(dir.path() + "/no/such/dir.png", *image), ERR_OPEN_WRITE);
}

}  // namespace

// --- probing and loading through the filter ------------------------------------

fixtures::IconImageFixture iconImage(int32_t side) {
  fixtures::IconImageFixture image;
  image.width = side;
  image.height = side;
  image.bitsPerPixel = 1;
  image.palette = {0x000000, 0xFFFFFF};
  image.pixels = Bytes(4 * static_cast<size_t>(side), 0);
  image.mask = Bytes(4 * static_cast<size_t>(side), 0);
  return image;
}

TEST(HostProbe, EveryPageOfAnIconIsDescribedAndPagesAreSettled) {
  KernelScope scope;
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  TempFile icon(fixtures::composeIcon({iconImage(16), iconImage(24), iconImage(32)}), "three.ico");

  int32_t result = 0;
  const std::vector<FileInfo> pages = host.probeAll(icon.path(), &result);
  EXPECT_EQ(result, SUCCESS);
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].format, FMT_ICO);
    EXPECT_EQ(pages[i].pageNumber, static_cast<int32_t>(i + 1));
    EXPECT_EQ(pages[i].totalPages, 3);
    EXPECT_EQ(pages[i].width, 16 + 8 * static_cast<int32_t>(i));
  }

  FileInfo info{};
  int32_t settled = 0;
  // The filter settles on its last page; the host refuses the page asked for.
  EXPECT_EQ(host.probe(icon.path(), 7, info, &settled), ERR_PAGE_OUT_OF_RANGE);
  EXPECT_EQ(settled, 3);
  EXPECT_EQ(scope.filesHeld(), 0);
}

TEST(HostProbe, PlainFileHasOnePageAndFailuresCarryTheirCode) {
  KernelScope scope;
  imgk::Host host;
  fixtures::BmpFixture fixture;
  fixture.width = 3;
  fixture.height = 2;
  fixture.pixels = Bytes(24, 0);
  TempFile bmp(fixtures::composeBmp(fixture), "plain.bmp");
  int32_t result = 0;
  const std::vector<FileInfo> pages = host.probeAll(bmp.path(), &result);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].totalPages, 1);
  EXPECT_EQ(pages[0].width, 3);
  EXPECT_EQ(imgk::compressionText(pages[0]), "");

  TempFile junk({'x', 'y'}, "junk.bin");
  EXPECT_TRUE(host.probeAll(junk.path(), &result).empty());
  EXPECT_EQ(result, ERR_FILE_FORMAT);
  FileInfo info{};
  EXPECT_EQ(host.probe(junk.path() + ".missing", 1, info), ERR_OPEN_READ);
}

TEST(HostLoad, ImageAbovePixelLimitIsRefusedWithoutLoading) {
  KernelScope scope;
  imgk::Host host;
  fixtures::BmpFixture fixture;
  fixture.width = 20000;
  fixture.height = 20000;  // 4 * 10^8 pixels: above 2^28
  fixture.pixels = Bytes(16, 0);
  TempFile bmp(fixtures::composeBmp(fixture), "huge.bmp");
  imgk::LoadedImage loaded;
  EXPECT_EQ(host.load(bmp.path(), 1, loaded), imgk::HOST_PIXEL_LIMIT);
  EXPECT_EQ(loaded.image, nullptr);
  EXPECT_EQ(loaded.info.width, 20000);
  // Only the probe opened the file; the filter's load never ran.
  EXPECT_EQ(imgk::callCount(imgk::KernelOp::Open), 1);
  EXPECT_EQ(imgk::callCount(imgk::KernelOp::GetHooks), 0);
}

// Stored pixel value of the picture's row `y` counted in stored order: each
// stored row holds its own number in every pixel.
uint32_t storedRowNumber(int32_t, int32_t y) { return static_cast<uint32_t>(y + 1); }

// A 3-pixel-wide 8-bit file of `height` stored rows numbered 1, 2, ...
Bytes numberedRows8(int32_t height, bool topDown, uint32_t compression = 0, Bytes pixels = {}) {
  fixtures::BmpFixture fixture;
  fixture.width = 3;
  fixture.height = topDown ? -height : height;
  fixture.bitsPerPixel = 8;
  fixture.compression = compression;
  for (uint32_t i = 0; i < 256; ++i) fixture.palette.push_back(i * 0x010101u);
  fixture.pixels = pixels.empty() ? fixtures::packRows(8, 3, height, storedRowNumber) : pixels;
  return fixtures::composeBmp(fixture);
}

// The value of the first pixel of every storage row.
std::vector<int> firstPixels(const ImageHandle& image) {
  std::vector<int> values;
  for (int32_t s = 0; s < image.height; ++s) values.push_back(imgk::rowPointer(image, s)[0]);
  return values;
}

TEST(HostLoad, RowsAreStoredAsTheFileStoresThemAndBandsFillOnlyTheirRows) {
  // An RLE8 stream of 10 rows, each row three pixels of its number, then the end.
  Bytes rle;
  for (uint8_t r = 1; r <= 10; ++r) rle.insert(rle.end(), {3, r, 0, 0});
  rle.back() = 1;
  struct Case {
    const char* what;
    Bytes file;
    std::optional<imgk::Band> band;
    int32_t viewPerspective;
    std::vector<int> stored;
  } cases[] = {
      {"whole bottom-up",
       numberedRows8(10, false),
       std::nullopt,
       VIEW_BOTTOM_LEFT,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"whole top-down",
       numberedRows8(10, true),
       std::nullopt,
       VIEW_TOP_LEFT,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      // Picture rows 2 to 4 from the top are stored rows 5 to 7 of a bottom-up file.
      {"band bottom-up",
       numberedRows8(10, false),
       imgk::Band{2, 3},
       VIEW_BOTTOM_LEFT,
       {0, 0, 0, 0, 0, 6, 7, 8, 0, 0}},
      {"band top-down",
       numberedRows8(10, true),
       imgk::Band{2, 3},
       VIEW_TOP_LEFT,
       {0, 0, 3, 4, 5, 0, 0, 0, 0, 0}},
      {"band of compressed rows",
       numberedRows8(10, false, 1, rle),
       imgk::Band{2, 3},
       VIEW_BOTTOM_LEFT,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    KernelScope scope;
    imgk::Host host;
    TempFile file(c.file, "rows.bmp");
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(file.path(), 1, loaded, c.band), SUCCESS) << c.what;
    EXPECT_EQ(loaded.image->viewPerspective, c.viewPerspective) << c.what;
    EXPECT_EQ(firstPixels(*loaded.image), c.stored) << c.what;
  }
}

TEST(HostLoad, BandOutsideThePictureIsRefused) {
  KernelScope scope;
  imgk::Host host;
  TempFile file(numberedRows8(4, false), "rows.bmp");
  imgk::LoadedImage loaded;
  for (imgk::Band band : {imgk::Band{-1, 2}, imgk::Band{3, 2}, imgk::Band{0, 0}})
    EXPECT_EQ(host.load(file.path(), 1, loaded, band), ERR_INVALID_PARAMETER) << band.top;
}

// The AND mask of an icon page follows its last stored row; a band that ends
// above that row still gets the mask rows of its own rows.
TEST(HostLoad, BandsOfIconPagesKeepTheirMaskRows) {
  // 1 x 2, 1 bit, both pixels black and masked.
  const Bytes everyPixelMasked = fixtures::fromHexDump(
      "00000100010001020200010001004000000016000000280000000100000004000000010001000000000010000000"
      "000000000000000002000000000000000000ff00ff00000080000000800000008000000080000000");
  // 1 x 4, every pixel white; stored rows 0 and 2 (picture rows 3 and 1) masked.
  fixtures::IconImageFixture striped;
  striped.width = 1;
  striped.height = 4;
  striped.bitsPerPixel = 1;
  striped.palette = {0x000000, 0xFFFFFF};
  striped.pixels = Bytes(16, 0);
  for (size_t row = 0; row < 4; ++row) striped.pixels[4 * row] = 0x80;
  striped.mask = Bytes(16, 0);
  striped.mask[0] = striped.mask[8] = 0x80;
  const Bytes stripedIcon = fixtures::composeIcon({striped});
  // The alpha of each picture row from the top; OUT marks a row outside the
  // band, whose stored pixels and alpha stay 0.
  constexpr int OUT = -1;
  struct Case {
    const char* what;
    const Bytes& file;
    std::optional<imgk::Band> band;
    std::vector<int> alpha;
  } cases[] = {
      {"masked, the top row alone", everyPixelMasked, imgk::Band{0, 1}, {0, OUT}},
      {"masked, the bottom row alone", everyPixelMasked, imgk::Band{1, 1}, {OUT, 0}},
      {"striped, whole", stripedIcon, std::nullopt, {255, 0, 255, 0}},
      {"striped, the top row", stripedIcon, imgk::Band{0, 1}, {255, OUT, OUT, OUT}},
      {"striped, the middle rows", stripedIcon, imgk::Band{1, 2}, {OUT, 0, 255, OUT}},
      {"striped, the bottom row", stripedIcon, imgk::Band{3, 1}, {OUT, OUT, OUT, 0}},
  };
  KernelScope scope;
  imgk::Host host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile icon(c.file, "band.ico");
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(icon.path(), 1, loaded, c.band), SUCCESS);
    const Bytes rgba = imgk::toRgbTopDown(*loaded.image, true);
    ASSERT_EQ(rgba.size(), 4 * c.alpha.size());
    for (size_t y = 0; y < c.alpha.size(); ++y) {
      const int32_t stored = imgk::storageRowForTopRow(*loaded.image, static_cast<int32_t>(y));
      const uint8_t storedByte = imgk::rowPointer(*loaded.image, stored)[0];
      EXPECT_EQ(rgba[4 * y + 3], c.alpha[y] == OUT ? 0 : c.alpha[y]) << "row " << y;
      EXPECT_EQ(storedByte == 0, c.alpha[y] == OUT) << "row " << y;
    }
  }
}

TEST(HostLoad, IconTransparencyComesFromTheMaskAndA32BitAlphaChannel) {
  fixtures::IconImageFixture paletted = iconImage(8);
  paletted.mask = Bytes(32, 0);
  paletted.mask[0] = 0x80;  // stored row 0 (the bottom row), pixel 0
  fixtures::IconImageFixture deep;
  deep.width = 2;
  deep.height = 1;
  deep.bitsPerPixel = 32;
  deep.pixels = {10, 20, 30, 128, 40, 50, 60, 255};
  deep.mask = {0x40, 0, 0, 0};  // pixel 1 transparent
  TempFile icon(fixtures::composeIcon({paletted, deep}), "two.ico");

  KernelScope scope;
  imgk::Host host;
  imgk::LoadedImage first;
  ASSERT_EQ(host.load(icon.path(), 1, first), SUCCESS);
  const uint8_t* alpha = imgk::alphaOf(*first.image);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha[0], 0);
  EXPECT_EQ(alpha[1], 255);
  const Bytes rgba = imgk::toRgbTopDown(*first.image, true);
  EXPECT_EQ(rgba[4 * (7 * 8) + 3], 0);  // the bottom row's first pixel, top-down

  imgk::LoadedImage second;
  ASSERT_EQ(host.load(icon.path(), 2, second), SUCCESS);
  // The alpha channel, not the AND mask, says how much each pixel shows.
  EXPECT_EQ(imgk::toRgbTopDown(*second.image, true), (Bytes{30, 20, 10, 128, 60, 50, 40, 255}));
}

// A 32-bit bitmap takes alpha from its fourth bytes only when its header is
// long enough to hold an alpha mask, declares bit fields and that mask is
// 0xFF000000; otherwise the fourth bytes are filler and the picture is opaque.
TEST(HostLoad, BitmapAlphaComesFromTheHeadersAlphaMask) {
  struct Case {
    const char* name;
    uint32_t headerSize, compression, alphaMask;
    bool alpha;
  } cases[] = {
      {"V5 header", 124, 3, 0xFF000000u, true},
      {"V4 header", 108, 3, 0xFF000000u, true},
      {"56-byte header", 56, 3, 0xFF000000u, true},
      {"V5 header without alpha mask", 124, 3, 0, false},
      {"V5 header with another alpha mask", 124, 3, 0x000000FFu, false},
      {"V5 header without bit fields", 124, 0, 0xFF000000u, false},
      {"40-byte header", 40, 0, 0, false},
  };
  KernelScope scope;
  imgk::Host host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::BmpFixture fixture;
    fixture.headerSize = c.headerSize;
    fixture.width = 2;
    fixture.height = 1;
    fixture.bitsPerPixel = 32;
    fixture.compression = c.compression;
    fixture.pixels = {10, 20, 30, 128, 40, 50, 60, 0};
    Bytes file = fixtures::composeBmp(fixture);
    if (c.headerSize > 40) {
      const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, c.alphaMask};
      for (size_t i = 0; i < 4; ++i) file = fixtures::patched32(file, 54 + 4 * i, masks[i]);
    }
    TempFile bmp(file, "alpha.bmp");
    EXPECT_EQ(imgk::bmpHeaderDeclaresAlpha(file.data(), file.size()), c.alpha);
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.load(bmp.path(), 1, loaded), SUCCESS);
    const Bytes want =
        c.alpha ? Bytes{30, 20, 10, 128, 60, 50, 40, 0} : Bytes{30, 20, 10, 255, 60, 50, 40, 255};
    EXPECT_EQ(imgk::toRgbTopDown(*loaded.image, true), want);
  }
}

TEST(HostLoadRaw, RawDataAtAnOffsetWithItsPaletteOrMasks) {
  KernelScope scope;
  imgk::Host host;
  // 4 bytes of something else, then two rows of 8-bit indices.
  TempFile file({9, 9, 9, 9, 1, 2, 0, 0, 2, 1, 0, 0}, "raw.bin");
  imgk::RawLayout layout;
  layout.width = 2;
  layout.height = 2;
  layout.bitsPerPixel = 8;
  layout.offset = 4;
  layout.palette = {0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0};
  imgk::LoadedImage loaded;
  ASSERT_EQ(host.loadRaw(file.path(), layout, loaded), SUCCESS);
  EXPECT_EQ(loaded.info.format, FMT_RAW);
  // Bottom-up by default: the second stored row is the top row.
  EXPECT_EQ(imgk::toRgbTopDown(*loaded.image, false), (Bytes{6, 5, 4, 3, 2, 1, 3, 2, 1, 6, 5, 4}));

  // Without a palette, 8-bit data are greys; 4-bit data keep the kernel's
  // default palette.
  TempFile levels({0, 7, 200, 255}, "grey.bin");
  imgk::RawLayout greys;
  greys.width = 4;
  greys.height = 1;
  greys.bitsPerPixel = 8;
  ASSERT_EQ(host.loadRaw(levels.path(), greys, loaded), SUCCESS);
  EXPECT_EQ(imgk::toRgbTopDown(*loaded.image, false),
            (Bytes{0, 0, 0, 7, 7, 7, 200, 200, 200, 255, 255, 255}));
  greys.width = 2;
  greys.bitsPerPixel = 4;
  ASSERT_EQ(host.loadRaw(levels.path(), greys, loaded), SUCCESS);
  const imgk::OwnedImage standard = imgk::makeImage(1, 1, 4, VIEW_BOTTOM_LEFT);
  EXPECT_EQ(imgk::bitmapOf(loaded.image.get())->palette, imgk::bitmapOf(standard.get())->palette);

  // 16-bit 5-6-5 data arrive as 5-5-5.
  TempFile wide({0x00, 0xF8, 0xE0, 0x07}, "raw565.bin");
  imgk::RawLayout bits;
  bits.width = 2;
  bits.height = 1;
  bits.bitsPerPixel = 16;
  bits.compression = imgk::RawLayout::Compression::Bitfields;
  bits.masks[0] = 0xF800;
  bits.masks[1] = 0x07E0;
  bits.masks[2] = 0x001F;
  ASSERT_EQ(host.loadRaw(wide.path(), bits, loaded), SUCCESS);
  EXPECT_EQ(loaded.info.format, FMT_RAW_BITFIELDS);
  EXPECT_EQ(imgk::toRgbTopDown(*loaded.image, false), (Bytes{255, 0, 0, 0, 255, 0}));

  layout.palette.resize(13);  // not whole entries
  EXPECT_EQ(host.loadRaw(file.path(), layout, loaded), ERR_INVALID_PARAMETER);
}

TEST(HostPages, DeletingAPageLeavesTheOthersInOrder) {
  KernelScope scope;
  imgk::Host host;
  TempFile icon(fixtures::composeIcon({iconImage(16), iconImage(24), iconImage(32)}), "three.ico");
  ASSERT_EQ(host.deletePage(icon.path(), 2), SUCCESS);
  const std::vector<FileInfo> pages = host.probeAll(icon.path());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].width, 16);
  EXPECT_EQ(pages[1].width, 32);
  EXPECT_EQ(host.deletePage(icon.path(), 3), ERR_PAGE_OUT_OF_RANGE);
}

TEST(HostSave, SavedImageLoadsBackAndTheFinalFormatIsReported) {
  struct Case {
    int32_t format, bitsPerPixel, endFormat;
  } cases[] = {
      {FMT_BMP, 24, FMT_BMP},
      {FMT_BMP_RLE, 8, FMT_BMP_RLE},
      {FMT_OS2, 8, FMT_OS2},
      {FMT_ICO, 24, FMT_ICO},
  };
  for (const Case& c : cases) {
    KernelScope scope;
    imgk::Host host;
    imgk::OwnedImage image = smallPaletteImage();
    TempFile out({}, "saved.bin");
    int32_t endFormat = 0;
    imgk::SaveTarget target;
    target.format = c.format;
    target.bitsPerPixel = c.bitsPerPixel;
    ASSERT_EQ(host.save(out.path(), *image, target, &endFormat), SUCCESS) << c.format;
    EXPECT_EQ(endFormat, c.endFormat) << c.format;

    imgk::LoadedImage back;
    ASSERT_EQ(host.load(out.path(), 1, back), SUCCESS) << c.format;
    EXPECT_EQ(back.info.format, c.endFormat);
    EXPECT_EQ(back.info.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(imgk::toRgbTopDown(*back.image, false), imgk::toRgbTopDown(*image, false))
        << c.format;
  }
}

// The filter ignores the result of closing its file; bytes the kernel could not
// flush at that moment must still make the save fail instead of passing as done.
// Saves go through a working file renamed into place, which a device cannot
// be; bytes lost on a full disk are tested in transaction_test.cpp.
TEST(HostSave, ADeviceIsNotWrittenOver) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this machine";
  KernelScope scope;
  imgk::Host host;
  imgk::OwnedImage image = smallPaletteImage();
  imgk::SaveTarget target;
  target.format = FMT_BMP;
  target.bitsPerPixel = 8;
  EXPECT_EQ(host.save("/dev/full", *image, target), imgk::HOST_NOT_REGULAR);
}

// A full disk on any machine: the save's bytes cannot all be written, and the
// save fails instead of passing as done; the file that was there stays.
TEST(HostSave, AFullDiskFailsTheSaveAndKeepsTheFile) {
  KernelScope scope;
  imgk::Host host;
  imgk::OwnedImage image = smallPaletteImage();
  imgk::SaveTarget target;
  target.format = FMT_BMP;
  target.bitsPerPixel = 8;
  TempFile file({1, 2, 3}, "kept.bmp");
  {
    fixtures::FileSizeLimit full(0);
    EXPECT_NE(host.save(file.path(), *image, target), SUCCESS);
  }
  EXPECT_EQ(file.read(), (Bytes{1, 2, 3}));
}
