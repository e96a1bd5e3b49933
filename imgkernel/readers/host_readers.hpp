// The bitmaps the host reads itself: files that every common reader takes
// but the filter refuses. The filter keeps to its formats; the host takes
// over, as it does for PNG pages, when a bitmap has
//   - bit-field masks other than the filter's (5-5-5 and 8-8-8), or an
//     alpha mask the filter would drop: any masks at 16 or 32 bits whose
//     channels are each one run of bits (5-6-5, which the filter would give
//     as 5-5-5, 4-4-4-4, 1-5-5-5 with alpha, 10-10-10-2, RGBA byte order, ...);
//   - 2 bits per pixel (Windows CE);
//   - JPEG or PNG compression whose pixel data are a JPEG or PNG stream.
// Describing and loading such a file both come through here: Host::describe
// asks takeHostReader, Host::load hands the page it described to
// loadWithHostReader.
#pragma once

#include <optional>
#include <string>

#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/limits/limits.hpp"

namespace imgk {

// When the file at `path` is a Windows bitmap that one of the host's readers
// takes, describes its page as the filter's probe describes a bitmap it
// reads, and names that reader in `page.reader`: the format code as the
// probe gave it, the size, the stored depth (for a stream, the stream's own),
// the row order and the resolution. A stream whose headers cannot be read
// leaves the page broken with HOST_PNG_READ or HOST_JPEG_READ. Any other file
// leaves `page` as the probe made it.
void takeHostReader(const std::string& path, PageDescription& page);

// Loads a page that takeHostReader described: bit fields as 24-bit blue,
// green, red (each channel scaled to 8 bits, v * 255 / max rounded) with the
// alpha mask's values as transparency; 2-bit pixels as a 4-bit palette image;
// a stream as its reader decodes it. With a band, the rows outside it are
// cleared as a band of the filter leaves them.
int32_t loadWithHostReader(const std::string& path, const PageDescription& page,
                           const ImageLimits& limits, LoadedImage& out,
                           const std::optional<Band>& band = std::nullopt);

// Whether the host reads headerless pixel data of that layout itself: bit
// fields at 16 or 32 bits whose channels are each one run of bits, other than
// the filter's 5-5-5 and 8-8-8 (the filter hands 5-6-5 on as 5-5-5, and takes
// 32-bit data as blue, green, red whatever the masks).
bool hostReadsRaw(const RawLayout& layout);

// Loads such data as loadWithHostReader loads bit fields, described by `info`
// (as describeRaw gives it): 24-bit blue, green, red, each channel scaled to
// 8 bits, the rows from the layout's offset on.
int32_t loadRawWithHostReader(const std::string& path, const RawLayout& layout,
                              const FileInfo& info, const ImageLimits& limits, LoadedImage& out);

// "filter", "host: bit fields", ... for `info`; pageReaderKey gives the word
// the JSON uses ("filter", "bitFields", ...).
const char* pageReaderName(PageReader reader);
const char* pageReaderKey(PageReader reader);

}  // namespace imgk
