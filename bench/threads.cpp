/*
 * Measures how load and save throughput grows from one thread to several, and what sharing one
 * Host costs against giving each thread its own. Scaling walks the sizes and cases; its load() and
 * save() prepare the input and pass a closure to report(). That picks a batch size with
 * operationsFor(), then has measure() take the median of repeated runOnce() rounds for each of
 * three set-ups. A failed operation comes back as an empty result and ends in a "failed" line
 * instead of figures.
 */
#include "bench/threads.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <thread>

#include "bench/cases.hpp"
#include "bench/contenders.hpp"
#include "bench/inputs.hpp"

namespace bench {
namespace {

// One operation of one thread; false when it failed.
using Operation = std::function<bool(int thread)>;

struct Throughput {
  double perSecond = 0;   // operations of all threads together
  // Summed over all threads, so it does not shrink with parallelism: 40 operations that use 2
  // processor seconds cost 0.05 each, however many threads ran them.
  double cpuPerOp = 0;    // processor seconds of the process per operation
  // A thread gives up the processor voluntarily when it blocks, for instance on a lock or on I/O,
  // so a rise here points to waiting rather than computing.
  double waitsPerOp = 0;  // voluntary context switches per operation
};

// User and system time together, so time the kernel spends on file work counts too.
double processorSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs `operations` operations on each of `threads` threads, all started at
// once, and measures from the start to the last one's end.
std::optional<Throughput> runOnce(int threads, int operations, const Operation& op) {
  // The extra place is for the measuring thread: with 4 workers the latch counts 5, so none can
  // start work before the clock has been read below.
  std::latch start(threads + 1);
  // Chars rather than bools, because vector<bool> packs its flags into shared words and threads
  // writing neighbouring flags would race.
  std::vector<char> ok(static_cast<size_t>(threads), 1);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < operations && ok[static_cast<size_t>(t)]; ++i)
        ok[static_cast<size_t>(t)] = op(t) ? 1 : 0;
    });
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto begun = std::chrono::steady_clock::now();
  start.arrive_and_wait();
  // The joins mark the end of the slowest thread and also make the workers' flags safe to read
  // here.
  for (std::thread& w : workers) w.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
  getrusage(RUSAGE_SELF, &after);
  // A thread stops at its first failure, so the count below would be too high; the whole run is
  // dropped instead.
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  const double count = static_cast<double>(threads) * operations;
  Throughput t;
  // For example, 4 threads doing 50 operations each in 0.5 s give 200 / 0.5 = 400 per second.
  t.perSecond = count / took.count();
  t.cpuPerOp = (processorSeconds(after) - processorSeconds(before)) / count;
  t.waitsPerOp = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / count;
  return t;
}

// The median of three runs, by throughput.
std::optional<Throughput> measure(int threads, int operations, const Operation& op) {
  std::vector<Throughput> runs;
  for (int i = 0; i < 3; ++i) {
    const std::optional<Throughput> t = runOnce(threads, operations, op);
    if (!t) return std::nullopt;
    runs.push_back(*t);
  }
  std::sort(runs.begin(), runs.end(),
            [](const Throughput& a, const Throughput& b) { return a.perSecond < b.perSecond; });
  // The middle run is returned whole, so its processor time and waits belong to the same run as
  // its throughput.
  return runs[1];
}

// Enough operations for one thread to take about a quarter of a second.
int operationsFor(const Operation& op) {
  // An untimed first call warms things up and shows that the operation works; 0 tells the caller
  // that it does not.
  if (!op(0)) return 0;
  const auto begun = std::chrono::steady_clock::now();
  int done = 0;
  std::chrono::duration<double> took{};
  while (took.count() < 0.05) {
    if (!op(0)) return 0;
    ++done;
    took = std::chrono::steady_clock::now() - begun;
  }
  // Scales the sample of at least 0.05 s up to 0.25 s: 10 operations in 0.05 s give 50. A slow one
  // taking 0.2 s would give 1, which is raised to 3.
  return std::max(3, static_cast<int>(0.25 * done / took.count()));
}

double loadAverage() {
  double one = 0;
  return getloadavg(&one, 1) == 1 ? one : -1;
}

// Holds the options by reference, so they must outlive this object. `own` has one entry per thread
// number, and all hosts get the same read buffer size, which leaves sharing as the difference
// between them.
struct Scaling {
  const ThreadOptions& options;
  ScratchDir scratch;
  Ours shared;
  std::vector<std::unique_ptr<Ours>> own;

  explicit Scaling(const ThreadOptions& o) : options(o), shared(o.readBufferSize) {
    for (int t = 0; t < o.threads; ++t) own.push_back(std::make_unique<Ours>(o.readBufferSize));
  }

  // The thread number keeps threads off each other's files: stem "load" and thread 2 give
  // load2.bmp.
  std::string fileOf(const char* stem, int thread) const {
    return scratch.file(std::string(stem) + std::to_string(thread) + ".bmp");
  }

