// The integrator's API (bmpfilter/bmpfilter.hpp): one-call RGBA loads against
// the host's load and conversion, the page list, sources, and the refusals
// every call shares.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <tuple>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/files/png_page.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/png_io.hpp"
#include "support/fixtures.hpp"

namespace {

using bmpfilter::Code;
using fixtures::Bytes;
using fixtures::TempFile;

// Samples are located under the BMPF_SOURCE_DIR macro set by the build, so a new sample needs no
// path of its own in the tests.
std::string samplePath(const std::string& name) {
  return std::string(BMPF_SOURCE_DIR) + "/samples/" + name;
}

// The two axes have different weights, so a mirrored, flipped or transposed picture differs: (1,
// 0) gives 7 and (0, 1) gives 13. Values outgrow small depths, and the expectations further down
// compare just the low bits. At 1 bit the pattern becomes a chequerboard, since both weights are
// odd.
uint32_t diagonal(int32_t x, int32_t y) { return static_cast<uint32_t>(x * 7 + y * 13); }
// Multiplication binds before the exclusive or, so (1, 1) gives 0x010203 ^ 0x3f2e1d = 0x3e2c1e,
// with three unlike colour bytes that reveal swapped channels. From row 5 on the product passes 24
// bits (5 * 0x3f2e1d is 0x13be691), which puts a small value into the fourth byte.
uint32_t wide(int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x010203 ^ y * 0x3f2e1d); }
// Fourth bytes that carry levels of alpha.
uint32_t withAlpha(int32_t x, int32_t y) {
  // The level is cut to a byte before it moves up: (3, 2) gives 160, while (5, 3) gives 260,
  // stored as 4. The cast to unsigned precedes the shift, so levels of 128 and more do not run
  // into the sign bit of an int.
  return static_cast<uint32_t>((x * 40 + y * 20) & 0xFF) << 24 | (wide(x, y) & 0xFFFFFF);
}

// Composes a complete bitmap file in memory. A negative height is stored as given and marks
// top-down rows, and a headerSize of 12 gives the OS/2 1.x form.
Bytes bmp(uint16_t bits, int32_t width, int32_t height, uint32_t (*pixel)(int32_t, int32_t),
          uint32_t headerSize = 40) {
  fixtures::BmpFixture f;
  f.headerSize = headerSize;
  f.width = width;
  f.height = height;
  f.bitsPerPixel = bits;
  // Palette depths get a full table of 1 << bits entries, so no index that fits the depth points
  // past it. Entry 1 is 0x010101 ^ 0x102030 = 0x112131. Later entries spill past 24 bits, so a
  // test that recomputes one must mask it with 0xFFFFFF.
  if (bits <= 8)
    for (uint32_t i = 0; i < (1u << bits); ++i) f.palette.push_back(i * 0x010101 ^ 0x102030 * i);
  // The row count must be positive even for top-down files, so the sign is dropped here. The pixel
  // function is called in stored order: for a positive height its y of 0 is the bottom row of the
  // picture.
  f.pixels = fixtures::packRows(bits, width, height < 0 ? -height : height, pixel);
  return fixtures::composeBmp(f);
}

// A 32-bit bitmap whose V5 header declares alpha in the fourth bytes.
Bytes bmpWithAlphaMask(int32_t width, int32_t height) {
  fixtures::BmpFixture f;
  f.headerSize = 124;
  f.width = width;
  f.height = height;
  f.bitsPerPixel = 32;
  // Compression 3 means bit fields, the mode in which the masks patched in below say where each
  // channel lies.
  f.compression = 3;
  f.pixels = fixtures::packRows(32, width, height, withAlpha);
  Bytes file = fixtures::composeBmp(f);
  // The masks stand inside the header, after its first 40 bytes.
  const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  // The 14-byte file header and the first 40 header bytes put the red mask at 54; green, blue and
  // alpha follow at 58, 62 and 66. The fourth one, 0xFF000000, is what turns the fourth bytes into
  // alpha.
  for (size_t i = 0; i < 4; ++i) file = fixtures::patched32(file, 54 + 4 * i, masks[i]);
  return file;
}

// Builds one square icon page with both a colour picture and a 1-bit mask. The mask is present at
// 32 bits too, so a test can tell whether a reader took its alpha from the mask or from the fourth
// bytes.
fixtures::IconImageFixture iconPage(int32_t side, uint16_t bits,
                                    uint32_t (*pixel)(int32_t, int32_t)) {
  fixtures::IconImageFixture page;
  page.width = page.height = side;
  page.bitsPerPixel = bits;
  if (bits <= 8)
    for (uint32_t i = 0; i < (1u << bits); ++i) page.palette.push_back(0x0F1E2D * i);
  // Picture and mask are both laid out in stored order, bottom row first. For a page of side 6 the
  // top-left pixel is therefore stored row 5, and a mask bit of 1 stands for a transparent pixel.
  page.pixels = fixtures::packRows(bits, side, side, pixel);
  // Every third pixel shows through.
  page.mask = fixtures::packRows(
      1, side, side, [](int32_t x, int32_t y) { return static_cast<uint32_t>((x + y) % 3 == 0); });
  return page;
}

// The reference: the host's load, its alpha adopted, through its conversion.
Bytes hostRgba(const std::string& path, int32_t page, bool withAlpha) {
  // Loads through the internal host rather than the API, which gives the tests a second route to
  // the same pixels. A change that affects both routes alike goes unnoticed by these comparisons;
  // the tests with fixed expected values cover that side.
  imgk::Host host;
  imgk::LoadedImage loaded;
  // A fatal assertion needs a function that returns void, so this one records the failure and
  // carries on. The check of the image below then keeps a failed load from being dereferenced.
  EXPECT_EQ(host.load(path, page, loaded), SUCCESS) << path << " page " << page;
  if (!loaded.image) return {};
  return imgk::toRgbTopDown(*loaded.image, withAlpha);
}

// Pages count from 1. Tests that want the library's own choice of page pass default options
// instead of calling this.
bmpfilter::DecodeOptions pageOf(int32_t page,
                                bmpfilter::PixelFormat format = bmpfilter::PixelFormat::Rgba8) {
  bmpfilter::DecodeOptions options;
  options.page = page;
  options.format = format;
  return options;
}

// Copies the pixels out, so whole pictures compare with == and outlive the Pixels object, which
// the tests reuse or let go.
Bytes decoded(const bmpfilter::Pixels& pixels) {
  return Bytes(pixels.data(), pixels.data() + pixels.size());
}

struct ConversionCase {
  const char* name;
  Bytes file;
  // Upper bound of the page loop, which starts at 1; a file with a single image has 1 here.
  int32_t pages;
};

// The shared inputs of the RGBA comparison and of the native view test. A case added here runs
// through both, so its page count must be right and each of its pages must load.
std::vector<ConversionCase> conversionCases() {
  std::vector<ConversionCase> cases = {
      {"1 bit", bmp(1, 13, 5, diagonal), 1},
      {"4 bits", bmp(4, 9, 4, diagonal), 1},
      {"8 bits", bmp(8, 7, 6, diagonal), 1},
      {"16 bits", bmp(16, 5, 3, wide), 1},
      {"24 bits, top-down", bmp(24, 6, -4, wide), 1},
      {"32 bits, fourth bytes filler", bmp(32, 4, 3, withAlpha), 1},
      {"32 bits, alpha declared", bmpWithAlphaMask(5, 4), 1},
      {"OS/2 1.x", bmp(8, 5, 5, diagonal, 12), 1},
      {"icon of masks and alpha",
       fixtures::composeIcon({iconPage(16, 4, diagonal), iconPage(8, 32, withAlpha),
                              iconPage(12, 32, [](int32_t x, int32_t y) { return wide(x, y); }),
                              iconPage(5, 24, wide)}),
       4},
  };
  for (const char* sample : {"badge.ico", "pointer.cur", "windows_rle8.bmp", "os2_array.bmp",
                             "os2_v2.bmp", "windows24.bmp"}) {
    imgk::IconDirectory dir;
    // A sample that does not parse as an icon directory is taken to hold one image, so bitmaps and
    // icons can share one list without a page count written beside each name.
    const int32_t pages = imgk::readIconDirectory(samplePath(sample), dir) == SUCCESS
                              ? static_cast<int32_t>(dir.entries.size())
                              : 1;
    cases.push_back({sample, fixtures::readFile(samplePath(sample)), pages});
  }
  return cases;
}

TEST(ApiDecode, RgbaAndRgbOfEveryDepthMatchTheHostsLoadAndConversion) {
  const bmpfilter::Codec codec;
  // Stops here if the codec did not start; otherwise each case below would fail again for that one
  // reason.
  ASSERT_TRUE(codec.status()) << codec.status().message();
  for (const ConversionCase& c : conversionCases()) {
    // The case goes to disk because the host's load takes a path, and both routes then read the
    // very same file.
    TempFile file(c.file, "case.bin");
    for (int32_t page = 1; page <= c.pages; ++page) {
      for (const auto format : {bmpfilter::PixelFormat::Rgba8, bmpfilter::PixelFormat::Rgb8}) {
        // RGB output is compared with the host's conversion without alpha, so the two sides always
        // have the same number of bytes per pixel.
        const bool alpha = format == bmpfilter::PixelFormat::Rgba8;
        SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(page) +
                     (alpha ? ", RGBA" : ", RGB"));
        bmpfilter::Pixels pixels;
        bmpfilter::PageInfo info;
        const bmpfilter::Status status =
            codec.decode(bmpfilter::Source::file(file.path()), pixels, pageOf(page, format), &info);
        ASSERT_TRUE(status) << status.message();
        EXPECT_EQ(decoded(pixels), hostRgba(file.path(), page, alpha));
        // The record filled by the decode must describe the page just decoded, not another page of
        // the same icon.
        EXPECT_EQ(pixels.width(), info.width);
        EXPECT_EQ(pixels.height(), info.height);
      }
    }
  }
}

