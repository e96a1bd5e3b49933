// The kernel operations on this platform: files are POSIX files, memory blocks
// come from the C heap, bitmaps are KernelBitmap records. Every call is counted,
// logged and may be made to fail on purpose (see control.hpp).
//
// Writes to a file opened for writing collect in a buffer of that file and
// reach the file in large pieces: a save hands over many small pieces (an RLE
// code is two bytes), and a write(2) for each costs far more than making it.
// Every other operation on the file (read, seek, a write of nothing, close),
// and every open, first puts the collected bytes into the file, so that what
// it sees is what direct writes would have left. A write reports what it
// took, as a direct write does; a failed flush is reported by the call that
// made it, and from then on every write to that file reports 0 and its close
// reports failure, so that a save that lost bytes cannot end as if it had not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "imgkernel/bitmap.hpp"
#include "imgkernel/control.hpp"
#include "imgkernel/mask_hooks.hpp"

namespace imgk {
namespace {

// A write(2) loop: as many of the bytes as the file takes.
size_t writeAll(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

constexpr size_t WRITE_BUFFER_BYTES = size_t{64} * 1024;

// The writes of one file handle that have not reached the file yet.
struct WriteBehind {
  bool buffered = false;            // opened by kernelOpen for writing, not yet closed
  bool failed = false;              // a flush lost bytes
  std::unique_ptr<uint8_t[]> data;  // WRITE_BUFFER_BYTES, from the first write on
  size_t used = 0;

  bool fits(size_t count) const { return used + count <= WRITE_BUFFER_BYTES; }

  void append(const uint8_t* bytes, size_t count) {
    if (!data) data.reset(new uint8_t[WRITE_BUFFER_BYTES]);
    uint8_t* to = data.get() + used;
    // Most pieces are codes of a few bytes, for which a call costs more.
    if (count <= 8)
      for (size_t i = 0; i < count; ++i) to[i] = bytes[i];
    else
      std::memcpy(to, bytes, count);
    used += count;
  }

  // Puts the collected bytes into the file; false when some did not go.
  bool flush(int fd) {
    if (used == 0) return true;
    if (writeAll(fd, data.get(), used) < used) failed = true;
    used = 0;
    return !failed;
  }
};

// Write buffers by file handle, which POSIX keeps small and dense.
class WriteBuffers {
 public:
  ~WriteBuffers() { flushAll(); }

  void opened(int fd, bool writable) {
    if (fd < 0) return;
    if (static_cast<size_t>(fd) >= files_.size()) files_.resize(static_cast<size_t>(fd) + 1);
    files_[static_cast<size_t>(fd)] = WriteBehind{writable, false, nullptr, 0};
  }

  // The buffer of a handle the kernel opened for writing, or null: writes to
  // any other handle go straight to the file.
  WriteBehind* of(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= files_.size()) return nullptr;
    WriteBehind& w = files_[static_cast<size_t>(fd)];
    return w.buffered ? &w : nullptr;
  }

  // False when the handle's collected bytes did not all reach the file.
  bool flush(int fd) {
    WriteBehind* w = of(fd);
    return !w || w->flush(fd);
  }

  // Another handle may name the same file.
  void flushAll() {
    for (size_t fd = 0; fd < files_.size(); ++fd)
      if (files_[fd].buffered) files_[fd].flush(static_cast<int>(fd));
  }

  // Flushes and forgets the handle; false when it ever lost bytes.
  bool closing(int fd) {
    WriteBehind* w = of(fd);
    if (!w) return true;
    const bool ok = w->flush(fd) && !w->failed;
    *w = WriteBehind{};
    return ok;
  }

 private:
  std::vector<WriteBehind> files_;
};

struct KernelState {
  // Files whose close found that buffered bytes never reached them.
  int filesClosedWithLostWrites = 0;
  Ledger ledger;
  std::vector<KernelCall> log;
  bool logEnabled = true;
  int counts[static_cast<int>(KernelOp::Count)] = {};
  struct Pending {
    KernelOp op;
    int n;
    Fault fault;
  };
  std::vector<Pending> faults;
  HookTable hooks{};
  std::unordered_map<void*, uint32_t> blocks;
  WriteBuffers writes;
};

KernelState& state() {
  static KernelState s;
  return s;
}

// Counts the call and returns the fault planned for it, if any.
const Fault* beginCall(KernelState& s, KernelOp op) {
  const int n = ++s.counts[static_cast<int>(op)];
  for (const auto& p : s.faults)
    if (p.op == op && p.n == n) return &p.fault;
  return nullptr;
}
const Fault* beginCall(KernelOp op) { return beginCall(state(), op); }

int64_t endCall(KernelState& s, KernelOp op, int64_t a, int64_t b, int64_t result) {
  if (s.logEnabled) s.log.push_back({op, a, b, result});
  return result;
}
int64_t endCall(KernelOp op, int64_t a, int64_t b, int64_t result) {
  return endCall(state(), op, a, b, result);
}

int32_t logged(KernelOp op, int64_t a, int64_t b, int32_t result) {
  return static_cast<int32_t>(endCall(op, a, b, result));
}

void defaultHookTable(HookTable& t) {
  t = HookTable{};
  t.slot[HOOK_SLOT_MASK_ATTACH] = reinterpret_cast<KernelHookFn>(&kernelMaskAttach);
  t.slot[HOOK_SLOT_MASK_EXTRACT] = reinterpret_cast<KernelHookFn>(&kernelMaskExtract);
}

int posixFlags(int32_t flags) {
  switch (flags) {
    case OPEN_READ: return O_RDONLY;
    case OPEN_READ_WRITE: return O_RDWR;
    // Creating also empties an existing file, so that a shorter file saved over
    // a longer one leaves no stale tail behind.
    case OPEN_READ_WRITE_CREATE: return O_RDWR | O_CREAT | O_TRUNC;
    default: return -1;
  }
}

// The mode bits name "readable" and "writable"; a created file always gets the
// platform's ordinary permissions, which the umask then narrows.
constexpr mode_t CREATED_FILE_MODE = 0644;

}  // namespace

const char* kernelOpName(KernelOp op) {
  static const char* names[] = {"open",          "close",      "read",
                                "seek",          "write",      "alloc",
                                "free",          "initBitmap", "allocBitmapData",
                                "createBitmap",  "fillBitmap", "accessBitmap",
                                "releaseBitmap", "freeBitmap", "getRow",
                                "putRow",        "setPalette", "defaultPalette",
                                "getHooks"};
  return names[static_cast<int>(op)];
}

std::string describe(const Ledger& l) {
  return "files " + std::to_string(l.openFiles) + ", blocks " + std::to_string(l.liveBlocks) +
         ", bitmaps " + std::to_string(l.setUpBitmaps) + ", accessed " +
         std::to_string(l.accessedBitmaps);
}

void resetKernel() {
  KernelState& s = state();
  s.log.clear();
  std::fill(std::begin(s.counts), std::end(s.counts), 0);
  s.faults.clear();
  defaultHookTable(s.hooks);
}

Ledger ledger() { return state().ledger; }
const std::vector<KernelCall>& callLog() { return state().log; }

std::vector<KernelOp> callSequence() {
  std::vector<KernelOp> ops;
  for (const auto& c : state().log) ops.push_back(c.op);
  return ops;
}

int filesClosedWithLostWrites() { return state().filesClosedWithLostWrites; }
int callCount(KernelOp op) { return state().counts[static_cast<int>(op)]; }
void setCallLogEnabled(bool enabled) { state().logEnabled = enabled; }
void injectFault(KernelOp op, int n, Fault fault) { state().faults.push_back({op, n, fault}); }
void setHookSlot(int index, KernelHookFn fn) { state().hooks.slot[index] = fn; }
void useDefaultHooks() { defaultHookTable(state().hooks); }

// --- bitmaps -----------------------------------------------------------------

KernelBitmap* bitmapOf(const ImageHandle* image) {
  return image ? static_cast<KernelBitmap*>(image->kernelData) : nullptr;
}

const uint8_t* alphaOf(const ImageHandle& image) {
  const KernelBitmap* kb = bitmapOf(&image);
  if (!kb || kb->alpha.empty() || image.width < 0 || image.height < 0) return nullptr;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  return kb->alpha.size() == pixels ? kb->alpha.data() : nullptr;
}

void describeBitmap(ImageHandle& image, int32_t width, int32_t height, int32_t bitsPerPixel,
                    int32_t viewPerspective) {
  image.width = width;
  image.height = height;
  image.bitsPerPixel = bitsPerPixel;
  const uint64_t bits = static_cast<uint64_t>(std::max(width, 0)) * std::max(bitsPerPixel, 0);
  image.bytesPerLine = static_cast<int32_t>(((bits + 31) / 32) * 4);
  image.colorCount = (bitsPerPixel >= 1 && bitsPerPixel <= 8) ? (1 << bitsPerPixel) : 0;
  image.viewPerspective = viewPerspective;
  image.order = bitsPerPixel > 8 ? 1 : 0;
  image.xResolution = 0;
  image.yResolution = 0;
  image.kernelFlags = 0;
}

uint8_t* rowPointer(ImageHandle& image, int32_t row) {
  return bitmapOf(&image)->pixels.data() + static_cast<size_t>(row) * image.bytesPerLine;
}
const uint8_t* rowPointer(const ImageHandle& image, int32_t row) {
  return bitmapOf(&image)->pixels.data() + static_cast<size_t>(row) * image.bytesPerLine;
}

void ImageDeleter::operator()(ImageHandle* image) const {
  if (!image) return;
  delete bitmapOf(image);
  delete image;
}

OwnedImage makeImage(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t viewPerspective) {
  OwnedImage image(new ImageHandle{});
  describeBitmap(*image, width, height, bitsPerPixel, viewPerspective);
  auto* bitmap = new KernelBitmap;
  bitmap->pixels.assign(static_cast<size_t>(image->bytesPerLine) * std::max(height, 0), 0);
  bitmap->hasStorage = true;
  image->kernelData = bitmap;
  if (bitsPerPixel <= 8) {
    defaultPalette(bitmap->palette.data(), bitsPerPixel);
    bitmap->paletteCount = image->colorCount;
  }
  return image;
}

void defaultPalette(uint8_t* palette, int32_t bitsPerPixel) {
  auto put = [palette](int i, uint8_t r, uint8_t g, uint8_t b) {
    palette[4 * i] = b;
    palette[4 * i + 1] = g;
    palette[4 * i + 2] = r;
    palette[4 * i + 3] = 0;
  };
  if (bitsPerPixel == 1) {
    put(0, 0, 0, 0);
    put(1, 255, 255, 255);
  } else if (bitsPerPixel == 4) {
    static const uint8_t vga[16][3] = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (int i = 0; i < 16; ++i) put(i, vga[i][0], vga[i][1], vga[i][2]);
  } else if (bitsPerPixel == 8) {
    for (int i = 0; i < 216; ++i)
      put(i, static_cast<uint8_t>(i / 36 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
          static_cast<uint8_t>(i % 6 * 51));
    for (int i = 216; i < 256; ++i) {
      const auto v = static_cast<uint8_t>((i - 216) * 255 / 39);
      put(i, v, v, v);
    }
  }
}

// Storage the kernel will give one bitmap; larger requests are refused rather
// than attempted.
constexpr uint64_t MAX_BITMAP_BYTES = uint64_t{1} << 31;

// True when a bitmap of this shape has a row size that fits its record and
// storage within the kernel's limit.
static bool bitmapFits(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width < 0 || height < 0 || bitsPerPixel < 1 || bitsPerPixel > 32) return false;
  const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * bitsPerPixel + 31) / 32 * 4;
  return rowBytes <= INT32_MAX && rowBytes * static_cast<uint32_t>(height) <= MAX_BITMAP_BYTES;
}

