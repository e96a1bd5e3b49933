// Versions of a file renamed over its path in turn, as writers' transactions
// put them there, for tests of readers that must see one version.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

// Puts each of `sources` in place at `target` in turn, from a thread of its
// own, until destroyed: a complete file linked under another name, renamed
// over the path. Consecutive sources must be different files.
class Replacer {
 public:
  Replacer(const std::string& target, const std::vector<std::string>& sources)
      : thread_([this, target, sources] {
          const std::string next = target + ".next";
          for (size_t round = 0; !stop_; ++round) {
            if (::link(sources[round % sources.size()].c_str(), next.c_str()) != 0 ||
                std::rename(next.c_str(), target.c_str()) != 0)
              failed_ = true;
          }
        }) {}
  ~Replacer() {
    stop_ = true;
    thread_.join();
  }
  Replacer(const Replacer&) = delete;
  Replacer& operator=(const Replacer&) = delete;
  bool failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace fixtures
