#include "tool/standard_streams.hpp"

#include <algorithm>

#include "tool/cli.hpp"
#include "tool/scratch.hpp"

namespace bmpf {

namespace {
constexpr const char* STANDARD_INPUT = "standard input";
}  // namespace

void requireStandardInputOnce(const std::vector<std::string>& arguments) {
  if (std::count_if(arguments.begin(), arguments.end(), isStandardStream) > 1)
    throw UsageError{"- stands for standard input, which can be read once only"};
}

InputFile::InputFile(const std::string& argument) : path_(argument), name_(argument) {
  if (!isStandardStream(argument)) return;
  copy_ = std::make_unique<ScratchFile>();
  copyStandardInputTo(*copy_);
  path_ = copy_->path();
  name_ = STANDARD_INPUT;
}

InputFile::~InputFile() = default;

void InputFile::run(const std::function<void()>& work) const {
  try {
    work();
  } catch (Failure& failure) {
    if (copy_)
      for (size_t at; (at = failure.message.find(path_)) != std::string::npos;)
        failure.message.replace(at, path_.size(), name_);
    throw;
  }
}

void EditedFile::finish() const {
  if (copy_) copyToStandardOutput(*copy_);
}

}  // namespace bmpf
