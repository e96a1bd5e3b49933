// Small files composed in the tests, and a guard that checks that a call left
// the kernel holding nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "imgkernel/ops/control.hpp"
#include "kernel/kernel.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Appends little-endian values.
struct ByteWriter {
  Bytes bytes;
  ByteWriter& u8(uint32_t v);
  ByteWriter& u16(uint32_t v);
  ByteWriter& u32(uint32_t v);
  ByteWriter& append(const Bytes& more);
  ByteWriter& zeros(size_t n);
};

// A file in a fresh temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& content = {}, const std::string& name = "file.bin");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }
  Bytes read() const;
  void write(const Bytes& content) const;

 private:
  std::string dir_;
  std::string path_;
};

// Copies of file bytes with one change each, and the pieces tests compare.
Bytes patched32(Bytes bytes, size_t at, uint32_t value);  // a little-endian word at `at`
Bytes truncated(Bytes bytes, size_t size);
Bytes concat(std::initializer_list<Bytes> parts);
// `count` bytes from `at`; empty when they do not all lie inside.
Bytes slice(const Bytes& bytes, size_t at, size_t count);
// A file written as one run of hexadecimal digit pairs, as issue reports give
// them ("424d3a00..."); characters that are not digits are skipped.
Bytes fromHexDump(const std::string& digits);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& content);

// A bitmap file to compose: one of the header kinds, the header's fields, the
// palette (4 bytes per entry; written as 3-byte entries after a 12-byte header),
// bit-field masks and the pixel data as they are to stand in the file.
struct BmpFixture {
  uint32_t headerSize = 40;  // 12, 40, or any other size (OS/2 2.x)
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitsPerPixel = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  std::vector<uint32_t> palette = {};  // 0x00RRGGBB
  std::vector<uint32_t> masks = {};    // written after the header when not empty
  Bytes pixels = {};
  bool bitmapArray = false;  // wrap in an OS/2 "BA" header
  int32_t extraGap = 0;      // bytes between the palette and the pixel data
};
Bytes composeBmp(const BmpFixture& fixture);

// One image of an icon or cursor file: a 40-byte header with twice the height,
// the palette, the colour rows and the AND-mask rows as given.
struct IconImageFixture {
  int32_t width = 16;
  int32_t height = 16;
  uint16_t bitsPerPixel = 4;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> palette = {};
  Bytes pixels = {};  // colour rows as stored
  Bytes mask = {};    // AND-mask rows as stored
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
};
Bytes composeIcon(const std::vector<IconImageFixture>& images, uint16_t type = 1);

// Stored rows of a given depth and width, each pixel value taken from `pixel`
// (x, y in stored order), padded to the row size.
Bytes packRows(int32_t bitsPerPixel, int32_t width, int32_t rows,
               uint32_t (*pixel)(int32_t x, int32_t y));

// A full disk, on any machine: while the object lives, no file of the process
// grows beyond `bytes`; a write past that fails (EFBIG) instead of stopping
// the process with SIGXFSZ, which is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t savedSoftLimit_;
  void (*savedHandler_)(int);
};

// Resets the kernel (log, counts, faults, hooks) and, on destruction, expects
// the ledger to be as it was.
class KernelScope {
 public:
  KernelScope();
  ~KernelScope();
  bool clean() const { return imgk::ledger() == before_; }
  // The files this thread opened through the kernel since and holds still
  // (the ledger is the thread's own, and tests of other threads may leave it
  // off zero).
  int filesHeld() const { return imgk::ledger().openFiles - before_.openFiles; }

 private:
  imgk::Ledger before_;
};

}  // namespace fixtures
