// Arbitrary bytes through the host API, as a program embeds it: the probe, the
// kernel's target set-up under small limits, fltLoad with the host's own row
// callback and mask hook, conversion to RGBA, a save of the result to every
// variant through the kernel's own row supply (each read back), and a page
// edit of the file when it is an icon or cursor. The last input bytes choose
// the page, a depth and the edit (see HostRun).
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/harness.hpp"
#include "fuzz/runs.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/pixels/pixels.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz::require;

// Small limits, so that a header that claims a huge picture is refused as a
// host refuses it, and every run stays quick.
imgk::Host& host() {
  static imgk::Host h({fltInfo, fltLoad, fltSave, fltDeletePage, DllMain},
                      imgk::HostSettings{int64_t{1} << 14, 4096, int64_t{1} << 16});
  return h;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

bool isIcon(int32_t format) { return format == FMT_ICO || format == FMT_CUR; }

// Red, green and blue of every pixel, top row first; alpha left out. With
// `shownOf`, only the pixels that show in it (alpha of 128 or more) count, as
// an icon keeps the colour of those alone.
Bytes colours(const ImageHandle& image, const ImageHandle* shownOf = nullptr) {
  const Bytes rgba = imgk::toRgbaTopDown(image);
  const Bytes shown = shownOf ? imgk::toRgbaTopDown(*shownOf) : rgba;
  Bytes rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (size_t c = 0; c < 3; ++c) rgb.push_back(!shownOf || shown[i + 3] >= 128 ? rgba[i + c] : 0);
  return rgb;
}

imgk::OwnedImage loadChecked(const std::string& path, int32_t page, FileInfo* probed = nullptr) {
  fuzz::KernelRun kernel;
  imgk::LoadedImage loaded;
  const int32_t result = host().load(path, page, loaded);
  kernel.check("Host::load");
  fuzz::requireResultIn(
      result,
      {SUCCESS, FAILURE, ERR_NO_MEMORY, ERR_FILE_SEEK, ERR_FILE_READ, ERR_FILE_FORMAT,
       ERR_BPP_UNSUPPORTED, ERR_INVALID_PARAMETER, imgk::HOST_PIXEL_LIMIT, imgk::HOST_MEMORY_LIMIT,
       imgk::HOST_EMPTY_IMAGE, imgk::HOST_SHORT_DATA, imgk::HOST_BAD_IMAGE, imgk::HOST_PNG_READ,
       imgk::HOST_JPEG_READ, imgk::HOST_UNSUPPORTED_COMPRESSION, ERR_PAGE_OUT_OF_RANGE},
      "Host::load");
  require((result == SUCCESS) == (loaded.image != nullptr), "a load's result and image disagree");
  if (probed) *probed = loaded.info;
  if (result != SUCCESS) return nullptr;
  const ImageHandle& image = *loaded.image;
  require(image.width == loaded.info.width && image.height == loaded.info.height,
          "the loaded image does not have the probed size");
  // The probe tells every page that loads as the load does, a page stored as
  // a PNG stream too.
  FileInfo again{};
  int32_t settled = 0;
  require(host().probe(path, page, again, &settled) == SUCCESS,
          "the probe refuses a page that loads");
  require(settled == loaded.info.pageNumber && again.width == image.width &&
              again.height == image.height && again.totalPages == loaded.info.totalPages,
          "the probe and the load describe a page differently");
  require(imgk::toRgbaTopDown(image).size() == size_t{4} * image.width * image.height,
          "the RGBA conversion does not cover every pixel");
  return std::move(loaded.image);
}

struct Variant {
  int32_t format;
  int32_t bitsPerPixel;  // 0: the run's choice of depth
  bool keepsColours;     // a 24-bit save gives every colour back exactly
};
constexpr Variant VARIANTS[] = {
    {FMT_BMP, 24, true}, {FMT_BMP, 0, false},   {FMT_BMP_RLE, 8, false}, {FMT_BMP_RLE, 4, false},
    {FMT_OS2, 24, true}, {FMT_OS2_2, 24, true}, {FMT_ICO, 24, true},     {FMT_CUR, 8, false},
};

void saveEveryVariant(const std::string& base, const ImageHandle& image, int32_t anyDepth) {
  const bool iconSized = image.width <= 255 && image.height <= 255;
  // OS/2 1.x headers hold sides of 16 bits.
  const bool os2Sized = image.width <= 65535 && image.height <= 65535;
  // What each save must give back, worked out once for all of them.
  const Bytes all = colours(image);
  const Bytes shown = iconSized ? colours(image, &image) : Bytes{};
  for (const Variant& v : VARIANTS) {
    if ((isIcon(v.format) && !iconSized) || (v.format == FMT_OS2 && !os2Sized)) continue;
    const std::string path = base + ".saved";
    imgk::SaveTarget target;
    target.format = v.format;
    target.bitsPerPixel = v.bitsPerPixel ? v.bitsPerPixel : anyDepth;
    fuzz::KernelRun kernel;
    int32_t result = host().save(path, image, target);
    kernel.check("Host::save");
    if (result != SUCCESS)
      fuzz::fail("a save of a loaded image failed: " + imgk::resultMessage(result));
    const imgk::OwnedImage back = loadChecked(path, 1);
    require(back != nullptr, "a saved file does not load");
    require(back->width == image.width && back->height == image.height,
            "a saved file does not load at its size");
    const ImageHandle* shownOf = isIcon(v.format) ? &image : nullptr;
    if (v.keepsColours && colours(*back, shownOf) != (shownOf ? shown : all))
      fuzz::fail("a 24-bit save lost colours, format " + std::to_string(v.format));
  }
}

// A page deleted, or the image added as a page: what succeeds changes the page
// count by one; what fails leaves the file as it was.
void editPages(const std::string& base, const Bytes& file, const FileInfo& info,
               const imgk::OwnedImage& image, const fuzz::HostRun& run) {
  const std::string path = base + ".edited";
  writeFile(path, file);
  fuzz::KernelRun kernel;
  int32_t result = FAILURE;
  const bool adding = run.addsPage() && image && image->width <= 255 && image->height <= 255;
  if (adding) {
    imgk::SaveTarget target;
    target.format = info.format;
    target.bitsPerPixel = 8;
    target.optionFlags = SAVEOPT_INSERT;
    target.page = run.editPage();
    result = host().save(path, *image, target);
  } else {
    result = host().deletePage(path, run.editPage());
  }
  kernel.check(adding ? "Host::save (a page)" : "Host::deletePage");
  const Bytes after = fuzz::readWholeFile(path.c_str());
  if (result != SUCCESS) {
    require(after == file, "a failed page edit changed the file");
    return;
  }
  FileInfo now{};
  if (host().probe(path, 1, now) == SUCCESS && isIcon(now.format))
    require(now.totalPages == info.totalPages + (adding ? 1 : -1),
            "a page edit did not change the page count by one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TailReader tail(data, size);
  const fuzz::HostRun run = fuzz::HostRun::read(tail);
  const char* input = fuzz::writeInputFile(tail.data(), tail.size());
  const std::string base = input;
  require(host().ok(), "the host has no filter");

  FileInfo info{};
  const imgk::OwnedImage image = loadChecked(base, run.page(), &info);
  if (image) saveEveryVariant(base, *image, run.depth());
  if (isIcon(info.format))
    editPages(base, Bytes(tail.data(), tail.data() + tail.size()), info, image, run);
  // The input's folder is removed at exit only when these are gone.
  std::remove((base + ".saved").c_str());
  std::remove((base + ".edited").c_str());
  return 0;
}
