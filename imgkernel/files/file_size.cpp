/*
 * Asks the served sources for the size first, and the disk only when none of them claims the path.
 */
#include "imgkernel/files/file_size.hpp"

#include <sys/stat.h>

#include "imgkernel/ops/pins.hpp"

namespace imgk {

int64_t regularFileSize(const std::string& path) {
  bool served = false;
  if (const std::shared_ptr<const ByteSource> bytes = bytesUnder(path, &served))
    return static_cast<int64_t>(bytes->size());
  if (served) return -1;
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file gives its target's size.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace imgk
