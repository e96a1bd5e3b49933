// The row loop: which reading each depth and compression gets, the flags and
// indexes of delivered rows, bands, the 5-6-5 conversion, rows cut short, a
// refusing callback, its own buffers, and when the icon mask is loaded.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "format/rules.hpp"
#include "imgkernel/host/load_target.hpp"
#include "imgkernel/ops/control.hpp"
#include "kernel/hooks.hpp"
#include "load/row_delivery.hpp"
#include "load_support.hpp"

namespace {

using fixtures::Bytes;
using flt::RowReading;
using imgk::KernelOp;
using loadtest::flagsOf;
using loadtest::LoadRun;
using loadtest::rowBytesOf;
using loadtest::splitRows;

// Stored row y holds bytes 16 * y + x, so that every row tells which it is.
uint32_t rowNumbered(int32_t x, int32_t y) { return static_cast<uint32_t>(16 * y + x); }

struct Delivery {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  uint32_t compression = 0;
  int32_t is565 = 0;
  flt::AndMask mask = flt::AndMask::None;
};

// Runs the row loop over a file that holds only pixel data (and a mask).
int32_t deliver(LoadRun& run, const Delivery& d) {
  run.recorder.rowBytes = flt::rowBytesFor(d.bitsPerPixel, d.width);
  flt::refreshHooks();  // as the load driver does; the icon mask needs its hook
  const KernelFile file = kernelOpen(run.file.c_str(), OPEN_READ, MODE_READABLE);
  EXPECT_GE(file, 0);
  const int32_t result = flt::deliverRows(run.request, file, d.width, d.height, d.bitsPerPixel,
                                          d.compression, d.is565, d.mask);
  kernelClose(file);
  return result;
}

std::vector<std::pair<int64_t, int64_t>> seeks() {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& c : imgk::callLog())
    if (c.op == KernelOp::Seek) out.emplace_back(c.a, c.b);
  return out;
}

// At 4 and 8 bits the depth picks the decoder for the family's codes 1 to 3;
// a code above them names a coding no reader knows, at every depth.
TEST(RowReading, DepthOverrulesCompressionOnlyAt4And8) {
  struct Case {
    int32_t bpp;
    uint32_t compression;
    RowReading reading;
  } cases[] = {
      {8, 0, RowReading::Plain},
      {8, 1, RowReading::Rle8},
      {8, 2, RowReading::Rle8},
      {8, 3, RowReading::Rle8},
      {4, 1, RowReading::Rle4},
      {4, 3, RowReading::Rle4},
      {8, 4, RowReading::Refused},
      {4, 5, RowReading::Refused},
      {8, 6, RowReading::Refused},
      {4, 7, RowReading::Refused},
      {8, 9, RowReading::Refused},
      {4, 11, RowReading::Refused},
      {8, 13, RowReading::Refused},
      {4, 100, RowReading::Refused},
      {8, 65536, RowReading::Refused},
      {4, 2566914247u, RowReading::Refused},
      {24, 0, RowReading::Plain},
      {24, 1, RowReading::Rle8},
      {1, 2, RowReading::Rle4},
      {16, 3, RowReading::Plain},
      {32, 3, RowReading::Plain},
      {2, 3, RowReading::Plain},
      {1, 3, RowReading::Refused},
      {24, 4, RowReading::Refused},
      {32, 0xFFFFFFFFu, RowReading::Refused},
  };
  for (const Case& c : cases)
    EXPECT_EQ(flt::chooseRowReading(c.bpp, c.compression), c.reading)
        << c.bpp << " bpp, compression " << c.compression;
}

TEST(RowReading, LayoutsTheLoopCannotHoldAreRefusedBeforeAnyBuffer) {
  struct Case {
    int32_t width, height, bpp;
    uint32_t compression;
    int32_t result;
  } cases[] = {
      {-1, 1, 24, 0, ERR_FILE_FORMAT},    {INT32_MAX / 4 + 1, 1, 1, 0, ERR_FILE_FORMAT},
      {INT32_MAX / 4, 1, 1, 0, SUCCESS},  {1, INT32_MIN, 24, 0, ERR_FILE_FORMAT},
      {1, INT32_MIN + 1, 24, 0, SUCCESS}, {1, 1, 24, 4, ERR_FILE_FORMAT},
      {1, 1, 1, 3, ERR_FILE_FORMAT},      {1, 1, 8, 3, SUCCESS},
      {1, 1, 8, 4, ERR_FILE_FORMAT},      {1, 1, 4, 0xDE00, ERR_FILE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                 std::to_string(c.bpp) + ", compression " + std::to_string(c.compression));
    EXPECT_EQ(flt::checkRowLayout(c.width, c.height, c.bpp, c.compression), c.result);
    if (c.result == SUCCESS) continue;
    fixtures::KernelScope scope;
    LoadRun run({}, FMT_BMP, 1, 1, 24);
    EXPECT_EQ(deliver(run, {c.width, c.height, c.bpp, c.compression}), ERR_FILE_FORMAT);
    EXPECT_EQ(imgk::callCount(KernelOp::Alloc), 0);
  }
}

