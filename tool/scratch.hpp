// Standard input and output as files: the filter reads and writes seekable
// files only, so `-` goes through a file of its own in a private folder.
#pragma once

#include <string>

namespace bmpf {

// A file named `name` in a fresh folder under $TMPDIR (else /tmp); the folder
// goes when the object does.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }
  // Removes the file and its folder now; a stream already open on the file
  // still reads it.
  void discard();

 private:
  std::string folder_;
  std::string path_;
};

// Copies all of standard input into the file; a Failure when it cannot.
void copyStandardInputTo(const std::string& path);
// Copies the file to standard output; a Failure when it cannot. The file is
// discarded before the copy starts, so that a reader that stops early (a
// broken pipe ends the program) leaves nothing behind.
void copyToStandardOutput(ScratchFile& file);

}  // namespace bmpf
