// Standard input and output as files: the filter reads and writes seekable
// files only, so `-` goes through a scratch file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bmpf {

// A file with no name in $TMPDIR (else /tmp), which the host and the filter
// open by the path /proc/self/fd/N. Having no name, it goes with the last
// descriptor that holds it: when the program ends, however it ends (an
// interrupt, a kill, a closed pipe), nothing is left behind. It is made with
// O_TMPFILE; where the file system cannot do that, it is made under a name
// that is removed at once, with the signals that end a program held back in
// between.
class ScratchFile {
 public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Copies all of standard input into the file; a Failure when it cannot.
void copyStandardInputTo(const ScratchFile& file);
// Writes `bytes` into the file (which is empty); a Failure when it cannot.
void writeBytesTo(const ScratchFile& file, const std::vector<uint8_t>& bytes);
// Copies the file to standard output; a Failure when it cannot.
void copyToStandardOutput(const ScratchFile& file);
// Runs `work`; a Failure it throws calls the file `name` (the stream or the
// frame it holds), never by its path under /proc.
void runNaming(const ScratchFile& file, const std::string& name, const std::function<void()>& work);

}  // namespace bmpf
