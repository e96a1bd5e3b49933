/*
 * Gives verbs one way to handle a named file and "-". Each argument becomes a path to open and a
 * name for messages; for "-" the path is a scratch file's, filled from standard input on
 * construction or copied out at the end.
 */
#include "tool/standard_streams.hpp"

#include <algorithm>

#include "imgkernel/host/host.hpp"
#include "tool/cli.hpp"
#include "tool/scratch.hpp"

namespace bmpf {

void requireStandardInputOnce(const std::vector<std::string>& arguments) {
  if (std::count_if(arguments.begin(), arguments.end(), isStandardStream) > 1)
    throw UsageError{"- stands for standard input, which can be read once only"};
}

ArgumentFile::ArgumentFile(const std::string& argument, const char* streamName)
    : path_(argument), name_(argument) {
  if (!isStandardStream(argument)) return;
  scratch_ = std::make_unique<ScratchFile>();
  path_ = scratch_->path();
  name_ = streamName;
}

// Defined here, where ScratchFile is complete, as unique_ptr needs that to delete it.
ArgumentFile::~ArgumentFile() = default;

void ArgumentFile::run(const std::function<void()>& work) const {
  if (!scratch_) return work();
  runNaming(*scratch_, name_, work);
}

void ArgumentFile::copyOut() const {
  if (scratch_) copyToStandardOutput(*scratch_);
}

InputFile::InputFile(const std::string& argument) : ArgumentFile(argument, "standard input") {
  if (scratch()) copyStandardInputTo(*scratch());
}

void InputFile::run(const std::function<void()>& work) const {
  // Held until `work` returns or throws.
  const imgk::FilePin pin(path());
  ArgumentFile::run(work);
}

OutputFile::OutputFile(const std::string& argument) : ArgumentFile(argument, "standard output") {}

}  // namespace bmpf
