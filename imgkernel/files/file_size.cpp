#include "imgkernel/files/file_size.hpp"

#include <sys/stat.h>

#include "imgkernel/ops/served.hpp"

namespace imgk {

int64_t regularFileSize(const std::string& path) {
  if (isServedName(path.c_str())) {
    const std::shared_ptr<const ByteSource> source = servedSource(path);
    return source ? static_cast<int64_t>(source->size()) : -1;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace imgk
