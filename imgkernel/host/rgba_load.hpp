// One call from a file's page to 8-bit RGBA or RGB, top row first: every row
// the filter delivers is converted on its way in, so that the only image in
// memory is the one the caller receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "imgkernel/host/host.hpp"
#include "imgkernel/results/progress.hpp"

namespace imgk {

// Where the rows of an RGBA or RGB load go.
struct RgbaTarget {
  uint8_t* pixels = nullptr;  // the top row
  size_t stride = 0;          // bytes from the start of one row to the next
  int32_t channels = 4;       // 4: red, green, blue, alpha; 3: red, green, blue
};

// Called once the picture's size is known (`info` describes the page), before
// any row arrives: sets `target` and returns SUCCESS, or the code that refuses
// the load (HOST_BAD_BUFFER, ERR_NO_MEMORY, ...).
using PrepareRgba = std::function<int32_t(const FileInfo& info, RgbaTarget& target)>;

struct RgbaLoad {
  int32_t page = 1;
  int32_t channels = 4;
  PrepareRgba prepare;
  Progress progress;  // optional
};

// Loads the page, of any file Host::describe describes (a PNG file too),
// through host.loadRows: ERR_PAGE_OUT_OF_RANGE for a page the file does not
// have. Alpha: the AND mask of an icon or
// cursor page; the fourth bytes of a 32-bit icon page that has any, and of a
// 32-bit bitmap whose header declares them alpha; a PNG page's own; else 255.
// `info` receives the page's description. The memory limit of the host's
// settings applies to the RGBA image too.
// `file`, when given, receives the description of the file the load used
// (its one page, the one loaded).
int32_t loadRgba(Host& host, const std::string& path, const RgbaLoad& load, FileInfo& info,
                 FileDescription* file = nullptr);

// The same for headerless pixel data (Host::loadRawRows).
int32_t loadRawRgba(Host& host, const std::string& path, const RawLayout& layout,
                    const RgbaLoad& load, FileInfo& info);

// An RGBA or RGB image that loadRgba filled, its rows packed.
struct RgbaImage {
  std::unique_ptr<uint8_t[]> pixels;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 4;
  size_t stride() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
};

// A PrepareRgba that takes the memory for `image` (rows packed, not cleared:
// every row is written by the load).
PrepareRgba allocateInto(RgbaImage& image, int32_t channels, const ImageLimits& limits);

// Whether `size` bytes hold `height` rows of `width` pixels of `channels`
// bytes, `stride` bytes apart (the last row need not be padded to the stride).
bool bufferHoldsRows(size_t size, size_t stride, int32_t width, int32_t height, int32_t channels);

// A PrepareRgba for a caller's buffer of `size` bytes, `height` rows `stride`
// bytes apart of `width` pixels: HOST_BAD_BUFFER unless the page has that
// size and the buffer holds its rows (bufferHoldsRows).
PrepareRgba intoBuffer(uint8_t* pixels, size_t size, int32_t width, int32_t height, size_t stride,
                       int32_t channels);

}  // namespace imgk
