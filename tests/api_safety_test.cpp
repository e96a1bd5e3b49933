// The public API under a hostile caller and a changing file: every decode of
// Codec and of the C API reads one version of a file that other versions are
// renamed over; buffers that do not hold the rows, a read that fails, a call
// into a context from its own callback and offsets past the end of the data
// are refused with a code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bmpfilter/bmpfilter.h"
#include "bmpfilter/bmpfilter.hpp"
#include "support/fixtures.hpp"
#include "support/replacer.hpp"

namespace {

using bmpfilter::Code;
using fixtures::Bytes;

uint32_t shade(int32_t x, int32_t y) { return static_cast<uint32_t>(x * 37 + y * 11); }
uint32_t withAlpha(int32_t x, int32_t y) {
  return static_cast<uint32_t>((x * 40 + y * 20 + 10) & 0xFF) << 24 | (shade(x, y) & 0xFFFFFF);
}

// A 32-bit bitmap: a V5 header that declares alpha in the fourth bytes, or a
// 40-byte one whose fourth bytes are filler (the same bytes, opaque).
Bytes bmp32(bool declaresAlpha) {
  fixtures::BmpFixture f;
  f.headerSize = declaresAlpha ? 124 : 40;
  f.width = 7;
  f.height = 5;
  f.bitsPerPixel = 32;
  f.compression = declaresAlpha ? 3 : 0;
  f.pixels = fixtures::packRows(32, 7, 5, withAlpha);
  Bytes file = fixtures::composeBmp(f);
  const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  if (declaresAlpha)
    for (size_t i = 0; i < 4; ++i) file = fixtures::patched32(file, 54 + 4 * i, masks[i]);
  return file;
}

// Versions that differ in every part a mixture would show: size, depth,
// palette, row order, pixels, and alpha declared or not in one header read
// again after the pixels.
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
  return {fixtures::composeBmp(wide), fixtures::composeBmp(tall), bmp32(true), bmp32(false)};
}

// What a version decodes to, and the facts of its record.
struct Version {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  uint32_t headerBytes = 0;
  Bytes rgba;
};

using fixtures::Replacer;

class ApiOneVersion : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(codec_.status()) << codec_.status().message();
    const std::vector<Bytes> files = versions();
    for (size_t k = 0; k < files.size(); ++k) {
      sources_.push_back(file_.path() + ".v" + std::to_string(k));
      fixtures::writeFile(sources_.back(), files[k]);
      bmpfilter::Pixels pixels;
      bmpfilter::PageInfo page;
      ASSERT_TRUE(codec_.decode(bmpfilter::Source::file(sources_.back()), pixels, {}, &page));
      versions_.push_back({pixels.width(), pixels.height(), page.bitsPerPixel, page.headerBytes,
                           Bytes(pixels.data(), pixels.data() + pixels.size())});
    }
    fixtures::writeFile(file_.path(), files[0]);
  }
  void TearDown() override {
    for (const std::string& source : sources_) std::remove(source.c_str());
  }

  // The version of these pixels and this record, or null.
  const Version* versionOf(int32_t width, int32_t height, const uint8_t* rgba,
                           const bmpfilter::PageInfo& page) const {
    for (const Version& v : versions_)
      if (v.width == width && v.height == height && page.width == width && page.height == height &&
          page.bitsPerPixel == v.bitsPerPixel && page.headerBytes == v.headerBytes &&
          std::equal(v.rgba.begin(), v.rgba.end(), rgba))
        return &v;
    return nullptr;
  }

  // Runs `read` (true: one version) while the versions replace each other,
  // for `rounds` reads or two seconds; the reads that were not one version.
  template <typename Read>
  int mixedWhileReplaced(int rounds, Read read) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int mixed = 0, done = 0;
    {
      Replacer replacer(file_.path(), sources_);
      for (; done < rounds && std::chrono::steady_clock::now() < end; ++done)
        if (!read()) ++mixed;
      EXPECT_FALSE(replacer.failed());
    }
    EXPECT_GT(done, 0);
    return mixed;
  }

  const bmpfilter::Codec codec_;
  fixtures::TempFile file_{{}, "picture.bmp"};
  std::vector<std::string> sources_;
  std::vector<Version> versions_;
};

TEST_F(ApiOneVersion, DecodeGivesPixelsAndARecordOfOneVersion) {
  const bmpfilter::Source source = bmpfilter::Source::file(file_.path());
  const int mixed = mixedWhileReplaced(3000, [&] {
    bmpfilter::Pixels pixels;
    bmpfilter::PageInfo page;
    return codec_.decode(source, pixels, {}, &page) &&
           versionOf(pixels.width(), pixels.height(), pixels.data(), page);
  });
  EXPECT_EQ(mixed, 0);
}