// Sets up a 1-bit (or any depth) bitmap record that the ledger counts.
static void setUpLedgeredBitmap(ImageHandle* bitmap, int32_t width, int32_t height,
                                int32_t bitsPerPixel, int32_t viewPerspective) {
  describeBitmap(*bitmap, width, height, bitsPerPixel, viewPerspective);
  auto* kb = new KernelBitmap;
  kb->ledgered = true;
  bitmap->kernelData = kb;
  ++state().ledger.setUpBitmaps;
}

static bool allocateStorage(ImageHandle* bitmap) {
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb || !bitmapFits(bitmap->width, bitmap->height, bitmap->bitsPerPixel)) return false;
  try {
    kb->pixels.assign(static_cast<size_t>(bitmap->bytesPerLine) * bitmap->height, 0);
  } catch (const std::bad_alloc&) {
    // The filter is built without exceptions: a failure is reported, never thrown.
    return false;
  }
  kb->hasStorage = true;
  return true;
}

// Undoes setUpLedgeredBitmap for a bitmap that could not get its storage.
static void dropLedgeredBitmap(ImageHandle* bitmap) {
  delete bitmapOf(bitmap);
  bitmap->kernelData = nullptr;
  --state().ledger.setUpBitmaps;
}

bool setUpMaskBitmap(ImageHandle* record, int32_t width, int32_t height, int32_t viewPerspective) {
  if (!bitmapFits(width, height, 1)) return false;
  setUpLedgeredBitmap(record, width, height, 1, viewPerspective);
  if (!allocateStorage(record)) {
    dropLedgeredBitmap(record);
    return false;
  }
  KernelBitmap* kb = bitmapOf(record);
  defaultPalette(kb->palette.data(), 1);
  kb->paletteCount = 2;
  return true;
}