TEST(ApiDecode, AlphaComesFromMasksFourthBytesOrNowhere) {
  const bmpfilter::Codec codec;
  {
    // The page list shows the masks that declare the alpha.
    TempFile file(bmpWithAlphaMask(4, 4), "v5.bmp");
    std::vector<bmpfilter::PageInfo> pages;
    ASSERT_TRUE(codec.pages(bmpfilter::Source::file(file.path()), pages));
    EXPECT_EQ(pages.at(0).bitFieldMasks,
              (std::vector<uint32_t>{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}));
    EXPECT_EQ(pages[0].headerBytes, 124u);
    // 4 x 4 pixels at 4 bytes each make 64.
    EXPECT_EQ(pages[0].imageSize, 64u);
  }
  struct Case {
    const char* name;
    Bytes file;
    int32_t page;
    // Worked out from the fixture formulas: the 32-bit icon page has side 6, so its top-left pixel
    // is stored row 5 with level 5 * 20 = 100; the V5 bitmap has 4 rows, so it is stored row 3
    // with level 60.
    uint8_t firstAlpha;  // of the top-left pixel
    // Guards against a reader that gets the first pixel right by chance. The icon's mask pages
    // start opaque, yet elsewhere the mask bit is set, at stored (1, 5) for one, since 1 + 5
    // divides by 3.
    bool allOpaque;
  };
  // Three pages of equal size differ just in where their alpha comes from. The third clears the
  // fourth byte because wide() yields 0x013be691 at (0, 5); that stray 1 would give the page alpha
  // data of its own, and the case is about a page without any.
  const Bytes icon = fixtures::composeIcon(
      {iconPage(6, 8, diagonal), iconPage(6, 32, withAlpha),
       iconPage(6, 32, [](int32_t x, int32_t y) { return wide(x, y) & 0xFFFFFF; })});
  const Case cases[] = {
      // The stored bottom row is the picture's last: its top-left pixel is
      // stored row 5, where (0 + 5) % 3 != 0: opaque.
      {"8-bit page: its mask", icon, 1, 255, false},
      {"32-bit page with alpha: its fourth bytes", icon, 2, (0 * 40 + 5 * 20) & 0xFF, false},
      {"32-bit page without: its mask", icon, 3, 255, false},
      {"V5 bitmap declaring alpha", bmpWithAlphaMask(4, 4), 1, (3 * 20) & 0xFF, false},
      {"V3 bitmap: fourth bytes are filler", bmp(32, 4, 4, withAlpha), 1, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file, "alpha.bin");
    bmpfilter::Pixels pixels;
    ASSERT_TRUE(codec.decode(bmpfilter::Source::file(file.path()), pixels, pageOf(c.page)));
    EXPECT_EQ(pixels.data()[3], c.firstAlpha);
    bool opaque = true;
    // Alpha is byte 3 of each 4-byte pixel, hence the start at 3 and the step of 4.
    for (size_t i = 3; i < pixels.size(); i += 4) opaque = opaque && pixels.data()[i] == 255;
    EXPECT_EQ(opaque, c.allOpaque);
  }
}

TEST(ApiDecode, IntoACallersBufferKeepsTheBytesBetweenRows) {
  const bmpfilter::Codec codec;
  const std::string path = samplePath("windows_rle8.bmp");
  const bmpfilter::Source source = bmpfilter::Source::file(path);
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(source, pages));
  const int32_t width = pages[0].width, height = pages[0].height;
  // Twelve bytes beyond the pixels of each row form the gap that the decode has to leave alone.
  const size_t stride = static_cast<size_t>(width) * 4 + 12;
  // The fill value lets the check below tell an untouched gap from one that was written, even with
  // zeros.
  Bytes buffer(stride * static_cast<size_t>(height), 0xAB);
  // The size given is the least that can work: the last row needs its pixels but not the gap after
  // them, so 12 bytes come off the full stride * height. The list of refused buffers below takes
  // off 13, one byte too many, so the two cases fix the limit from both sides.
  const bmpfilter::PixelBuffer into{
      buffer.data(), width, height, stride, bmpfilter::PixelFormat::Rgba8, buffer.size() - 12};
  ASSERT_TRUE(codec.decodeInto(source, into));
  const Bytes expected = hostRgba(path, 1, true);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = buffer.data() + stride * static_cast<size_t>(y);
    // The host's picture is packed, so its row y starts at y * width * 4, while the caller's
    // buffer advances by the stride. Comparing row by row bridges the two layouts.
    ASSERT_TRUE(std::equal(row, row + width * 4, expected.begin() + y * width * 4)) << "row " << y;
    EXPECT_TRUE(std::all_of(row + width * 4, row + stride, [](uint8_t b) { return b == 0xAB; }));
  }

  // A buffer of another size, a stride too short for a row, fewer bytes than
  // the rows take (by one byte, or a 100-byte buffer), and a stride or size
  // whose product would wrap are refused before a pixel is written.
  Bytes small(buffer.size(), 0xCD);
  // Bytes of one row without any gap, which is the shortest stride that can hold it.
  const size_t packed = static_cast<size_t>(width) * 4;
  const auto rgba = bmpfilter::PixelFormat::Rgba8;
  // The fifth buffer leaves its size at the default and must still be refused. SIZE_MAX / 2 + 1 is
  // the top bit alone, so multiplying it by an even number of rows wraps to 0; a check that
  // trusted the product would find the buffer large enough.
  for (const bmpfilter::PixelBuffer wrong : {
           bmpfilter::PixelBuffer{small.data(), width - 1, height, stride, rgba, small.size()},
           bmpfilter::PixelBuffer{small.data(), width, height, packed - 1, rgba, small.size()},
           bmpfilter::PixelBuffer{small.data(), width, height, stride, rgba, small.size() - 13},
           bmpfilter::PixelBuffer{small.data(), width, height, packed, rgba, 100},
           bmpfilter::PixelBuffer{small.data(), width, height, packed},
           bmpfilter::PixelBuffer{small.data(), width, height, SIZE_MAX, rgba, SIZE_MAX},
           bmpfilter::PixelBuffer{small.data(), width, height, SIZE_MAX / 2 + 1, rgba, SIZE_MAX},
       }) {
    SCOPED_TRACE(testing::Message() << "stride " << wrong.stride << ", size " << wrong.size);
    const bmpfilter::Status status = codec.decodeInto(source, wrong);
    EXPECT_EQ(status.code(), Code::BadBuffer);
    // The message has to name the source even though the fault lies in the caller's buffer, so a
    // log line can be traced to the file.
    EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
  }
  // One look after the loop is enough, since the refused buffers share this memory and a write by
  // any of them would show.
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xCD; }));
}

TEST(ApiDecode, ProgressCountsEveryRowAndAStopIsACancel) {
  const bmpfilter::Codec codec;
  // Ten rows are enough to see each step of the count and to stop well before the end.
  TempFile file(bmp(24, 3, 10, wide), "rows.bmp");
  const bmpfilter::Source source = bmpfilter::Source::file(file.path());
  std::vector<int32_t> seen;
  bmpfilter::DecodeOptions options;
  // The vector is captured by reference and must outlive the decode. Returning true asks for the
  // load to go on.
  options.progress = [&seen](int32_t done, int32_t total) {
    EXPECT_EQ(total, 10);
    seen.push_back(done);
    return true;
  };
  bmpfilter::Pixels pixels;
  ASSERT_TRUE(codec.decode(source, pixels, options));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // A stop, and a callback that throws, end the load as cancelled.
  const std::function<bool(int32_t, int32_t)> stops[] = {
      [](int32_t done, int32_t) { return done < 4; },
      [](int32_t done, int32_t) -> bool {
        // The exception must not leave decode(): the test expects it to come back as an ordinary
        // Cancelled status, just like a returned false.
        if (done == 2) throw std::runtime_error("stop");
        return true;
      }};
  for (const auto& stop : stops) {
    options.progress = stop;
    const bmpfilter::Status status = codec.decode(source, pixels, options);
    EXPECT_EQ(status.code(), Code::Cancelled) << status.message();
    // The same object still held the finished picture of the successful decode above, so a null
    // pointer here proves that a cancelled load drops earlier pixels rather than leaving a stale
    // picture behind.
    EXPECT_EQ(pixels.data(), nullptr);
  }
}

TEST(ApiPages, PickPageServesAWantedSize) {
  // Builds records by hand with just the fields the choice depends on, so the rule is tested
  // without any file.
  auto page = [](int32_t number, int32_t side, int32_t bits, bool loadable = true) {
    bmpfilter::PageInfo p;
    p.number = number;
    p.width = p.height = side;
    p.bitsPerPixel = bits;
    p.loadable = loadable;
    return p;
  };
  // A wish for 17 is covered by sides 32 and up; pages 2 and 3 tie, and 32 bits beat 8, so 3 is
  // picked. A wish for 40 would fit page 4 of side 48, but that one does not load, so 5 is taken.
  // For 300 nothing is large enough, and 5 is the largest that loads.
  const std::vector<bmpfilter::PageInfo> pages = {page(1, 16, 32), page(2, 32, 8), page(3, 32, 32),
                                                  page(4, 48, 32, false), page(5, 64, 4)};
  struct Case {
    int32_t want;
    int32_t picked;
  };
  // The smallest that covers, the deepest of equals; past the largest, the
  // largest that loads.
  for (const Case c : {Case{1, 1}, Case{16, 1}, Case{17, 3}, Case{40, 5}, Case{300, 5}})
    EXPECT_EQ(bmpfilter::pickPage(pages, c.want, c.want), c.picked) << c.want;
  // With no loadable page the answer is 0, which cannot be a page since numbers start at 1.
  // Callers must check for it before indexing a list with number - 1.
  EXPECT_EQ(bmpfilter::pickPage({page(1, 16, 32, false)}, 16, 16), 0);
}

}  // namespace

