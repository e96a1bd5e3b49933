// fltInfo on real files: which fields each kind of file fills, which it leaves
// as the kernel set them, the page settling of icons, and every way a probe
// gives up.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "format/bytes.hpp"
#include "imgkernel/ops/control.hpp"
#include "kernel/kernel.h"
#include "support/fixtures.hpp"

namespace {

using fixtures::BmpFixture;
using fixtures::Bytes;
using fixtures::composeBmp;
using fixtures::composeIcon;
using fixtures::IconImageFixture;
using fixtures::patched32;
using fixtures::truncated;
using imgk::KernelOp;

// The kernel's record is filled with this byte before each probe, so a field
// the probe must not touch still holds it afterwards.
constexpr uint8_t SENTINEL_BYTE = 0xA5;
// The four filled bytes seen as one signed field: 0xA5A5A5A5 is -1515870811, a value that none of
// the cases below expects a probe to write.
constexpr int32_t SENTINEL = static_cast<int32_t>(0xA5A5A5A5u);
constexpr uint16_t SENTINEL_UNIT = 0xA5A5;

// Where the fixtures put things: the bitmap header follows the 14-byte file
// header, and a single-image icon's image follows its one directory entry.
constexpr size_t BITMAP_HEADER_AT = 14;
// An icon file opens with three 16-bit values, the last being the image count, so its first
// 16-byte entry starts at 6. The image's file offset is the 32-bit value 12 bytes into an entry,
// which is what the patches at FIRST_ENTRY_AT + 12 change.
constexpr size_t FIRST_ENTRY_AT = 6;
constexpr size_t ARRAY_ELEMENT_AT = 14;  // file header of a bitmap array's first element
// 6 + 16 = 22, which holds for one entry only. In the image header found there, the stored height
// sits at + 8, after the header size and the width.
constexpr size_t SINGLE_IMAGE_AT = 22;

// The fields a probe is expected to write; any other keeps the sentinel.
struct Written {
  // The cases fill these by position, so the order of the members matters. An empty {} means the
  // field must stay untouched, which differs from 0: the 64-byte OS/2 case expects both
  // resolutions to be written as 0.
  std::optional<int32_t> format = {}, width = {}, height = {}, bitsPerPixel = {}, imageSize = {},
                         viewPerspective = {}, order = {}, pageNumber = {}, totalPages = {},
                         xResolution = {}, yResolution = {};
  // True expects the name "Run Length" in the record; false expects the whole name array to keep
  // the sentinel.
  bool runLength = false;
};

struct Case {
  std::string name;
  Bytes file;
  int32_t result;
  Written written;
  // Page asked for through the load options. Where `written` has no page number, it is also the
  // page expected there after the probe.
  int32_t page = 1;
  // Reads count from 1. In an icon, read 1 fetches the directory, read 2 the page's entry and read
  // 3 the image header.
  std::optional<std::pair<int, imgk::Fault>> readFault = {};  // n-th read, fault
};

struct ProbeRun {
  int32_t result;
  FileInfo info;
  // The page number left in the load options, which the probe may have changed; the record carries
  // its own copy in info.pageNumber.
  int32_t pageAfter;
  std::vector<imgk::KernelCall> calls;  // made by fltInfo
};

// Writes the case's bytes to a temporary file, probes it once through an open handle and returns
// all that the probe left behind. Of the case it uses only the file, page and fault; comparing
// with `result` and `written` is up to the caller.
ProbeRun runProbe(const Case& c) {
  fixtures::KernelScope scope;
  fixtures::TempFile file(c.file);
  if (c.readFault) imgk::injectFault(KernelOp::Read, c.readFault->first, c.readFault->second);
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE);
  EXPECT_GE(handle, 0);
  // Taken after the open, so that the slice copied below starts with the probe's own calls.
  // expectOnlyReadsFromStart accepts nothing but reads and seeks.
  const size_t callsBefore = imgk::callLog().size();

  ProbeRun run{};
  // Zeroes would not do here: a field the probe set to 0 could not be told from one it never
  // wrote.
  std::memset(&run.info, SENTINEL_BYTE, sizeof run.info);
  LoadOptions options{c.page};
  InfoRequest request{handle, &run.info, &options};
  run.result = fltInfo(&request);
  run.pageAfter = options.pageNumber;
  // Copied before the handle is closed, so the close does not count as a call of the probe.
  run.calls.assign(imgk::callLog().begin() + static_cast<std::ptrdiff_t>(callsBefore),
                   imgk::callLog().end());
  kernelClose(handle);
  return run;
}

