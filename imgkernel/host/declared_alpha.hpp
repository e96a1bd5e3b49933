// Alpha that a file declares beside the pixels the filter delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/kernel.h"

namespace imgk {

// After loading a 32-bit icon or cursor page whose fourth bytes carry alpha,
// makes that alpha the image's transparency in place of the AND mask.
void adoptIconAlpha(const FileInfo& info, ImageHandle& image);
// After loading the file at `path`: what adoptIconAlpha does for icons and
// cursors, and for a 32-bit Windows bitmap whose header declares an alpha mask
// of 0xFF000000 with bit fields, its fourth bytes as the image's alpha.
// ERR_FILE_READ when the header cannot be read again to see what it declares.
int32_t adoptDeclaredAlpha(const std::string& path, const FileInfo& info, ImageHandle& image);
// True when the first `length` bytes of a file are such a bitmap's headers.
bool bmpHeaderDeclaresAlpha(const uint8_t* head, size_t length);
// Whether the file at `path` is such a bitmap, in `declares`: SUCCESS, or
// ERR_FILE_READ when its first bytes cannot be read.
int32_t fileDeclaresBmpAlpha(const std::string& path, bool& declares);

}  // namespace imgk