namespace {

// An icon of bitmap pages ('b') and PNG pages ('p') in the order given.
Bytes iconOfPages(const std::string& kinds) {
  // Bitmap pages are 8 x 8 and PNG pages 20 x 10, so pages of the two kinds differ in size as well
  // as in storage. The model gathers them in order, and the file is composed once at the end.
  imgk::IconModel model;
  for (char kind : kinds) {
    if (kind == 'b') {
      imgk::IconModel one;
      // The pointer comes from one composed icon and the size from a second one built from the
      // same fixture, so they agree. Both temporaries live until the whole expression ends, which
      // covers the parse.
      EXPECT_EQ(imgk::parseIconModel(fixtures::composeIcon({iconPage(8, 8, diagonal)}).data(),
                                     fixtures::composeIcon({iconPage(8, 8, diagonal)}).size(), one),
                SUCCESS);
      model.pages.push_back(one.pages.at(0));
      continue;
    }
    // Rows are addressed from the top, so row y of the loop below is row y of the picture.
    imgk::OwnedImage image = imgk::makeImage(20, 10, 24, VIEW_TOP_LEFT);
    // The inner loop runs over bytes, not pixels: 20 pixels of 3 bytes make 60. The largest value
    // is 59 * 3 + 9 = 186, so nothing wraps in a byte.
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 60; ++x)
        imgk::rowPointer(*image, y)[x] = static_cast<uint8_t>(x * 3 + y);
    imgk::IconPage page;
    // The encoded PNG becomes the page's data as it is; the directory entry that announces its
    // size is made separately and has to repeat the same 20 x 10.
    EXPECT_EQ(imgk::encodePng(*image, page.bytes, {}, 1, true), SUCCESS);
    page.entry = imgk::truecolourPageEntry(20, 10, flt::ICON_DIR_TYPE_ICON, {});
    model.pages.push_back(page);
  }
  return imgk::composeIconFile(model);
}

// JPEG compression over pixel data that hold no JPEG stream (a stream the
// host would read itself).
Bytes jpegBmp() {
  fixtures::BmpFixture f;
  f.width = 4;
  f.height = 4;
  f.bitsPerPixel = 24;
  // Compression 4 is the JPEG code of the bitmap header. Size and depth are ordinary, so this
  // field is what the refusal turns on.
  f.compression = 4;
  f.pixels = {'n', 'o', ' ', 'J', 'P', 'E', 'G', ' ', 's', 't', 'r', 'e', 'a', 'm'};
  return fixtures::composeBmp(f);
}

// What each call gives for one input: the code, and words its message holds.
struct Outcome {
  // Written as the host's code also for API calls; the test maps it through publicCode before
  // comparing it with a Status.
  int32_t code;
  std::string says = "";
};

struct FaultCase {
  const char* name;
  // Runs inside the test loop, once the case's own folder exists, and so may create whatever kind
  // of file it needs there.
  std::function<std::string(const std::string& folder)> make;  // the path to read
  int32_t page;
  // Goes into the host's settings and the codec's alike, so both sides meet the same fault.
  int32_t readBufferSize;
  // The first two are calls on the host, the last two calls on the API; the decode outcome is
  // expected from decode and decodeInto alike.
  Outcome probe, load, pages, decode;
  std::vector<bmpfilter::Storage> storages = {};  // the page list, when it succeeds
};

// Owns a fresh directory under /tmp and removes it with its contents when it goes out of scope, so
// the object has to outlive each use of its path.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the chosen letters over the X's in place, so the name must be a writable
    // array and not a pointer to a literal.
    char name[] = "/tmp/bmpf-api-XXXXXX";
    path_ = mkdtemp(name);
  }
  // The removal is recursive because the tests leave files in the folder, and in one case a FIFO.
  ~Folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Captures the bytes by value: the returned function is kept in the case table and runs long after
// this argument is gone.
std::function<std::string(const std::string&)> fileOf(Bytes bytes) {
  return [bytes](const std::string& folder) {
    // The fixed name matters, since some expected messages begin with "input: ", the last part of
    // this path.
    const std::string path = folder + "/input";
    fixtures::writeFile(path, bytes);
    return path;
  };
}

// Every call that takes a file and a page refuses the same faults the same
// way: a FIFO before it can block, a page that is not there, a read buffer
// the filter cannot use, JPEG data in a bitmap; and PNG pages anywhere in an
// icon are probed, listed and load.
TEST(ApiRefusals, EveryCallRefusesTheSameInputsTheSameWay) {
  using bmpfilter::Storage;
  const int32_t ok = SUCCESS;
  // Listing takes no page number, so an out-of-range page fails probe, load and decode but still
  // lists. A read buffer of 0 likewise leaves probe and list working, because the setting is
  // refused just where pixels are read. The JPEG bitmap follows the same split: its headers can be
  // read, its pixels cannot.
  const std::vector<FaultCase> cases = {
      {"PNG page first",
       fileOf(iconOfPages("pb")),
       1,
       65536,
       {ok},
       {ok},
       {ok},
       {ok},
       {Storage::Png, Storage::Bitmap}},
      {"PNG page in the middle",
       fileOf(iconOfPages("bpb")),
       2,
       65536,
       {ok},
       {ok},
       {ok},
       {ok},
       {Storage::Bitmap, Storage::Png, Storage::Bitmap}},
      {"PNG page alone",
       fileOf(iconOfPages("p")),
       1,
       65536,
       {ok},
       {ok},
       {ok},
       {ok},
       {Storage::Png}},
      {"JPEG in a bitmap",
       fileOf(jpegBmp()),
       1,
       65536,
       {ok},
       {imgk::HOST_UNSUPPORTED_COMPRESSION},
       {ok},
       {imgk::HOST_UNSUPPORTED_COMPRESSION, "compression 4 (JPEG) is not supported"},
       {Storage::Bitmap}},
      {"a FIFO",
       [](const std::string& folder) {
         const std::string path = folder + "/fifo";
         // Nobody opens the other end, so a plain blocking open for reading would wait for ever. A
         // call that did not look at the file type first would hang the test instead of failing
         // it.
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       1,
       65536,
       {imgk::HOST_NOT_REGULAR},
       {imgk::HOST_NOT_REGULAR},
       {imgk::HOST_NOT_REGULAR, "fifo: not a regular file"},
       {imgk::HOST_NOT_REGULAR, "fifo: not a regular file"}},
      {"read buffer of 0 bytes",
       fileOf(fixtures::readFile(samplePath("windows_rle8.bmp"))),
       1,
       0,
       {ok},
       {imgk::HOST_BAD_SETTING},
       {ok},
       {imgk::HOST_BAD_SETTING, "readBufferSize is 0; it must be 1 to"},
       {Storage::Bitmap}},
      {"page beyond the last",
       fileOf(fixtures::readFile(samplePath("badge.ico"))),
       99,
       65536,
       {ERR_PAGE_OUT_OF_RANGE},
       {ERR_PAGE_OUT_OF_RANGE},
       {ok},
       {ERR_PAGE_OUT_OF_RANGE, "input: there is no page 99; the file has 4 pages"},
       {Storage::Bitmap, Storage::Bitmap, Storage::Bitmap, Storage::Bitmap}},
      {"page -1",
       fileOf(fixtures::readFile(samplePath("badge.ico"))),
       -1,
       65536,
       {ERR_PAGE_OUT_OF_RANGE},
       {ERR_PAGE_OUT_OF_RANGE},
       {ok},
       {ERR_PAGE_OUT_OF_RANGE, "input: there is no page -1; the file has 4 pages"},
       {Storage::Bitmap, Storage::Bitmap, Storage::Bitmap, Storage::Bitmap}},
      {"page 2 of a bitmap",
       fileOf(fixtures::readFile(samplePath("windows24.bmp"))),
       2,
       65536,
       {ERR_PAGE_OUT_OF_RANGE},
       {ERR_PAGE_OUT_OF_RANGE},
       {ok},
       {ERR_PAGE_OUT_OF_RANGE, "the file has 1 page"},
       {Storage::Bitmap}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new folder, so the fixed file names cannot meet leftovers of the case
    // before.
    Folder folder;
    const std::string path = c.make(folder.path());
    imgk::HostSettings settings;
    settings.readBufferSize = c.readBufferSize;
    imgk::Host host(settings);
    bmpfilter::Settings apiSettings;
    apiSettings.readBufferSize = c.readBufferSize;
    const bmpfilter::Codec codec(apiSettings);
    const bmpfilter::Source source = bmpfilter::Source::file(path);

    FileInfo info{};
    EXPECT_EQ(host.probe(path, c.page, info), c.probe.code) << "probe";
    imgk::LoadedImage loaded;
    // The host's image is kept for the comparison with the API's pixels further down; after a
    // refused load it stays null.
    EXPECT_EQ(host.load(path, c.page, loaded), c.load.code) << "load";

    std::vector<bmpfilter::PageInfo> pages;
    const bmpfilter::Status listed = codec.pages(source, pages);
    // The host's codes are finer or numbered differently from the public ones, so the expected
    // value takes the same mapping the API is meant to apply.
    EXPECT_EQ(static_cast<int32_t>(listed.code()), imgk::publicCode(c.pages.code))
        << listed.message();
    EXPECT_NE(listed.message().find(c.pages.says), std::string::npos) << listed.message();
    std::vector<bmpfilter::Storage> storages;
    for (const bmpfilter::PageInfo& page : pages) storages.push_back(page.storage);
    // For a refused list this also checks that no records were handed out, since the expected
    // vector is then empty.
    EXPECT_EQ(storages, c.storages);

    for (const bool intoBuffer : {false, true}) {
      SCOPED_TRACE(intoBuffer ? "decodeInto" : "decode");
      bmpfilter::Pixels pixels;
      Bytes buffer;
      bmpfilter::Status status;
      if (!intoBuffer) {
        status = codec.decode(source, pixels, pageOf(c.page));
      } else {
        // The page number is tested for at least 1 before it is converted and used as an index.
        // Numbers that are out of range, and a list that failed, give a null pointer here.
        const bmpfilter::PageInfo* page = c.page >= 1 && static_cast<size_t>(c.page) <= pages.size()
                                              ? &pages[c.page - 1]
                                              : nullptr;
        // Without a record a 1 x 1 buffer stands in. It is well formed in itself, so the refusal
        // the case expects, such as a page out of range, has to win over any complaint about the
        // picture's size.
        const int32_t w = page ? page->width : 1, h = page ? page->height : 1;
        buffer.resize(static_cast<size_t>(w) * h * 4);
        status = codec.decodeInto(source,
                                  {buffer.data(), w, h, static_cast<size_t>(w) * 4,
                                   bmpfilter::PixelFormat::Rgba8, buffer.size()},
                                  pageOf(c.page));
      }
      EXPECT_EQ(static_cast<int32_t>(status.code()), imgk::publicCode(c.decode.code))
          << status.message();
      EXPECT_NE(status.message().find(c.decode.says), std::string::npos) << status.message();
      // Pixels are compared for decode() alone, and just when both sides loaded; the content that
      // decodeInto writes is covered by the test with the gaps between rows.
      if (status && !intoBuffer && loaded.image) {
        EXPECT_EQ(decoded(pixels), imgk::toRgbTopDown(*loaded.image, true));
      }
    }
  }
}

// The JPEG bitmap's page is listed, with its compression, as one that does
// not load, and why; the probe still calls it run-length data.
TEST(ApiPages, APageThatCannotLoadIsListedWithItsReason) {
  const bmpfilter::Codec codec;
  TempFile file(jpegBmp(), "photo.bmp");
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(bmpfilter::Source::file(file.path()), pages));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compressionCode, 4);
  EXPECT_EQ(pages[0].compression, "JPEG");
  EXPECT_EQ(pages[0].formatCode, FMT_BMP_RLE);
  EXPECT_EQ(pages[0].headerKind, "Windows V3");
  EXPECT_EQ(pages[0].headerBytes, 40u);
  EXPECT_FALSE(pages[0].loadable);
  // The record carries the same kind of Status a decode would return, so a caller can show the
  // reason without trying the load.
  EXPECT_EQ(pages[0].problem.code(), Code::UnsupportedCompression);
  EXPECT_NE(pages[0].problem.message().find("photo.bmp: compression 4 (JPEG) is not supported"),
            std::string::npos)
      << pages[0].problem.message();
  FileInfo info{};
  imgk::Host host;
  ASSERT_EQ(host.probe(file.path(), 1, info), SUCCESS);
  // Matches the formatCode of the record above: the format value groups the file with run-length
  // data, and it is compressionCode that tells JPEG apart.
  EXPECT_EQ(info.format, FMT_BMP_RLE);

  // A broken page of an icon is listed as such between pages that load.
  Bytes icon = fixtures::composeIcon(
      {iconPage(8, 8, diagonal), iconPage(8, 8, diagonal), iconPage(8, 8, diagonal)});
  imgk::IconDirectory dir;
  // The directory is parsed to find where the second page's data begin; entries count from 0, so
  // entries[1] is page 2.
  ASSERT_EQ(imgk::parseIconDirectory(icon.data(), icon.size(), dir), SUCCESS);
  // The second page's header claims a size no bitmap header has.
  icon = fixtures::patched32(icon, dir.entries[1].dwImageOffset, 7);
  TempFile broken(icon, "broken.ico");
  ASSERT_TRUE(codec.pages(bmpfilter::Source::file(broken.path()), pages));
  // One unreadable page neither fails the call nor shortens the list, so page numbers keep
  // matching the positions in the file.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(pages[0].loadable);
  EXPECT_FALSE(pages[1].loadable);
  EXPECT_NE(pages[1].problem.message().find("broken.ico, page 2: "), std::string::npos)
      << pages[1].problem.message();
  EXPECT_TRUE(pages[2].loadable);
}

