// The reason the system gave when a file operation of a write failed. A
// result code says which step failed ("cannot write the file"); this says why
// ("No space left on device", "File too large", "Permission denied"). Each
// thread keeps its own, and every write through a transaction starts with
// none, so that a reason never outlives the operation it belongs to.
#pragma once

#include <string>

namespace imgk {

// Keeps `error` (an errno value) unless this operation has one already: the
// first failure is the cause, later ones follow from it.
void noteSystemError(int error);
// Forgets the kept reason.
void clearSystemError();
// The kept errno value; 0 when there is none.
int systemError();
// The system's words for the kept reason; empty when there is none.
std::string systemErrorText();
// The system's words for `error`, an errno value.
std::string errorText(int error);

}  // namespace imgk