// The bytes a write takes when they do not simply join the collected ones.
[[gnu::noinline]] static uint32_t writeThrough(WriteBehind* w, KernelFile file,
                                               const uint8_t* bytes, uint32_t count) {
  if (!w) return static_cast<uint32_t>(writeAll(file, bytes, count));
  if (w->failed) return 0;
  if (!w->fits(count) && !w->flush(file)) return 0;
  // A piece as large as the buffer gains nothing from a copy.
  if (!w->fits(count)) return static_cast<uint32_t>(writeAll(file, bytes, count));
  w->append(bytes, count);
  return count;
}

// The bytes a write takes: collected for a file the kernel opened for
// writing, else written at once.
static uint32_t writeBehind(WriteBuffers& buffers, KernelFile file, const uint8_t* bytes,
                            uint32_t count) {
  WriteBehind* w = buffers.of(file);
  if (!w || w->failed || !w->fits(count)) return writeThrough(w, file, bytes, count);
  w->append(bytes, count);
  return count;
}

// A write of nothing cuts the file off at the current position: the page
// operations shorten a file this way.
[[gnu::noinline]] static int32_t cutFileHere(KernelFile file) {
  const bool flushed = state().writes.flush(file);
  const off_t here = ::lseek(file, 0, SEEK_CUR);
  const int r = !flushed || here < 0 ? -1 : ::ftruncate(file, here);
  return logged(KernelOp::Write, 0, 0, r == 0 ? 0 : -1);
}

}  // namespace imgk

