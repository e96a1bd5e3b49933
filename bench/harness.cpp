/*
 * Times pieces of work by repeating them, and turns finished rows of measurements into a printed
 * table and a list of goals met or missed. A timing is the median of several timed runs after one
 * untimed run, and a single failed run makes it empty. That emptiness travels on through the rows:
 * ratio() passes it along, number() prints it as a dash and worstOf() skips it, so an absent
 * contender never counts as a slow one. The two printing functions only read the rows and keep no
 * state between calls.
 */
#include "bench/harness.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace bench {

// The first run's time is thrown away, but its failure still counts. maxRuns has the last word;
// below it, both minRuns and minSeconds must be reached. With the defaults, work of 40 ms stops
// after 8 runs (0.32 s), work of 200 ms after 3 and work of 1 ms after 25. At least one timed run
// is needed, because the median indexes into `runs`.
std::optional<double> medianSeconds(const std::function<bool()>& work, const Timing& timing) {
  if (!work()) return std::nullopt;
  std::vector<double> runs;
  double total = 0;
  while (static_cast<int>(runs.size()) < timing.maxRuns &&
         (static_cast<int>(runs.size()) < timing.minRuns || total < timing.minSeconds)) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return std::nullopt;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    runs.push_back(took.count());
    total += took.count();
  }
  std::sort(runs.begin(), runs.end());
  const size_t n = runs.size();
  // An odd count has a middle run; an even count takes the mean of the two around the middle, so
  // 1, 2, 4 and 9 give 3.
  return n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
}

namespace {

// Takes a copy, so sorting leaves the caller's list in its own order. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<double> secondsOf(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The ratio is formed within each pair and the median taken over those ratios, so a slow spell
// that hits both halves of a pair largely cancels out. It need not equal the ratio of the two
// medians.
std::optional<Paired> pairedSeconds(const std::function<bool()>& a, const std::function<bool()>& b,
                                    const Timing& timing) {
  if (!a() || !b()) return std::nullopt;
  std::vector<double> as, bs, ratios;
  double total = 0;
  // `total` adds up the time of both works, hence twice minSeconds.
  while (static_cast<int>(as.size()) < timing.maxRuns &&
         (static_cast<int>(as.size()) < timing.minRuns || total < 2 * timing.minSeconds)) {
    const std::optional<double> ta = secondsOf(a);
    const std::optional<double> tb = secondsOf(b);
    if (!ta || !tb) return std::nullopt;
    as.push_back(*ta);
    bs.push_back(*tb);
    // Time is the inverse of speed, so b's seconds over a's give a's speed against b's: 0.10 s for
    // a and 0.08 s for b make 0.8.
    ratios.push_back(*tb / *ta);
    total += *ta + *tb;
  }
  return Paired{median(as), median(bs), median(ratios)};
}

// The names must stay in the order of enum Peer, and PEER_COUNT itself is not a valid argument.
const char* peerName(Peer peer) {
  static const char* names[PEER_COUNT] = {"stb", "FreeImg", "SDL2"};
  return names[peer];
}

namespace {

// The default format rounds to whole numbers, which suits speeds; callers pass two decimals for
// ratios.
std::string number(const std::optional<double>& v, const char* format = "%.0f") {
  if (!v) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, *v);
  return text;
}

// A divisor of zero or less gives an empty result too, so no infinity reaches the table or the
// goals.
std::optional<double> ratio(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b || *b <= 0) return std::nullopt;
  return *a / *b;
}

// Keeps the lowest value seen and the row it came from; the goals are lower bounds, so the lowest
// value decides. The huge start value lets the first real one in, and `any` tells "no rows
// matched" from a result.
struct Worst {
  double value = 1e300;
  std::string where;
  bool any = false;
  void take(double v, const Row& row) {
    any = true;
    if (v < value) {
      value = v;
      char text[96];
      std::snprintf(text, sizeof text, "%s %s %.0f MP", row.operation.c_str(), row.caseName.c_str(),
                    row.megapixels);
      where = text;
    }
  }
};

