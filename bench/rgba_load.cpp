// The one-call RGBA load of the integrator's API against the load alone (the
// host's load into a kernel bitmap), against that load followed by the host's
// whole-image conversion, and against stb_image asked for RGBA. Prints the
// median time of each and the peak memory one load adds, measured in a fresh
// process, beside the size of one RGBA image. Pillow's figures come from
// bench/rgba_pillow.py on the same files.
//   bmpf_bench_rgba [--megapixels-bmp 48] [--megapixels-rle 16] [--runs 7] [--keep DIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/inputs.hpp"
#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/pixels/pixels.hpp"

#ifdef BENCH_HAVE_STB
#include <stb_image.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(int runs, const std::function<bool()>& work) {
  std::vector<double> times;
  if (!work()) return -1;  // warm-up, and the check that it works
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!work()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The resident high-water mark of this process's memory, in KiB. Not
// getrusage's, which a process started by another keeps from that one.
long maxRssKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

// The growth of the resident high-water mark over one load in a fresh
// process (this program run again with --peak), in KiB; -1 when it failed.
long peakGrowthKiB(const std::string& work, const std::string& path) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  const std::string command = std::string("'") + self + "' --peak " + work + " '" + path + "'";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  long growth = -1;
  if (std::fscanf(child, "%ld", &growth) != 1) growth = -1;
  return pclose(child) == 0 ? growth : -1;
}

struct Row {
  std::string name;
  double ms;
  long peakKiB;
};

void printCase(const char* title, double megapixels, const std::vector<Row>& rows, double rgbaMiB) {
  std::printf("\n%s (%.1f MP; one RGBA image is %.0f MiB)\n", title, megapixels, rgbaMiB);
  std::printf("%-34s %9s %9s %11s %12s\n", "load", "ms", "x alone", "peak+ MiB", "peak/RGBA");
  const double alone = rows.front().ms;
  for (const Row& row : rows) {
    if (row.ms < 0) {
      std::printf("%-34s %9s\n", row.name.c_str(), "-");
      continue;
    }
    std::printf("%-34s %9.1f %9.2f %11.1f %12.2f\n", row.name.c_str(), row.ms, row.ms / alone,
                row.peakKiB / 1024.0, row.peakKiB / 1024.0 / rgbaMiB);
  }
}

// Each way of loading, by the name --peak takes.
std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> loaders() {
  static imgk::Host host;
  static const bmpfilter::Codec codec;
  std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> all = {
      {"alone",
       [](const std::string& path) {
         imgk::LoadedImage loaded;
         return host.load(path, 1, loaded) == SUCCESS;
       }},
      {"rgba",
       [](const std::string& path) {
         bmpfilter::Pixels pixels;
         return static_cast<bool>(codec.decode(bmpfilter::Source::file(path), pixels));
       }},
      {"convert",
       [](const std::string& path) {
         imgk::LoadedImage loaded;
         if (host.load(path, 1, loaded) != SUCCESS) return false;
         return !imgk::toRgbTopDown(*loaded.image, true).empty();
       }},
  };
#ifdef BENCH_HAVE_STB
  all.push_back({"stb", [](const std::string& path) {
                   int w = 0, h = 0, n = 0;
                   stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
                   stbi_image_free(pixels);
                   return pixels != nullptr;
                 }});
#endif
  return all;
}

std::vector<Row> measure(const std::string& path, int runs) {
  const std::pair<const char*, const char*> shown[] = {{"alone", "host load alone (kernel bitmap)"},
                                                       {"rgba", "one-call RGBA (Codec::decode)"},
                                                       {"convert", "host load + toRgbTopDown"},
                                                       {"stb", "stb_image, RGBA"}};
  std::vector<Row> rows;
  const auto all = loaders();
  for (const auto& [key, title] : shown) {
    const std::string name = key;  // a structured binding, which clang 14 cannot capture
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const auto& l) { return l.first == name; });
    if (found == all.end()) {
      rows.push_back({std::string(title) + " (not built)", -1, -1});
      continue;
    }
    const auto& load = found->second;
    rows.push_back({title, medianMs(runs, [&] { return load(path); }), peakGrowthKiB(name, path)});
  }
  return rows;
}

// One load in this fresh process: the growth of its high-water mark.
int peakOf(const std::string& name, const std::string& path) {
  for (const auto& [which, load] : loaders()) {
    if (which != name) continue;
    const long before = maxRssKiB();
    if (!load(path)) return 1;
    std::printf("%ld\n", maxRssKiB() - before);
    return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--peak") return peakOf(argv[2], argv[3]);
  double bmpMegapixels = 48, rleMegapixels = 16;
  int runs = 7;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--megapixels-bmp") bmpMegapixels = std::atof(argv[i + 1]);
    if (option == "--megapixels-rle") rleMegapixels = std::atof(argv[i + 1]);
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--keep") keep = argv[i + 1];
  }
  bench::ScratchDir scratch;
  auto place = [&](const char* name) {
    return keep.empty() ? scratch.file(name) : keep + "/" + name;
  };
  // A 4:3 photo-like picture of about `megapixels`, written as `name`; the
  // picture is freed before anything is measured.
  struct Picture {
    std::string path;
    double megapixels = 0;
    double rgbaMiB = 0;
  };
  auto writePicture = [&](const char* name, double megapixels, int32_t bits, bench::Coding coding) {
    const auto w = static_cast<int32_t>(std::sqrt(megapixels * 1e6 * 4 / 3));
    const auto h = static_cast<int32_t>(megapixels * 1e6 / w);
    const std::string path = place(name);
    imgk::OwnedImage image = bench::makeImage(w, h, bits, bench::Content::Photo);
    bench::writeFile(path, bench::composeFile(*image, coding));
    return Picture{path, w * double(h) / 1e6, 4.0 * w * h / (1 << 20)};
  };
  const Picture bmp = writePicture("photo24.bmp", bmpMegapixels, 24, bench::Coding::Plain);
  const Picture rle = writePicture("photo_rle8.bmp", rleMegapixels, 8, bench::Coding::Rle8);
  printCase("24-bit BMP", bmp.megapixels, measure(bmp.path, runs), bmp.rgbaMiB);
  printCase("RLE8 BMP, photo", rle.megapixels, measure(rle.path, runs), rle.rgbaMiB);
  return 0;
}
