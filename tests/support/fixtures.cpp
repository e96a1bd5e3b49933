/*
 * Builds input files for tests byte by byte and guards process and kernel state while a test runs.
 * The composers lay out each file through ByteWriter, first building the parts whose sizes the
 * headers must state and then the headers with the offsets. They take field values as given, so
 * inconsistent files can be composed too. TempFile puts such bytes on disk in a folder of its own.
 * FileSizeLimit and KernelScope act in their constructors and undo or check in their destructors,
 * so their lifetimes must nest.
 */
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/bytes.hpp"
#include "format/rules.hpp"

namespace fixtures {

// Keeps the low 8 bits and drops the rest. The wider writers rely on this: u16(0x4D42) appends 42,
// then 4D.
ByteWriter& ByteWriter::u8(uint32_t v) {
  bytes.push_back(static_cast<uint8_t>(v));
  return *this;
}
ByteWriter& ByteWriter::u16(uint32_t v) { return u8(v).u8(v >> 8); }
ByteWriter& ByteWriter::u32(uint32_t v) { return u16(v).u16(v >> 16); }
ByteWriter& ByteWriter::append(const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}
ByteWriter& ByteWriter::zeros(size_t n) {
  bytes.insert(bytes.end(), n, 0);
  return *this;
}

TempFile::TempFile(const Bytes& content, const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/bmpf-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so the string holds the real folder name only
  // after this call.
  if (!mkdtemp(pattern.data())) std::abort();
  dir_ = pattern;
  path_ = dir_ + "/" + name;
  write(content);
}

TempFile::~TempFile() {
  // Tests may leave further files beside it; the folder goes with them.
  std::error_code ignored;
  // The error_code form reports a failed removal without throwing, which matters because an
  // exception leaving a destructor ends the process.
  std::filesystem::remove_all(dir_, ignored);
}

Bytes TempFile::read() const { return readFile(path_); }
void TempFile::write(const Bytes& content) const { writeFile(path_, content); }

// Works on its own copy, so the caller's bytes stay as they were. The four bytes from `at` must
// lie inside; this is not checked here.
Bytes patched32(Bytes bytes, size_t at, uint32_t value) {
  flt::writeLe32(bytes.data() + at, value);
  return bytes;
}

Bytes truncated(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes slice(const Bytes& bytes, size_t at, size_t count) {
  if (at + count > bytes.size()) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

Bytes fromHexDump(const std::string& digits) {
  Bytes out;
  int pending = -1;
  for (const char c : digits) {
    const int value = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    // A skipped character leaves a waiting high digit in place, so "4 2" still gives the byte
    // 0x42. A last digit without a partner is dropped.
    if (value < 0) continue;
    if (pending < 0) {
      pending = value;
    } else {
      out.push_back(static_cast<uint8_t>(pending * 16 + value));
      pending = -1;
    }
  }
  return out;
}

// A file that cannot be opened reads as empty, the same as a file of no bytes.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

namespace {
// Stores blue first: 0x00112233 becomes 33 22 11, followed by a zero byte unless triples are asked
// for.
void putPalette(ByteWriter& w, const std::vector<uint32_t>& palette, bool triples) {
  for (uint32_t c : palette) {
    w.u8(c).u8(c >> 8).u8(c >> 16);
    if (!triples) w.u8(0);
  }
}

// Writes 40 bytes whatever `size` claims; the caller pads or cuts to match. Negative values keep
// their two's complement bits.
void putInfoFields(ByteWriter& w, uint32_t size, int32_t width, int32_t height, uint16_t bpp,
                   uint32_t compression, uint32_t sizeImage, int32_t xppm, int32_t yppm,
                   uint32_t used) {
  w.u32(size).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height));
  w.u16(1).u16(bpp).u32(compression).u32(sizeImage);
  w.u32(static_cast<uint32_t>(xppm)).u32(static_cast<uint32_t>(yppm)).u32(used).u32(0);
}
}  // namespace

Bytes composeBmp(const BmpFixture& s) {
  ByteWriter header;
  if (s.headerSize == 12) {
    header.u32(12).u16(static_cast<uint32_t>(s.width)).u16(static_cast<uint32_t>(s.height));
    header.u16(1).u16(s.bitsPerPixel);
  } else {
    ByteWriter full;
    putInfoFields(full, s.headerSize, s.width, s.height, s.bitsPerPixel, s.compression,
                  static_cast<uint32_t>(s.pixels.size()), s.xPelsPerMeter, s.yPelsPerMeter,
                  s.colorsUsed);
    // A 64-byte header gets 24 zero bytes here, while one of 40 or less gets none.
    full.zeros(s.headerSize > 40 ? s.headerSize - 40 : 0);
    full.bytes.resize(s.headerSize);  // a header shorter than 40 bytes ends early
    header = full;
  }
  ByteWriter tail;
  for (uint32_t m : s.masks) tail.u32(m);
  putPalette(tail, s.palette, s.headerSize == 12);
  tail.zeros(static_cast<size_t>(s.extraGap));

  const uint32_t prefix = s.bitmapArray ? 14 : 0;
  // Counted from the start of the file, so the array prefix is included: a 40-byte header with no
  // masks, palette or gap gives 54, or 68 with the prefix.
  const uint32_t offBits =
      prefix + 14 + static_cast<uint32_t>(header.bytes.size() + tail.bytes.size());
  ByteWriter file;
  if (s.bitmapArray) file.u16(0x4142).u32(14).u32(0).u16(0).u16(0);
  file.u16(0x4D42).u32(offBits + static_cast<uint32_t>(s.pixels.size())).u16(0).u16(0);
  file.u32(offBits);
  file.append(header.bytes).append(tail.bytes).append(s.pixels);
  return file.bytes;
}

// The bodies are built first because each directory entry states its body's size and offset.
Bytes composeIcon(const std::vector<IconImageFixture>& images, uint16_t type) {
  std::vector<Bytes> bodies;
  for (const auto& im : images) {
    ByteWriter body;
    putInfoFields(body, 40, im.width, 2 * im.height, im.bitsPerPixel, 0,
                  static_cast<uint32_t>(im.pixels.size() + im.mask.size()), im.xPelsPerMeter,
                  im.yPelsPerMeter, im.colorsUsed);
    putPalette(body, im.palette, false);
    body.append(im.pixels).append(im.mask);
    bodies.push_back(body.bytes);
  }
  ByteWriter file;
  file.u16(0).u16(type).u16(static_cast<uint32_t>(images.size()));
  // The first body follows the 6-byte header and 16 bytes per entry, so with two images it starts
  // at 38 and the second at 38 plus the first's size.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const auto& im = images[i];
    // One byte per side, so 256 is stored as 0.
    file.u8(static_cast<uint32_t>(im.width)).u8(static_cast<uint32_t>(im.height));
    // 4 bits give 16 colours; from 8 bits on the field is 0, as 256 does not fit a byte.
    file.u8(im.bitsPerPixel < 8 ? 1u << im.bitsPerPixel : 0).u8(0);
    file.u16(1).u16(im.bitsPerPixel).u32(static_cast<uint32_t>(bodies[i].size())).u32(offset);
    offset += static_cast<uint32_t>(bodies[i].size());
  }
  for (const auto& b : bodies) file.append(b);
  return file.bytes;
}