void report(const char* goal, const Worst& worst, double needed, const char* unit) {
  if (!worst.any) {
    std::printf("  %-52s  no data\n", goal);
    return;
  }
  std::printf("  %-52s  %s: worst %.2f%s (%s)\n", goal, worst.value >= needed ? "met" : "NOT met",
              worst.value, unit, worst.where.c_str());
}

// Ours against the limit: from runs in turn where both were timed so.
std::optional<double> oursToLimit(const Row& r) {
  return r.oursToLimit ? r.oursToLimit : ratio(r.ours, r.limit);
}

// `pick` filters and measures at once: it returns the value to compare for a row, or nothing to
// leave that row out.
template <typename Pick>
Worst worstOf(const std::vector<Row>& rows, Pick pick) {
  Worst w;
  for (const Row& row : rows)
    if (const std::optional<double> v = pick(row)) w.take(*v, row);
  return w;
}

}  // namespace

// Header and rows are laid out by separate format strings, so a change of width or column order
// must be made in both.
void printTable(const std::vector<Row>& rows) {
  std::printf(
      "\nmegapixels per second (median); xPEER = ours / peer; xLIMIT = ours / limit;\n"
      "e2e = a save with the kernel's row supply, xFI e2e = e2e / FreeImage\n");
  std::printf("%-5s %-22s %6s %8s %8s", "op", "case", "MP", "ours", "e2e");
  for (int p = 0; p < PEER_COUNT; ++p) std::printf(" %8s", peerName(static_cast<Peer>(p)));
  std::printf(" %8s", "limit");
  for (int p = 0; p < PEER_COUNT; ++p) {
    char label[32];
    std::snprintf(label, sizeof label, "x%s", peerName(static_cast<Peer>(p)));
    std::printf(" %7s", label);
  }
  std::printf(" %7s %8s %10s\n", "xLIMIT", "xFI e2e", "peak+ KiB");
  for (const Row& r : rows) {
    std::printf("%-5s %-22s %6.2f %8s %8s", r.operation.c_str(), r.caseName.c_str(), r.megapixels,
                number(r.ours).c_str(), number(r.endToEnd).c_str());
    for (const auto& peer : r.peers) std::printf(" %8s", number(peer).c_str());
    std::printf(" %8s", number(r.limit).c_str());
    for (const auto& peer : r.peers)
      std::printf(" %7s", number(ratio(r.ours, peer), "%.2f").c_str());
    std::printf(
        " %7s %8s %10s\n", number(oursToLimit(r), "%.2f").c_str(),
        number(ratio(r.endToEnd, r.peers[PEER_FREEIMAGE]), "%.2f").c_str(),
        number(r.peakExtraBytes ? std::optional<double>(*r.peakExtraBytes / 1024) : std::nullopt)
            .c_str());
  }
}