using namespace imgk;

extern "C" {

KernelFile kernelOpen(const char* fileName, int32_t flags, int32_t mode) {
  if (const Fault* f = beginCall(KernelOp::Open)) {
    (void)f;
    return logged(KernelOp::Open, flags, mode, -1);
  }
  const int posix = posixFlags(flags);
  int fd = -1;
  state().writes.flushAll();
  if (fileName && posix != -1) fd = ::open(fileName, posix | O_CLOEXEC, CREATED_FILE_MODE);
  if (fd >= 0) {
    ++state().ledger.openFiles;
    state().writes.opened(fd, (posix & O_ACCMODE) != O_RDONLY);
  }
  return logged(KernelOp::Open, flags, mode, fd >= 0 ? fd : -1);
}

int32_t kernelClose(KernelFile file) {
  beginCall(KernelOp::Close);
  const bool flushed = state().writes.closing(file);
  if (!flushed) ++state().filesClosedWithLostWrites;
  const int r = ::close(file);
  if (r == 0) --state().ledger.openFiles;
  return logged(KernelOp::Close, 0, 0, r == 0 && flushed ? 1 : 0);
}

int32_t kernelRead(KernelFile file, void* buffer, uint32_t count) {
  uint32_t limit = count;
  const Fault* f = beginCall(KernelOp::Read);
  const bool flushed = state().writes.flush(file);
  if (f) {
    if (f->kind == Fault::Fail) return logged(KernelOp::Read, count, 0, f->value);
    limit = std::min<uint32_t>(count, static_cast<uint32_t>(std::max(f->value, 0)));
  }
  if (!flushed) return logged(KernelOp::Read, count, 0, -1);
  // Reads until `limit` bytes came or the file ends, as a file read does.
  uint32_t done = 0;
  while (done < limit) {
    const ssize_t n = ::read(file, static_cast<uint8_t*>(buffer) + done, limit - done);
    if (n < 0 && done == 0) return logged(KernelOp::Read, count, 0, -1);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return logged(KernelOp::Read, count, 0, static_cast<int32_t>(done));
}

int32_t kernelSeek(KernelFile file, int32_t offset, int32_t origin) {
  const Fault* f = beginCall(KernelOp::Seek);
  const bool flushed = state().writes.flush(file);
  if (f) return logged(KernelOp::Seek, offset, origin, f->value);
  if (!flushed) return logged(KernelOp::Seek, offset, origin, -1);
  const int whence = origin == SEEK_FROM_START     ? SEEK_SET
                     : origin == SEEK_FROM_CURRENT ? SEEK_CUR
                     : origin == SEEK_FROM_END     ? SEEK_END
                                                   : -1;
  off_t r = whence == -1 ? -1 : ::lseek(file, offset, whence);
  if (r > INT32_MAX) r = -1;
  return logged(KernelOp::Seek, offset, origin, static_cast<int32_t>(r));
}

int32_t kernelWrite(KernelFile file, const void* buffer, uint32_t count) {
  // Saves make this call for every few bytes: the state is looked up once.
  KernelState& s = state();
  uint32_t limit = count;
  if (const Fault* f = beginCall(s, KernelOp::Write)) {
    if (f->kind == Fault::Fail) return logged(KernelOp::Write, count, 0, f->value);
    limit = std::min<uint32_t>(count, static_cast<uint32_t>(std::max(f->value, 0)));
  }
  if (count == 0) return cutFileHere(file);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const uint32_t written = writeBehind(s.writes, file, bytes, limit);
  return static_cast<int32_t>(endCall(s, KernelOp::Write, count, 0, written));
}

void* kernelAlloc(uint32_t size) {
  if (beginCall(KernelOp::Alloc)) {
    endCall(KernelOp::Alloc, size, 0, 0);
    return nullptr;
  }
  // A block of 0 bytes is still a valid, distinct block.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block) {
    state().blocks[block] = size;
    ++state().ledger.liveBlocks;
  }
  endCall(KernelOp::Alloc, size, 0, block ? 1 : 0);
  return block;
}

void kernelFree(void* block) {
  beginCall(KernelOp::Free);
  auto& blocks = state().blocks;
  auto it = blocks.find(block);
  if (it != blocks.end()) {
    blocks.erase(it);
    --state().ledger.liveBlocks;
    std::free(block);
  }
  endCall(KernelOp::Free, 0, 0, 1);
}

int32_t kernelInitBitmap(ImageHandle* bitmap, int32_t recordSize, int32_t width, int32_t height,
                         int32_t bitsPerPixel) {
  if (const Fault* f = beginCall(KernelOp::InitBitmap))
    return logged(KernelOp::InitBitmap, width, height, f->value);
  if (!bitmap || recordSize < static_cast<int32_t>(sizeof(ImageHandle)) ||
      !bitmapFits(width, height, bitsPerPixel))
    return logged(KernelOp::InitBitmap, width, height, 0);
  setUpLedgeredBitmap(bitmap, width, height, bitsPerPixel, VIEW_BOTTOM_LEFT);
  return logged(KernelOp::InitBitmap, width, height, 1);
}

int32_t kernelAllocBitmapData(ImageHandle* bitmap, int32_t) {
  if (const Fault* f = beginCall(KernelOp::AllocBitmapData))
    return logged(KernelOp::AllocBitmapData, 0, 0, f->value);
  return logged(KernelOp::AllocBitmapData, 0, 0, allocateStorage(bitmap) ? 1 : 0);
}

int32_t kernelCreateBitmap(ImageHandle* bitmap, int32_t recordSize, int32_t, int32_t width,
                           int32_t height, int32_t bitsPerPixel, int32_t, const uint8_t* palette,
                           int32_t viewPerspective, int32_t, int32_t) {
  if (const Fault* f = beginCall(KernelOp::CreateBitmap))
    return logged(KernelOp::CreateBitmap, width, height, f->value);
  if (!bitmap || recordSize < static_cast<int32_t>(sizeof(ImageHandle)) ||
      !bitmapFits(width, height, bitsPerPixel))
    return logged(KernelOp::CreateBitmap, width, height, 0);
  setUpLedgeredBitmap(bitmap, width, height, bitsPerPixel, viewPerspective);
  if (!allocateStorage(bitmap)) {
    // A failed creation leaves only the record's memory for the caller to free.
    dropLedgeredBitmap(bitmap);
    return logged(KernelOp::CreateBitmap, width, height, 0);
  }
  KernelBitmap* kb = bitmapOf(bitmap);
  if (palette && bitmap->colorCount > 0) {
    std::memcpy(kb->palette.data(), palette, 4 * static_cast<size_t>(bitmap->colorCount));
    kb->paletteCount = bitmap->colorCount;
  }
  return logged(KernelOp::CreateBitmap, width, height, 1);
}

int32_t kernelFillBitmap(ImageHandle* bitmap, uint32_t colour) {
  if (const Fault* f = beginCall(KernelOp::FillBitmap))
    return logged(KernelOp::FillBitmap, colour, 0, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb || !kb->hasStorage) return logged(KernelOp::FillBitmap, colour, 0, 0);
  // Only palette colours are needed here: 0x1000000 + index.
  const uint32_t index = colour & 0xFF;
  uint8_t byte = 0;
  switch (bitmap->bitsPerPixel) {
    case 1: byte = index & 1 ? 0xFF : 0x00; break;
    case 4: byte = static_cast<uint8_t>((index & 0xF) * 0x11); break;
    default: byte = static_cast<uint8_t>(index); break;
  }
  std::fill(kb->pixels.begin(), kb->pixels.end(), byte);
  return logged(KernelOp::FillBitmap, colour, 0, 1);
}

int32_t kernelAccessBitmap(ImageHandle* bitmap) {
  if (const Fault* f = beginCall(KernelOp::AccessBitmap))
    return logged(KernelOp::AccessBitmap, 0, 0, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb) return logged(KernelOp::AccessBitmap, 0, 0, 0);
  if (!kb->accessed) ++state().ledger.accessedBitmaps;
  kb->accessed = true;
  return logged(KernelOp::AccessBitmap, 0, 0, 1);
}

int32_t kernelReleaseBitmap(ImageHandle* bitmap) {
  beginCall(KernelOp::ReleaseBitmap);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb) return logged(KernelOp::ReleaseBitmap, 0, 0, 0);
  if (kb->accessed) --state().ledger.accessedBitmaps;
  kb->accessed = false;
  return logged(KernelOp::ReleaseBitmap, 0, 0, 1);
}

