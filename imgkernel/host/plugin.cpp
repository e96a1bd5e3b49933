/*
 * Finds, opens, starts and stops the filter library. The path is worked out from where the kernel
 * library itself was loaded, the entry points are looked up by name, and the filter's main entry
 * is then told of the attach. Closing mirrors this: the detach notice goes out while the library
 * is still loaded, and the handle is released after it. A filter linked into the program takes the
 * same notices with a null handle.
 */
#include "imgkernel/host/plugin.hpp"

#include <dlfcn.h>
#include <unistd.h>

namespace imgk {

namespace {

constexpr const char* FILTER_LIBRARY_NAME = "libbmpfilter.so";
#ifndef BMPF_PLUGIN_SUBDIR
#error "the build names the plug-in folder in BMPF_PLUGIN_SUBDIR"
#endif

// The platform's library-entry notifications.
constexpr uint32_t PROCESS_DETACH = 0;
constexpr uint32_t PROCESS_ATTACH = 1;

template <typename Fn>
bool findEntry(void* library, const char* name, Fn& fn, std::string& error,
               const std::string& path) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (!fn) error = "the filter library " + path + " has no entry point " + name;
  return fn != nullptr;
}

}  // namespace

std::string defaultFilterPath() {
  Dl_info info{};
  // The address of a kernel function leads dladdr to the file that holds it, wherever that was
  // installed.
  if (!dladdr(reinterpret_cast<void*>(&kernelOpen), &info) || !info.dli_fname)
    return FILTER_LIBRARY_NAME;
  std::string kernelPath = info.dli_fname;
  const size_t slash = kernelPath.rfind('/');
  // Without a folder to build on, the bare name is returned, which dlopen looks for on its own
  // search path.
  if (slash == std::string::npos) return FILTER_LIBRARY_NAME;
  const std::string kernelDir = kernelPath.substr(0, slash + 1);
  // Installed, the plug-in has a folder of its own beside the kernel library;
  // in the build tree both lie in one folder.
  const std::string installed = kernelDir + BMPF_PLUGIN_SUBDIR + "/" + FILTER_LIBRARY_NAME;
  if (access(installed.c_str(), F_OK) == 0) return installed;
  return kernelDir + FILTER_LIBRARY_NAME;
}

bool openFilterLibrary(const std::string& path, void*& library, Host::FilterEntries& entries,
                       std::string& error) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the filter's symbols from serving libraries loaded later.
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    error = "cannot load the filter library " + path + (why ? std::string(": ") + why : "");
    return false;
  }
  // The chain stops at the first entry not found, so the error names that one and the entries
  // after it are not looked up.
  const bool found = findEntry(library, "fltInfo", entries.info, error, path) &&
                     findEntry(library, "fltLoad", entries.load, error, path) &&
                     findEntry(library, "fltSave", entries.save, error, path) &&
                     findEntry(library, "fltDeletePage", entries.deletePage, error, path) &&
                     findEntry(library, "DllMain", entries.main, error, path);
  if (!found) return false;
  // The loader here does not call DllMain by itself, so the attach is sent by hand; 0 is a
  // refusal.
  if (entries.main(library, PROCESS_ATTACH, nullptr) == 0) {
    error = "the filter library " + path + " refused to start";
    return false;
  }
  return true;
}

bool startLinkedFilter(const Host::FilterEntries& entries, std::string& error) {
  if (!entries.info || !entries.load || !entries.save || !entries.deletePage || !entries.main) {
    error = "the filter's entry points are not all given";
    return false;
  }
  if (entries.main(nullptr, PROCESS_ATTACH, nullptr) == 0) {
    error = "the filter refused to start";
    return false;
  }
  return true;
}

void closeFilterLibrary(void* library, const Host::FilterEntries& entries, bool started) {
  // `started` must be false after a failed open or start: the main entry may then be null, or has
  // refused the attach.
  if (started) entries.main(library, PROCESS_DETACH, nullptr);
  if (library) dlclose(library);
}

}  // namespace imgk
