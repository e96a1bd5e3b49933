#include "imgkernel/png/png_encoder.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/png/phys.hpp"
#include "imgkernel/png/png_rows.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Filtered bytes per strip: enough that the pieces cost little (each starts
// its own code tables and ends with a flush: on a flat picture, 256 KiB
// strips made the stream 5% larger than one piece, 1 MiB strips 1.3%), few
// enough that the deflated strips in flight on every core stay small.
constexpr size_t STRIP_BYTES = size_t{1} << 20;
// Filtered bytes a strip's rows are deflated by at a time.
constexpr size_t FILTERED_PIECE_BYTES = size_t{64} << 10;
// Deflate looks back this far: each strip is primed with as many bytes
// before it.
constexpr size_t WINDOW_BYTES = 32768;
// zlib's own input and output counts are 32-bit; larger pieces go in parts.
constexpr size_t ZLIB_PIECE_BYTES = size_t{1} << 30;
// An IDAT chunk's length must fit 31 bits.
constexpr size_t CHUNK_MAX_BYTES = size_t{1} << 30;
constexpr uint8_t SRGB_PERCEPTUAL = 0;
// What one deflate stream of each thread holds (zlib's window, hash and
// pending buffers at the default memory level), rounded up.
constexpr uint64_t DEFLATE_STATE_BYTES = uint64_t{320} << 10;

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uLong crcOf(uLong crc, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size; done += ZLIB_PIECE_BYTES)
    crc = crc32(crc, data + done, static_cast<uInt>(std::min(ZLIB_PIECE_BYTES, size - done)));
  return crc;
}

uLong adlerOf(uLong adler, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size; done += ZLIB_PIECE_BYTES)
    adler = adler32(adler, data + done, static_cast<uInt>(std::min(ZLIB_PIECE_BYTES, size - done)));
  return adler;
}

// The two bytes that open a zlib stream of a 32 KiB window, naming the level
// as zlib itself does.
std::array<uint8_t, 2> zlibHeader(int level) {
  const unsigned speed = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = 0x78u << 8 | speed << 6;
  header += 31 - header % 31;
  return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
}

class ChunkWriter {
 public:
  explicit ChunkWriter(const PngSink& sink) : sink_(sink) {}
  bool raw(const uint8_t* data, size_t size) { return sink_(data, size); }
  bool chunk(const char* type, const uint8_t* data, size_t size) {
    uint8_t head[8];
    putBe32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uint8_t crc[4];
    putBe32(crc,
            static_cast<uint32_t>(crcOf(crcOf(crc32(0L, Z_NULL, 0), head + 4, 4), data, size)));
    return sink_(head, sizeof head) && (size == 0 || sink_(data, size)) && sink_(crc, sizeof crc);
  }
  // Image data of any length, in chunks of at most CHUNK_MAX_BYTES.
  bool imageData(const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size; done += CHUNK_MAX_BYTES)
      if (!chunk("IDAT", data + done, std::min(CHUNK_MAX_BYTES, size - done))) return false;
    return true;
  }

 private:
  const PngSink& sink_;
};

// How the picture is cut into strips.
struct Plan {
  const ImageHandle& image;
  PngLayout layout;
  int level;
  bool adaptive;
  int32_t rowsPerStrip;
  int32_t strips;

  Plan(const ImageHandle& image, bool withAlpha, int level)
      : image(image),
        layout(pngLayoutFor(image, withAlpha)),
        level(level),
        adaptive(layout.adaptiveFilters && level > 0),
        rowsPerStrip(static_cast<int32_t>(std::clamp<size_t>(STRIP_BYTES / (layout.rowBytes + 1), 1,
                                                             static_cast<size_t>(image.height)))),
        strips(image.height / rowsPerStrip + (image.height % rowsPerStrip != 0)) {}
  size_t stripBytes() const { return static_cast<size_t>(rowsPerStrip) * (layout.rowBytes + 1); }
};

// One strip, filtered and deflated.
struct Strip {
  std::vector<uint8_t> deflated;
  uLong adler = 1;  // of its filtered bytes
  size_t filteredBytes = 0;
};

// Filters and deflates strips, one at a time, on the thread that owns it.
class StripCompressor {
 public:
  explicit StripCompressor(const Plan& plan) : plan_(plan), lines_(plan.image, plan.layout) {}
  ~StripCompressor() {
    if (ready_) deflateEnd(&z_);
  }
  StripCompressor(const StripCompressor&) = delete;
  StripCompressor& operator=(const StripCompressor&) = delete;

