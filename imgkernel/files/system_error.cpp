/*
 * Holds one errno value per thread in a slot that is written only while it is 0, so a later
 * failure is recorded only after clearSystemError.
 */
#include "imgkernel/files/system_error.hpp"

#include <cstring>

namespace imgk {
namespace {

int& keptError() {
  thread_local int error = 0;
  return error;
}

// strerror_r comes in two forms; each overload takes one.
[[maybe_unused]] const char* errorWords(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
// The GNU form may return a fixed string and leave the buffer untouched, so the words come from
// its result.
[[maybe_unused]] const char* errorWords(const char* words, const char*) { return words; }

}  // namespace

// Noting 0 leaves the slot open for the next error.
void noteSystemError(int error) {
  if (keptError() == 0) keptError() = error;
}

void clearSystemError() { keptError() = 0; }

int systemError() { return keptError(); }

std::string systemErrorText() { return keptError() == 0 ? std::string() : errorText(keptError()); }

std::string errorText(int error) {
  char buffer[256] = {};
  return errorWords(::strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace imgk
