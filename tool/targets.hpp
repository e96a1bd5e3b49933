// The files the tool writes: the target kinds, the depth each takes, and
// writing an image as one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imgkernel/files/png_page.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/target_rules.hpp"
#include "imgkernel/png/png_io.hpp"
#include "tool/source.hpp"

namespace bmpf {

class Arguments;

// The format code of a PNG target: no filter format, the host writes it itself.
constexpr int32_t PNG_TARGET_FORMAT = imgk::PNG_TARGET_FORMAT;

struct Target {
  std::string name;  // as --to takes it
  std::string description;
  std::string extension;  // of the files written, without the dot
  int32_t format;         // a filter format code, or PNG_TARGET_FORMAT
  // Depths the format takes, and those the tool picks from when none is asked
  // for.
  std::vector<int32_t> depths;
  std::vector<int32_t> defaultDepths;
  int32_t maxSide = 0;  // the largest width and height it holds; 0: no limit of its own
};

const Target& targetNamed(const std::string& name);  // a UsageError for unknown names
std::vector<std::string> targetNames();              // as --to takes them
const Target& targetForFormat(int32_t format);
// From --to when given, else from the extension of `path`.
const Target& chooseTarget(const std::optional<std::string>& to, const std::string& path);

// The depth to write: `asked` when given, else the source's depth when the
// target takes it, else the least it takes above the source's (a 2-bit
// picture keeps its four colours at 4 bits), else the deepest it takes.
int32_t chooseDepth(const Target& target, int32_t sourceDepth, std::optional<int32_t> asked);
// The same for a loaded source, whose transparency a Windows bitmap keeps
// only at 32 bits: a source with transparency is written so unless a depth
// is asked for.
int32_t chooseDepth(const Target& target, const SourceImage& source, std::optional<int32_t> asked);

// Refuses a depth asked for that the target cannot hold, naming those it
// takes: every target has its depths, and none writes another kind of file
// in place of one it cannot write at that depth.
void requireDepthTaken(const Target& target, std::optional<int32_t> depth);

// Refuses a source too large for an icon or cursor target, from its size
// alone, before the picture is loaded; `path` names the file to be written.
void requireTargetHolds(const std::string& path, const PictureSize& size, const Target& target);

// How an image is written: into an icon or cursor file, the page options, the
// hot spot of a cursor page, and whether the filter's layout is kept; as a
// PNG, its zlib level.
struct PageWrite {
  uint32_t optionFlags = 0;
  int32_t page = 0;
  std::optional<imgk::HotSpot> hotSpot;
  bool keepLayout = false;
  int pngLevel = imgk::DEFAULT_PNG_LEVEL;  // for a PNG target: its zlib level
  // For an icon or cursor page: which pages are PNG streams, and whether a
  // page with transparency keeps the depth asked for (imgk::SaveTarget).
  imgk::PngPages pngPages = imgk::PngPages::Large;
  bool keepDepth = false;
  bool rgb565 = false;  // for a 16-bit Windows bitmap: 5-6-5 bit fields
  int pngThreads = 0;   // for a PNG target: threads that compress it; 0: one per core
  // For a PNG target: a PNG stream to write as it is instead of the image.
  const std::vector<uint8_t>* storedPng = nullptr;
  // For an icon or cursor page: the PNG stream the image was decoded from,
  // which a PNG page stores as it is (imgk::SaveTarget::sourcePng).
  const std::vector<uint8_t>* sourcePng = nullptr;
  // Where the write drops transparency, the colour it is flattened onto
  // (--background); and an icon page's mask cut (--alpha-threshold).
  std::optional<uint32_t> background;  // 0xRRGGBB
  int alphaThreshold = 128;
  // What messages call the file; empty: its path. A scratch file that stands
  // for standard output is called so.
  std::string shownAs;
};

// How an icon or cursor page is stored, from --png-pages, --png (short for
// --png-pages all) and --bpp: a depth below 32 asked for is kept by a page
// with transparency. A UsageError when they are given for another target,
// together, or --png-pages all with such a depth.
struct PageStorage {
  imgk::PngPages pngPages = imgk::PngPages::Large;
  bool keepDepth = false;
};
PageStorage pageStorageFrom(const Arguments& args, const Target& target,
                            std::optional<int32_t> depth);
// Sets the storage of the page `source` becomes. A bitmap page of an icon or
// cursor at 24 bits or fewer keeps its depth, which its mask serves exactly,
// as a 32-bit page stays one.
void setPageStorage(PageWrite& how, const PageStorage& storage, const SourceImage& source);

// Saves `image` as `target` at `depth` (ignored for PNG), safely: a failure
// leaves an existing file as it was. A refusal is a Failure naming `path`; a
// note goes to stderr when the filter wrote another variant than asked for,
// and when a bitmap that cannot hold transparency drops the image's.
void writeImage(imgk::Host& host, const std::string& path, const ImageHandle& image,
                const Target& target, int32_t depth, const PageWrite& how = {});

// --png-pages: none, large or all; a UsageError otherwise.
imgk::PngPages parsePngPages(const std::string& text);

// "X,Y", the hot spot of a cursor page; a UsageError otherwise.
imgk::HotSpot parseHotSpot(const std::string& text);

// "1, 4, 8 or 24".
std::string listDepths(const std::vector<int32_t>& depths);

}  // namespace bmpf
