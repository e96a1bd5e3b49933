/*
 * Gives the fuzz targets their input file, their failing checks and a row-by-row watch over a
 * load. An input goes to disk through writeInputFile, a KernelRun brackets the filter call, and a
 * RowWatch attached to the request records a hash and the flags of each delivered row. Those
 * records outlive the request, so compareWithReference can set two finished loads side by side. A
 * broken rule ends in fail(), which aborts. The row callback finds its RowWatch through one
 * file-wide pointer, so loads have to be watched one at a time.
 */
#include "fuzz/harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/release_order.hpp"

namespace fuzz {

// Appends in reverse, because the reader starts at the last byte: values taken as 1, 2, 3 are
// stored as 3, 2, 1.
std::vector<uint8_t> TailWriter::after(std::vector<uint8_t> file) const {
  file.insert(file.end(), taken_.rbegin(), taken_.rend());
  return file;
}

namespace {

// Owns a private folder for the process. The destructor runs at normal exit and not after abort(),
// so a failing input stays on disk; rmdir removes the folder only if nothing else is left in it.
struct InputPath {
  std::string dir;
  std::string file;
  InputPath() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp then replaces the X's in place, so `pattern` ends
    // up as the real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bmpf-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("cannot make a folder for the input file");
    dir = pattern;
    file = dir + "/input";
  }
  ~InputPath() {
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
  }
};

}  // namespace

