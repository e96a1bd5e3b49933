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

// A file argument: the file itself, or for "-" a scratch file that stands for
// a standard stream.
class ArgumentFile {
 public:
  ArgumentFile(const ArgumentFile&) = delete;
  ArgumentFile& operator=(const ArgumentFile&) = delete;

  const std::string& path() const { return path_; }  // to open
  // What messages call it: the argument, or the stream it stands for.
  const std::string& name() const { return name_; }
  bool standardStream() const { return scratch_ != nullptr; }

  // Runs `work`; a Failure it throws names the scratch file as its stream.
  void run(const std::function<void()>& work) const;

 protected:
  // For "-": a scratch file called `streamName` in messages.
  ArgumentFile(const std::string& argument, const char* streamName);
  ~ArgumentFile();
  // The scratch file (if any) to standard output.
  void copyOut() const;
  const ScratchFile* scratch() const { return scratch_.get(); }

 private:
  std::unique_ptr<ScratchFile> scratch_;
  std::string path_;
  std::string name_;
};

// A file that a verb reads: for "-", a copy of standard input.
class InputFile : public ArgumentFile {
 public:
  explicit InputFile(const std::string& argument);
  // As ArgumentFile::run; what `work` reads of the file through the host is
  // one version of it (imgk::FilePin), however often it looks.
  void run(const std::function<void()>& work) const;
};

// An icon or cursor file that a verb edits: for "-", a copy of standard input
// that is edited and goes to standard output once the edit is done. It is
// read as each host call finds it, so that what follows the edit reads the
// edited file.
class EditedFile : public InputFile {
 public:
  using ArgumentFile::run;
  using InputFile::InputFile;
  void finish() const { copyOut(); }
};

// A file that a verb writes: for "-", an empty scratch file that goes to
// standard output once it is written.
class OutputFile : public ArgumentFile {
 public:
  explicit OutputFile(const std::string& argument);
  void finish() const { copyOut(); }
};

}  // namespace bmpf