  int32_t start() {
    // zlib's default strategy, not its filtered one: on photographs it was
    // measured a third faster and a sixth smaller, on flat pictures the same
    // (bench/README.md).
    const int made = deflateInit2(&z_, plan_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    ready_ = made == Z_OK;
    return ready_ ? SUCCESS : made == Z_MEM_ERROR ? ERR_NO_MEMORY : HOST_PNG_WRITE;
  }

  // Strip `index` into `out`: the first one begins the zlib stream, the last
  // ends the deflate data; the others end on a byte boundary.
  int32_t compress(int32_t index, Strip& out) {
    const int32_t first = index * plan_.rowsPerStrip;
    const int32_t end = std::min(plan_.image.height, first + plan_.rowsPerStrip);
    out.adler = adler32(0L, Z_NULL, 0);
    out.filteredBytes = 0;
    out.deflated.clear();
    // Room for the whole strip at once: growing by doubling would copy it and
    // could leave twice its size behind.
    out.deflated.reserve(deflateBound(&z_, plan_.stripBytes()) + 64);
    if (index == 0) {
      const auto header = zlibHeader(plan_.level);
      out.deflated.assign(header.begin(), header.end());
    }
    if (deflateReset(&z_) != Z_OK || !tune()) return HOST_PNG_WRITE;
    if (index > 0) prime(first);
    const int flush = index + 1 == plan_.strips ? Z_FINISH : Z_SYNC_FLUSH;
    // The rows are filtered a few at a time and deflated as they come, so
    // that only the deflated strip is held whole.
    const auto group = static_cast<int32_t>(
        std::max<size_t>(1, FILTERED_PIECE_BYTES / (plan_.layout.rowBytes + 1)));
    for (int32_t y = first; y < end; y += group) {
      const int32_t last = std::min(end, y + group);
      filtered_.clear();
      filterRows(y, last, filtered_);
      out.adler = adlerOf(out.adler, filtered_.data(), filtered_.size());
      out.filteredBytes += filtered_.size();
      if (const int32_t result = deflateAll(last == end ? flush : Z_NO_FLUSH, out.deflated);
          result != SUCCESS)
        return result;
    }
    return SUCCESS;
  }

 private:
  // At the default level, deflate searches as far as zlib's level 6 does
  // (a lazy match of 16, chains of 128) and takes matches up to 258 bytes:
  // smooth pictures, which level 4's short chains compress badly (a gradient
  // twice the size libpng writes), come out within 7% of libpng's default
  // size (bench/png_size.py, bench/README.md). A reset puts the level's own
  // settings back, so this follows every reset.
  bool tune() {
    if (plan_.level != DEFAULT_PNG_LEVEL) return true;
    return deflateTune(&z_, 8, 16, 258, 128) == Z_OK;
  }

  // Appends the filtered scanlines of rows [first, end) to `into`.
  void filterRows(int32_t first, int32_t end, std::vector<uint8_t>& into) {
    const size_t n = plan_.layout.rowBytes;
    row_.resize(n);
    prior_.resize(n);
    if (first > 0) lines_.row(first - 1, prior_.data());
    into.reserve(into.size() + static_cast<size_t>(end - first) * (n + 1));
    for (int32_t y = first; y < end; ++y) {
      lines_.row(y, row_.data());
      const size_t at = into.size();
      into.resize(at + n + 1);
      filterScanline(row_.data(), y > 0 ? prior_.data() : nullptr, plan_.layout, plan_.adaptive,
                     into.data() + at, scratch_);
      row_.swap(prior_);
    }
  }

  // Gives deflate the filtered bytes that precede row `first` as the window
  // it would have had, had the rows been deflated in one piece.
  void prime(int32_t first) {
    const size_t line = plan_.layout.rowBytes + 1;
    const auto rows = static_cast<int32_t>(
        std::min<size_t>((WINDOW_BYTES + line - 1) / line, static_cast<size_t>(first)));
    dictionary_.clear();
    filterRows(first - rows, first, dictionary_);
    const size_t keep = std::min(WINDOW_BYTES, dictionary_.size());
    deflateSetDictionary(&z_, dictionary_.data() + dictionary_.size() - keep,
                         static_cast<uInt>(keep));
  }

  int32_t deflateAll(int flush, std::vector<uint8_t>& out) {
    size_t fed = 0;
    const size_t total = filtered_.size();
    for (;;) {
      const size_t piece = std::min(ZLIB_PIECE_BYTES, total - fed);
      z_.next_in = filtered_.data() + fed;
      z_.avail_in = static_cast<uInt>(piece);
      const int mode = fed + piece == total ? flush : Z_NO_FLUSH;
      int result = Z_OK;
      do {
        const size_t at = out.size();
        const size_t room = std::max<size_t>(deflateBound(&z_, z_.avail_in) + 64, 1 << 16);
        out.resize(at + std::min(room, ZLIB_PIECE_BYTES));
        z_.next_out = out.data() + at;
        z_.avail_out = static_cast<uInt>(out.size() - at);
        result = deflate(&z_, mode);
        out.resize(out.size() - z_.avail_out);
        if (result == Z_STREAM_ERROR) return HOST_PNG_WRITE;
      } while (z_.avail_out == 0 || z_.avail_in > 0 ||
               (mode == Z_FINISH && result != Z_STREAM_END));
      fed += piece;
      if (fed == total) return SUCCESS;
    }
  }

  const Plan& plan_;
  Scanlines lines_;
  std::vector<uint8_t> row_, prior_, scratch_, filtered_, dictionary_;
  z_stream z_{};
  bool ready_ = false;
};

using StripWriter = std::function<int32_t(Strip& strip, int32_t index)>;

int32_t compressOnThisThread(const Plan& plan, const StripWriter& write) {
  StripCompressor compressor(plan);
  if (const int32_t started = compressor.start(); started != SUCCESS) return started;
  Strip strip;
  for (int32_t k = 0; k < plan.strips; ++k) {
    if (const int32_t made = compressor.compress(k, strip); made != SUCCESS) return made;
    if (const int32_t written = write(strip, k); written != SUCCESS) return written;
  }
  return SUCCESS;
}

// A thread with a small stack of its own: compressing needs little, the
// address space of many 8 MiB stacks can be what a limited process lacks,
// and a stack the thread library made would stay in its cache after the
// join, where the calling thread could not use it.
class Worker {
 public:
  explicit Worker(std::function<void()> body) : body_(std::move(body)) {}
  ~Worker() { join(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  bool start() {
    if (!mapStack()) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
      started_ = pthread_attr_setstack(&attr, stack_ + GUARD_BYTES, STACK_BYTES) == 0 &&
                 pthread_create(&thread_, &attr, &Worker::run, this) == 0;
      pthread_attr_destroy(&attr);
    }
    if (!started_) unmapStack();
    return started_;
  }
  void join() {
    if (started_) pthread_join(thread_, nullptr);
    started_ = false;
    unmapStack();
  }

 private:
  static constexpr size_t STACK_BYTES = size_t{256} << 10;
  // Below the stack, which grows down: an overflow faults instead of
  // writing over other memory.
  static constexpr size_t GUARD_BYTES = size_t{16} << 10;
  static void* run(void* self) {
    static_cast<Worker*>(self)->body_();
    return nullptr;
  }
  bool mapStack() {
    void* mapped = mmap(nullptr, GUARD_BYTES + STACK_BYTES, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return false;
    stack_ = static_cast<char*>(mapped);
    if (mprotect(stack_, GUARD_BYTES, PROT_NONE) == 0) return true;
    unmapStack();
    return false;
  }
  void unmapStack() {
    if (stack_ != nullptr) munmap(stack_, GUARD_BYTES + STACK_BYTES);
    stack_ = nullptr;
  }
  std::function<void()> body_;
  char* stack_ = nullptr;
  pthread_t thread_{};
  bool started_ = false;
};

// Strips compressed by worker threads and written in order by the calling
// thread. A worker takes the next strip only while it lies within `window`
// strips of the next to be written, so that at most that many wait. A worker
// that runs out of memory stops and hands its strip back; the calling
// thread compresses what no worker is left to do. When the calling thread
// runs out of memory itself, it stops the workers, frees what they held and
// goes on alone, so that a write fails only when it would on one thread.
class StripPipeline {
 public:
  StripPipeline(const Plan& plan, int workers)
      : plan_(plan), window_(workers + 1), slots_(window_), states_(window_, Slot::Free) {}

  int32_t run(int workers, const StripWriter& write) {
    for (int i = 0; i < workers; ++i) {
      threads_.push_back(std::make_unique<Worker>([this] { work(); }));
      std::lock_guard lock(mutex_);
      if (threads_.back()->start())
        ++working_;
      else
        threads_.pop_back();
    }
    const int32_t result = writeInOrder(write);
    joinWorkers();
    return result;
  }

 private:
  enum class Slot : uint8_t { Free, Done, HandedBack };

  void fail(int32_t code) {
    std::lock_guard lock(mutex_);
    if (failure_ == SUCCESS) failure_ = code;
    changed_.notify_all();
  }

  // Called with the lock held by a worker that stops.
  void leave() {
    --working_;
    changed_.notify_all();
  }

  void joinWorkers() {
    for (auto& t : threads_) t->join();
    threads_.clear();
  }

  // Ends the workers once their current strips are done and frees all they
  // held but those strips. Called by the calling thread, without the lock.
  void stopWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      changed_.notify_all();
    }
    joinWorkers();
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
      slots_[i] = Strip{};
      states_[i] = Slot::Free;
    }
  }