Bytes packRows(int32_t bitsPerPixel, int32_t width, int32_t rows,
               uint32_t (*pixel)(int32_t x, int32_t y)) {
  const int32_t rowBytes = flt::rowBytesFor(bitsPerPixel, width);
  // Zero-filled because the 1-bit and 4-bit cases OR pixels into shared bytes; the padding stays
  // zero as well.
  Bytes out(static_cast<size_t>(rowBytes) * rows, 0);
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = out.data() + static_cast<size_t>(y) * rowBytes;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = pixel(x, y);
      switch (bitsPerPixel) {
        // The leftmost pixel takes the highest bit: x = 9 lands in byte 1, bit 6.
        case 1: row[x / 8] = static_cast<uint8_t>(row[x / 8] | ((v & 1) << (7 - x % 8))); break;
        case 4:
          row[x / 2] = static_cast<uint8_t>(row[x / 2] | ((v & 15) << (x % 2 ? 0 : 4)));
          break;
        case 8: row[x] = static_cast<uint8_t>(v); break;
        case 16:
          row[2 * x] = static_cast<uint8_t>(v);
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          break;
        case 24:
        case 32:
          for (int i = 0; i < bitsPerPixel / 8; ++i)
            row[bitsPerPixel / 8 * x + i] = static_cast<uint8_t>(v >> (8 * i));
          break;
        default: break;
      }
    }
  }
  return out;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  savedSoftLimit_ = limit.rlim_cur;
  // Ignored before the limit drops, so no write can meet the new limit while the signal would
  // still stop the process.
  savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes, since an unprivileged process could not raise a lowered hard
  // limit again.
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = savedSoftLimit_;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, savedHandler_);
}

KernelScope::KernelScope() : before_(imgk::ledger()) { imgk::resetKernel(); }

// Whatever holds kernel resources must be declared after this object, so that it is released
// before the comparison.
KernelScope::~KernelScope() {
  EXPECT_EQ(imgk::describe(imgk::ledger()), imgk::describe(before_)) << "kernel resources leaked";
  imgk::resetKernel();
}

}  // namespace fixtures
