#include "imgkernel/host/file_info.hpp"

namespace imgk {

std::string compressionText(const FileInfo& info) {
  std::string text;
  for (uint16_t unit : info.compressionName) {
    if (unit == 0) break;
    // The filter writes plain ASCII; anything else is shown as '?'.
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

}  // namespace imgk