  void work() {
    // Made inside the try: its row buffer may be more than memory allows,
    // and nothing may leave a thread's body.
    std::unique_ptr<StripCompressor> compressor;
    int32_t result = SUCCESS;
    try {
      compressor = std::make_unique<StripCompressor>(plan_);
      result = compressor->start();
    } catch (const std::bad_alloc&) {
      result = ERR_NO_MEMORY;
    }
    std::unique_lock lock(mutex_);
    if (result != SUCCESS) return leave();
    Strip strip;
    for (;;) {
      changed_.wait(lock, [this] {
        return failure_ != SUCCESS || stopped_ || next_ >= plan_.strips ||
               next_ < written_ + window_;
      });
      if (failure_ != SUCCESS || stopped_ || next_ >= plan_.strips) return leave();
      const int32_t k = next_++;
      const auto slot = static_cast<size_t>(k % window_);
      lock.unlock();
      try {
        result = compressor->compress(k, strip);
      } catch (const std::bad_alloc&) {
        result = ERR_NO_MEMORY;
      }
      lock.lock();
      if (result == ERR_NO_MEMORY) {
        states_[slot] = Slot::HandedBack;
        return leave();
      }
      if (result != SUCCESS) {
        if (failure_ == SUCCESS) failure_ = result;
        return leave();
      }
      std::swap(slots_[slot], strip);
      states_[slot] = Slot::Done;
      changed_.notify_all();
    }
  }

