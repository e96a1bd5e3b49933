/*
 * Makes temporary files without a name and moves bytes between them and the standard streams. The
 * constructor opens the file and builds a /proc path to it; the copy functions work on the
 * descriptor itself, while runNaming swaps that path for a readable name in failures. The path is
 * good only while the ScratchFile lives, since its destructor closes the descriptor.
 */
#include "tool/scratch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "tool/cli.hpp"

namespace bmpf {
namespace {

std::string scratchFolder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return base && *base ? base : "/tmp";
}

std::string systemReason(int error) { return std::strerror(error); }

// A file made under a name and unlinked at once, for file systems without
// O_TMPFILE. The signals that would end the program between the two calls
// wait until the name is gone.
int makeAndUnlink(const std::string& folder) {
  sigset_t ending;
  sigset_t before;
  sigemptyset(&ending);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&ending, signal);
  sigprocmask(SIG_BLOCK, &ending, &before);
  std::string pattern = folder + "/bmpf-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  // Kept because unlink and sigprocmask may change errno, which the constructor reads for its
  // message.
  const int error = errno;
  // mkostemp has written the real name over the X's in pattern, so this removes the right file.
  if (fd >= 0) ::unlink(pattern.c_str());
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // write may take less than asked: of 65536 bytes with 16384 taken, the next pass offers the
    // remaining 49152.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ScratchFile::ScratchFile() {
  const std::string folder = scratchFolder();
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A missing or closed-off folder would refuse a named file too, so only other errors try the
  // fallback.
  if (fd_ < 0 && errno != ENOENT && errno != EACCES) fd_ = makeAndUnlink(folder);
  if (fd_ < 0) throw Failure{folder + ": cannot make a scratch file there: " + systemReason(errno)};
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0)
    throw Failure{path_ + ": the scratch file cannot be reached by path (is /proc mounted?)"};
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

void runNaming(const ScratchFile& file, const std::string& name,
               const std::function<void()>& work) {
  try {
    work();
  } catch (Failure& failure) {
    const std::string& path = file.path();
    // Searches from the start after each swap, so `name` must not contain the path or the loop
    // would not end.
    for (size_t at; (at = failure.message.find(path)) != std::string::npos;)
      failure.message.replace(at, path.size(), name);
    throw;
  }
}

void writeBytesTo(const ScratchFile& file, const std::vector<uint8_t>& bytes) {
  if (!writeAll(file.descriptor(), reinterpret_cast<const char*>(bytes.data()), bytes.size()))
    throw Failure{"cannot write a scratch file in " + scratchFolder() + ": " + systemReason(errno)};
}

void copyStandardInputTo(const ScratchFile& file) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure{"standard input: cannot be read: " + systemReason(errno)};
    if (n == 0) return;
    if (!writeAll(file.descriptor(), buffer.data(), static_cast<size_t>(n)))
      throw Failure{"standard input: cannot be copied to a scratch file in " + scratchFolder() +
                    ": " + systemReason(errno)};
  }
}

void copyToStandardOutput(const ScratchFile& file) {
  std::vector<char> buffer(1 << 16);
  // What went to std::cout before must come first.
  std::cout.flush();
  std::fflush(stdout);
  // pread takes its own offset: the descriptor's stands at the end after a copy in, and this
  // leaves it there.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(file.descriptor(), buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!writeAll(STDOUT_FILENO, buffer.data(), static_cast<size_t>(n)))
      throw Failure{"standard output: cannot be written: " + systemReason(errno)};
    at += n;
  }
}

}  // namespace bmpf