// Checks every unit of the array, not just the text. With run length, units 0 to 9 hold the name,
// unit 10 the terminating 0, and the units from 11 on must still be the sentinel, so padding the
// rest with zeroes would fail.
void expectCompressionName(const FileInfo& info, bool runLength) {
  const std::u16string runLengthName = u"Run Length";
  for (size_t i = 0; i < COMPRESSION_NAME_UNITS; ++i) {
    uint16_t expected = SENTINEL_UNIT;
    if (runLength && i < runLengthName.size()) expected = runLengthName[i];
    if (runLength && i == runLengthName.size()) expected = 0;
    EXPECT_EQ(info.compressionName[i], expected) << "compressionName[" << i << "]";
  }
}

// Compares the record field by field through pairs of member pointers. A field added to Written is
// checked only once it has a row in this table too.
void expectWritten(const FileInfo& info, const Written& w) {
  struct Field {
    const char* name;
    int32_t FileInfo::*actual;
    std::optional<int32_t> Written::*expected;
  };
  static constexpr Field fields[] = {
      {"format", &FileInfo::format, &Written::format},
      {"width", &FileInfo::width, &Written::width},
      {"height", &FileInfo::height, &Written::height},
      {"bitsPerPixel", &FileInfo::bitsPerPixel, &Written::bitsPerPixel},
      {"imageSize", &FileInfo::imageSize, &Written::imageSize},
      {"viewPerspective", &FileInfo::viewPerspective, &Written::viewPerspective},
      {"order", &FileInfo::order, &Written::order},
      {"pageNumber", &FileInfo::pageNumber, &Written::pageNumber},
      {"totalPages", &FileInfo::totalPages, &Written::totalPages},
      {"xResolution", &FileInfo::xResolution, &Written::xResolution},
      {"yResolution", &FileInfo::yResolution, &Written::yResolution},
  };
  // A field without an expected value is compared with the sentinel, so an unwanted write fails
  // just as a wrong value does.
  for (const Field& f : fields)
    EXPECT_EQ(info.*f.actual, (w.*f.expected).value_or(SENTINEL)) << f.name;
  expectCompressionName(info, w.runLength);
}

// The probe only reads the open file, always positioning from its start.
void expectOnlyReadsFromStart(const std::vector<imgk::KernelCall>& calls) {
  for (const auto& call : calls) {
    EXPECT_TRUE(call.op == KernelOp::Read || call.op == KernelOp::Seek)
        << imgk::kernelOpName(call.op);
    // For a seek, `a` is the offset and `b` the origin. Seeking from the start keeps the result
    // independent of where the handle stood before.
    if (call.op == KernelOp::Seek) {
      EXPECT_EQ(call.b, SEEK_FROM_START);
    }
  }
}

void expectProbe(const Case& c) {
  SCOPED_TRACE(c.name);
  const ProbeRun run = runProbe(c);
  EXPECT_EQ(run.result, c.result);
  // Checked whatever the result was, so a failing probe must also match the exact set of fields
  // written before it gave up.
  expectWritten(run.info, c.written);
  // Only an icon or cursor settles the page; it then reports the settled one.
  EXPECT_EQ(run.pageAfter, c.written.pageNumber.value_or(c.page));
  expectOnlyReadsFromStart(run.calls);
}

