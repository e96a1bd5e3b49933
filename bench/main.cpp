// bmpf_bench: loads and saves of generated images through our plug-in, the
// peer codecs and the copy limit, printed as one table of megapixels per
// second with the goals the numbers are held against.
//
//   bmpf_bench [--full] [--sizes 1,4,16] [--only TEXT] [--read-buffer BYTES]
//              [--sweep] [--no-peak] [--threads N]
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cases.hpp"
#include "bench/contenders.hpp"
#include "bench/harness.hpp"
#include "bench/inputs.hpp"
#include "bench/threads.hpp"

namespace bench {
namespace {

struct Options {
  // In megapixels of 1024 * 1024 pixels; dimensions() turns each into a width and a height.
  std::vector<double> sizes = {1, 4, 16};
  std::string only;
  // Taken from the host's own settings, so that a run without --read-buffer measures the size the
  // host uses by default.
  int32_t readBufferSize = imgk::HostSettings{}.readBufferSize;
  bool sweep = false;
  bool peak = true;
  int threads = 0;  // compare N threads with one instead of the peers
  // Set by --sizes alone; without it the thread comparison keeps its own sizes.
  bool sizesGiven = false;
};

// Times of zero give no speed rather than an infinite one. 4 megapixels in 0.02 s are 200.
std::optional<double> speed(double megapixels, const std::optional<double>& seconds) {
  if (!seconds || *seconds <= 0) return std::nullopt;
  return megapixels / *seconds;
}

// The high-water mark of this process, which never falls, so the difference of two readings shows
// new peaks only. Linux reports it in KiB.
long maxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// readlink() does not end the text with a zero, so one byte is kept back for it. Empty on failure.
std::string selfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = 0;
  return path;
}

// Peak memory of one load, measured in a fresh process so that nothing the
// benchmark allocated before counts: the growth of the resident high-water
// mark across the load, less the decoded image.
std::optional<double> peakExtraBytes(const std::string& path, int32_t readBufferSize) {
  // Appended piece by piece: GCC's -O3 warns (-Wrestrict) about the temporary
  // strings of a chain of operator+.
  std::string command = "'";
  // Runs this same program in its --peak-load form. The order of the arguments must match what
  // main() reads: path first, then buffer size.
  command.append(selfPath()).append("' --peak-load '").append(path).append("' ");
  command.append(std::to_string(readBufferSize));
  FILE* child = popen(command.c_str(), "r");
  if (!child) return std::nullopt;
  long before = 0, after = 0;
  unsigned long long imageBytes = 0;
  const int got = std::fscanf(child, "%ld %ld %llu", &before, &after, &imageBytes);
  // pclose() is called first so that the child is waited for even if its output was unreadable. It
  // also gives the exit status, which is not zero when the load failed.
  if (pclose(child) != 0 || got != 3) return std::nullopt;
  // The readings are in KiB and the image size in bytes. From 5000 to 9200 KiB with an image of
  // 4194304 bytes leaves 4300800 - 4194304 = 106496 bytes. The result can be negative if the image
  // fitted into memory that was already resident.
  return static_cast<double>(after - before) * 1024 - static_cast<double>(imageBytes);
}

// The plug-in is loaded before the first reading, so only the load itself can raise the mark. The
// line printed here is what peakExtraBytes() parses, so both must change together.
int peakLoadChild(const char* path, int32_t readBufferSize) {
  Ours ours(readBufferSize);
  if (!ours.ok()) return 1;
  const long before = maxResidentKiB();
  size_t imageBytes = 0;
  if (!ours.load(path, &imageBytes)) return 1;
  std::printf("%ld %ld %zu\n", before, maxResidentKiB(), imageBytes);
  return 0;
}

// Holds what all the measurements share: one plug-in, one scratch folder and the growing list of
// rows. Cases reuse the same file names, each overwriting the file of the one before, so they must
// run one after another.
struct Bench {
  Options options;
  Timing timing;
  ScratchDir scratch;
  Ours ours;
  std::vector<Row> rows;

  explicit Bench(const Options& o) : options(o), ours(o.readBufferSize) {}

  std::optional<double> time(double megapixels, const std::function<bool()>& work) {
    return speed(megapixels, medianSeconds(work, timing));
  }

  // Ours and the limit timed in turn: their ratio from the same moments.
  void timeAgainstLimit(Row& row, double megapixels, const std::function<bool()>& ours,
                        const std::function<bool()>& limit) {
    const std::optional<Paired> paired = pairedSeconds(ours, limit, timing);
    // If either work fails, the row keeps neither speed, and the table shows dashes for both.
    if (!paired) return;
    row.ours = speed(megapixels, paired->aSeconds);
    row.limit = speed(megapixels, paired->bSeconds);
    row.oursToLimit = paired->speedRatio;
  }