// decodeNative's record has the header of the version its pixels are of.
TEST_F(ApiOneVersion, DecodeNativeReportsTheHeaderOfTheVersionItRead) {
  const bmpfilter::Source source = bmpfilter::Source::file(file_.path());
  const int mixed = mixedWhileReplaced(3000, [&] {
    bmpfilter::NativeImage image;
    bmpfilter::PageInfo page;
    if (!codec_.decodeNative(source, image, {}, &page)) return false;
    const bmpfilter::ImageView& view = image.view();
    for (const Version& v : versions_)
      if (view.width == v.width && view.height == v.height && view.bitsPerPixel == v.bitsPerPixel &&
          page.width == v.width && page.headerBytes == v.headerBytes && !page.headerKind.empty())
        return true;
    return false;
  });
  EXPECT_EQ(mixed, 0);
}

// A C context reads the version of the file it found when the file was set:
// its page list, the size it gives and the decode agree.
TEST_F(ApiOneVersion, ACContextListsAndDecodesTheVersionItOpened) {
  bmpf_ctx* ctx = bmpf_ctx_new(nullptr);
  ASSERT_NE(ctx, nullptr);
  const int mixed = mixedWhileReplaced(3000, [&] {
    bmpf_page record{};
    size_t size = 0;
    if (bmpf_set_file(ctx, file_.path().c_str()) != BMPF_OK ||
        bmpf_get_page(ctx, 1, &record) != BMPF_OK ||
        bmpf_decoded_size(ctx, 1, BMPF_FMT_RGBA8, &size) != BMPF_OK)
      return false;
    Bytes pixels(size);
    if (bmpf_decode_image(ctx, 1, BMPF_FMT_RGBA8, pixels.data(), size, 0) != BMPF_OK) return false;
    for (const Version& v : versions_)
      if (v.width == record.width && v.height == record.height &&
          v.bitsPerPixel == record.bits_per_pixel && v.rgba == pixels)
        return true;
    return false;
  });
  EXPECT_EQ(mixed, 0);
  bmpf_ctx_free(ctx);
}

// --- the caller's buffer -----------------------------------------------------

// A C decode into `size` bytes `stride` apart of page 1 of a 16 x 16 icon
// page: refused unless they hold the rows, and then nothing is written.
TEST(ApiBuffers, TheCDecodeRefusesBuffersThatDoNotHoldTheRows) {
  bmpf_ctx* ctx = bmpf_ctx_new(nullptr);
  ASSERT_NE(ctx, nullptr);
  fixtures::IconImageFixture page;
  page.width = page.height = 16;
  page.bitsPerPixel = 24;
  page.pixels = fixtures::packRows(24, 16, 16, shade);
  page.mask = Bytes(16 * 4, 0);
  const Bytes icon = fixtures::composeIcon({page});
  ASSERT_EQ(bmpf_set_buffer(ctx, icon.data(), icon.size(), "icon"), BMPF_OK);
  struct Case {
    size_t size;
    size_t stride;
  };
  const size_t packed = 16 * 4;
  for (const Case c : {Case{SIZE_MAX, SIZE_MAX}, Case{SIZE_MAX, SIZE_MAX / 2 + 1},
                       Case{SIZE_MAX, SIZE_MAX / 15 + 1}, Case{100, 0}, Case{100, packed},
                       Case{packed * 16 - 1, 0}, Case{packed * 16, packed - 1}}) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", stride " << c.stride);
    Bytes buffer(packed * 16, 0xCD);
    EXPECT_EQ(bmpf_decode_image(ctx, 1, BMPF_FMT_RGBA8, buffer.data(), c.size, c.stride),
              BMPF_E_BAD_BUFFER)
        << bmpf_error_message(ctx);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xCD; }));
  }
  // The last row need not be padded to the stride.
  Bytes padded(packed * 2 * 15 + packed);
  EXPECT_EQ(bmpf_decode_image(ctx, 1, BMPF_FMT_RGBA8, padded.data(), padded.size(), packed * 2),
            BMPF_OK)
      << bmpf_error_message(ctx);
  bmpf_ctx_free(ctx);
}

// --- callbacks ------------------------------------------------------------------

struct Reentry {
  bmpf_ctx* ctx = nullptr;
  const Bytes* file = nullptr;
  std::vector<int32_t> codes;  // what the calls from inside the callback returned
};