TEST(Probe, DescribesEachKindOfFile) {
  // The pages differ in size and depth, so describing the wrong one shows at once. Only the second
  // has a resolution, and only a horizontal one, so yResolution must stay untouched there.
  const Bytes iconOfThree =
      composeIcon({{.width = 16, .height = 16, .bitsPerPixel = 4},
                   {.width = 32, .height = 32, .bitsPerPixel = 8, .xPelsPerMeter = 2835},
                   {.width = 48, .height = 48, .bitsPerPixel = 32}});
  // With its stored height patched to -7 this gives height 3, since -7 / 2 truncates to -3, and
  // the view turns to top left. The image size is then 3 rows of 4 bytes, 12; rounding down would
  // give 4 rows and 16.
  const Bytes smallIcon = composeIcon({{.width = 8, .height = 8, .bitsPerPixel = 1}});
  // Image sizes count rows padded to 4 bytes: 3 pixels of 24 bits take 9 bytes, padded to 12, so
  // two rows make 24. Resolutions turn from pixels per metre into dots per inch, rounded to
  // nearest: 11811 * 0.0254 is 299.9994 and must give 300. The order is 1 from 16 bits per pixel
  // up and 0 below.
  const Case cases[] = {
      {"24-bit with resolutions",
       composeBmp({.width = 3,
                   .height = 2,
                   .bitsPerPixel = 24,
                   .xPelsPerMeter = 2835,
                   .yPelsPerMeter = 3780}),
       SUCCESS,
       {FMT_BMP, 3, 2, 24, 24, VIEW_BOTTOM_LEFT, 1, {}, {}, 72, 96}},
      {"8-bit stored top row first, no resolutions",
       composeBmp({.width = 5, .height = -100, .bitsPerPixel = 8}),
       SUCCESS,
       {FMT_BMP, 5, 100, 8, 800, VIEW_TOP_LEFT, 0}},
      {"RLE8",
       composeBmp({.width = 4, .height = 4, .bitsPerPixel = 8, .compression = 1}),
       SUCCESS,
       {FMT_BMP_RLE, 4, 4, 8, 16, VIEW_BOTTOM_LEFT, 0, {}, {}, {}, {}, true}},
      {"RLE4 with one resolution",
       composeBmp(
           {.width = 9, .height = 3, .bitsPerPixel = 4, .compression = 2, .xPelsPerMeter = 11811}),
       SUCCESS,
       {FMT_BMP_RLE, 9, 3, 4, 24, VIEW_BOTTOM_LEFT, 0, {}, {}, 300, {}, true}},
      {"16-bit bit fields",
       composeBmp({.width = 3,
                   .height = 2,
                   .bitsPerPixel = 16,
                   .compression = 3,
                   .masks = {0xF800, 0x07E0, 0x001F}}),
       SUCCESS,
       {FMT_BMP, 3, 2, 16, 16, VIEW_BOTTOM_LEFT, 1}},
      {"unknown compression counts as run length",
       composeBmp({.width = 2, .height = 1, .bitsPerPixel = 32, .compression = 7}),
       SUCCESS,
       {FMT_BMP_RLE, 2, 1, 32, 8, VIEW_BOTTOM_LEFT, 1, {}, {}, {}, {}, true}},
      {"header cut short reads the missing fields as 0",
       truncated(composeBmp({.width = 3,
                             .height = 1,
                             .bitsPerPixel = 24,
                             .compression = 1,
                             .xPelsPerMeter = 2835,
                             .yPelsPerMeter = 2835}),
                 BITMAP_HEADER_AT + 16),
       SUCCESS,
       {FMT_BMP, 3, 1, 24, 12, VIEW_BOTTOM_LEFT, 1}},
      {"OS/2 1.x with unsigned sizes",
       composeBmp({.headerSize = 12, .width = 0x8001, .height = 0x8000, .bitsPerPixel = 1}),
       SUCCESS,
       {FMT_OS2, 0x8001, 0x8000, 1, 4100 * 0x8000, VIEW_BOTTOM_LEFT, 0}},
      // The palette right after a short OS/2 2.x header must not be taken for
      // the compression or resolution fields that the header lacks.
      {"OS/2 2.x of 16 bytes",
       composeBmp({.headerSize = 16,
                   .width = 2,
                   .height = 2,
                   .bitsPerPixel = 8,
                   .palette = std::vector<uint32_t>(256, 2835)}),
       SUCCESS,
       {FMT_OS2_2, 2, 2, 8, 8, VIEW_BOTTOM_LEFT, 0}},
      {"OS/2 2.x of 24 bytes",
       composeBmp({.headerSize = 24,
                   .width = 4,
                   .height = 1,
                   .bitsPerPixel = 4,
                   .compression = 2,
                   .palette = std::vector<uint32_t>(16, 2835)}),
       SUCCESS,
       {FMT_OS2_2, 4, 1, 4, 4, VIEW_BOTTOM_LEFT, 0, {}, {}, {}, {}, true}},
      {"OS/2 2.x of 64 bytes sets zero resolutions",
       composeBmp({.headerSize = 64, .width = 1, .height = 1, .bitsPerPixel = 24}),
       SUCCESS,
       {FMT_OS2_2, 1, 1, 24, 4, VIEW_BOTTOM_LEFT, 1, {}, {}, 0, 0}},
      {"OS/2 2.x of 108 bytes",
       composeBmp({.headerSize = 108,
                   .width = 2,
                   .height = -2,
                   .bitsPerPixel = 32,
                   .xPelsPerMeter = 11811,
                   .yPelsPerMeter = 2835}),
       SUCCESS,
       {FMT_OS2_2, 2, 2, 32, 16, VIEW_TOP_LEFT, 1, {}, {}, 300, 72}},
      {"header size 2^32-1 is an OS/2 2.x header",
       patched32(composeBmp({.headerSize = 64,
                             .width = 1,
                             .height = 1,
                             .bitsPerPixel = 24,
                             .xPelsPerMeter = 2835,
                             .yPelsPerMeter = 3780}),
                 BITMAP_HEADER_AT, 0xFFFFFFFFu),
       SUCCESS,
       {FMT_OS2_2, 1, 1, 24, 4, VIEW_BOTTOM_LEFT, 1, {}, {}, 72, 96}},
      {"bitmap array, 12-byte first element",
       composeBmp(
           {.headerSize = 12, .width = 7, .height = 3, .bitsPerPixel = 8, .bitmapArray = true}),
       SUCCESS,
       {FMT_OS2, 7, 3, 8, 24, VIEW_BOTTOM_LEFT, 0}},
      {"bitmap array, 40-byte first element",
       composeBmp({.width = 6,
                   .height = -2,
                   .bitsPerPixel = 8,
                   .compression = 1,
                   .xPelsPerMeter = 3780,
                   .yPelsPerMeter = 2835,
                   .bitmapArray = true}),
       SUCCESS,
       {FMT_BMP_RLE, 6, 2, 8, 16, VIEW_TOP_LEFT, 0, {}, {}, 96, 72, true}},
      {"icon, second of three pages",
       iconOfThree,
       SUCCESS,
       {FMT_ICO, 32, 32, 8, 1024, VIEW_BOTTOM_LEFT, 0, 2, 3, 72},
       2},
      {"cursor",
       composeIcon({{.width = 4, .height = 4, .bitsPerPixel = 24}}, 2),
       SUCCESS,
       {FMT_CUR, 4, 4, 24, 48, VIEW_BOTTOM_LEFT, 1, 1, 1}},
      // The stored height counts colour and mask rows; halving truncates
      // toward zero.
      {"icon stored top row first",
       patched32(smallIcon, SINGLE_IMAGE_AT + 8, static_cast<uint32_t>(-7)),
       SUCCESS,
       {FMT_ICO, 8, 3, 1, 12, VIEW_TOP_LEFT, 0, 1, 1}},
  };
  // The checks inside are non-fatal, so one failing case does not hide the later ones; the trace
  // names the case at fault.
  for (const Case& c : cases) expectProbe(c);
}