  // Compresses strip `k` on the calling thread; when memory runs out while
  // workers hold some, once more after stopping them.
  int32_t compressHere(int32_t k, Strip& strip) {
    const int32_t result = tryCompressHere(k, strip);
    if (result != ERR_NO_MEMORY || threads_.empty()) return result;
    stopWorkers();
    return tryCompressHere(k, strip);
  }

  int32_t tryCompressHere(int32_t k, Strip& strip) {
    try {
      if (!own_) {
        own_ = std::make_unique<StripCompressor>(plan_);
        if (const int32_t started = own_->start(); started != SUCCESS) {
          own_.reset();
          return started;
        }
      }
      return own_->compress(k, strip);
    } catch (const std::bad_alloc&) {
      return ERR_NO_MEMORY;
    }
  }

  // The next strip in order: from its worker, or compressed here when it was
  // handed back or no worker is left to take it.
  int32_t nextStrip(int32_t k, Strip& strip) {
    const auto slot = static_cast<size_t>(k % window_);
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [&] { return failure_ != SUCCESS || states_[slot] != Slot::Free || working_ == 0; });
    if (failure_ != SUCCESS) return failure_;
    const Slot state = states_[slot];
    states_[slot] = Slot::Free;
    written_ = k + 1;
    if (state == Slot::Done) {
      std::swap(slots_[slot], strip);
      // Once the workers are stopped, no one reuses the buffer left there.
      if (stopped_) slots_[slot] = Strip{};
      changed_.notify_all();
      return SUCCESS;
    }
    // No worker has it: keep the workers from taking it, and make it here.
    if (state == Slot::Free) next_ = std::max(next_, k + 1);
    changed_.notify_all();
    lock.unlock();
    return compressHere(k, strip);
  }

  int32_t writeInOrder(const StripWriter& write) {
    Strip strip;
    for (int32_t k = 0; k < plan_.strips; ++k) {
      int32_t result = nextStrip(k, strip);
      if (result == SUCCESS) {
        try {
          result = write(strip, k);
        } catch (const std::bad_alloc&) {
          result = ERR_NO_MEMORY;
        }
      }
      if (result != SUCCESS) {
        fail(result);
        return result;
      }
    }
    return SUCCESS;
  }

  const Plan& plan_;
  const int32_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t next_ = 0;      // the next strip a worker may take
  int32_t written_ = 0;   // strips taken by the writer
  int working_ = 0;       // workers still taking strips
  bool stopped_ = false;  // by the calling thread, for want of memory
  int32_t failure_ = SUCCESS;
  std::vector<Strip> slots_;
  std::vector<Slot> states_;
  std::unique_ptr<StripCompressor> own_;  // the calling thread's, when it needs one
  // Last, so that they are joined before the rest goes.
  std::vector<std::unique_ptr<Worker>> threads_;
};

