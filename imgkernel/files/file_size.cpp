#include "imgkernel/files/file_size.hpp"

#include <sys/stat.h>

namespace imgk {

int64_t regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace imgk