TEST(RowDelivery, FlagsIndexesAndTheReadingOfEachRow) {
  struct Case {
    std::string name;
    Delivery delivery;
    Bytes data;
    std::vector<Bytes> rows;
    std::vector<uint32_t> flags;
  } cases[] = {
      {"three plain rows",
       {4, 3, 8},
       fixtures::packRows(8, 4, 3, rowNumbered),
       splitRows(fixtures::packRows(8, 4, 3, rowNumbered), 4),
       {0x27, 0x23, 0x2B}},
      {"one plain row", {1, 1, 24}, {1, 2, 3, 4}, {{1, 2, 3, 4}}, {0x2F}},
      {"two RLE8 rows",
       {4, 2, 8, 1},
       {2, 5, 0, 0, 1, 6, 0, 1},
       {{5, 5, 0, 0}, {6, 0, 0, 0}},
       {0x07, 0x0B}},
      // The same codes give other rows under the two decoders.
      {"8 bits with compression 2 decode as RLE8",
       {4, 1, 8, 2},
       {2, 0x12, 0, 0},
       {{0x12, 0x12, 0, 0}},
       {0x0F}},
      {"4 bits with compression 1 decode as RLE4",
       {8, 1, 4, 1},
       {2, 0x12, 0, 0},
       {{0x12, 0, 0, 0}},
       {0x0F}},
      {"plain 5-6-5 rows are converted, fill words too",
       {1, 2, 16, 3, 1},
       {0x00, 0xF8, 0xE0, 0x07, 0xFF, 0xFF, 0x20, 0x00},
       {{0x00, 0x7C, 0xE0, 0x03}, {0xFF, 0x7F, 0x00, 0x00}},
       {0x27, 0x2B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    LoadRun run(c.data, FMT_BMP, c.delivery.width, c.delivery.height, c.delivery.bitsPerPixel);
    EXPECT_EQ(deliver(run, c.delivery), SUCCESS);
    EXPECT_EQ(rowBytesOf(run.recorder.rows), c.rows);
    EXPECT_EQ(flagsOf(run.recorder.rows), c.flags);
    for (size_t i = 0; i < run.recorder.rows.size(); ++i) {
      EXPECT_EQ(run.recorder.rows[i].index, static_cast<int32_t>(i));
      EXPECT_EQ(run.recorder.rows[i].count, 1);
      EXPECT_EQ(run.recorder.rows[i].userData, run.request.userData);
    }
  }
}

TEST(RowDelivery, BandsOfStoredRows) {
  const Bytes plain = fixtures::packRows(8, 4, 10, rowNumbered);
  const std::vector<Bytes> stored = splitRows(plain, 4);
  // An RLE8 stream of the same ten rows: each a run of its row number.
  Bytes rle;
  for (uint8_t y = 0; y < 10; ++y) rle.insert(rle.end(), {4, y, 0, 0});
  struct Case {
    std::string name;
    int32_t view;
    uint32_t compression;
    int32_t bandTop, bandTopBottomUp, bandRowCount;
    int32_t first, count;  // stored rows expected
    std::vector<uint32_t> flags;
    std::vector<std::pair<int64_t, int64_t>> seeks;
  } cases[] = {
      {"bottom-up band counted from the top",
       VIEW_BOTTOM_LEFT,
       0,
       99,
       2,
       3,
       5,
       3,
       {0x23, 0x23, 0x2B},
       {{20, SEEK_FROM_CURRENT}}},
      {"top-down band at the first row",
       VIEW_TOP_LEFT,
       0,
       0,
       99,
       4,
       0,
       4,
       {0x27, 0x23, 0x23, 0x2B},
       {}},
      {"top-down band to the last row",
       VIEW_TOP_LEFT,
       0,
       7,
       99,
       3,
       7,
       3,
       {0x23, 0x23, 0x2B},
       {{28, SEEK_FROM_CURRENT}}},
      {"RLE rows ignore the band",
       VIEW_BOTTOM_LEFT,
       1,
       0,
       2,
       3,
       0,
       10,
       {0x07, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x0B},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    LoadRun run(c.compression ? rle : plain, FMT_BMP, 4, 10, 8, c.view);
    run.request.bandEnabled = 1;
    run.request.bandTop = c.bandTop;
    run.request.bandTopBottomUp = c.bandTopBottomUp;
    run.request.bandRowCount = c.bandRowCount;
    EXPECT_EQ(deliver(run, {4, 10, 8, c.compression}), SUCCESS);
    const std::vector<Bytes> expected(stored.begin() + c.first, stored.begin() + c.first + c.count);
    if (c.compression == 0) {
      EXPECT_EQ(rowBytesOf(run.recorder.rows), expected);
    }
    EXPECT_EQ(flagsOf(run.recorder.rows), c.flags);
    for (size_t i = 0; i < run.recorder.rows.size(); ++i)
      EXPECT_EQ(run.recorder.rows[i].index, static_cast<int32_t>(i));
    EXPECT_EQ(seeks(), c.seeks);
  }
}

TEST(RowDelivery, RowsCutShortAndRefusedRows) {
  const Bytes tenRows = fixtures::packRows(8, 4, 10, rowNumbered);
  struct Case {
    std::string name;
    size_t dataBytes;
    int32_t refuseAt, refusal;
    int32_t result;
    size_t rows;
  } cases[] = {
      {"data ends inside row 3", 14, -1, 0, ERR_FILE_READ, 3},
      {"data ends inside the last row", 38, -1, 0, SUCCESS, 10},
      {"callback refuses the first row", 40, 0, 2, 2, 1},
      {"callback refuses row 4 with 0", 40, 4, 0, 0, 5},
      {"height 0 delivers nothing", 0, -1, 0, SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    const Bytes data(tenRows.begin(), tenRows.begin() + static_cast<std::ptrdiff_t>(c.dataBytes));
    LoadRun run(data, FMT_BMP, 4, 10, 8);
    run.recorder.refuseAt = c.refuseAt;
    run.recorder.refusal = c.refusal;
    EXPECT_EQ(deliver(run, {4, c.dataBytes ? 10 : 0, 8}), c.result);
    ASSERT_EQ(run.recorder.rows.size(), c.rows);
    if (c.dataBytes == 0) {
      EXPECT_EQ(imgk::callCount(KernelOp::Read), 0);
    }
  }
}

// A kernelRead that fails is a read error whatever the reading, though data
// that simply end inside an RLE stream or the last plain row still load.
TEST(RowDelivery, AFailedReadIsAReadErrorAndAnEndOfDataIsNot) {
  // Four RLE8 rows of 4 bytes, one code pair each and an end of line.
  const Bytes rle = {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 4, 0, 0, 0, 1};
  const Bytes plain = fixtures::packRows(8, 4, 4, rowNumbered);
  struct Case {
    const char* name;
    Bytes data;
    uint32_t compression;
    int failingRead;  // 0: none
    int32_t result;
    size_t rows;
  } cases[] = {
      {"RLE read fails in mid-stream", rle, 1, 2, ERR_FILE_READ, 1},
      {"RLE read fails at the start", rle, 1, 1, ERR_FILE_READ, 0},
      {"RLE data end in mid-stream", Bytes(rle.begin(), rle.begin() + 9), 1, 0, SUCCESS, 4},
      {"plain read of the last row fails", plain, 0, 4, ERR_FILE_READ, 3},
      {"plain data end inside the last row", Bytes(plain.begin(), plain.end() - 1), 0, 0, SUCCESS,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    LoadRun run(c.data, FMT_BMP, 4, 4, 8);
    run.request.readBufferSize = 4;  // one fill per stored row
    if (c.failingRead) imgk::injectFault(KernelOp::Read, c.failingRead, {imgk::Fault::Fail, -1});
    EXPECT_EQ(deliver(run, {4, 4, 8, c.compression}), c.result);
    EXPECT_EQ(run.recorder.rows.size(), c.rows);
  }
}

// A short last row is delivered with the bytes that came and 0 for those the
// file does not hold, never with the tail of the row before; a 5-6-5 row has
// only the bytes that came converted.
TEST(RowDelivery, BytesTheFileDoesNotHoldComeAsZero) {
  {
    fixtures::KernelScope scope;
    const Bytes tenRows = fixtures::packRows(8, 4, 10, rowNumbered);
    LoadRun run(Bytes(tenRows.begin(), tenRows.begin() + 38), FMT_BMP, 4, 10, 8);
    ASSERT_EQ(deliver(run, {4, 10, 8}), SUCCESS);
    EXPECT_EQ(run.recorder.rows.back().bytes, (Bytes{144, 145, 0, 0}));
  }
  fixtures::KernelScope scope;
  // Two 16-bit rows of two pixels; the file ends after the first pixel of row 1.
  const Bytes data = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00};
  LoadRun run(data, FMT_BMP, 2, 2, 16);
  ASSERT_EQ(deliver(run, {2, 2, 16, 3, 1}), SUCCESS);  // bit fields, 5-6-5
  ASSERT_EQ(run.recorder.rows.size(), 2u);
  EXPECT_EQ(run.recorder.rows[0].bytes, (Bytes{0x00, 0x7C, 0xE0, 0x03}));
  EXPECT_EQ(run.recorder.rows[1].bytes, (Bytes{0x1F, 0x00, 0x00, 0x00}));
}

TEST(RowDelivery, BuffersComeFromTheKernelOnceAndAlwaysGoBack) {
  const Bytes data = fixtures::packRows(24, 3, 5, rowNumbered);
  for (int failing : {0, 1, 2}) {
    SCOPED_TRACE(failing);
    fixtures::KernelScope scope;
    LoadRun run(data, FMT_BMP, 3, 5, 24);
    run.request.readBufferSize = 32;
    if (failing) imgk::injectFault(KernelOp::Alloc, failing, {});
    EXPECT_EQ(deliver(run, {3, 5, 24}), failing ? ERR_NO_MEMORY : SUCCESS);
    EXPECT_EQ(run.recorder.rows.size(), failing ? 0u : 5u);
    std::vector<int64_t> sizes;
    for (const auto& call : imgk::callLog())
      if (call.op == KernelOp::Alloc) sizes.push_back(call.a);
    // Four bytes a pixel for the row, readBufferSize for the reader.
    const std::vector<int64_t> all = {12, 32};
    EXPECT_EQ(sizes, std::vector<int64_t>(all.begin(), all.begin() + (failing ? failing : 2)));
    // 60 bytes of rows through a 32-byte reader: two fills, the second short.
    if (!failing) {
      EXPECT_EQ(imgk::callCount(KernelOp::Read), 2);
    }
  }
}

TEST(RowDelivery, AReadBufferSizeOutOfRangeIsNotAskedFor) {
  fixtures::KernelScope scope;
  LoadRun run(fixtures::packRows(24, 3, 5, rowNumbered), FMT_BMP, 3, 5, 24);
  run.request.readBufferSize = -1;
  EXPECT_EQ(deliver(run, {3, 5, 24}), ERR_NO_MEMORY);
  EXPECT_EQ(imgk::callCount(KernelOp::Alloc), 0);
  EXPECT_TRUE(run.recorder.rows.empty());
}

TEST(RowDelivery, IconMaskIsLoadedBeforeTheLastStoredRowGoesOut) {
  // Four 8-bit rows of 4 pixels, then four mask rows of 4 bytes.
  Bytes file = fixtures::packRows(8, 4, 4, rowNumbered);
  file.insert(file.end(), 16, 0x0F);
  struct Case {
    std::string name;
    int32_t bandTop, bandRowCount;
    bool band;
    std::vector<int> masksBefore;
  } cases[] = {{"whole image", 0, 0, false, {0, 0, 0, 1}},
               {"band ending before the last row", 0, 3, true, {0, 0, 0}},
               {"band holding the last row", 2, 2, true, {0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::KernelScope scope;
    LoadRun run(file, FMT_ICO, 4, 4, 8, VIEW_TOP_LEFT);
    run.request.bandEnabled = c.band;
    run.request.bandTop = c.bandTop;
    run.request.bandRowCount = c.bandRowCount;
    EXPECT_EQ(deliver(run, {4, 4, 8, 0, 0, flt::AndMask::FollowsRows}), SUCCESS);
    std::vector<int> masksBefore;
    for (const auto& r : run.recorder.rows) masksBefore.push_back(r.masksSetUpBefore);
    EXPECT_EQ(masksBefore, c.masksBefore);
    EXPECT_EQ(run.bitmap().alpha.empty(), c.masksBefore.back() == 0);
  }
}

TEST(RowDelivery, Converts565To555) {
  struct Case {
    uint16_t in, out;
  } cases[] = {{0xF800, 0x7C00}, {0x07E0, 0x03E0}, {0x0020, 0x0000},
               {0xFFFF, 0x7FFF}, {0x001F, 0x001F}, {0x8421, 0x4201}};
  for (const Case& c : cases) {
    uint8_t row[4] = {static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in >> 8), 0x40, 0x00};
    flt::convert565To555(row, 4);
    EXPECT_EQ(row[0] | row[1] << 8, c.out) << std::hex << c.in;
    EXPECT_EQ(row[2] | row[3] << 8, 0x20) << "second word";
  }
}

}  // namespace