// Sizes far outside any real image are reported with 32-bit wrap-around.
TEST(Probe, OutOfRangeSizesWrapAround) {
  const Bytes oneBitIcon = composeIcon({{.width = 1, .height = 1, .bitsPerPixel = 1}});
  // Width -5 at 24 bits is -15 bytes, padded up to -12, so two rows give -24. For the largest
  // sides a row of 4 * (2^31 - 1) bytes wraps to -4, and -4 * (2^31 - 1) wraps to 4. The icon's
  // height is halved before its sign is dropped, so 0x80000000 becomes 0x40000000; times 4 bytes a
  // row that is 2^32, which wraps to 0.
  const Case cases[] = {
      {"negative width",
       composeBmp({.width = -5, .height = 2, .bitsPerPixel = 24}),
       SUCCESS,
       {FMT_BMP, -5, 2, 24, -24, VIEW_BOTTOM_LEFT, 1}},
      {"largest width and height",
       composeBmp({.width = INT_MAX, .height = INT_MAX, .bitsPerPixel = 32}),
       SUCCESS,
       {FMT_BMP, INT_MAX, INT_MAX, 32, 4, VIEW_BOTTOM_LEFT, 1}},
      {"icon with the most negative stored height",
       patched32(oneBitIcon, SINGLE_IMAGE_AT + 8, 0x80000000u),
       SUCCESS,
       {FMT_ICO, 1, 0x40000000, 1, 0, VIEW_TOP_LEFT, 0, 1, 1}},
  };
  for (const Case& c : cases) expectProbe(c);
}