void printGoals(const std::vector<Row>& rows) {
  // The bound sits a little under 4. A requested size of 4 gives 2051 x 2048 pixels, 4.006
  // megapixels, and passes; a size of 1 gives 1.003 and does not. Kind::Plain takes in the 5-6-5
  // bit field loads as well, since they are not run-length coded.
  auto plainLoadFrom4 = [](const Row& r) {
    return r.operation == "load" && r.kind == Kind::Plain && r.megapixels >= 3.99;
  };
  auto rleLoad = [](const Row& r) { return r.operation == "load" && r.kind == Kind::Rle; };
  auto rleSave = [](const Row& r) { return r.operation == "save" && r.kind == Kind::Rle; };

  std::printf("\ngoals\n");
  report("plain loads >= 2x stb_image (from 4 MP)",
         worstOf(rows,
                 [&](const Row& r) {
                   return plainLoadFrom4(r) ? ratio(r.ours, r.peers[PEER_STB]) : std::nullopt;
                 }),
         2.0, "x");
  report("plain loads >= 2x FreeImage (from 4 MP)",
         worstOf(rows,
                 [&](const Row& r) {
                   return plainLoadFrom4(r) ? ratio(r.ours, r.peers[PEER_FREEIMAGE]) : std::nullopt;
                 }),
         2.0, "x");
  // Within 1.5x of the limit: at least 1/1.5 of its speed.
  report("plain loads within 1.5x of read+copy (from 4 MP)",
         worstOf(rows,
                 [&](const Row& r) { return plainLoadFrom4(r) ? oursToLimit(r) : std::nullopt; }),
         1 / 1.5, "x of limit");
  // Against the floor by depth: what a load costs beyond moving the bytes once.
  const struct {
    const char* goal;
    // Compared with Row::caseName letter by letter, so it must match the name in LOAD_CASES;
    // otherwise the goal reports no data.
    const char* caseName;
    double needed;
  } floors[] = {
      {"plain 24-bit loads >= 0.92 of read+copy (from 4 MP)", "plain 24-bit", 0.92},
      {"plain 8-bit loads >= 0.8 of read+copy (from 4 MP)", "plain 8-bit", 0.8},
      {"plain 4-bit loads >= 0.8 of read+copy (from 4 MP)", "plain 4-bit", 0.8},
      {"plain 1-bit loads >= 0.6 of read+copy (from 4 MP)", "plain 1-bit", 0.6},
  };
  for (const auto& f : floors)
    report(f.goal,
           worstOf(rows,
                   [&](const Row& r) {
                     return plainLoadFrom4(r) && r.caseName == f.caseName ? oursToLimit(r)
                                                                          : std::nullopt;
                   }),
           f.needed, "x of limit");
  report("RLE loads >= 2x FreeImage",
         worstOf(rows,
                 [&](const Row& r) {
                   return rleLoad(r) ? ratio(r.ours, r.peers[PEER_FREEIMAGE]) : std::nullopt;
                 }),
         2.0, "x");
  report("RLE saves >= 2x FreeImage",
         worstOf(rows,
                 [&](const Row& r) {
                   return rleSave(r) ? ratio(r.ours, r.peers[PEER_FREEIMAGE]) : std::nullopt;
                 }),
         2.0, "x");
  report("RLE saves with the kernel's row supply >= 2x FreeImage",
         worstOf(rows,
                 [&](const Row& r) {
                   return rleSave(r) ? ratio(r.endToEnd, r.peers[PEER_FREEIMAGE]) : std::nullopt;
                 }),
         2.0, "x");

  // Peak memory: the largest extra beyond the image, over every load measured.
  double extra = -1;
  // `extra` starts at -1, so an extra of 0 bytes is still reported, while negative ones, where the
  // high-water mark grew by less than the image, are passed over.
  std::string where;
  for (const Row& r : rows)
    if (r.peakExtraBytes && *r.peakExtraBytes > extra) {
      extra = *r.peakExtraBytes;
      where = r.caseName + " " + number(r.megapixels, "%.0f") + " MP";
    }
  if (extra >= 0)
    std::printf("  %-52s  largest %.0f KiB beyond the image (%s)\n",
                "peak memory of a load = image + small constant", extra / 1024, where.c_str());

  // Linear cost: from 4 megapixels up (below that the data sit in the
  // processor's caches), the slowest speed of a case against its fastest.
  std::map<std::string, std::pair<double, double>> speeds;  // case -> slowest, fastest
  // A case measured at 800 MP/s for one size and 720 for another scores 720 / 800 = 0.90. With a
  // single size from 4 megapixels up, slowest and fastest are the same run and the score is 1.00.
  for (const Row& r : rows) {
    if (!r.ours || r.megapixels < 3.99) continue;
    // A new key starts with this speed as both slowest and fastest; for a known key try_emplace
    // changes nothing and the next two lines widen the range.
    auto [it, fresh] = speeds.try_emplace(r.operation + " " + r.caseName, *r.ours, *r.ours);
    it->second.first = std::min(it->second.first, *r.ours);
    it->second.second = std::max(it->second.second, *r.ours);
  }
  double worstLinear = 1e300;
  std::string worstCase;
  for (const auto& [key, s] : speeds)
    if (s.second > 0 && s.first / s.second < worstLinear) {
      worstLinear = s.first / s.second;
      worstCase = key;
    }
  if (!speeds.empty())
    std::printf("  %-52s  worst: slowest size at %.2f of the fastest (%s)\n",
                "cost linear in pixels (from 4 MP)", worstLinear, worstCase.c_str());
}

}  // namespace bench