TEST(ApiPages, RecordsCarryTheStoredPixelsPerMetreAndAnEntrysListedSize) {
  const bmpfilter::Codec codec;
  fixtures::BmpFixture f;
  f.width = 3;
  f.height = 2;
  f.xPelsPerMeter = 2835;
  f.yPelsPerMeter = 2834;  // 72 dots per inch either way
  f.pixels = fixtures::packRows(24, 3, 2, wide);
  const Bytes file = fixtures::composeBmp(f);
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(bmpfilter::Source::memory(file.data(), file.size(), "m"), pages));
  ASSERT_TRUE(pages[0].pixelsPerMetre.has_value());
  EXPECT_EQ(*pages[0].pixelsPerMetre, std::make_pair(2835, 2834));
  // A plain bitmap has no directory entry, so the listed size stays 0.
  EXPECT_EQ(pages[0].entryWidth, 0);
  f.headerSize = 12;  // OS/2 1.x: no resolution fields
  const Bytes core = fixtures::composeBmp(f);
  ASSERT_TRUE(codec.pages(bmpfilter::Source::memory(core.data(), core.size(), "m"), pages));
  // A 12-byte header has no place for a resolution, which must show as no value at all, distinct
  // from a stored pair of zeros.
  EXPECT_FALSE(pages[0].pixelsPerMetre.has_value());

  Bytes icon = fixtures::composeIcon({iconPage(8, 4, diagonal), iconPage(16, 4, diagonal)});
  // The directory header takes 6 bytes and each entry 16, so the second entry starts at 22 with
  // its width byte. One byte cannot hold 256, and the icon format writes it as 0.
  icon[6 + 16] = 0;  // the second entry lists 256 x 20
  icon[6 + 16 + 1] = 20;
  ASSERT_TRUE(codec.pages(bmpfilter::Source::memory(icon.data(), icon.size(), "m"), pages));
  EXPECT_EQ(std::make_pair(pages[0].entryWidth, pages[0].entryHeight), std::make_pair(8, 8));
  EXPECT_EQ(std::make_pair(pages[1].entryWidth, pages[1].entryHeight), std::make_pair(256, 20));
  // The size from the page's own header stays 16 x 16 although the entry now claims 256 x 20. The
  // record reports both, and the pixels follow the header.
  EXPECT_EQ(std::make_pair(pages[1].width, pages[1].height), std::make_pair(16, 16));
}

TEST(ApiDecode, ARecordSaysWhenTheFileEndedBeforeThePixelData) {
  const bmpfilter::Codec codec;
  // Nine 8-bit pixels are padded to 12 bytes a row, 60 for the five rows. Taking 5 bytes off the
  // end removes 3 of padding and the last 2 pixels, so the loss reaches real pixels and not just
  // filler.
  const Bytes whole = bmp(8, 9, 5, diagonal);
  // Cut in the last stored row (the top one), and a run-length file cut
  // before its end codes: both load, the rows they lack read as index 0.
  const Bytes cut(whole.begin(), whole.end() - 5);
  // The run-length input is made by the library's own encoder, so the cut starts from a file it
  // reads in full; the uncut version is tested alongside.
  TempFile rle(Bytes{}, "rle.bmp");
  bmpfilter::EncodeOptions options;
  options.target = bmpfilter::Target::BmpRle;
  options.bitsPerPixel = 8;
  std::vector<uint8_t> rgb(9 * 5 * 3);
  // There are 45 pixels, hence at most 45 colours, which a 256-entry palette holds without
  // reduction.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 % 200);
  ASSERT_TRUE(
      codec.encode(rle.path(), {rgb.data(), 9, 5, 27, bmpfilter::PixelFormat::Rgb8}, options));
  Bytes rleCut = rle.read();
  rleCut.resize(rleCut.size() - 6);
  // Each input comes whole and cut, so a flag stuck at either value fails two of the four cases.
  for (const auto& [bytes, truncated] : {std::pair{whole, false}, std::pair{cut, true},
                                         std::pair{rle.read(), false}, std::pair{rleCut, true}}) {
    const auto source = bmpfilter::Source::memory(bytes.data(), bytes.size(), "m");
    bmpfilter::Pixels pixels;
    bmpfilter::PageInfo page;
    ASSERT_TRUE(codec.decode(source, pixels, {}, &page));
    EXPECT_EQ(page.truncated, truncated) << bytes.size();
    bmpfilter::NativeImage native;
    // Clears the flag left by the first decode; otherwise decodeNative could pass without setting
    // it.
    page = {};
    ASSERT_TRUE(codec.decodeNative(source, native, {}, &page));
    EXPECT_EQ(page.truncated, truncated) << bytes.size();
  }
}

TEST(ApiDecode, TheSmallestReadBufferLoadsWhatTheDefaultLoads) {
  bmpfilter::Settings smallest;
  // The limit comes from the library's constant, so the test still uses the smallest accepted
  // value if that changes.
  smallest.readBufferSize = imgk::MIN_READ_BUFFER_SIZE;
  const bmpfilter::Codec small(smallest), normal;
  for (const char* sample : {"windows_rle8.bmp", "windows24.bmp", "badge.ico"}) {
    SCOPED_TRACE(sample);
    const bmpfilter::Source source = bmpfilter::Source::file(samplePath(sample));
    bmpfilter::Pixels a, b;
    // No page is named, so for the icon both codecs also have to arrive at the same default page.
    ASSERT_TRUE(small.decode(source, a));
    ASSERT_TRUE(normal.decode(source, b));
    EXPECT_EQ(decoded(a), decoded(b));
  }
}

}  // namespace