int32_t kernelFreeBitmap(ImageHandle* bitmap) {
  beginCall(KernelOp::FreeBitmap);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb) return logged(KernelOp::FreeBitmap, 0, 0, 0);
  if (kb->accessed) --state().ledger.accessedBitmaps;
  if (kb->ledgered) --state().ledger.setUpBitmaps;
  delete kb;
  bitmap->kernelData = nullptr;
  return logged(KernelOp::FreeBitmap, 0, 0, 1);
}

int32_t kernelGetRow(ImageHandle* bitmap, void* buffer, int32_t row, int32_t count) {
  if (const Fault* f = beginCall(KernelOp::GetRow))
    return logged(KernelOp::GetRow, row, count, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb || !kb->hasStorage || row < 0 || row >= bitmap->height || count < 0)
    return logged(KernelOp::GetRow, row, count, 0);
  // A bitmap of width 0 has no storage to point at; nothing is copied then.
  if (const int32_t n = std::min(count, bitmap->bytesPerLine); n > 0)
    std::memcpy(buffer, rowPointer(*bitmap, row), n);
  return logged(KernelOp::GetRow, row, count, 1);
}

int32_t kernelPutRow(ImageHandle* bitmap, const void* buffer, int32_t row, int32_t count) {
  if (const Fault* f = beginCall(KernelOp::PutRow))
    return logged(KernelOp::PutRow, row, count, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb || !kb->hasStorage || row < 0 || row >= bitmap->height || count < 0)
    return logged(KernelOp::PutRow, row, count, 0);
  if (const int32_t n = std::min(count, bitmap->bytesPerLine); n > 0)
    std::memcpy(rowPointer(*bitmap, row), buffer, n);
  return logged(KernelOp::PutRow, row, count, 1);
}

