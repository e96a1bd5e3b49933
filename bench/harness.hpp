// Timing by repetition, and the table the benchmark prints.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Timing {
  double minSeconds = 0.3;  // go on repeating until this much time has passed
  int minRuns = 3;
  int maxRuns = 25;
};

// Runs `work` once to warm caches, then repeatedly; the median of the runs in
// seconds. A run that reports failure (false) makes the whole result empty.
std::optional<double> medianSeconds(const std::function<bool()>& work, const Timing& timing);

// Two works timed in turn (a, b, a, b, ...), so that both see the same state
// of a machine whose speed drifts: the median seconds of each and the median
// of the ratios b / a of each pair (a's speed against b's). Empty when
// either fails.
struct Paired {
  double aSeconds = 0, bSeconds = 0;
  double speedRatio = 0;
};
std::optional<Paired> pairedSeconds(const std::function<bool()>& a, const std::function<bool()>& b,
                                    const Timing& timing);

// One row of the table: a case, its size, and megapixels per second for each
// contender (empty where the contender does not take part or failed).
enum class Kind { Plain, Rle, Icon };

// The peer codecs, in the order of the table's columns.
enum Peer { PEER_STB, PEER_FREEIMAGE, PEER_SDL, PEER_COUNT };
const char* peerName(Peer peer);

struct Row {
  std::string operation;  // "load" or "save"
  Kind kind = Kind::Plain;
  std::string caseName;
  double megapixels = 0;
  std::optional<double> ours, limit;
  // ours / limit from runs in turn (pairedSeconds), where both were timed.
  std::optional<double> oursToLimit;
  // Saves only: ours with the kernel's own row supply, conversion included.
  std::optional<double> endToEnd;
  std::array<std::optional<double>, PEER_COUNT> peers;
  // Peak memory of one load in a fresh process, beyond the decoded image.
  std::optional<double> peakExtraBytes;
};

void printTable(const std::vector<Row>& rows);
// What the rows say about each goal, from 4 megapixels up where the goal says so.
void printGoals(const std::vector<Row>& rows);

}  // namespace bench