namespace {

// Bytes in memory and bytes from a callback read as the file they came from:
// the same page list, the same pixels, an icon's PNG pages included.
TEST(ApiSources, MemoryAndCallbackReadAsTheFileDoes) {
  const bmpfilter::Codec codec;
  // The inputs cover an icon, an icon mixing bitmap and PNG pages, a run-length bitmap and a bare
  // PNG file, so each kind of reader gets its bytes from all three sources.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"badge.ico", fixtures::readFile(samplePath("badge.ico"))},
           {"PNG pages", iconOfPages("bpb")},
           {"windows_rle8.bmp", fixtures::readFile(samplePath("windows_rle8.bmp"))},
           {"logo-48.png", fixtures::readFile(samplePath("logo-48.png"))}}) {
    SCOPED_TRACE(name);
    TempFile file(bytes, "source.bin");
    int32_t calls = 0;
    // The file comes first and serves as the reference for the other two. The callback names its
    // capture as &bytes = bytes because bytes is a structured binding, which a lambda could not
    // capture directly before C++20. Both non-file sources point at the loop's bytes, which
    // outlive them.
    const bmpfilter::Source sources[] = {
        bmpfilter::Source::file(file.path()),
        bmpfilter::Source::memory(bytes.data(), bytes.size(), "in memory"),
        bmpfilter::Source::callback(
            [&bytes = bytes, &calls](uint64_t offset, void* into, size_t count) -> int64_t {
              ++calls;
              // Hands out at most 7 bytes a call, as a slow stream may.
              const size_t n = std::min<size_t>({count, 7, bytes.size() - offset});
              // A request for 100 bytes is thus served 7 at a time, and the reader has to ask
              // again for the rest. Short counts are a normal answer here, not an end of data or
              // an error.
              std::memcpy(into, bytes.data() + offset, n);
              return static_cast<int64_t>(n);
            },
            bytes.size(), "from a callback")};
    std::vector<std::vector<bmpfilter::PageInfo>> lists;
    std::vector<std::vector<Bytes>> pixels;
    for (const bmpfilter::Source& source : sources) {
      std::vector<bmpfilter::PageInfo> pages;
      const bmpfilter::Status listed = codec.pages(source, pages);
      ASSERT_TRUE(listed) << listed.message();
      std::vector<Bytes> loaded;
      for (const bmpfilter::PageInfo& page : pages) {
        bmpfilter::Pixels image;
        const bmpfilter::Status status = codec.decode(source, image, pageOf(page.number));
        ASSERT_TRUE(status) << source.name() << ": " << status.message();
        loaded.push_back(decoded(image));
      }
      lists.push_back(pages);
      pixels.push_back(loaded);
    }
    // Proves that the third source really went through the callback.
    EXPECT_GT(calls, 0);
    // Starts at 1 because list 0 is the file itself.
    for (size_t k = 1; k < lists.size(); ++k) {
      // Fatal on purpose: the loop below indexes both lists with the same position.
      ASSERT_EQ(lists[k].size(), lists[0].size());
      for (size_t p = 0; p < lists[0].size(); ++p) {
        EXPECT_EQ(lists[k][p].storage, lists[0][p].storage);
        EXPECT_EQ(lists[k][p].width, lists[0][p].width);
        EXPECT_EQ(lists[k][p].bitsPerPixel, lists[0][p].bitsPerPixel);
        EXPECT_EQ(lists[k][p].compression, lists[0][p].compression);
      }
      EXPECT_EQ(pixels[k], pixels[0]);
    }
  }
}

TEST(ApiSources, AFailingCallbackIsAReadFailureNamedAfterTheSource) {
  const bmpfilter::Codec codec;
  const Bytes bytes = fixtures::readFile(samplePath("windows24.bmp"));
  // The headers read, the pixels do not.
  const bmpfilter::Source source = bmpfilter::Source::callback(
      [&bytes](uint64_t offset, void* into, size_t count) -> int64_t {
        // A negative result reports a failure, as opposed to a short count. The total size passed
        // with the source is still the full one, so the file does not merely look truncated.
        if (offset >= 200) return -1;
        // A request that crosses byte 200 is served up to it, and the follow-up request at 200
        // then fails.
        const size_t n = std::min<size_t>(count, 200 - offset);
        std::memcpy(into, bytes.data() + offset, n);
        return static_cast<int64_t>(n);
      },
      bytes.size(), "network reply");
  bmpfilter::Pixels pixels;
  const bmpfilter::Status status = codec.decode(source, pixels);
  EXPECT_EQ(status.code(), Code::FileRead) << status.message();
  // rfind with a start of 0 can match at the very beginning alone, so the message must open with
  // the source's name.
  EXPECT_EQ(status.message().rfind("network reply: ", 0), 0u) << status.message();
  // A served source is gone once the call returns: its handles are closed.
  fixtures::KernelScope scope;
  // Repeats the failing decode inside a scope opened just before, so what the first call did is
  // not counted, and the failure path is the one examined.
  EXPECT_FALSE(codec.decode(source, pixels));
  EXPECT_TRUE(scope.clean());
}

}  // namespace

namespace {

// 12 x 7 pixels of few colours, some transparent, some half so.
Bytes rgbaPicture(bool withAlpha) {
  // Yields 336 bytes with alpha or 252 without, packed at 48 or 36 bytes a row; callers pass those
  // strides by hand and must change them together with the size.
  Bytes pixels;
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      // Columns fall into four blocks of 3, and odd rows are one step brighter, which gives 0, 60,
      // 120, 180 or 240. Five colours fit even a 4-bit palette, so saves at 8 bits come back
      // exactly.
      const uint8_t shade = static_cast<uint8_t>(((x / 3) + y % 2) * 60);
      pixels.insert(pixels.end(), {shade, static_cast<uint8_t>(255 - shade), 40});
      // Columns 0 and 1 are clear, 2 and 3 half clear, the rest opaque. The clear pixels still
      // have colour bytes, which shows whether a format keeps or blackens them.
      if (withAlpha) pixels.push_back(x < 2 ? 0 : x < 4 ? 128 : 255);
    }
  return pixels;
}

TEST(ApiEncode, SavesFromRgbaLoadBackAsTheyWere) {
  const bmpfilter::Codec codec;
  using bmpfilter::Target;
  struct Case {
    const char* name;
    Target target;
    int32_t bits;
    bool alpha;         // the file keeps the alpha
    bool clearsHidden;  // fully transparent pixels are stored black, as icons want
  };
  const Case cases[] = {
      {"32-bit bitmap", Target::Bmp, 32, true, false},
      {"24-bit bitmap", Target::Bmp, 24, false, false},
      {"RLE8", Target::BmpRle, 8, false, false},
      {"OS/2 2.x", Target::Os2v2, 24, false, false},
      {"icon page", Target::Icon, 32, true, true},
      {"PNG", Target::Png, 0, true, false},
  };
  const Bytes rgba = rgbaPicture(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target already exists, empty, so the encoder replaces a file here rather than creating
    // one.
    TempFile file({}, "saved.out");
    bmpfilter::EncodeOptions options;
    options.target = c.target;
    // PNG is saved with 0, leaving the depth to the encoder; the other targets name theirs.
    options.bitsPerPixel = c.bits;
    const bmpfilter::Status saved =
        codec.encode(file.path(), {rgba.data(), 12, 7, 48, bmpfilter::PixelFormat::Rgba8}, options);
    ASSERT_TRUE(saved) << saved.message();
    bmpfilter::Pixels back;
    ASSERT_TRUE(codec.decode(bmpfilter::Source::file(file.path()), back));
    Bytes expected = rgba;
    // For the icon the first pixel (0, 255, 40, 0) is expected back as four zeros. For a format
    // without alpha it is expected as (0, 255, 40, 255): the colour is kept as it was, not blended
    // with a background.
    for (size_t i = 0; i < expected.size(); i += 4) {
      if (c.clearsHidden && expected[i + 3] == 0)
        expected[i] = expected[i + 1] = expected[i + 2] = 0;
      if (!c.alpha) expected[i + 3] = 255;
    }
    EXPECT_EQ(decoded(back), expected);
  }
}

TEST(ApiEncode, StorageOptionsReachTheFile) {
  const bmpfilter::Codec codec;
  using bmpfilter::Target;
  struct Case {
    const char* name;
    Target target;
    int32_t bits;
    // Applied after target and depth have been set, so a case states just the option it is about.
    std::function<void(bmpfilter::EncodeOptions&)> set;
    // May differ from the depth asked for: in the first case a request for 4 bits ends up as 32,
    // because a lower depth could not keep the half-transparent pixels.
    int32_t storedBits;
    bmpfilter::Storage storage;
    const char* compression;
  };
  // The cases come in contrasting pairs where they can: with and without keepDepth, with and
  // without rgb565. An option that was silently dropped would give the result of its neighbour.
  const Case cases[] = {
      {"a page with alpha is 32-bit", Target::Icon, 4, [](auto&) {}, 32, bmpfilter::Storage::Bitmap,
       "none"},
      {"keepDepth keeps 4 bits", Target::Icon, 4, [](auto& o) { o.keepDepth = true; }, 4,
       bmpfilter::Storage::Bitmap, "none"},
      {"every page PNG", Target::Cursor, 32, [](auto& o) { o.pngPages = bmpfilter::PngPages::All; },
       32, bmpfilter::Storage::Png, "PNG"},
      {"5-5-5", Target::Bmp, 16, [](auto&) {}, 16, bmpfilter::Storage::Bitmap, "none"},
      {"5-6-5", Target::Bmp, 16, [](auto& o) { o.rgb565 = true; }, 16, bmpfilter::Storage::Bitmap,
       "bit fields"},
      {"a resolution", Target::BmpRle, 8,
       [](auto& o) {
         o.xResolution = 72;
         o.yResolution = 300;
       },
       8, bmpfilter::Storage::Bitmap, "Run Length"},
  };
  const Bytes rgba = rgbaPicture(true);
  const Bytes rgb = rgbaPicture(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file({}, "saved.out");
    bmpfilter::EncodeOptions options;
    options.target = c.target;
    options.bitsPerPixel = c.bits;
    c.set(options);
    // Icon and cursor cases get the RGBA picture, as their depth rule depends on alpha; the others
    // get RGB with its shorter stride of 36.
    const bool icon = c.target == Target::Icon || c.target == Target::Cursor;
    const bmpfilter::ConstPixelBuffer pixels =
        icon ? bmpfilter::ConstPixelBuffer{rgba.data(), 12, 7, 48, bmpfilter::PixelFormat::Rgba8}
             : bmpfilter::ConstPixelBuffer{rgb.data(), 12, 7, 36, bmpfilter::PixelFormat::Rgb8};
    const bmpfilter::Status saved = codec.encode(file.path(), pixels, options);
    ASSERT_TRUE(saved) << saved.message();
    std::vector<bmpfilter::PageInfo> pages;
    ASSERT_TRUE(codec.pages(bmpfilter::Source::file(file.path()), pages));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].bitsPerPixel, c.storedBits);
    EXPECT_EQ(pages[0].storage, c.storage);
    EXPECT_EQ(pages[0].compression, c.compression);
    // Pixels per metre nearest the dots per inch asked for, or none.
    const std::pair<int32_t, int32_t> resolution =
        options.xResolution ? std::pair{2835, 11811} : std::pair{0, 0};
    // 72 dots per inch divided by 0.0254 is 2834.6, rounded to 2835, and 300 gives 11811. When no
    // resolution was set, the record must still hold a value, the pair 0, 0, since the header has
    // the fields. PNG pages are left out of this check.
    if (c.storage == bmpfilter::Storage::Bitmap) {
      EXPECT_EQ(pages[0].pixelsPerMetre, resolution);
    }
  }
}

