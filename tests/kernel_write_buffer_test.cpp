// The kernel's file layer collects writes and puts them into the file in large
// pieces; every call must still see and leave exactly what direct writes would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "imgkernel/ops/control.hpp"
#include "kernel/kernel.h"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::KernelScope;
using fixtures::TempFile;

// A file as direct writes would leave it: its bytes and the position.
struct FileModel {
  Bytes bytes;
  size_t position = 0;

  void write(const uint8_t* data, size_t count) {
    if (bytes.size() < position + count) bytes.resize(position + count, 0);
    std::memcpy(bytes.data() + position, data, count);
    position += count;
  }
  size_t read(uint8_t* out, size_t count) {
    const size_t n = position < bytes.size() ? std::min(count, bytes.size() - position) : 0;
    if (n > 0) std::memcpy(out, bytes.data() + position, n);
    position += n;
    return n;
  }
  void truncate() { bytes.resize(position, 0); }
};

// Random small and large writes mixed with seeks, reads and cuts, through the
// kernel and through the model: every result and every byte read must agree,
// and so must the file once closed. Small writes fill the buffer many times.
TEST(KernelWriteBuffer, MixedOperationsLeaveWhatDirectWritesWould) {
  KernelScope scope;
  TempFile file({1, 2, 3});
  FileModel model{{1, 2, 3}, 0};
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ_WRITE, MODE_READABLE);
  ASSERT_NE(handle, -1);

  std::mt19937 random(7);
  Bytes data(200000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  Bytes got(4096), expected(4096);
  for (int step = 0; step < 4000; ++step) {
    const uint32_t pick = random() % 100;
    if (pick < 80) {
      // Mostly code-sized pieces; now and then one larger than the buffer.
      const uint32_t count = pick < 78 ? 1 + random() % 300 : 70000 + random() % 60000;
      const uint8_t* from = data.data() + random() % (data.size() - count);
      ASSERT_EQ(kernelWrite(handle, from, count), static_cast<int32_t>(count)) << step;
      model.write(from, count);
    } else if (pick < 90) {
      const int32_t to = static_cast<int32_t>(random() % (model.bytes.size() + 1));
      ASSERT_EQ(kernelSeek(handle, to, SEEK_FROM_START), to) << step;
      model.position = static_cast<size_t>(to);
    } else if (pick < 93) {
      ASSERT_EQ(kernelSeek(handle, 0, SEEK_FROM_END), static_cast<int32_t>(model.bytes.size()));
      model.position = model.bytes.size();
    } else if (pick < 98) {
      const uint32_t count = 1 + random() % 4096;
      const int32_t n = kernelRead(handle, got.data(), count);
      const size_t m = model.read(expected.data(), count);
      ASSERT_EQ(n, static_cast<int32_t>(m)) << step;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, expected.begin())) << step;
    } else {
      ASSERT_EQ(kernelWrite(handle, data.data(), 0), 0) << step;
      model.truncate();
    }
  }
  EXPECT_EQ(kernelSeek(handle, 0, SEEK_FROM_CURRENT), static_cast<int32_t>(model.position));
  EXPECT_EQ(kernelClose(handle), 1);
  EXPECT_EQ(file.read(), model.bytes);
}

TEST(KernelWriteBuffer, OtherHandlesSeeWhatWasWritten) {
  KernelScope scope;
  TempFile file;
  const KernelFile writer = kernelOpen(file.c_str(), OPEN_READ_WRITE, MODE_READABLE);
  ASSERT_NE(writer, -1);
  const uint8_t data[3] = {4, 5, 6};
  EXPECT_EQ(kernelWrite(writer, data, 3), 3);
  const KernelFile reader = kernelOpen(file.c_str(), OPEN_READ, MODE_READABLE);
  ASSERT_NE(reader, -1);
  uint8_t got[4] = {};
  EXPECT_EQ(kernelRead(reader, got, 4), 3);
  EXPECT_EQ(Bytes(got, got + 3), (Bytes{4, 5, 6}));
  // A handle opened for reading takes no bytes, now as before.
  EXPECT_EQ(kernelWrite(reader, data, 3), 0);
  kernelClose(reader);
  kernelClose(writer);
  EXPECT_EQ(file.read(), (Bytes{4, 5, 6}));
}

// A full disk refuses every byte: the writes it takes into the buffer are
// reported as written, the flush that fails is reported by the call that made
// it, and every later write and the close report failure.
TEST(KernelWriteBuffer, AFailedFlushIsReportedAndSticks) {
  struct Case {
    const char* trigger;
    int32_t (*flush)(KernelFile);
    int32_t failed;
    bool closes;
  } cases[] = {
      {"seek", [](KernelFile f) { return kernelSeek(f, 0, SEEK_FROM_CURRENT); }, -1, false},
      {"read",
       [](KernelFile f) {
         uint8_t b;
         return kernelRead(f, &b, 1);
       },
       -1, false},
      {"cut", [](KernelFile f) { return kernelWrite(f, nullptr, 0); }, -1, false},
      {"close", [](KernelFile f) { return kernelClose(f); }, 0, true},
  };
  const uint8_t piece[100] = {};
  for (const Case& c : cases) {
    KernelScope scope;
    TempFile file;
    fixtures::FileSizeLimit full(0);
    const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ_WRITE, MODE_WRITABLE);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(kernelWrite(handle, piece, 100), 100) << c.trigger;
    EXPECT_EQ(c.flush(handle), c.failed) << c.trigger;
    if (c.closes) continue;
    EXPECT_EQ(kernelWrite(handle, piece, 100), 0) << c.trigger;
    EXPECT_EQ(kernelClose(handle), 0) << c.trigger;
  }
}

TEST(KernelWriteBuffer, AFullBufferThatCannotFlushFailsTheWriteThatFilledIt) {
  KernelScope scope;
  TempFile file;
  fixtures::FileSizeLimit full(0);
  const KernelFile handle = kernelOpen(file.c_str(), OPEN_READ_WRITE, MODE_WRITABLE);
  ASSERT_NE(handle, -1);
  const uint8_t piece[1000] = {};
  size_t accepted = 0;
  int32_t result = 1000;
  while (result == 1000 && accepted < 1000000) {
    result = kernelWrite(handle, piece, 1000);
    if (result == 1000) accepted += 1000;
  }
  EXPECT_EQ(result, 0);
  // The failure shows once a buffer's worth is waiting, not at some later end.
  EXPECT_LT(accepted, 200000u);
  EXPECT_EQ(kernelClose(handle), 0);
}

}  // namespace
