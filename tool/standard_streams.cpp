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

ArgumentFile::~ArgumentFile() = default;

void ArgumentFile::run(const std::function<void()>& work) const {
  try {
    work();
  } catch (Failure& failure) {
    if (scratch_)
      for (size_t at; (at = failure.message.find(path_)) != std::string::npos;)
        failure.message.replace(at, path_.size(), name_);
    throw;
  }
}

void ArgumentFile::copyOut() const {
  if (scratch_) copyToStandardOutput(*scratch_);
}

InputFile::InputFile(const std::string& argument) : ArgumentFile(argument, "standard input") {
  if (scratch()) copyStandardInputTo(*scratch());
}

void InputFile::run(const std::function<void()>& work) const {
  const imgk::FilePin pin(path());
  ArgumentFile::run(work);
}

OutputFile::OutputFile(const std::string& argument) : ArgumentFile(argument, "standard output") {}

}  // namespace bmpf
