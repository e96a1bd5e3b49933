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
void adoptDeclaredAlpha(const std::string& path, const FileInfo& info, ImageHandle& image);
// True when the first `length` bytes of a file are such a bitmap's headers.
bool bmpHeaderDeclaresAlpha(const uint8_t* head, size_t length);
// True when the file at `path` is such a bitmap.
bool fileDeclaresBmpAlpha(const std::string& path);

}  // namespace imgk
