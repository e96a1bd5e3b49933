// The codec libraries of the picture formats the host reads besides its own
// (WebP, GIF, SVG). Each is opened the first time a file needs it, never at
// start-up, so that a program that reads no such file never loads it; once
// opened it stays open for the life of the process.
#pragma once

#include <cstdint>
#include <string>

namespace imgk {

class CodecLibrary {
 public:
  // Opens the first of `names` (sonames, best first) that loads.
  CodecLibrary(std::initializer_list<const char*> names);
  CodecLibrary(const CodecLibrary&) = delete;
  CodecLibrary& operator=(const CodecLibrary&) = delete;

  bool ok() const { return handle_ != nullptr && missing_.empty(); }
  // Why the library or one of its calls cannot be had: "libwebp.so.7 cannot
  // be loaded: ...", "" when ok().
  const std::string& missing() const { return missing_; }

  // Resolves `name` into `fn`; a call the library lacks makes it not ok().
  // Also finds the calls of the libraries it depends on (cairo and GObject
  // under librsvg).
  template <typename Fn>
  void find(const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(symbol(name));
  }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string name_;
  std::string missing_;
};

// The calls of one codec library (a struct whose `library` member opens it
// and whose constructor looks them up), made the first time they are wanted;
// null, with the reason kept for a HOST_CODEC_MISSING (codecMissing), when
// the library or a call is missing. `package` is the Debian package that
// holds the library.
int32_t codecMissing(const std::string& why);
template <typename Calls>
const Calls* openedCalls(const char* package) {
  static const Calls calls;
  if (calls.library.ok()) return &calls;
  codecMissing(calls.library.missing() + " (Debian package " + package + ")");
  return nullptr;
}

}  // namespace imgk