  // `work(host, thread)` on one thread, on N sharing one Host, on N with a
  // Host each.
  void report(const char* operation, const std::string& name, double megapixels,
              const std::function<bool(Ours&, int)>& work) {
    const Operation onShared = [&](int t) { return work(shared, t); };
    const Operation onOwn = [&](int t) { return work(*own[static_cast<size_t>(t)], t); };
    // Sized on one thread and then used per thread in all three set-ups, so N threads do N times
    // the work of one. A result of 0 leaves the optionals empty and leads to the failure line.
    const int operations = operationsFor(onShared);
    std::optional<Throughput> one, many, apart;
    if (operations > 0) {
      one = measure(1, operations, onShared);
      many = measure(options.threads, operations, onShared);
      apart = measure(options.threads, operations, onOwn);
    }
    if (!one || !many || !apart) {
      std::printf("%-5s %-24s %6.2f  failed\n", operation, name.c_str(), megapixels);
      return;
    }
    // If one thread does 100 per second, N sharing a Host 360 and N with their own 400, then xN is
    // 3.60 and sh/own is 0.90.
    std::printf("%-5s %-24s %6.2f %9.0f %9.0f %6.2f %9.0f %7.2f %8.3f %8.3f %8.3f\n", operation,
                name.c_str(), megapixels, one->perSecond, many->perSecond,
                many->perSecond / one->perSecond, apart->perSecond,
                many->perSecond / apart->perSecond, one->cpuPerOp * 1e3, many->cpuPerOp * 1e3,
                many->waitsPerOp);
    std::fflush(stdout);
  }

  void load(const LoadCase& c, int32_t width, int32_t height, const std::string& name) {
    const imgk::OwnedImage image = makeImage(width, height, c.bitsPerPixel, c.content);
    const Bytes file = composeFile(*image, c.coding);
    // Written before report() starts, so composing and writing the input is not timed.
    for (int t = 0; t < options.threads; ++t) writeFile(fileOf("load", t), file);
    report("load", name, megapixelsOf(width, height),
           [&](Ours& host, int t) { return host.load(fileOf("load", t)); });
  }

  void save(const SaveCase& c, int32_t width, int32_t height) {
    // All threads read this one image; only their output files differ.
    const imgk::OwnedImage image = makeImage(width, height, c.bitsPerPixel, c.content);
    const double mp = megapixelsOf(width, height);
    report("save", c.name, mp, [&](Ours& host, int t) {
      return host.save(fileOf("save", t), *image, c.format, c.bitsPerPixel);
    });
    report("save", std::string(c.name) + " host", mp, [&](Ours& host, int t) {
      return host.saveThroughSupply(fileOf("save", t), *image, c.format, c.bitsPerPixel);
    });
  }

  void run() {
    std::printf(
        "threads: %d on %u cores, load average %.1f at the start\n"
        "per second: operations of all threads; xN = N threads / 1; shared/own = one Host for\n"
        "all threads / a Host each; cpu ms: processor time per operation; waits: voluntary\n"
        "context switches per operation on N threads\n",
        options.threads, std::thread::hardware_concurrency(), loadAverage());
    std::printf("%-5s %-24s %6s %9s %9s %6s %9s %7s %8s %8s %8s\n", "op", "case", "MP", "1 thr/s",
                "N thr/s", "xN", "N own/s", "sh/own", "cpu ms 1", "cpu ms N", "waits");
    for (const double size : options.sizes) {
      int32_t width = 0, height = 0;
      dimensions(size, width, height);
      for (const LoadCase& c : LOAD_CASES)
        if (selected(options.only, "load", c.name)) load(c, width, height, c.name);
      // Narrow and tall: the cost per row, the row callback's included, dominates.
      const LoadCase narrow{"plain 8-bit", 8, Coding::Plain, Content::Photo};
      // The height passed below keeps the pixel count: 1600 by 1200 becomes 16 by 120000.
      const std::string narrowName = "plain 8-bit 16 wide";
      if (selected(options.only, "load", narrowName.c_str()))
        load(narrow, 16, width * height / 16, narrowName);
      for (const SaveCase& c : SAVE_CASES)
        if (selected(options.only, "save", c.name)) save(c, width, height);
    }
    // Icons have a fixed side, so they run once, outside the loop over sizes.
    for (const SaveCase& c : ICON_CASES)
      if (selected(options.only, "save", c.name)) save(c, ICON_SIDE, ICON_SIDE);
    std::printf("load average %.1f at the end\n", loadAverage());
  }
};

}  // namespace

void runThreadScaling(const ThreadOptions& options) {
  Scaling scaling(options);
  // Checked before run() so that a filter that did not load gives one clear message rather than a
  // table of failed lines.
  if (!scaling.shared.ok()) {
    std::fprintf(stderr, "cannot load the filter: %s\n", scaling.shared.error().c_str());
    return;
  }
  scaling.run();
}

}  // namespace bench