  void load(const LoadCase& c, int32_t width, int32_t height) {
    const imgk::OwnedImage image = makeImage(width, height, c.bitsPerPixel, c.content);
    const std::string path = scratch.file("load.bmp");
    writeFile(path, composeFile(*image, c.coding));
    const bool rle = c.coding == Coding::Rle8 || c.coding == Coding::Rle4;
    // The 5-6-5 file is made from a 24-bit image but stores 16 bits a pixel. The limit has to copy
    // rows of the file's size, not of the image's.
    const int32_t storedBits = c.coding == Coding::Bitfields565 ? 16 : c.bitsPerPixel;
    const double mp = megapixelsOf(width, height);

    Row row;
    row.operation = "load";
    row.kind = rle ? Kind::Rle : Kind::Plain;
    row.caseName = c.name;
    row.megapixels = mp;
    const auto load = [&] { return ours.load(path); };
    const auto limit = [&] {
      return readAndCopyRows(path, width, height, storedBits, options.readBufferSize);
    };
    // Run-length files get no limit, since copying their bytes would not produce the rows. Without
    // the plug-in, the limit of a plain file is still measured, on its own.
    if (ours.ok() && !rle)
      timeAgainstLimit(row, mp, load, limit);
    else if (ours.ok())
      row.ours = time(mp, load);
    else if (!rle)
      row.limit = time(mp, limit);
    if (!rle && stbAvailable()) row.peers[PEER_STB] = time(mp, [&] { return stbLoad(path); });
    if (freeImageAvailable())
      row.peers[PEER_FREEIMAGE] = time(mp, [&] { return freeImageLoad(path); });
    if (sdlAvailable()) row.peers[PEER_SDL] = time(mp, [&] { return sdlLoad(path); });
    // Done last and in a child process, which loads the file that still lies at `path`.
    if (options.peak && ours.ok())
      row.peakExtraBytes = peakExtraBytes(path, options.readBufferSize);
    rows.push_back(row);
    std::fflush(stdout);
  }

  // FreeImage may quietly write an uncompressed file where RLE was asked for;
  // only a file that really holds RLE codes makes it a peer for that case.
  static bool holdsRle(const std::string& path) {
    const Bytes header = [&] {
      // 34 bytes reach to the end of the compression field, which starts at offset 30: 14 bytes of
      // file header and 16 into the info header. A missing or short file leaves zeros, which read
      // as uncompressed.
      Bytes b(34, 0);
      if (FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.assign(34, 0);
        std::fclose(f);
      }
      return b;
    }();
    // The low two bytes are enough to recognise the values 1 (RLE8) and 2 (RLE4).
    const uint32_t compression = header[30] | header[31] << 8;
    return compression == 1 || compression == 2;
  }

  void save(const SaveCase& c, int32_t width, int32_t height, Kind kind) {
    const imgk::OwnedImage image = makeImage(width, height, c.bitsPerPixel, c.content);
    const std::string path = scratch.file(kind == Kind::Icon ? "save.ico" : "save.bmp");
    const double mp = megapixelsOf(width, height);
    Row row;
    row.operation = "save";
    row.kind = kind;
    row.caseName = c.name;
    row.megapixels = mp;
    const auto save = [&] { return ours.save(path, *image, c.format, c.bitsPerPixel); };
    const auto limit = [&] { return copyAndWriteRows(path, *image, options.readBufferSize); };
    // As with loads, only plain saves are set against the limit; run-length codes and icons are
    // not a mere copy of the rows.
    if (ours.ok() && kind == Kind::Plain)
      timeAgainstLimit(row, mp, save, limit);
    else if (ours.ok())
      row.ours = time(mp, save);
    else if (kind == Kind::Plain)
      row.limit = time(mp, limit);
    if (ours.ok()) {
      row.endToEnd =
          time(mp, [&] { return ours.saveThroughSupply(path, *image, c.format, c.bitsPerPixel); });
    }
    if (stbAvailable() && kind == Kind::Plain && c.bitsPerPixel >= 24) {
      // Built outside the timed work, so converting the image to stb's layout does not count
      // against it.
      const StbSource source(*image);
      row.peers[PEER_STB] = time(mp, [&] { return source.save(path); });
    }
    if (freeImageAvailable()) {
      const FreeImageSource source(*image);
      const bool rle = kind == Kind::Rle;
      auto work = [&] {
        return source.ok() &&
               (kind == Kind::Icon ? source.saveIco(path) : source.saveBmp(path, rle));
      };
      // An untimed first save shows whether FreeImage can write this case at all and leaves a file
      // for holdsRle() to look at. If either check fails, the peer's column stays empty.
      if (work() && (!rle || holdsRle(path))) row.peers[PEER_FREEIMAGE] = time(mp, work);
    }
    rows.push_back(row);
  }

