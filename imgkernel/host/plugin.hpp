// The filter as a plug-in: its library found beside the kernel library,
// opened, its entry points looked up, and started and stopped with the
// platform's library-entry notifications.
#pragma once

#include <string>

#include "imgkernel/host/host.hpp"

namespace imgk {

// Opens the library at `path`, finds its five entry points and starts it.
// True when all went well; else `error` says why. `library` receives the
// library's handle whenever it could be opened, to be closed with
// closeFilterLibrary even when an entry point is missing.
bool openFilterLibrary(const std::string& path, void*& library, Host::FilterEntries& entries,
                       std::string& error);

// Starts a filter linked into the program itself: true when all its entry
// points are given and it accepts the start; else `error` says why.
bool startLinkedFilter(const Host::FilterEntries& entries, std::string& error);

// Stops a started filter (`started`) and closes its library (when `library`).
void closeFilterLibrary(void* library, const Host::FilterEntries& entries, bool started);

}  // namespace imgk