int32_t kernelSetPalette(ImageHandle* bitmap, const uint8_t* palette, int32_t count) {
  if (const Fault* f = beginCall(KernelOp::SetPalette))
    return logged(KernelOp::SetPalette, count, 0, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb || !palette || count < 0) return logged(KernelOp::SetPalette, count, 0, 0);
  const int32_t n = std::min(count, 256);
  std::memcpy(kb->palette.data(), palette, 4 * static_cast<size_t>(n));
  kb->paletteCount = n;
  return logged(KernelOp::SetPalette, count, 0, 1);
}

int32_t kernelDefaultPalette(uint8_t* palette, int32_t bitsPerPixel) {
  if (const Fault* f = beginCall(KernelOp::DefaultPalette))
    return logged(KernelOp::DefaultPalette, bitsPerPixel, 0, f->value);
  if (palette) defaultPalette(palette, bitsPerPixel);
  return logged(KernelOp::DefaultPalette, bitsPerPixel, 0, 1);
}

int32_t kernelGetHooks(HookTable* table) {
  if (const Fault* f = beginCall(KernelOp::GetHooks))
    return logged(KernelOp::GetHooks, 0, 0, f->value);
  if (table) *table = state().hooks;
  return logged(KernelOp::GetHooks, 0, 0, 1);
}

}  // extern "C"

namespace {
// The hook table starts with the kernel's own hooks.
const bool hooksReady = (imgk::useDefaultHooks(), true);
}  // namespace