TEST(ApiEncode, PagesJoinAnIconAndACancelLeavesTheFileAsItWas) {
  const bmpfilter::Codec codec;
  TempFile cursor({}, "pointer.cur");
  const Bytes rgb = rgbaPicture(false);
  const bmpfilter::ConstPixelBuffer pixels{rgb.data(), 12, 7, 36, bmpfilter::PixelFormat::Rgb8};
  bmpfilter::EncodeOptions options;
  options.target = bmpfilter::Target::Cursor;
  options.bitsPerPixel = 8;
  options.hotSpot = bmpfilter::HotSpot{3, 5};
  ASSERT_TRUE(codec.encode(cursor.path(), pixels, options));
  // The options are reused from the first save, so target and depth stay the same while the edit
  // and the hot spot change.
  options.edit = bmpfilter::PageEdit::Insert;
  options.hotSpot = bmpfilter::HotSpot{1, 2};
  int32_t rows = 0;
  options.progress = [&rows](int32_t done, int32_t total) {
    EXPECT_EQ(total, 7);
    rows = done;
    return true;
  };
  ASSERT_TRUE(codec.encode(cursor.path(), pixels, options));
  // The last report equals the total, so progress also runs to the end when a page is added to an
  // existing file.
  EXPECT_EQ(rows, 7);
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(bmpfilter::Source::file(cursor.path()), pages));
  ASSERT_EQ(pages.size(), 2u);
  // Both must be present before they are dereferenced below.
  ASSERT_TRUE(pages[0].hotSpot && pages[1].hotSpot);
  EXPECT_EQ(pages[0].hotSpot->x, 3);
  // The new page went to the end although no position was given, and page 1 kept the hot spot it
  // was saved with.
  EXPECT_EQ(pages[1].hotSpot->y, 2);

  const Bytes before = cursor.read();
  // Stops at row 3 of 7, in the middle of the picture, with the edit still set to insert.
  options.progress = [](int32_t done, int32_t) { return done < 3; };
  const bmpfilter::Status stopped = codec.encode(cursor.path(), pixels, options);
  EXPECT_EQ(stopped.code(), Code::Cancelled) << stopped.message();
  // Compares the whole file byte for byte: a stopped save may not leave a half-written page or an
  // altered directory.
  EXPECT_EQ(cursor.read(), before);
}

}  // namespace

// These functions are compiled as C, which shows that the C interface works from that language.
// Each returns 0, or else the line in api_from_c.c whose check failed, and fills seen, a buffer
// owned by the caller, with the last message.
extern "C" int bmpfApiFromC(const char* iconPath, char* seen, size_t seenSize);
extern "C" int bmpfEncodeFromC(const char* folder, char* seen, size_t seenSize);
extern "C" int bmpfEditRulesFromC(const char* icon, const char* folder, char* seen,
                                  size_t seenSize);
extern "C" int bmpfAnimationFromC(const char* cursor, const char* icon, const char* folder,
                                  char* seen, size_t seenSize);

extern "C" int bmpfIconFromC(const char* folder, const char* logo, const char* badge, char* seen,
                             size_t seenSize);

namespace {

TEST(ApiFromC, AContextListsDecodesAndRefusesFromEverySource) {
  // Starts out as an empty string, so printing it is defined even if the C side stops before
  // writing a message.
  char seen[512] = "";
  EXPECT_EQ(bmpfApiFromC(samplePath("badge.ico").c_str(), seen, sizeof seen), 0)
      << "the check on that line of api_from_c.c failed; last message: " << seen;
}

TEST(ApiFromC, SavesFromRgbaAndRgbAndEditsAnIconsPages) {
  // Created just for the folder it stands in, which the C code uses for its own output. It stays
  // in scope until the test ends.
  const TempFile inFolder;
  const std::string folder = inFolder.path().substr(0, inFolder.path().rfind('/'));
  char seen[512] = "";
  EXPECT_EQ(bmpfEncodeFromC(folder.c_str(), seen, sizeof seen), 0)
      << "the check on that line of api_from_c.c failed; last message: " << seen;
}

TEST(ApiFromC, AnAnimatedCursorIsWrittenReadStepByStepAndItsFramesDecode) {
  const TempFile inFolder;
  const std::string folder = inFolder.path().substr(0, inFolder.path().rfind('/'));
  char seen[512] = "";
  EXPECT_EQ(bmpfAnimationFromC(samplePath("pointer.cur").c_str(), samplePath("badge.ico").c_str(),
                               folder.c_str(), seen, sizeof seen),
            0)
      << "the check on that line of api_from_c.c failed; last message: " << seen;
}

TEST(ApiFromC, PageEditsOutOfRangeOrOfOneImageTargetsAreRefusedAsTheToolRefusesThem) {
  // Works on a copy, since page edits write to the icon they are given and the sample must stay as
  // it is.
  const TempFile icon(fixtures::readFile(samplePath("badge.ico")), "badge.ico");
  const std::string folder = icon.path().substr(0, icon.path().rfind('/'));
  char seen[512] = "";
  EXPECT_EQ(bmpfEditRulesFromC(icon.path().c_str(), folder.c_str(), seen, sizeof seen), 0)
      << "the check on that line of api_from_c.c failed; last message: " << seen;
}

TEST(ApiFromC, AnIconAndItsSheetAreTheCppApisByteForByte) {
  const TempFile inFolder;
  const std::string folder = inFolder.path().substr(0, inFolder.path().rfind('/'));
  char seen[512] = "";
  // Fatal, because the comparison below reads two files that this call has to have written.
  ASSERT_EQ(bmpfIconFromC(folder.c_str(), samplePath("logo-256.png").c_str(),
                          samplePath("badge.ico").c_str(), seen, sizeof seen),
            0)
      << "the check on that line of api_from_c.c failed; last message: " << seen;
  const bmpfilter::Codec codec;
  // These values have to be the ones the C function uses; if either side changes alone, the byte
  // comparison fails although both interfaces work.
  bmpfilter::IconOptions options;
  options.target = bmpfilter::Target::Cursor;
  options.sizes = {16, 32, 48};
  options.legacy = true;
  options.resample = "triangle";
  options.hotSpot = bmpfilter::HotSpot{200, 10};
  const TempFile cursor({}, "made.cur"), sheet({}, "sheet.png");
  ASSERT_TRUE(codec.icon(cursor.path(),
                         {{bmpfilter::Source::file(samplePath("logo-256.png")), std::nullopt},
                          {bmpfilter::Source::file(samplePath("badge.ico")), 3}},
                         options));
  ASSERT_TRUE(codec.sheet(bmpfilter::Source::file(cursor.path()), sheet.path()));
  // Equal bytes cover the directory, page order and pixel data in one go, for the cursor and then
  // for the sheet made from it.
  EXPECT_EQ(fixtures::readFile(folder + "/from_c.cur"), fixtures::readFile(cursor.path()));
  EXPECT_EQ(fixtures::readFile(folder + "/from_c_sheet.png"), fixtures::readFile(sheet.path()));
  // The legacy pages at each side, and the hot spot scaled to each.
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(bmpfilter::Source::file(cursor.path()), pages));
  std::vector<std::tuple<int32_t, int32_t, int32_t>> made;
  // The hot spot is dereferenced for each page, which holds because the target is a cursor.
  for (const auto& page : pages) made.emplace_back(page.width, page.bitsPerPixel, page.hotSpot->x);
  // The hot spot's x of 200 on a side of 256 becomes 200 * 16 / 256 = 12.5 at 16, taken as 12; at
  // 32 it is exactly 25, and at 48 it is 37.5, taken as 37. The expected values thus pin rounding
  // down as well as the page order, deepest first within a side.
  const std::vector<std::tuple<int32_t, int32_t, int32_t>> expected = {
      {16, 32, 12}, {16, 8, 12},  {16, 4, 12}, {32, 8, 25},
      {32, 4, 25},  {48, 32, 37}, {48, 8, 37}, {48, 4, 37}};
  EXPECT_EQ(made, expected);
}

}  // namespace

