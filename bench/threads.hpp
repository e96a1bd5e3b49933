// How loads and saves scale over threads in one process: the same work on one
// thread, on N threads sharing one Host, and on N threads with a Host each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ThreadOptions {
  int threads = 8;
  std::vector<double> sizes = {0.25};
  std::string only;
  int32_t readBufferSize = 0;
};

// Prints one line per case: operations a second on one thread and on N, their
// ratio, the shared Host against a Host per thread, processor time per
// operation and the waits (voluntary context switches, where threads that
// meet at a lock go to sleep) per operation.
void runThreadScaling(const ThreadOptions& options);

}  // namespace bench