  // Only collects rows; main() prints them afterwards. Progress goes to stderr, which keeps it out
  // of a redirected table. Icons stand outside the loop over sizes because their size is fixed and
  // would only be measured again.
  void run() {
    for (const double size : options.sizes) {
      int32_t width = 0, height = 0;
      dimensions(size, width, height);
      std::fprintf(stderr, "measuring %d x %d ...\n", width, height);
      for (const LoadCase& c : LOAD_CASES)
        if (selected(options.only, "load", c.name)) load(c, width, height);
      for (const SaveCase& c : SAVE_CASES)
        if (selected(options.only, "save", c.name))
          save(c, width, height, c.format == FMT_BMP_RLE ? Kind::Rle : Kind::Plain);
    }
    for (const SaveCase& c : ICON_CASES)
      if (selected(options.only, "save", c.name)) save(c, ICON_SIDE, ICON_SIDE, Kind::Icon);
  }

  // Load speed against the size of the read buffer, for choosing its default.
  void sweep() {
    int32_t width = 0, height = 0;
    // Uses just the last size of the list, 16 megapixels by default.
    dimensions(options.sizes.back(), width, height);
    std::printf("\nload speed (MP/s) by read buffer size, %d x %d\n%-22s", width, height, "case");
    const int32_t buffers[] = {4096, 16384, 65536, 262144, 1048576, 4194304};
    for (const int32_t b : buffers) std::printf(" %8dK", b / 1024);
    std::printf("\n");
    for (const LoadCase& c : LOAD_CASES) {
      if (!selected(options.only, "load", c.name)) continue;
      const imgk::OwnedImage image = makeImage(width, height, c.bitsPerPixel, c.content);
      const std::string path = scratch.file("sweep.bmp");
      writeFile(path, composeFile(*image, c.coding));
      std::printf("%-22s", c.name);
      for (const int32_t b : buffers) {
        // The buffer size is fixed when the plug-in is set up, so each size needs an object of its
        // own. It is made before the timing starts.
        Ours sized(b);
        const std::optional<double> s =
            time(megapixelsOf(width, height), [&] { return sized.load(path); });
        // A load that failed shows as 0.
        std::printf(" %9.0f", s ? *s : 0.0);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
};

// Reads numbers separated by commas and stops at the first that is missing or not positive,
// keeping those before it: "1,4,x" gives 1 and 4. Text with no usable number gives an empty list,
// which main() answers with the usage text.
std::vector<double> parseSizes(const char* text) {
  std::vector<double> sizes;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || v <= 0) break;
    sizes.push_back(v);
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

int usage() {
  std::fprintf(stderr,
               "usage: bmpf_bench [--full] [--sizes 1,4,16] [--only TEXT] "
               "[--read-buffer BYTES] [--sweep] [--no-peak] [--threads N]\n");
  return 2;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // The form peakExtraBytes() starts. It is tested before the options, which do not know it, and
  // ends without setting up a benchmark, so that the process stays small.
  if (argc == 4 && std::strcmp(argv[1], "--peak-load") == 0)
    return peakLoadChild(argv[2], std::atoi(argv[3]));

  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last matches no branch below and ends in the usage
    // text.
    const bool hasValue = i + 1 < argc;
    if (a == "--full")
      options.sizes = {1, 4, 16, 64};
    else if (a == "--sizes" && hasValue) {
      options.sizes = parseSizes(argv[++i]);
      options.sizesGiven = true;
    } else if (a == "--threads" && hasValue)
      options.threads = std::atoi(argv[++i]);
    else if (a == "--only" && hasValue)
      options.only = argv[++i];
    else if (a == "--read-buffer" && hasValue)
      options.readBufferSize = std::atoi(argv[++i]);
    else if (a == "--sweep")
      options.sweep = true;
    else if (a == "--no-peak")
      options.peak = false;
    else
      return usage();
  }
  // atoi() turns text that is no number into 0, so a bad --read-buffer is refused here, while 0
  // threads stands for the normal comparison with the peers.
  if (options.sizes.empty() || options.readBufferSize < 2 || options.threads < 0) return usage();
  if (options.threads > 0) {
    ThreadOptions scaling;
    scaling.threads = options.threads;
    if (options.sizesGiven) scaling.sizes = options.sizes;
    scaling.only = options.only;
    scaling.readBufferSize = options.readBufferSize;
    runThreadScaling(scaling);
    return 0;
  }

  // Nothing is measured yet: this loads the plug-in and creates the scratch folder. If the plug-in
  // fails to load, the peers and the limit are still measured, and its own columns show dashes.
  Bench bench(options);
  if (!bench.ours.ok())
    std::fprintf(stderr, "cannot load the filter (%s): measuring the others only\n",
                 bench.ours.error().c_str());
  auto present = [](bool yes) { return yes ? "yes" : "not installed"; };
  std::printf("peers: stb_image %s, FreeImage %s, SDL2 %s; read buffer %d bytes\n",
              present(stbAvailable()), present(freeImageAvailable()), present(sdlAvailable()),
              options.readBufferSize);
  if (options.sweep) {
    bench.sweep();
    return 0;
  }
  bench.run();
  printTable(bench.rows);
  printGoals(bench.rows);
  return 0;
}