namespace {

TEST(ApiRaw, HeaderlessDataLoadAsTheHostsRawLoadGivesThem) {
  const bmpfilter::Codec codec;
  // 4 bytes of something else, then three rows of 3 pixels at 8 bits.
  TempFile file({9, 9, 9, 9, 0, 1, 2, 0, 2, 1, 0, 0, 1, 1, 1, 0}, "raw.bin");
  // Each raw row takes 4 bytes, 3 indices and one of padding, so the 4 leading bytes and 12 of
  // data make a file of exactly 16.
  struct Case {
    const char* name;
    bool topDown;
    // Four bytes per entry, so the second case has three colours, for the indices 0 to 2 that the
    // data use. An empty palette gives greys.
    std::vector<uint8_t> palette;
  };
  for (const Case& c :
       {Case{"greys, bottom-up", false, {}},
        Case{"palette, top-down", true, {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0}}}) {
    SCOPED_TRACE(c.name);
    bmpfilter::RawLayout layout;
    layout.width = 3;
    layout.height = 3;
    layout.offset = 4;
    layout.topDown = c.topDown;
    layout.palette = c.palette;
    bmpfilter::Pixels pixels;
    const bmpfilter::Status status =
        codec.decodeRaw(bmpfilter::Source::file(file.path()), layout, pixels);
    ASSERT_TRUE(status) << status.message();
    // The host has its own layout type, so the fields are set a second time and must mirror the
    // ones above.
    imgk::RawLayout hostLayout;
    hostLayout.width = hostLayout.height = 3;
    hostLayout.offset = 4;
    hostLayout.topDown = c.topDown;
    hostLayout.palette = c.palette;
    imgk::Host host;
    imgk::LoadedImage loaded;
    ASSERT_EQ(host.loadRaw(file.path(), hostLayout, loaded), SUCCESS);
    EXPECT_EQ(decoded(pixels), imgk::toRgbTopDown(*loaded.image, true));
  }
  // Rows beyond the file's end are refused as the host refuses them.
  bmpfilter::RawLayout tooLarge;
  // Forty rows of 40 pixels are far more than the 16 bytes of the file can supply.
  tooLarge.width = 40;
  tooLarge.height = 40;
  bmpfilter::Pixels pixels;
  EXPECT_EQ(codec.decodeRaw(bmpfilter::Source::file(file.path()), tooLarge, pixels).code(),
            Code::ShortData);
}

// The library's rules of page edits through C++: a replace of a page the
// icon does not have and an insert with a target of one image are refused,
// with the tool's line, and leave the icon as it was; an insert into a file
// that is not there makes it.
TEST(ApiEncode, PageEditsKeepToTheFilesPagesAndToTargetsThatHavePages) {
  const bmpfilter::Codec codec;
  TempFile icon(fixtures::readFile(samplePath("badge.ico")), "badge.ico");
  const Bytes before = icon.read();
  std::vector<uint8_t> rgba(4 * 16 * 16, 200);
  // The format is left at its default, which the 4 bytes a pixel of the buffer and its stride have
  // to fit.
  const bmpfilter::ConstPixelBuffer pixels{rgba.data(), 16, 16, 16 * 4};
  struct Case {
    bmpfilter::Target target;
    bmpfilter::PageEdit edit;
    int32_t page;
    Code code;
    std::string says;
  };
  const std::string name = icon.path();
  // Replacing needs an existing page, 1 to 4 here, while inserting may also go one past the end,
  // so 5 is allowed and 6 is not. The two single-image targets are refused for the target itself,
  // whatever page is named: -1 in one case and an existing page 1 in the other.
  for (const Case& c : {
           Case{bmpfilter::Target::Icon, bmpfilter::PageEdit::Replace, 9, Code::PageOutOfRange,
                name + ": there is no page 9; the file has 4 pages"},
           Case{bmpfilter::Target::Icon, bmpfilter::PageEdit::Replace, 0, Code::PageOutOfRange,
                name + ": there is no page 0; the file has 4 pages"},
           Case{bmpfilter::Target::Icon, bmpfilter::PageEdit::Insert, 6, Code::PageOutOfRange,
                name + ": there is no place 6 for a new page; the file has 4 pages, so one "
                       "goes at 1 to 5"},
           Case{bmpfilter::Target::Bmp, bmpfilter::PageEdit::Insert, -1, Code::NotEditable,
                name + ": a Windows bitmap holds one image, so no page can be inserted or "
                       "replaced; an icon or cursor target takes page edits"},
           Case{bmpfilter::Target::Png, bmpfilter::PageEdit::Replace, 1, Code::NotEditable,
                name + ": a PNG file holds one image, so no page can be inserted or replaced; "
                       "an icon or cursor target takes page edits"},
       }) {
    bmpfilter::EncodeOptions options;
    options.target = c.target;
    options.edit = c.edit;
    options.page = c.page;
    const bmpfilter::Status status = codec.encode(icon.path(), pixels, options);
    EXPECT_EQ(status.code(), c.code) << status.message();
    EXPECT_EQ(status.message(), c.says);
    // Checked after each case, so a refusal that still touched the file is reported with the case
    // that caused it.
    EXPECT_EQ(icon.read(), before);
  }
  // Run-length data at 24 bits are refused rather than written uncompressed.
  const Folder folder;
  bmpfilter::EncodeOptions rle;
  rle.target = bmpfilter::Target::BmpRle;
  rle.bitsPerPixel = 24;
  const std::string rlePath = folder.path() + "/rle.bmp";
  EXPECT_EQ(codec.encode(rlePath, pixels, rle).code(), Code::DepthUnsupported);
  // access fails when the file does not exist: the refusal has to come before the output is
  // created.
  EXPECT_NE(access(rlePath.c_str(), F_OK), 0);
  // An insert into a missing file makes it.
  bmpfilter::EncodeOptions insert;
  insert.target = bmpfilter::Target::Icon;
  insert.edit = bmpfilter::PageEdit::Insert;
  const std::string made = folder.path() + "/made.ico";
  // The first call makes the icon with one page and the second finds it and adds another, which
  // gives the two pages counted below.
  ASSERT_TRUE(codec.encode(made, pixels, insert));
  ASSERT_TRUE(codec.encode(made, pixels, insert));
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(bmpfilter::Source::file(made), pages));
  EXPECT_EQ(pages.size(), 2u);
}

// One page-choice rule: exact size first, then the smallest larger page,
// else the largest; the deepest among pages of one size. A decode that names
// no page takes the largest, the deepest among equals.
TEST(ApiPages, OneRuleChoosesThePageForASizeAndTheDefaultPage) {
  const bmpfilter::Codec codec;
  const Folder folder;
  const std::string path = folder.path() + "/sizes.ico";
  struct Made {
    int32_t side, bits;
  };
  // Each insert appends, so the list order fixes the page numbers: 1 and 2 have side 64, 3 has 96,
  // 4 and 5 have 128. The deeper page of each pair comes second, so taking the first of equals
  // would give a wrong answer.
  for (const Made& m : {Made{64, 4}, Made{64, 32}, Made{96, 8}, Made{128, 24}, Made{128, 32}}) {
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(m.side) * m.side, 255);
    // i / 4 is the pixel's position, so the red channel steps from pixel to pixel and repeats
    // after 251.
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = static_cast<uint8_t>(i / 4 % 251);
    if (m.bits == 32) rgba[3] = 7;  // a page with alpha of its own
    bmpfilter::EncodeOptions options;
    options.target = bmpfilter::Target::Icon;
    options.edit = bmpfilter::PageEdit::Insert;
    options.bitsPerPixel = m.bits;
    // Asks for the lower depths to be stored as given, so that pages of one side really differ in
    // depth.
    options.keepDepth = m.bits != 32;
    ASSERT_TRUE(codec.encode(path, {rgba.data(), m.side, m.side, 4 * size_t(m.side)}, options));
  }
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(bmpfilter::Source::file(path), pages));
  ASSERT_EQ(pages.size(), 5u);
  struct Case {
    int32_t wanted, page;
  };
  // A wish for 48 goes up to side 64, where 32 bits win: page 2. One for 100 passes over 96 and
  // takes the deeper page of side 128, number 5. One for 300 exceeds them all and falls back to
  // that same page.
  for (const Case& c : {Case{64, 2}, Case{48, 2}, Case{96, 3}, Case{100, 5}, Case{128, 5},
                        Case{300, 5}, Case{1, 2}}) {
    EXPECT_EQ(bmpfilter::pickPage(pages, c.wanted, c.wanted), c.page) << c.wanted;
  }
  EXPECT_EQ(bmpfilter::largestPage(pages), 5);
  // Changes the record alone, not the file. The choice now has to move to page 4, of equal side
  // but lower depth; the decode below still reads the real page 5.
  pages[4].loadable = false;
  EXPECT_EQ(bmpfilter::largestPage(pages), 4);
  EXPECT_EQ(bmpfilter::pickPage(pages, 100, 100), 4);

  bmpfilter::Pixels largest, page5;
  bmpfilter::PageInfo taken;
  // Empty options leave the page open, and the record tells which one was taken.
  ASSERT_TRUE(codec.decode(bmpfilter::Source::file(path), largest, {}, &taken));
  EXPECT_EQ(taken.number, 5);
  bmpfilter::DecodeOptions fifth;
  fifth.page = 5;
  ASSERT_TRUE(codec.decode(bmpfilter::Source::file(path), page5, fifth));
  EXPECT_EQ(largest.width(), 128);
  // Same number and same pixels: the default is the real page 5, not just a record that says so.
  EXPECT_EQ(std::memcmp(largest.data(), page5.data(), page5.size()), 0);
}

TEST(ApiEncode, PageDeletionAndTheToolsSaveOptions) {
  const bmpfilter::Codec codec;
  TempFile icon(fixtures::readFile(samplePath("badge.ico")), "badge.ico");
  ASSERT_TRUE(codec.deletePage(icon.path(), 2));
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(bmpfilter::Source::file(icon.path()), pages));
  EXPECT_EQ(pages.size(), 3u);
  const bmpfilter::Status missing = codec.deletePage(icon.path(), 9);
  EXPECT_EQ(missing.code(), Code::PageOutOfRange);
  // The count of 3 in the message shows that the refusal looks at the file as it is after the
  // first deletion.
  EXPECT_EQ(missing.message(), icon.path() + ": there is no page 9; the file has 3 pages");

  // 5-6-5 bit fields, and a reduction to 4 bits with error diffusion.
  const Bytes rgb = rgbaPicture(false);
  const bmpfilter::ConstPixelBuffer pixels{rgb.data(), 12, 7, 36, bmpfilter::PixelFormat::Rgb8};
  TempFile out({}, "out.bmp");
  bmpfilter::EncodeOptions options;
  options.bitsPerPixel = 16;
  options.rgb565 = true;
  ASSERT_TRUE(codec.encode(out.path(), pixels, options));
  ASSERT_TRUE(codec.pages(bmpfilter::Source::file(out.path()), pages));
  // The masks spell out the layout: red in the top 5 bits, green in the middle 6, blue in the low
  // 5.
  EXPECT_EQ(pages.at(0).bitFieldMasks, (std::vector<uint32_t>{0xF800, 0x07E0, 0x001F}));
  // A grey ramp reduced to 1 bit: with error diffusion the pixels differ
  // from those of the plain reduction.
  Bytes ramp;
  // Each row runs from 0 to 252 in steps of 4, stored as three equal bytes a pixel and 192 a row.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 64; ++x) ramp.insert(ramp.end(), 3, static_cast<uint8_t>(x * 4));
  std::vector<Bytes> loaded;
  for (const bool dither : {false, true}) {
    // Resets what the 5-6-5 save left behind; a depth of 1 with rgb565 still set would be a
    // different request.
    options = {};
    options.bitsPerPixel = 1;
    options.dither = dither;
    ASSERT_TRUE(
        codec.encode(out.path(), {ramp.data(), 64, 8, 192, bmpfilter::PixelFormat::Rgb8}, options));
    bmpfilter::Pixels back;
    ASSERT_TRUE(codec.decode(bmpfilter::Source::file(out.path()), back));
    loaded.push_back(decoded(back));
  }
  // Shows that the option has an effect without fixing the pattern, so the diffusion may change
  // without breaking this test.
  EXPECT_NE(loaded[0], loaded[1]);
}

}  // namespace

