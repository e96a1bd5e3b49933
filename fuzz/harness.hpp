// What the fuzz targets share: options taken from the last bytes of an input,
// the one file on disk that every input is written to, the checks that end a
// run with abort() (which libFuzzer and the plain runner both report), and a
// rowCallback that checks every delivered row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imgkernel/ops/control.hpp"
#include "kernel/kernel.h"

namespace fuzz {

// Takes option bytes from the end of an input; what is left before them is the
// file. Past the start it yields 0, so every input, however short, is a run.
class TailReader {
 public:
  TailReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return size_ ? data_[--size_] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  // Reads the next value into `v`, as TailWriter::field wrote it.
  TailReader& field(uint8_t& v) { return v = u8(), *this; }
  TailReader& field(uint16_t& v) { return v = u16(), *this; }
  TailReader& field(uint32_t& v) { return v = u32(), *this; }
  template <typename T, size_t N>
  T pick(const T (&table)[N]) {
    return table[u8() % N];
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Builds the tail that TailReader reads back value by value in the same order;
// the corpus generator uses it.
class TailWriter {
 public:
  TailWriter& u8(uint8_t v) {
    taken_.push_back(v);
    return *this;
  }
  TailWriter& u16(uint16_t v) {
    return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8));
  }
  TailWriter& u32(uint32_t v) {
    return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16));
  }
  TailWriter& field(uint8_t v) { return u8(v); }
  TailWriter& field(uint16_t v) { return u16(v); }
  TailWriter& field(uint32_t v) { return u32(v); }
  // The file followed by the options, the first one taken last in the input.
  std::vector<uint8_t> after(std::vector<uint8_t> file) const;

 private:
  std::vector<uint8_t> taken_;
};

// The path every input of this process is written to, rewritten each time.
const char* writeInputFile(const uint8_t* data, size_t size);
std::vector<uint8_t> readWholeFile(const char* path);

[[noreturn]] void fail(const std::string& what);
inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}
void requireResultIn(int32_t result, std::initializer_list<int32_t> allowed, const char* call);

// One run against the kernel: resets it (call log, faults, hooks) and, on
// check(), requires everything the filter obtained to be given back in order.
class KernelRun {
 public:
  KernelRun();
  void check(const char* call) const;

 private:
  imgk::Ledger before_;
};

// Sizes of the read buffer a load may be given; odd and tiny ones included.
int32_t readBufferSizeFor(uint8_t choice);

// What a load is expected to deliver, and what it delivered. Attach it to a
// request with watch(); the request's rowCallback then checks every row: its
// index, count, flags (first, last, compression), the stored row it stands for
// (bands included), and reads `rowBytes` bytes of it so that a short row
// buffer shows under AddressSanitizer.
struct RowWatch {
  int32_t storedRows = 0;  // rows of the whole image
  int32_t rowBytes = 0;    // bytes of each delivered row to read; 0: none
  int refuseAtCall = 0;    // the call (from 1) answered with refuseWith
  int32_t refuseWith = 0;

  // Observed.
  int calls = 0;
  bool sawUncompressed = false;
  std::vector<uint64_t> rowHashes;
  std::vector<uint32_t> rowFlags;

  // Call after the request's band is set.
  void watch(LoadRequest& request);
  // After the load: with SUCCESS, every row of the delivery came.
  void checkComplete(int32_t result) const;
  // Rows in the delivery: the band's for uncompressed rows, else all.
  int32_t expectedRows() const;
  bool bandApplies() const { return band_.bandEnabled && sawUncompressed; }
  // The stored row that the delivered row `index` stands for.
  int32_t storedRowOf(int index) const;

 private:
  static int32_t callback(FileInfo* info, ImageHandle* image, uint8_t* row, uint32_t flags,
                          int32_t index, int32_t count, uint32_t userData);
  LoadRequest* request_ = nullptr;  // while the load runs
  LoadRequest band_{};              // the request's band fields, kept for afterwards
  int32_t viewPerspective_ = 0;     // of the target, as the rows came
};

// A band for `rows` stored rows from two option bytes: `top` picture rows
// from the top, at least one row, inside the image. False for an empty image.
bool chooseBand(int32_t rows, uint8_t top, uint8_t count, int32_t& bandTop, int32_t& bandCount);
void setBand(LoadRequest& request, int32_t bandTop, int32_t bandCount);

// A second load of the same file, with a large read buffer, checks the first:
// the reader's refills must not show in the data, whatever the buffer sizes,
// so both deliver the same rows, the last one too (bytes the file does not
// hold come as 0); and a band must hold the rows that the whole image holds
// at its place, so the reference of a banded load drops the band. The last
// row of a band is not compared: it may be cut short where the whole image's
// row is not. `rowsUnread`: the rows were never filled (an unknown
// compression), so there is nothing to compare.
bool referenceDropsBand(const RowWatch& first);
void compareWithReference(const RowWatch& first, int32_t firstResult, const RowWatch& reference,
                          int32_t referenceResult, bool rowsUnread);

}  // namespace fuzz