// The expected fields also pin the order of the probe's steps. An icon's page number and count are
// written before its entry is read. Format, sizes, bit count and resolutions come before the depth
// is judged, and image size, view and order only after it.
TEST(Probe, FailuresKeepWhatWasWrittenBeforeThem) {
  // The negative height shows how far a probe got: a bitmap that fails early still reports the
  // stored -6, as the sign is dropped only later.
  const Bytes bmp = composeBmp({.width = 5, .height = -6, .bitsPerPixel = 8});
  const Bytes icon = composeIcon({{.width = 16, .height = 16, .bitsPerPixel = 4}});
  const imgk::Fault readError{imgk::Fault::Fail, -1};
  // Header sizes 13 and 15 pass as OS/2 2.x, but the bit count ends at byte 16 of the header, so
  // they fail after the sizes are written. An icon's image header cut to 39 of its 40 bytes is an
  // error, whereas a bitmap header cut short is accepted in the cases above.
  const Case cases[] = {
      {"empty file", {}, ERR_FILE_READ, {}},
      {"read error", bmp, ERR_FILE_READ, {}, 1, {{1, readError}}},
      {"one zero byte", {0}, ERR_FILE_FORMAT, {}},
      {"bitmap array without a bitmap",
       patched32(composeBmp({.bitmapArray = true}), ARRAY_ELEMENT_AT, 0),
       ERR_FILE_FORMAT,
       {}},
      {"header size 0", patched32(bmp, BITMAP_HEADER_AT, 0), ERR_FILE_FORMAT, {}},
      {"header size 11", patched32(bmp, BITMAP_HEADER_AT, 11), ERR_FILE_FORMAT, {}},
      {"header size 13 has no bit count",
       patched32(bmp, BITMAP_HEADER_AT, 13),
       FAILURE,
       {FMT_OS2_2, 5, -6}},
      {"header size 15 has no bit count",
       patched32(bmp, BITMAP_HEADER_AT, 15),
       FAILURE,
       {FMT_OS2_2, 5, -6}},
      // No positive height to report: refused as the load refuses it.
      {"most negative height",
       composeBmp({.width = 1, .height = INT_MIN, .bitsPerPixel = 8}),
       ERR_FILE_FORMAT,
       {FMT_BMP, 1, INT_MIN, 8}},
      {"2 bits per pixel",
       composeBmp({.width = 4, .height = -4, .bitsPerPixel = 2, .xPelsPerMeter = 2835}),
       ERR_FILE_FORMAT,
       {FMT_BMP, 4, -4, 2, {}, {}, {}, {}, {}, 72}},
      {"OS/2 1.x of 3 bits per pixel",
       composeBmp({.headerSize = 12, .width = 2, .height = 2, .bitsPerPixel = 3}),
       ERR_FILE_FORMAT,
       {FMT_OS2, 2, 2, 3}},
      {"icon of 2 bits per pixel",
       composeIcon({{.width = 8, .height = 8, .bitsPerPixel = 2, .yPelsPerMeter = 3780}}),
       ERR_FILE_FORMAT,
       {FMT_ICO, 8, 8, 2, {}, {}, {}, 1, 1, {}, 96}},
      {"icon directory of 65535 images and no entries",
       fixtures::ByteWriter().u16(0).u16(1).u16(0xFFFF).bytes,
       ERR_FILE_READ,
       {.pageNumber = 1, .totalPages = 65535},
       0},
      {"icon entry read error",
       icon,
       ERR_FILE_READ,
       {.pageNumber = 1, .totalPages = 1},
       1,
       {{2, readError}}},
      {"icon image past the end of the file",
       patched32(icon, FIRST_ENTRY_AT + 12, 0x12340016u),
       ERR_FILE_READ,
       {.pageNumber = 1, .totalPages = 1}},
      {"icon image header cut short",
       truncated(icon, SINGLE_IMAGE_AT + 39),
       ERR_FILE_READ,
       {.pageNumber = 1, .totalPages = 1}},
      {"icon image header of 12 bytes",
       patched32(icon, SINGLE_IMAGE_AT, 12),
       FAILURE,
       {.pageNumber = 1, .totalPages = 1}},
  };
  for (const Case& c : cases) expectProbe(c);
}

