// "-" on the command line: standard input where a verb reads a file, and
// standard output where it writes the file it made or edited. The filter reads
// and writes seekable files only, so each goes through a scratch file
// (tool/scratch.hpp), and messages call it by what it stands for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bmpf {

class ScratchFile;

inline bool isStandardStream(const std::string& argument) { return argument == "-"; }

// What the files written from standard input are named after.
inline constexpr const char* STANDARD_INPUT_STEM = "stdin";

// Standard input can be read once: more than one "-" among the arguments a
// verb reads is a usage error.
void requireStandardInputOnce(const std::vector<std::string>& arguments);

// A file argument as a verb reads it: the file itself, or for "-" a copy of
// standard input.
class InputFile {
 public:
  explicit InputFile(const std::string& argument);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }  // to open
  // What messages call it: the argument, or "standard input".
  const std::string& name() const { return name_; }
  bool standardInput() const { return copy_ != nullptr; }

  // Runs `work`; a Failure it throws names the copy as "standard input".
  void run(const std::function<void()>& work) const;

 protected:
  std::unique_ptr<ScratchFile> copy_;

 private:
  std::string path_;
  std::string name_;
};

// An icon or cursor file that a verb edits: the file itself, or for "-" a copy
// of standard input, edited, that goes to standard output once the edit is
// done (finish()).
class EditedFile : public InputFile {
 public:
  using InputFile::InputFile;
  void finish() const;
};

}  // namespace bmpf