int64_t readAndReenter(void* user, uint64_t offset, void* buffer, size_t count) {
  auto* r = static_cast<Reentry*>(user);
  if (r->codes.empty()) {
    r->codes.push_back(bmpf_set_limits(r->ctx, 1, 1, 1));
    r->codes.push_back(bmpf_set_buffer(r->ctx, r->file->data(), r->file->size(), "other"));
    int32_t count = 0;
    r->codes.push_back(bmpf_get_page_count(r->ctx, &count));
  }
  if (offset >= r->file->size()) return 0;
  const size_t n = std::min<size_t>(count, r->file->size() - offset);
  std::memcpy(buffer, r->file->data() + offset, n);
  return static_cast<int64_t>(n);
}

// A read callback that calls into its own context (new limits, which make a
// new codec; a new source; another list) is refused, and the outer call goes
// on with what it had.
TEST(ApiCallbacks, ACallFromACallbackIntoItsOwnContextIsRefused) {
  const Bytes file = bmp32(true);
  Reentry reentry;
  reentry.ctx = bmpf_ctx_new(nullptr);
  reentry.file = &file;
  ASSERT_NE(reentry.ctx, nullptr);
  ASSERT_EQ(bmpf_set_stream(reentry.ctx, readAndReenter, &reentry, file.size(), "stream"), BMPF_OK);
  Bytes pixels(7 * 5 * 4);
  EXPECT_EQ(bmpf_decode_image(reentry.ctx, 1, BMPF_FMT_RGBA8, pixels.data(), pixels.size(), 0),
            BMPF_OK)
      << bmpf_error_message(reentry.ctx);
  EXPECT_EQ(reentry.codes, std::vector<int32_t>(3, BMPF_E_INVALID_PARAMETER));
  // After the call the context takes changes again.
  EXPECT_EQ(bmpf_set_limits(reentry.ctx, 0, 0, 4096), BMPF_OK);
  bmpf_ctx_free(reentry.ctx);
}

// A callback source whose k-th read fails, for every k a decode makes: the
// decode fails, or it gives exactly the pixels of a decode without failures
// (a read it could do without); never other pixels, as opaque alpha in place
// of the header's declared alpha.
TEST(ApiCallbacks, AFailedReadFailsTheDecodeOrChangesNothing) {
  const bmpfilter::Codec codec;
  fixtures::IconImageFixture page;
  page.width = page.height = 8;
  page.bitsPerPixel = 32;
  page.pixels = fixtures::packRows(32, 8, 8, withAlpha);
  page.mask = Bytes(8 * 4, 0x0F);
  for (const Bytes& file : {bmp32(true), fixtures::composeIcon({page})}) {
    int reads = 0, failAt = 0;
    const bmpfilter::Source source = bmpfilter::Source::callback(
        [&](uint64_t offset, void* buffer, size_t count) -> int64_t {
          if (++reads == failAt) return -1;
          if (offset >= file.size()) return 0;
          const size_t n = std::min<size_t>(count, file.size() - offset);
          std::memcpy(buffer, file.data() + offset, n);
          return static_cast<int64_t>(n);
        },
        file.size());
    bmpfilter::Pixels reference;
    ASSERT_TRUE(codec.decode(source, reference));
    const int allReads = reads;
    ASSERT_GT(allReads, 1);
    int failed = 0;
    for (failAt = 1; failAt <= allReads; ++failAt) {
      reads = 0;
      bmpfilter::Pixels pixels;
      const bmpfilter::Status status = codec.decode(source, pixels);
      if (!status) {
        ++failed;
        continue;
      }
      EXPECT_TRUE(std::equal(pixels.data(), pixels.data() + pixels.size(), reference.data(),
                             reference.data() + reference.size()))
          << "read " << failAt << " of " << allReads << " failed, and the decode succeeded";
    }
    // The last read is the header read again for the declared alpha.
    EXPECT_GT(failed, 0);
  }
}

// --- corrupt bytes ------------------------------------------------------------

// Offsets past the end of the data that no seek can reach (2 GiB and more)
// are the file's fault: a format error, from memory and from a file.
TEST(ApiCorruptBytes, AnOffsetNoSeekReachesIsAFormatError) {
  const bmpfilter::Codec codec;
  for (const uint32_t offset : {0x80000000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(offset);
    const Bytes file = fixtures::patched32(bmp32(false), 10, offset);
    const fixtures::TempFile onDisk(file, "far.bmp");
    for (const bmpfilter::Source& source : {bmpfilter::Source::memory(file.data(), file.size()),
                                            bmpfilter::Source::file(onDisk.path())}) {
      bmpfilter::Pixels pixels;
      const bmpfilter::Status status = codec.decode(source, pixels);
      EXPECT_EQ(status.code(), Code::FileFormat) << status.message();
    }
  }
}

}  // namespace