int32_t compressStrips(const Plan& plan, int threads, const StripWriter& write) {
  const int workers = std::min(threads, plan.strips);
  if (workers <= 1) return compressOnThisThread(plan, write);
  StripPipeline pipeline(plan, workers);
  return pipeline.run(workers, write);
}

bool writeHeaderChunks(ChunkWriter& out, const ImageHandle& image, const PngLayout& layout) {
  uint8_t header[13] = {};
  putBe32(header, static_cast<uint32_t>(image.width));
  putBe32(header + 4, static_cast<uint32_t>(image.height));
  header[8] = layout.bitDepth;
  header[9] = layout.colourType;
  // Compression, filter method and interlace: 0, the only or the plain one.
  const uint8_t intent = SRGB_PERCEPTUAL;
  if (!out.raw(SIGNATURE, sizeof SIGNATURE) || !out.chunk("IHDR", header, sizeof header) ||
      !out.chunk("sRGB", &intent, 1))
    return false;
  if (const auto phys = physChunkData({image.xResolution, image.yResolution}))
    if (!out.chunk("pHYs", phys->data(), phys->size())) return false;
  return layout.palette.empty() || out.chunk("PLTE", layout.palette.data(), layout.palette.size());
}

}  // namespace

int pngThreadsFor(int threads) {
  if (threads > 0) return threads;
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

uint64_t pngEncodingBytes(const ImageHandle& image, const PngEncoding& how) {
  const Plan plan(image, true, how.level);
  const auto threads = static_cast<uint64_t>(std::min(pngThreadsFor(how.threads), plan.strips));
  // Each deflated strip in flight: one a worker makes, one that waits for
  // the writer, one the writer writes; beside them each thread's rows, its
  // filtered piece and window, and its deflate state.
  const uint64_t strip = plan.stripBytes() + plan.stripBytes() / 1000 + 1024;
  const uint64_t strips = threads > 1 ? 2 * threads + 2 : 1;
  const uint64_t perThread = FILTERED_PIECE_BYTES + WINDOW_BYTES +
                             6 * uint64_t{plan.layout.rowBytes} + DEFLATE_STATE_BYTES;
  return strips * strip + threads * perThread;
}

int32_t compressPng(const ImageHandle& image, const PngEncoding& how, const PngSink& sink) {
  try {
    const Plan plan(image, how.alwaysAlpha || hasTransparency(image), how.level);
    ChunkWriter out(sink);
    if (!writeHeaderChunks(out, image, plan.layout)) return HOST_PNG_WRITE;
    uLong adler = adler32(0L, Z_NULL, 0);
    const int32_t written =
        compressStrips(plan, pngThreadsFor(how.threads), [&](Strip& strip, int32_t index) {
          adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.filteredBytes));
          if (index + 1 == plan.strips) {
            uint8_t trailer[4];
            putBe32(trailer, static_cast<uint32_t>(adler));
            strip.deflated.insert(strip.deflated.end(), trailer, trailer + 4);
          }
          return out.imageData(strip.deflated.data(), strip.deflated.size()) ? SUCCESS
                                                                             : HOST_PNG_WRITE;
        });
    if (written != SUCCESS) return written;
    return out.chunk("IEND", nullptr, 0) ? SUCCESS : HOST_PNG_WRITE;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

}  // namespace imgk
