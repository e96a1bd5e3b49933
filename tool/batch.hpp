// Verbs that take many inputs (convert --out-dir, extract) work on several
// of them at once, on worker threads. What the work of each input prints is
// kept aside and shown once the inputs before it are done, so that messages
// come in the order of the inputs whatever the number of threads.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace bmpf {

class Arguments;
}  // namespace bmpf
namespace imgk {
class Host;
}
namespace bmpf {

// Where the tool's messages go: standard output and standard error, or, on a
// batch's worker, what is kept for the input being worked on.
std::ostream& toolOut();
std::ostream& toolErr();

// The processors this process may run on (at least 1).
int processorsAvailable();

// The threads a batch of `inputs` inputs works on: --jobs (-j) N, else one
// per processor available, never more than there are inputs.
int batchThreads(const Arguments& args, size_t inputs);

// What the work of one input does; a Failure it throws is shown as one line.
using InputWork = std::function<void()>;

// For each path, in order and on the calling thread, `plan` decides what its
// work is (it may claim an output name, or refuse the path with a Failure);
// the works then run on `threads` threads. What each prints through toolOut
// and toolErr, then its Failure as one line on stderr, is shown in the order
// of the paths, and the others go on. The result is the worst exit status.
// Any other exception stops the batch: no work starts after it, and it is
// thrown on once the paths before it are shown.
int forEachPathOnThreads(const std::vector<std::string>& paths, int threads,
                         const std::function<InputWork(const std::string&)>& plan);

// forEachPathOnThreads for a batch that writes its files into `dir`. With
// --sync (the host's durability Always) the files are written as without it
// and the file system that holds `dir` is flushed once, at the end, instead
// of each file and the folder after it; a flush that fails is a Failure of
// the batch, shown last.
int runBatchInto(imgk::Host& host, const std::string& dir, const std::vector<std::string>& paths,
                 int threads, const std::function<InputWork(const std::string&)>& plan);

}  // namespace bmpf
