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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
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
    record.struct_size = sizeof record;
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
  std::vector<Bytes> files = {bmp32(true), fixtures::composeIcon({page})};
  for (const char* sample : {"badge.ico", "pointer.cur", "windows_rle8.bmp", "os2_array.bmp",
                             "os2_v2.bmp", "logo-48.png"})
    files.push_back(fixtures::readFile(std::string(BMPF_SOURCE_DIR) + "/samples/" + sample));
  for (const Bytes& file : files) {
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
    bmpfilter::DecodeOptions last;
    std::vector<bmpfilter::PageInfo> pages;
    ASSERT_TRUE(codec.pages(bmpfilter::Source::memory(file.data(), file.size()), pages));
    last.page = static_cast<int32_t>(pages.size());
    reads = 0;
    ASSERT_TRUE(codec.decode(source, reference, last));
    const int allReads = reads;
    ASSERT_GT(allReads, 1);
    int failed = 0;
    for (failAt = 1; failAt <= allReads; ++failAt) {
      reads = 0;
      bmpfilter::Pixels pixels;
      const bmpfilter::Status status = codec.decode(source, pixels, last);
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

namespace {

// --- encodes to memory and to a callback ----------------------------------------

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  Bytes rgba;
  bmpfilter::ConstPixelBuffer buffer() const {
    return {
        rgba.data(), width, height, static_cast<size_t>(width) * 4, bmpfilter::PixelFormat::Rgba8,
        rgba.size()};
  }
};

Picture gradient(int32_t width, int32_t height) {
  Picture p{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < p.rgba.size(); ++i)
    p.rgba[i] = i % 4 == 3 ? (i / 4 % 3 ? 255 : 0) : static_cast<uint8_t>(i * 7);
  return p;
}

// While it lives, TMPDIR is a folder of its own, so that what an encode
// leaves there can be seen.
class OwnTmpDir {
 public:
  OwnTmpDir() : folder_(file_.path() + ".tmp") {
    const char* before = std::getenv("TMPDIR");
    if (before) before_ = before;
    std::filesystem::create_directory(folder_);
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~OwnTmpDir() {
    if (before_)
      ::setenv("TMPDIR", before_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::filesystem::remove_all(folder_);
  }
  bool empty() const { return std::filesystem::is_empty(folder_); }

 private:
  fixtures::TempFile file_;
  std::string folder_;
  std::optional<std::string> before_;
};

// Every target encoded to memory, and to a callback in pieces, is the file
// an encode to a path writes; nothing is left behind.
TEST(ApiEncode, ToMemoryAndToACallbackGiveTheBytesOfAFile) {
  const bmpfilter::Codec codec;
  const OwnTmpDir tmp;
  const Picture picture = gradient(19, 7);
  struct Case {
    bmpfilter::Target target;
    int32_t bits;
  };
  for (const Case c : {Case{bmpfilter::Target::Bmp, 24}, Case{bmpfilter::Target::Bmp, 32},
                       Case{bmpfilter::Target::BmpRle, 8}, Case{bmpfilter::Target::Os2, 4},
                       Case{bmpfilter::Target::Os2v2, 8}, Case{bmpfilter::Target::Icon, 32},
                       Case{bmpfilter::Target::Cursor, 8}, Case{bmpfilter::Target::Png, 32}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.target) << " at " << c.bits);
    bmpfilter::EncodeOptions options;
    options.target = c.target;
    options.bitsPerPixel = c.bits;
    const fixtures::TempFile file;
    ASSERT_TRUE(codec.encode(file.path(), picture.buffer(), options));
    Bytes inMemory;
    ASSERT_TRUE(codec.encodeToMemory(inMemory, picture.buffer(), options));
    EXPECT_EQ(inMemory, file.read());
    Bytes pieces;
    int calls = 0;
    ASSERT_TRUE(codec.encodeToCallback(
        [&](const void* data, size_t count) {
          ++calls;
          pieces.insert(pieces.end(), static_cast<const uint8_t*>(data),
                        static_cast<const uint8_t*>(data) + count);
          return true;
        },
        picture.buffer(), options));
    EXPECT_EQ(pieces, inMemory);
    EXPECT_GE(calls, 1);
  }
  EXPECT_TRUE(tmp.empty());
}

// A callback that refuses or throws stops the encode at once; a page edit,
// pixels that do not fit their buffer and strides that wrap are refused
// before anything is handed over.
TEST(ApiEncode, RefusalsHandOverNothing) {
  const bmpfilter::Codec codec;
  const OwnTmpDir tmp;
  const Picture picture = gradient(300, 300);
  int calls = 0;
  const auto refusing = [&](const void*, size_t) { return ++calls > 1 ? true : false; };
  const auto throwing = [&](const void*, size_t) -> bool {
    ++calls;
    throw std::runtime_error("no room");
  };
  for (const bmpfilter::Codec::WriteBytes& write :
       {bmpfilter::Codec::WriteBytes(refusing), bmpfilter::Codec::WriteBytes(throwing)}) {
    calls = 0;
    const bmpfilter::Status status = codec.encodeToCallback(write, picture.buffer());
    EXPECT_EQ(status.code(), Code::FileWrite) << status.message();
    EXPECT_EQ(calls, 1);
  }
  bmpfilter::EncodeOptions insert;
  insert.target = bmpfilter::Target::Icon;
  insert.edit = bmpfilter::PageEdit::Insert;
  Bytes out{1, 2, 3};
  EXPECT_EQ(codec.encodeToMemory(out, picture.buffer(), insert).code(), Code::InvalidParameter);
  EXPECT_TRUE(out.empty());
  bmpfilter::ConstPixelBuffer shortBuffer = picture.buffer();
  shortBuffer.size -= 1;
  bmpfilter::ConstPixelBuffer wrapping = picture.buffer();
  wrapping.size = 0;
  for (const size_t stride : {SIZE_MAX, SIZE_MAX / 2 + 1}) {
    wrapping.stride = stride;
    EXPECT_EQ(codec.encodeToMemory(out, wrapping).code(), Code::BadBuffer);
  }
  EXPECT_EQ(codec.encodeToMemory(out, shortBuffer).code(), Code::BadBuffer);
  EXPECT_TRUE(tmp.empty());
}

// --- forward-only sources -------------------------------------------------------

// A stream read in small pieces, as a pipe gives them, decodes every page as
// the same bytes in memory do; the stream is read once, to its end, for all
// the calls on the source; a callback of unknown size is read the same way.
TEST(ApiStreams, AForwardOnlyStreamDecodesAsMemoryDoes) {
  const bmpfilter::Codec codec;
  const Bytes file = fixtures::readFile(std::string(BMPF_SOURCE_DIR) + "/samples/badge.ico");
  size_t at = 0;
  int reads = 0;
  const bmpfilter::Source stream = bmpfilter::Source::stream([&](void* buffer, size_t count) {
    ++reads;
    const size_t n = std::min<size_t>({count, 7, file.size() - at});
    std::memcpy(buffer, file.data() + at, n);
    at += n;
    return static_cast<int64_t>(n);
  });
  const bmpfilter::Source unknownSize = bmpfilter::Source::callback(
      [&](uint64_t offset, void* buffer, size_t count) -> int64_t {
        if (offset >= file.size()) return 0;
        const size_t n = std::min<size_t>(count, file.size() - offset);
        std::memcpy(buffer, file.data() + offset, n);
        return static_cast<int64_t>(n);
      },
      bmpfilter::Source::UNKNOWN_SIZE);
  const bmpfilter::Source memory = bmpfilter::Source::memory(file.data(), file.size());
  std::vector<bmpfilter::PageInfo> pages;
  ASSERT_TRUE(codec.pages(stream, pages));
  const int readsToTheEnd = reads;
  ASSERT_EQ(pages.size(), 4u);
  for (const bmpfilter::PageInfo& page : pages) {
    bmpfilter::DecodeOptions options;
    options.page = page.number;
    bmpfilter::Pixels expected, fromStream, fromUnknown;
    ASSERT_TRUE(codec.decode(memory, expected, options));
    ASSERT_TRUE(codec.decode(stream, fromStream, options));
    ASSERT_TRUE(codec.decode(unknownSize, fromUnknown, options));
    for (const bmpfilter::Pixels* got : {&fromStream, &fromUnknown})
      EXPECT_TRUE(std::equal(got->data(), got->data() + got->size(), expected.data(),
                             expected.data() + expected.size()))
          << "page " << page.number;
  }
  EXPECT_EQ(reads, readsToTheEnd);
  EXPECT_GE(readsToTheEnd, static_cast<int>(file.size() / 7));
}

// A stream that fails, one that throws, one longer than it may keep, and one
// that claims more bytes than it was asked for are refused, every time.
TEST(ApiStreams, AFailingOrEndlessStreamIsRefused) {
  const bmpfilter::Codec codec;
  const Bytes file = fixtures::readFile(std::string(BMPF_SOURCE_DIR) + "/samples/badge.ico");
  struct Case {
    const char* what;
    bmpfilter::Source::ReadNext read;
    uint64_t maxBytes;
    Code code;
  };
  const auto failingAfter = [&](size_t bytes) {
    auto at = std::make_shared<size_t>(0);
    return [&file, at, bytes](void* buffer, size_t count) -> int64_t {
      if (*at >= bytes) return -1;
      const size_t n = std::min(count, bytes - *at);
      std::memcpy(buffer, file.data() + *at, n);
      *at += n;
      return static_cast<int64_t>(n);
    };
  };
  const Case cases[] = {
      {"fails after 100 bytes", failingAfter(100), 1 << 20, Code::FileRead},
      {"throws", [](void*, size_t) -> int64_t { throw std::runtime_error("reset"); }, 1 << 20,
       Code::FileRead},
      {"never ends",
       [](void* buffer, size_t count) -> int64_t {
         std::memset(buffer, 0, count);
         return static_cast<int64_t>(count);
       },
       1 << 20, Code::MemoryLimit},
      {"claims more than asked", [](void*, size_t count) { return int64_t(count) + 1; }, 1 << 20,
       Code::FileRead},
      {"one byte longer than kept", failingAfter(file.size()), file.size() - 1, Code::MemoryLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bmpfilter::Source source = bmpfilter::Source::stream(c.read, "pipe", c.maxBytes);
    for (int time = 0; time < 2; ++time) {
      bmpfilter::Pixels pixels;
      const bmpfilter::Status status = codec.decode(source, pixels);
      EXPECT_EQ(status.code(), c.code) << status.message();
      EXPECT_NE(status.message().find("pipe"), std::string::npos) << status.message();
    }
  }
}

// A callback of unknown size that fails, or that ends before a whole file,
// is refused as a stream is, with a line that names the fault: a failed read,
// or a file that ends too early; never "cannot open the file". C's
// bmpf_set_stream with BMPF_SIZE_UNKNOWN says the same line.
TEST(ApiStreams, ACallbackOfUnknownSizeSaysWhatFailed) {
  const Bytes file = fixtures::readFile(std::string(BMPF_SOURCE_DIR) + "/samples/badge.ico");
  struct Case {
    const char* what;
    int64_t failAt;  // the offset at which a read fails, or -1 for none
    size_t length;   // the bytes the callback has before its end
    Code code;
    const char* words;
  };
  const Case cases[] = {
      {"fails at once", 0, file.size(), Code::FileRead, "cannot be read"},
      {"fails after 100 bytes", 100, file.size(), Code::FileRead, "cannot be read"},
      {"is empty", -1, 0, Code::FileRead, "ends too early"},
  };
  const bmpfilter::Codec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = [&file, c](uint64_t offset, void* buffer, size_t count) -> int64_t {
      if (c.failAt >= 0 && offset >= static_cast<uint64_t>(c.failAt)) return -1;
      if (offset >= c.length) return 0;
      const size_t n = std::min<size_t>(count, c.length - offset);
      std::memcpy(buffer, file.data() + offset, n);
      return static_cast<int64_t>(n);
    };
    bmpfilter::Pixels pixels;
    const bmpfilter::Status status = codec.decode(
        bmpfilter::Source::callback(read, bmpfilter::Source::UNKNOWN_SIZE, "socket"), pixels);
    EXPECT_EQ(status.code(), c.code) << status.message();
    EXPECT_EQ(status.message().rfind("socket: ", 0), 0u) << status.message();
    EXPECT_NE(status.message().find(c.words), std::string::npos) << status.message();
    EXPECT_EQ(status.message().find("cannot open"), std::string::npos) << status.message();

    bmpf_ctx* ctx = bmpf_ctx_new(nullptr);
    ASSERT_NE(ctx, nullptr);
    const bmpf_read_fn readFromC = [](void* user, uint64_t offset, void* buffer, size_t count) {
      return (*static_cast<decltype(read)*>(user))(offset, buffer, count);
    };
    auto held = read;
    ASSERT_EQ(bmpf_set_stream(ctx, readFromC, &held, BMPF_SIZE_UNKNOWN, "socket"), BMPF_OK);
    int32_t pages = 0;
    EXPECT_EQ(bmpf_get_page_count(ctx, &pages), static_cast<int32_t>(c.code));
    EXPECT_EQ(std::string(bmpf_error_message(ctx)), status.message());
    bmpf_ctx_free(ctx);
  }
}

// A read failure on a page of an icon names the page, in the line the tool
// gives for it (tool_info.sh): here page 2's bitmap header has a size no
// header has.
TEST(ApiStreams, ReadFailuresNameThePage) {
  Bytes file = fixtures::readFile(std::string(BMPF_SOURCE_DIR) + "/samples/badge.ico");
  const size_t entry = 6 + 16;  // the second directory entry
  const size_t offset = file[entry + 12] | file[entry + 13] << 8 | file[entry + 14] << 16 |
                        static_cast<size_t>(file[entry + 15]) << 24;
  ASSERT_LT(offset + 4, file.size());
  file[offset] = 7;
  file[offset + 1] = file[offset + 2] = file[offset + 3] = 0;
  const bmpfilter::Codec codec;
  bmpfilter::DecodeOptions options;
  options.page = 2;
  bmpfilter::Pixels pixels;
  const bmpfilter::Status status = codec.decode(
      bmpfilter::Source::memory(file.data(), file.size(), "broken.ico"), pixels, options);
  EXPECT_EQ(status.code(), Code::HeaderUnreadable);
  EXPECT_EQ(status.message(), "broken.ico, page 2: the file's header cannot be described");
}

// --- the same from C ----------------------------------------------------------------

int64_t readPipe(void* user, void* buffer, size_t count) {
  const ssize_t n = ::read(*static_cast<int*>(user), buffer, count);
  return n < 0 ? -1 : n;
}

size_t keepBytes(void* user, const void* data, size_t count) {
  auto* kept = static_cast<Bytes*>(user);
  kept->insert(kept->end(), static_cast<const uint8_t*>(data),
               static_cast<const uint8_t*>(data) + count);
  return count;
}

size_t takeHalf(void*, const void*, size_t count) { return count / 2; }

// A C context reads an icon from a pipe, encodes a page of it to memory and
// to a callback as to a file, and refuses a callback that takes less and
// strides that wrap.
TEST(ApiFromC, APipeInAndMemoryAndACallbackOut) {
  const Bytes file = fixtures::readFile(std::string(BMPF_SOURCE_DIR) + "/samples/badge.ico");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < file.size(); at += 1000)
      if (::write(ends[1], file.data() + at, std::min<size_t>(1000, file.size() - at)) < 0) break;
    ::close(ends[1]);
  });
  bmpf_ctx* ctx = bmpf_ctx_new(nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(bmpf_set_reader(ctx, readPipe, &ends[0], "pipe"), BMPF_OK);
  int32_t count = 0;
  EXPECT_EQ(bmpf_get_page_count(ctx, &count), BMPF_OK) << bmpf_error_message(ctx);
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(count, 4);
  bmpf_page page{};
  page.struct_size = sizeof page;
  ASSERT_EQ(bmpf_get_page(ctx, 4, &page), BMPF_OK);
  size_t size = 0;
  ASSERT_EQ(bmpf_decoded_size(ctx, 4, BMPF_FMT_RGBA8, &size), BMPF_OK);
  Bytes rgba(size);
  ASSERT_EQ(bmpf_decode_image(ctx, 4, BMPF_FMT_RGBA8, rgba.data(), size, 0), BMPF_OK);

  bmpf_encode_options options{};
  options.struct_size = sizeof options;
  options.target = BMPF_TARGET_ICON;
  const fixtures::TempFile out;
  ASSERT_EQ(bmpf_encode_image(ctx, out.path().c_str(), rgba.data(), page.width, page.height, 0,
                              BMPF_FMT_RGBA8, &options),
            BMPF_OK);
  void* data = nullptr;
  size_t bytes = 0;
  ASSERT_EQ(bmpf_encode_to_memory(ctx, &data, &bytes, rgba.data(), page.width, page.height, 0,
                                  BMPF_FMT_RGBA8, &options),
            BMPF_OK)
      << bmpf_error_message(ctx);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + bytes), out.read());
  std::free(data);
  Bytes kept;
  ASSERT_EQ(bmpf_encode_to_callback(ctx, keepBytes, &kept, rgba.data(), page.width, page.height, 0,
                                    BMPF_FMT_RGBA8, &options),
            BMPF_OK);
  EXPECT_EQ(kept, out.read());
  EXPECT_EQ(bmpf_encode_to_callback(ctx, takeHalf, nullptr, rgba.data(), page.width, page.height, 0,
                                    BMPF_FMT_RGBA8, &options),
            BMPF_E_FILE_WRITE);
  for (const size_t stride : {SIZE_MAX, SIZE_MAX / 2 + 1}) {
    data = nullptr;
    EXPECT_EQ(bmpf_encode_to_memory(ctx, &data, &bytes, rgba.data(), page.width, page.height,
                                    stride, BMPF_FMT_RGBA8, &options),
              BMPF_E_BAD_BUFFER);
    EXPECT_EQ(data, nullptr);
  }
  bmpf_ctx_free(ctx);
}

}  // namespace
