/*
 * Loads the first library in a list that dlopen accepts and looks up symbols in it, keeping the
 * first failure's reason in missing_.
 */
#include "imgkernel/sources/codec_library.hpp"

#include <dlfcn.h>

namespace imgk {

CodecLibrary::CodecLibrary(std::initializer_list<const char*> names) {
  std::string why;
  for (const char* name : names) {
    // RTLD_LOCAL: the codec's names stay out of the program's own.
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle_) {
      name_ = name;
      return;
    }
    const char* error = dlerror();
    if (why.empty() && error) why = error;
  }
  // The list must hold at least one name, since the first is dereferenced here.
  missing_ = std::string(*names.begin()) + " cannot be loaded" + (why.empty() ? "" : ": " + why);
}

void* CodecLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  void* found = dlsym(handle_, name);
  if (!found && missing_.empty()) missing_ = name_ + " has no " + name;
  return found;
}

}  // namespace imgk
