/*
 * Runs one piece of work per input on several threads while the calling thread shows the results
 * in input order. Planning comes first, on the calling thread alone; then workers claim inputs
 * through a shared counter and print into the buffers of the input they hold. The calling thread
 * waits for input 0, then 1 and so on, and shows the buffers of each once its done flag is set.
 */
#include "tool/batch.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "imgkernel/host/host.hpp"
#include "tool/cli.hpp"

namespace bmpf {
namespace {

// The streams this thread's messages go to while it works on an input.
thread_local std::ostream* keptOut = nullptr;
thread_local std::ostream* keptErr = nullptr;

// Once the threads run, only the worker that claimed an input touches it until done is set; after
// that only the waiting thread reads it.
struct Input {
  InputWork work;
  std::ostringstream out, err;
  int status = 0;
  std::exception_ptr stop;  // an exception other than a Failure
  bool done = false;
};

void failed(Input& input, const Failure& failure) {
  input.err << "bmpf: " << failure.message << "\n";
  input.status = std::max(input.status, EXIT_REFUSED);
}

void runInput(Input& input) {
  keptOut = &input.out;
  keptErr = &input.err;
  try {
    input.work();
  } catch (const Failure& failure) {
    failed(input, failure);
  } catch (...) {
    // An exception leaving a thread's function would end the process, so it is carried to the
    // calling thread instead.
    input.stop = std::current_exception();
  }
  keptOut = keptErr = nullptr;
}

// The inputs' works shared out among threads, and their ends in order.
class Batch {
 public:
  explicit Batch(std::vector<Input>& inputs) : inputs_(inputs) {}

  // Works already running are finished, not cut short. Joining also keeps the threads from
  // outliving the inputs they refer to.
  ~Batch() {
    stopping_ = true;
    for (std::thread& t : threads_) t.join();
  }

  void start(int threads) {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
  }

  // Waits until input `i` is done. Every input before one that stopped the
  // batch was taken by a thread before it, so it ends.
  Input& await(size_t i) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return inputs_[i].done; });
    return inputs_[i];
  }

 private:
  void work() {
    // The stop flag is tested before an index is claimed, so a claimed input still goes on to be
    // marked done. An input whose plan failed has no work and is only marked done.
    for (size_t i; !stopping_ && (i = next_++) < inputs_.size();) {
      Input& input = inputs_[i];
      if (input.work) runInput(input);
      if (input.stop) stopping_ = true;
      {
        // Changing done under the mutex keeps the change from falling between the test and the
        // sleep in await, which would lose the wake-up.
        std::lock_guard lock(mutex_);
        input.done = true;
      }
      ended_.notify_all();
    }
  }

  std::vector<Input>& inputs_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
};

// Flushes the file system that holds `dir` to the disk: every file written
// into it, and the names they were renamed to. "" or why not.
std::string flushFileSystemOf(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::generic_category().message(errno);
  const bool flushed = ::syncfs(fd) == 0;
  // Saved first because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  return flushed ? "" : std::generic_category().message(error);
}

}  // namespace

std::ostream& toolOut() { return keptOut ? *keptOut : std::cout; }
std::ostream& toolErr() { return keptErr ? *keptErr : std::cerr; }

int processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the processors this process is allowed: pinned to 2 of 16, it
  // gives 2. hardware_concurrency may return 0, hence the floor of 1 below.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int batchThreads(const Arguments& args, size_t inputs) {
  int threads = processorsAvailable();
  if (auto text = args.value("--jobs"))
    threads = static_cast<int>(parseNumber(*text, "--jobs", 1, 1024));
  return static_cast<int>(
      std::min<size_t>(static_cast<size_t>(threads), std::max<size_t>(inputs, 1)));
}

int forEachPathOnThreads(const std::vector<std::string>& paths, int threads,
                         const std::function<InputWork(const std::string&)>& plan) {
  std::vector<Input> inputs(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    try {
      inputs[i].work = plan(paths[i]);
    } catch (const Failure& failure) {
      failed(inputs[i], failure);
    }
  }
  int worst = 0;
  // Declared after inputs so that it is destroyed, and its threads joined, before they are, also
  // when the rethrow below unwinds.
  Batch batch(inputs);
  batch.start(threads);
  for (size_t i = 0; i < inputs.size(); ++i) {
    Input& input = batch.await(i);
    std::cout << input.out.str();
    std::cout.flush();
    std::cerr << input.err.str();
    worst = std::max(worst, input.status);
    if (input.stop) std::rethrow_exception(input.stop);
  }
  return worst;
}

int runBatchInto(imgk::Host& host, const std::string& dir, const std::vector<std::string>& paths,
                 int threads, const std::function<InputWork(const std::string&)>& plan) {
  imgk::HostSettings settings = host.settings();
  const bool flushAtEnd = settings.durability == imgk::Durability::Always;
  if (flushAtEnd) {
    settings.durability = imgk::Durability::Protective;
    host.setSettings(settings);
  }
  int status = forEachPathOnThreads(paths, threads, plan);
  // Reached also when some inputs were refused, since the files of the others still need the
  // flush.
  if (flushAtEnd) {
    if (const std::string problem = flushFileSystemOf(dir); !problem.empty()) {
      std::cerr << "bmpf: " << dir << ": the files written cannot be flushed to disk: " << problem
                << "\n";
      status = std::max(status, EXIT_REFUSED);
    }
  }
  return status;
}

}  // namespace bmpf