namespace {

// The colour and alpha a view gives pixel x of row y, as RGBA.
std::array<uint8_t, 4> viewedColour(const bmpfilter::ImageView& view, int32_t x, int32_t y) {
  // Handles palette depths and 24 bits; the caller skips other depths, for which the byte order
  // assumed here is not established.
  const uint8_t* row = view.row(y);
  std::array<uint8_t, 4> rgba{0, 0, 0, 255};
  if (view.bitsPerPixel <= 8) {
    const uint32_t index = imgk::paletteIndexAt(row, x, view.bitsPerPixel);
    // An index past the table would read outside the palette, so the bound is checked just before
    // the copy. The check records a failure but does not stop the copy.
    EXPECT_LT(index, static_cast<uint32_t>(view.paletteSize));
    // Copies three bytes, red first, and leaves the fourth at the 255 set above.
    std::memcpy(rgba.data(), view.palette + 4 * index, 3);
  } else {
    // Pixels of a 24-bit view lie blue first, so the bytes are swapped to reach RGBA order.
    const uint8_t* bgr = row + static_cast<size_t>(x) * (view.bitsPerPixel / 8);
    rgba = {bgr[2], bgr[1], bgr[0], 255};
  }
  // The alpha plane is separate, with one byte a pixel whatever the colour depth, and may be null,
  // in which case the page is opaque.
  if (view.alpha) rgba[3] = view.alphaRow(y)[x];
  return rgba;
}

// Every page of palette depths and of 24 bits, stored either way up and
// compressed or not: the view's indices through its palette, and its
// transparency, are the colours the one-call RGBA load gives.
TEST(ApiNative, IndicesThroughThePaletteAndTheAlphaPlaneGiveTheRgbaLoad) {
  const bmpfilter::Codec codec;
  ASSERT_TRUE(codec.status()) << codec.status().message();
  // Counts the pages whose pixels were really compared, because the loop skips some depths and
  // would otherwise pass even if it skipped them all.
  int32_t viewed = 0;
  for (const ConversionCase& c : conversionCases()) {
    TempFile file(c.file, "case.bin");
    const auto source = bmpfilter::Source::file(file.path());
    for (int32_t page = 1; page <= c.pages; ++page) {
      SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(page));
      bmpfilter::NativeImage native;
      bmpfilter::PageInfo info;
      const bmpfilter::Status status = codec.decodeNative(source, native, pageOf(page), &info);
      ASSERT_TRUE(status) << status.message();
      const bmpfilter::ImageView& view = native.view();
      ASSERT_EQ(view.width, info.width);
      ASSERT_EQ(view.height, info.height);
      // Rounds the bits of a row up to whole bytes: 13 pixels at 1 bit need (13 + 7) / 8 = 2. A
      // longer stride is allowed, so callers must step by the stride and not by this figure.
      EXPECT_GE(view.stride, (static_cast<size_t>(view.width) * view.bitsPerPixel + 7) / 8);
      // A palette is present exactly for depths up to 8, so its pointer can serve as the test for
      // indexed pixels.
      EXPECT_EQ(view.palette != nullptr, view.bitsPerPixel <= 8);
      if (view.bitsPerPixel != 24 && view.bitsPerPixel > 8) continue;
      bmpfilter::Pixels rgba;
      ASSERT_TRUE(codec.decode(source, rgba, pageOf(page)));
      for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
          const std::array<uint8_t, 4> colour = viewedColour(view, x, y);
          // Fatal, so one wrong picture is reported at its first differing pixel and not once for
          // each.
          ASSERT_EQ(std::memcmp(colour.data(), rgba.row(y) + 4 * x, 4), 0)
              << "pixel " << x << ", " << y;
        }
      ++viewed;
    }
  }
  EXPECT_GT(viewed, 8);
}

// An 8-bit bottom-up bitmap and an icon page of 4 bits with its mask: the
// indices as the file holds them, top row first, the palette as written.
TEST(ApiNative, AStoredPageKeepsItsIndicesPaletteAndMask) {
  const bmpfilter::Codec codec;
  TempFile bitmap(bmp(8, 7, 6, diagonal), "eight.bmp");
  bmpfilter::NativeImage native;
  ASSERT_TRUE(codec.decodeNative(bmpfilter::Source::file(bitmap.path()), native));
  bmpfilter::ImageView view = native.view();
  EXPECT_EQ(view.bitsPerPixel, 8);
  // Seven bytes of pixels rounded up to a multiple of 4.
  EXPECT_EQ(view.stride, 8u);
  ASSERT_EQ(view.paletteSize, 256);
  // A bitmap of this kind declares no transparency, and a null plane says so without allocating
  // one.
  EXPECT_EQ(view.alpha, nullptr);
  // The fixture's rows are given in stored order, the bottom row first.
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(view.row(y)[x], diagonal(x, 5 - y) & 0xFF);
  // The fixture's entry i is i * 0x010101 ^ 0x102030 * i, as 0x00RRGGBB.
  for (uint32_t i : {0u, 1u, 77u, 255u}) {
    // Repeats the fixture's formula and drops what overflowed 24 bits. Entry 1 is 0x112131,
    // expected in the view as the bytes 0x11, 0x21, 0x31 and 255.
    const uint32_t rgb = (i * 0x010101 ^ 0x102030 * i) & 0xFFFFFF;
    const uint8_t expected[4] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                 static_cast<uint8_t>(rgb), 255};
    EXPECT_EQ(std::memcmp(view.palette + 4 * i, expected, 4), 0) << "entry " << i;
  }

  // The copy keeps the memory after the original is gone.
  TempFile icon(fixtures::composeIcon({iconPage(8, 24, wide), iconPage(6, 4, diagonal)}),
                "two.ico");
  {
    bmpfilter::NativeImage loaded;
    ASSERT_TRUE(codec.decodeNative(bmpfilter::Source::file(icon.path()), loaded, pageOf(2)));
    // The copy is made while loaded exists and examined after its scope has ended, so the checks
    // below read memory that the copy has to keep alive.
    native = loaded;
  }
  // Taken again, because the assignment replaced the image that the earlier view described; a view
  // has to be fetched anew after such a change.
  view = native.view();
  EXPECT_EQ(view.bitsPerPixel, 4);
  EXPECT_EQ(view.paletteSize, 16);
  ASSERT_NE(view.alpha, nullptr);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // Picture row y is stored row 5 - y, and the low 4 bits of the pattern are what the depth
      // could hold.
      EXPECT_EQ(imgk::paletteIndexAt(view.row(y), x, 4), diagonal(x, 5 - y) & 0xF);
      // Mask bits turn into full levels. At (1, 0) the stored position is (1, 5), whose sum 6
      // divides by 3, so alpha is 0; at (0, 0) the sum is 5 and the pixel is opaque.
      EXPECT_EQ(view.alphaRow(y)[x], (x + 5 - y) % 3 == 0 ? 0 : 255) << x << ", " << y;
    }
}

// A page the file lacks, a cancel and a limit are refused as the RGBA load
// refuses them, and leave the image empty.
TEST(ApiNative, RefusalsAreTheRgbaLoadsAndLeaveNoImage) {
  bmpfilter::Settings small;
  // The icon's page has 8 x 8 = 64 pixels, so a limit of 40 refuses it while the other codec, with
  // default settings, accepts it.
  small.maxPixels = 40;
  const bmpfilter::Codec codec, limited(small);
  TempFile icon(fixtures::composeIcon({iconPage(8, 8, diagonal)}), "one.ico");
  const auto source = bmpfilter::Source::file(icon.path());
  bmpfilter::DecodeOptions stopping = pageOf(1);
  stopping.progress = [](int32_t done, int32_t) { return done < 3; };
  struct Case {
    const char* name;
    // A reference, so the table can choose between the two codecs without copying either; both
    // outlive it.
    const bmpfilter::Codec& codec;
    bmpfilter::DecodeOptions options;
    Code code;
  };
  for (const Case& c : {Case{"page 2 of 1", codec, pageOf(2), Code::PageOutOfRange},
                        Case{"cancelled", codec, stopping, Code::Cancelled},
                        Case{"over the pixel limit", limited, pageOf(1), Code::PixelLimit}}) {
    SCOPED_TRACE(c.name);
    bmpfilter::NativeImage native;
    bmpfilter::Pixels rgba;
    const bmpfilter::Status status = c.codec.decodeNative(source, native, c.options);
    EXPECT_EQ(status.code(), c.code) << status.message();
    // The one-call load runs with the same codec and options, and its text is the expected one.
    // Wording can therefore change in both, but not in one alone.
    EXPECT_EQ(status.message(), c.codec.decode(source, rgba, c.options).message());
    EXPECT_TRUE(native.empty());
    // An empty image still gives a view that can be asked for, with a null pixel pointer, so a
    // caller can test for that instead of the status.
    EXPECT_EQ(native.view().pixels, nullptr);
  }
}

}  // namespace