// The returned pointer stays valid until exit, since the path is static and never changes; the
// contents last only until the next call.
const char* writeInputFile(const uint8_t* data, size_t size) {
  static InputPath path;
  const int fd = ::open(path.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write the input file");
  size_t done = 0;
  // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) fail("cannot write the input file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path.file.c_str();
}

// A file that cannot be opened gives the same empty result as an empty file.
std::vector<uint8_t> readWholeFile(const char* path) {
  std::vector<uint8_t> out;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    out.insert(out.end(), chunk, chunk + n);
  ::close(fd);
  return out;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

void requireResultIn(int32_t result, std::initializer_list<int32_t> allowed, const char* call) {
  if (std::find(allowed.begin(), allowed.end(), result) == allowed.end())
    fail(std::string(call) + " returned " + std::to_string(result) +
         ", which no failure of this run allows");
}

// The ledger is copied before the reset, so check() compares with what was held when the run
// began.
KernelRun::KernelRun() : before_(imgk::ledger()) { imgk::resetKernel(); }

void KernelRun::check(const char* call) const {
  if (!(imgk::ledger() == before_))
    fail(std::string(call) + " left the kernel holding " + imgk::describe(imgk::ledger()) +
         " (before: " + imgk::describe(before_) + ")");
  const std::string breach = fixtures::releaseOrderBreach(imgk::callLog());
  if (!breach.empty()) fail(std::string(call) + ": " + breach);
}

// The choice wraps around the table: 17 picks entry 1, a size of 2.
int32_t readBufferSizeFor(uint8_t choice) {
  static constexpr int32_t sizes[] = {1,  2,  3,  4,   5,   7,    8,    13,
                                      16, 31, 64, 127, 256, 1000, 1024, 4096};
  return sizes[choice % std::size(sizes)];
}

// --- rows --------------------------------------------------------------------

namespace {

// The RowWatch of the latest watch() call; it must stay at its address while the load runs.
RowWatch* watching = nullptr;

constexpr uint32_t KNOWN_ROW_FLAGS =
    ROWFLAGS_ALWAYS | ROWFLAG_FIRST | ROWFLAG_LAST | ROWFLAG_UNCOMPRESSED;

// Depends on byte order as well as values, and wraps modulo 2^64. With n of 0 every row hashes
// alike, so unread rows compare as equal.
uint64_t hashBytes(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

// Does not clear earlier counts, so each load needs a fresh RowWatch.
void RowWatch::watch(LoadRequest& request) {
  request_ = &request;
  band_ = request;
  watching = this;
  // A band delivers fewer rows; a whole image never more.
  rowHashes.reserve(static_cast<size_t>(std::max(storedRows, 0)));
  rowFlags.reserve(rowHashes.capacity());
  request.rowCallback = &RowWatch::callback;
  request.userData = 0x5EED;
}

int32_t RowWatch::expectedRows() const { return bandApplies() ? band_.bandRowCount : storedRows; }

// Band rows count from the top of the picture, but a bottom-up image stores its lowest row first.
// With 10 rows, a top of 2 and a count of 3, the band starts at stored row 10 - 3 - 2 = 5, or at
// row 2 when stored top-down.
int32_t RowWatch::storedRowOf(int index) const {
  if (!bandApplies()) return index;
  const LoadRequest& r = band_;
  const int32_t start = viewPerspective_ == VIEW_BOTTOM_LEFT
                            ? storedRows - r.bandRowCount - r.bandTopBottomUp
                            : r.bandTop;
  return start + index;
}

int32_t RowWatch::callback(FileInfo* info, ImageHandle* image, uint8_t* row, uint32_t flags,
                           int32_t index, int32_t count, uint32_t userData) {
  RowWatch& w = *watching;
  const LoadRequest& r = *w.request_;
  require(info == r.fileInfo && image == r.image && userData == r.userData,
          "rowCallback was not given the request's fileInfo, image and userData");
  require(count == 1, "rowCallback's row count is not 1");
  require(index == w.calls, "rowCallback's row index is not the count of rows before it");
  require((flags & ROWFLAGS_ALWAYS) == ROWFLAGS_ALWAYS && (flags & ~KNOWN_ROW_FLAGS) == 0,
          "row flags outside the known bits, or without the bits every row has");
  const bool uncompressed = (flags & ROWFLAG_UNCOMPRESSED) != 0;
  require(w.calls == 0 || uncompressed == w.sawUncompressed,
          "rows of one load differ in the uncompressed flag");
  // Must be set before expectedRows() and storedRowOf() are asked: both depend on the compression
  // flag, and the latter on the perspective too.
  w.sawUncompressed = uncompressed;
  w.viewPerspective_ = image->viewPerspective;
  ++w.calls;
  require(w.calls <= w.expectedRows(), "more rows delivered than the image or band holds");
  const int32_t stored = w.storedRowOf(index);
  require(stored >= 0 && stored < w.storedRows, "a row delivered that the image does not have");
  // The two flags follow different rules: a band over stored rows 5 to 7 carries no first flag,
  // yet its third row carries the last flag.
  require(((flags & ROWFLAG_FIRST) != 0) == (stored == 0),
          "the first-row flag is not on stored row 0 alone");
  require(((flags & ROWFLAG_LAST) != 0) == (w.calls == w.expectedRows()),
          "the last-row flag is not on the last row of the delivery alone");
  w.rowFlags.push_back(flags);
  w.rowHashes.push_back(hashBytes(row, static_cast<size_t>(std::max(w.rowBytes, 0))));
  // `calls` is at least 1 here, so a refuseAtCall of 0 never refuses.
  return w.calls == w.refuseAtCall ? w.refuseWith : 1;
}

// A load that failed or was refused may stop after any row, so only success is held to the full
// count.
void RowWatch::checkComplete(int32_t result) const {
  if (result != SUCCESS) return;
  if (calls == 0)
    require(storedRows == 0, "a load succeeded without delivering any row of a non-empty image");
  else
    require(calls == expectedRows(), "a load succeeded before every row was delivered");
}

// With 10 rows, top 13 and count 9, the band starts at 13 % 10 = 3 and has 1 + 9 % 7 = 3 rows. An
// empty image returns early, which also avoids a modulo by zero.
bool chooseBand(int32_t rows, uint8_t top, uint8_t count, int32_t& bandTop, int32_t& bandCount) {
  if (rows <= 0) return false;
  bandTop = top % rows;
  bandCount = 1 + count % (rows - bandTop);
  return true;
}

void setBand(LoadRequest& request, int32_t bandTop, int32_t bandCount) {
  request.bandEnabled = 1;
  request.bandTop = bandTop;
  request.bandTopBottomUp = bandTop;
  request.bandRowCount = bandCount;
}

namespace {

void requireSameRows(const RowWatch& a, int32_t resultA, const RowWatch& b, int32_t resultB) {
  require(resultA == resultB, "two loads with other read buffer sizes gave other results");
  require(a.calls == b.calls && a.rowFlags == b.rowFlags,
          "two loads with other read buffer sizes delivered other rows");
  for (int i = 0; i < a.calls; ++i)
    require(a.rowHashes[i] == b.rowHashes[i],
            "two loads with other read buffer sizes delivered other row bytes");
}

void requireBandOfWhole(const RowWatch& band, const RowWatch& whole) {
  // Leaves out the band's last row.
  for (int i = 0; i + 1 < band.calls; ++i) {
    const int32_t stored = band.storedRowOf(i);
    // Skips the whole load's last row as well, and anything beyond what it delivered. Its hashes
    // can be indexed by stored row because it ran without a band.
    if (stored + 1 < whole.calls)
      require(band.rowHashes[i] == whole.rowHashes[static_cast<size_t>(stored)],
              "a row of a band differs from the same row of the whole image");
  }
}

}  // namespace

// Meaningful only after the first load, since whether a band applies is known once a row has shown
// its compression flag.
bool referenceDropsBand(const RowWatch& first) { return first.bandApplies(); }

void compareWithReference(const RowWatch& first, int32_t firstResult, const RowWatch& reference,
                          int32_t referenceResult, bool rowsUnread) {
  if (rowsUnread) return;
  // The two loads asked for different rows, so their results may differ, and rows are compared
  // only if both succeeded.
  if (referenceDropsBand(first)) {
    if (firstResult == SUCCESS && referenceResult == SUCCESS) requireBandOfWhole(first, reference);
    return;
  }
  requireSameRows(first, firstResult, reference, referenceResult);
}

}  // namespace fuzz