// A short entry read is accepted and its missing bytes read as 0, not as what
// the buffer held from the first read: here the lost high half of the image
// offset turns an offset past the end into the image's real one.
TEST(Probe, ShortEntryReadLeavesMissingBytesZero) {
  // The patched offset is 0x12340016. A read of 14 bytes ends after the offset's low half, 0x0016,
  // which is 22 and so SINGLE_IMAGE_AT once the high half reads as 0.
  const Bytes icon = patched32(composeIcon({{.width = 16, .height = 16, .bitsPerPixel = 4}}),
                               FIRST_ENTRY_AT + 12, 0x12340000u | SINGLE_IMAGE_AT);
  expectProbe({"entry read of 14 bytes",
               icon,
               SUCCESS,
               {FMT_ICO, 16, 16, 4, 128, VIEW_BOTTOM_LEFT, 0, 1, 1},
               1,
               {{2, imgk::Fault{imgk::Fault::Short, 14}}}});
}

TEST(Probe, SettlesThePageAndTellsTheKernel) {
  // Each page has its own width, so the width in the record tells which page was really described.
  const Bytes icon = composeIcon({{.width = 16, .height = 16, .bitsPerPixel = 4},
                                  {.width = 32, .height = 32, .bitsPerPixel = 4},
                                  {.width = 48, .height = 48, .bitsPerPixel = 4}});
  // The page asked for is clamped to 1..3: 0 and -5 settle on 1, while 7 and INT_MAX settle on 3.
  struct PageCase {
    int32_t asked, settled, width;
  } cases[] = {{0, 1, 16}, {-5, 1, 16}, {2, 2, 32}, {3, 3, 48}, {7, 3, 48}, {INT_MAX, 3, 48}};
  for (const auto& p : cases) {
    const ProbeRun run = runProbe({"icon of three", icon, SUCCESS, {}, p.asked});
    EXPECT_EQ(run.result, SUCCESS) << p.asked;
    // The settled page must reach both the load options and the record, and the sizes must belong
    // to that same page.
    EXPECT_EQ(run.pageAfter, p.settled) << p.asked;
    EXPECT_EQ(run.info.pageNumber, p.settled) << p.asked;
    EXPECT_EQ(run.info.width, p.width) << p.asked;
  }
}

// Reads exactly the directory, the page's entry and its image header.
TEST(Probe, IconReadsOnlyItsHeaders) {
  const Bytes icon = composeIcon({{.width = 16, .height = 16, .bitsPerPixel = 4},
                                  {.width = 32, .height = 32, .bitsPerPixel = 8}});
  // Taken from the second entry, at 6 + 16 + 12 = 34, rather than computed, so the test does not
  // depend on how large the first image is.
  const uint32_t secondImageAt = flt::readLe32(icon.data() + FIRST_ENTRY_AT + 16 + 12);
  const ProbeRun run = runProbe({"icon of two", icon, SUCCESS, {}, 2});
  ASSERT_EQ(run.result, SUCCESS);
  // `a` is the offset of a seek and the byte count of a read. The first read asks for 64 bytes
  // whatever the file turns out to be; the seek to 22 goes to the second entry, 6 + 16.
  struct Step {
    KernelOp op;
    int64_t a;
  } expected[] = {{KernelOp::Seek, 0},
                  {KernelOp::Read, 64},
                  {KernelOp::Seek, 22},
                  {KernelOp::Read, 16},
                  {KernelOp::Seek, secondImageAt},
                  {KernelOp::Read, 40}};
  // Fatal, because the loop below indexes `expected` by the number of calls made and would run
  // past its end if there were more.
  ASSERT_EQ(run.calls.size(), std::size(expected));
  for (size_t i = 0; i < run.calls.size(); ++i) {
    EXPECT_EQ(run.calls[i].op, expected[i].op) << i;
    EXPECT_EQ(run.calls[i].a, expected[i].a) << i;
  }
}

}  // namespace
