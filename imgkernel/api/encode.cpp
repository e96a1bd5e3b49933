// Saves from the caller's RGBA or RGB pixels: an image of the kernel made from
// them, then the host's save or PNG writer.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "bmpfilter/bmpfilter.hpp"
#include "imgkernel/api/codec_impl.hpp"
#include "imgkernel/api/conversion_scope.hpp"
#include "imgkernel/api/status.hpp"
#include "imgkernel/files/input.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/page_edit.hpp"
#include "imgkernel/host/rgba_load.hpp"
#include "imgkernel/host/target_rules.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/pixels/quantize.hpp"
#include "imgkernel/pixels/save_supply.hpp"
#include "imgkernel/png/png_io.hpp"

namespace bmpfilter {

namespace {

// Copies a caller's pixel buffer into a 24-bit kernel image, with an alpha plane if needed, and
// writes it as one of the bitmap, icon, cursor or PNG targets. Codec::encode writes straight to
// the caller's path. encodeToCallback writes a file in a temporary folder, then passes it on in
// blocks, and encodeToMemory collects those blocks. These paths meet in encodeFile, which checks
// size and buffer before a pixel is read and turns errors and exceptions into a Status. The
// assertion ties the All value of the two PngPages enums, which saveTargetOf converts by a plain
// cast.
static_assert(static_cast<int>(PngPages::All) == static_cast<int>(imgk::PngPages::All));

// Png has no format code here and gives 0, so users of the result must accept a null rule from
// targetRuleFor. Leaving out a default case lets the compiler warn when a new Target is not
// handled.
int32_t formatOf(Target target) {
  switch (target) {
    case Target::Bmp: return FMT_BMP;
    case Target::BmpRle: return FMT_BMP_RLE;
    case Target::Os2: return FMT_OS2;
    case Target::Os2v2: return FMT_OS2_2;
    case Target::Icon: return FMT_ICO;
    case Target::Cursor: return FMT_CUR;
    case Target::Png: break;
  }
  return 0;
}

// The pixels as the kernel's 24-bit image, with their alpha as its
// transparency when any pixel is not opaque. Null when memory ran out.
imgk::OwnedImage imageOf(const ConstPixelBuffer& pixels) {
  imgk::OwnedImage image;
  if (imgk::makeImage(image, pixels.width, pixels.height, 24, VIEW_TOP_LEFT) != SUCCESS)
    return nullptr;
  const int32_t channels = channelsOf(pixels.format);
  imgk::KernelBitmap* bitmap = imgk::bitmapOf(image.get());
  const auto width = static_cast<size_t>(pixels.width);
  bool opaque = true;
  for (int32_t y = 0; y < pixels.height; ++y) {
    // Rows start a stride apart, not a row's width apart: with a stride of 40, row 2 starts at
    // byte 80, and any padding is skipped.
    const uint8_t* from = pixels.data + pixels.stride * static_cast<size_t>(y);
    uint8_t* to = imgk::rowPointer(*image, y);
    for (size_t x = 0; x < width; ++x, from += channels, to += 3) {
      // The kernel's rows hold blue first while the caller's hold red first, so the bytes 10, 20,
      // 30 are stored as 30, 20, 10.
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      // One pixel with an alpha of 254 is enough to keep the whole plane. For three channels there
      // is no fourth byte to read, so the channel test must come first.
      if (channels == 4 && from[3] != 255) opaque = false;
    }
  }
  // A fully opaque RGBA picture leaves here without its alpha copied, and so is saved as the same
  // picture given as RGB would be.
  if (opaque) return image;
  // The plane holds one byte per pixel with no row padding. Running out of memory here throws, and
  // encodeFile catches it.
  bitmap->alpha.resize(width * static_cast<size_t>(pixels.height));
  for (int32_t y = 0; y < pixels.height; ++y) {
    const uint8_t* from = pixels.data + pixels.stride * static_cast<size_t>(y);
    uint8_t* alpha = bitmap->alpha.data() + width * static_cast<size_t>(y);
    // The fixed step of 4 holds because only a four-channel buffer can have cleared the opaque
    // flag.
    for (size_t x = 0; x < width; ++x) alpha[x] = from[4 * x + 3];
  }
  return image;
}

imgk::SaveTarget saveTargetOf(const EncodeOptions& options, const ImageHandle& image) {
  imgk::SaveTarget target;
  target.format = formatOf(options.target);
  // The tool's depth rule, for an RGBA source of 24 bits and its alpha.
  const imgk::TargetRule* rule = imgk::targetRuleFor(target.format);
  // A depth given by the caller wins. A depth of 0 asks for the rule's choice, which depends on
  // whether the image has transparency, so the image must be complete by now. Without a rule the
  // depth stays 0.
  target.bitsPerPixel =
      options.bitsPerPixel || !rule
          ? options.bitsPerPixel
          : imgk::chooseDepth(*rule, 24, imgk::hasTransparency(image), std::nullopt);
  // The page number counts only when an existing file is edited; for a new file the flags and page
  // keep their defaults.
  if (options.edit != PageEdit::NewFile) {
    target.optionFlags = options.edit == PageEdit::Insert ? SAVEOPT_INSERT : SAVEOPT_REPLACE;
    target.page = options.page;
  }
  if (options.hotSpot) target.hotSpot = imgk::HotSpot{options.hotSpot->x, options.hotSpot->y};
  target.pngPages = static_cast<imgk::PngPages>(options.pngPages);
  target.keepDepth = options.keepDepth;
  target.rgb565 = options.rgb565;
  if (options.background)
    target.background = imgk::packColour(options.background->red, options.background->green,
                                         options.background->blue);
  target.alphaThreshold = options.alphaThreshold;
  return target;
}

// The rows lie in the caller's `size` bytes, or, when the size is not
// given, at least within the address space above `data`.
bool fits(const ConstPixelBuffer& pixels) {
  if (!pixels.data) return false;
  // Without a size, the reach is the distance from the data to the top of the address space. That
  // rules out only rows whose addresses would wrap around, so the caller must vouch that the
  // memory is really there.
  const size_t reach =
      pixels.size ? pixels.size : SIZE_MAX - reinterpret_cast<uintptr_t>(pixels.data);
  return imgk::bufferHoldsRows(reach, pixels.stride, pixels.width, pixels.height,
                               channelsOf(pixels.format));
}

// A private folder for a file made to be handed over, removed with all it
// holds when the object goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bmpfilter-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer. The path is kept only on success, and an empty path is how ok() tells a failure.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    // The overload with an error code reports a failed removal there instead of throwing from a
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string file() const { return path_ + "/image"; }

 private:
  std::string path_;
};

// Hands the file at `path` to `write` a block at a time.
int32_t handOver(const std::string& path, const Codec::WriteBytes& write) {
  const imgk::InputFile file(path);
  if (!file.ok()) return ERR_FILE_READ;
  // A block is at most 1 MiB and no larger than the file: 2.5 MiB goes out as 1, 1 and 0.5 MiB. An
  // empty file gives an empty block, but then the loop, whose step would be 0, is not entered, and
  // write is not called.
  std::vector<uint8_t> block(std::min<uint64_t>(file.size(), 1 << 20));
  for (uint64_t at = 0; at < file.size(); at += block.size()) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), file.size() - at));
    if (!file.readAt(at, block.data(), count)) return ERR_FILE_READ;
    if (!write(block.data(), count)) return ERR_FILE_WRITE;
  }
  return SUCCESS;
}

Status encodeFile(imgk::Host& host, const std::string& path, const std::string& name,
                  const ConstPixelBuffer& pixels, const EncodeOptions& options) noexcept {
  try {
    imgk::clearRefusal();
    // An image without pixels is refused as such, whatever buffer comes with it.
    if (pixels.width == 0 || pixels.height == 0)
      return imgk::failure(imgk::HOST_EMPTY_IMAGE, name, std::nullopt, "");
    // This must precede imageOf, which reads the rows without checking bounds.
    if (!fits(pixels)) return imgk::failure(imgk::HOST_BAD_BUFFER, name, std::nullopt, "");
    const imgk::ImageLimits limits = host.settings().limits();
    const uint64_t bytes = imgk::bitmapBytes(pixels.width, pixels.height, 24, true);
    // The limits are applied to the computed size before the image is made, so a picture that is
    // too large is refused without being copied.
    if (const int32_t refused = imgk::checkImage(limits, pixels.width, pixels.height, bytes);
        refused != SUCCESS)
      return imgk::failure(refused, name, std::nullopt, "");
    const imgk::OwnedImage image = imageOf(pixels);
    if (!image) return imgk::failure(ERR_NO_MEMORY, name, std::nullopt, "");
    image->xResolution = options.xResolution;
    image->yResolution = options.yResolution;
    int32_t result = SUCCESS;
    imgk::SaveProgress progress(options.progress);
    const ConversionScope conversion(options.dither);
    if (options.target == Target::Png) {
      // The host's rule of page edits, for the file the host writes itself.
      result = imgk::checkPageEdit(path, false, saveTargetOf(options, *image));
      // The PNG path reports progress once, as 0 of all rows, before writing. A callback that
      // returns false here stops the save before writePng is called.
      if (result == SUCCESS && options.progress && !options.progress(0, pixels.height))
        result = imgk::HOST_CANCELLED;
      if (result == SUCCESS) result = imgk::writePng(path, *image, limits);
    } else {
      result = host.save(path, *image, saveTargetOf(options, *image));
    }
    // A cancellation replaces whatever result the writer gave, so the caller sees it as such and
    // not as a write error.
    if (progress.cancelled()) result = imgk::HOST_CANCELLED;
    if (result == SUCCESS) return {};
    return imgk::writeFailure(result, name);
  } catch (const std::bad_alloc&) {
    return imgk::failure(ERR_NO_MEMORY, name, std::nullopt, "");
  } catch (...) {
    // Nothing may leave a noexcept function, so an exception other than bad_alloc is put down to
    // the progress callback.
    return imgk::failure(imgk::HOST_CANCELLED, name, std::nullopt, "the progress callback failed");
  }
}

}  // namespace

Status Codec::encodeToCallback(const WriteBytes& write, const ConstPixelBuffer& pixels,
                               const EncodeOptions& options,
                               const std::string& name) const noexcept {
  if (!status()) return status();
  try {
    if (!write)
      return imgk::failure(ERR_INVALID_PARAMETER, name, std::nullopt, "no callback given");
    // The scratch file is always new, so it has no pages to insert among or replace.
    if (options.edit != PageEdit::NewFile)
      return imgk::failure(ERR_INVALID_PARAMETER, name, std::nullopt, "",
                           "a page is inserted into or replaced in a file, not in memory");
    // The folder must outlive handOver, which reads the file back; it is removed on each way out
    // of this block.
    const ScratchFolder folder;
    if (!folder.ok()) return imgk::failure(ERR_OPEN_WRITE, name, std::nullopt, "");
    // The file goes to the scratch path while failures carry the caller's name, which keeps the
    // temporary path from standing as the name in messages.
    const Status encoded = encodeFile(impl_->host, folder.file(), name, pixels, options);
    if (!encoded) return encoded;
    // A callback that throws stops as one that returns false does.
    const WriteBytes guardedWrite = [&write](const void* data, size_t count) {
      try {
        return write(data, count);
      } catch (...) {
        return false;
      }
    };
    const int32_t handed = handOver(folder.file(), guardedWrite);
    return handed == SUCCESS ? Status() : imgk::failure(handed, name, std::nullopt, "");
  } catch (const std::bad_alloc&) {
    return imgk::failure(ERR_NO_MEMORY, name, std::nullopt, "");
  }
}

Status Codec::encodeToMemory(std::vector<uint8_t>& out, const ConstPixelBuffer& pixels,
                             const EncodeOptions& options, const std::string& name) const noexcept {
  out.clear();
  // Blocks are gathered apart from the result and moved over only on success, so a callback
  // transfer that fails halfway leaves the output empty, not cut short.
  std::vector<uint8_t> bytes;
  Status status = encodeToCallback(
      [&bytes](const void* data, size_t count) {
        const auto* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + count);
        return true;
      },
      pixels, options, name);
  if (status) out = std::move(bytes);
  return status;
}

// An empty list means that the target has no rule or that an exception was caught; the two look
// the same to the caller.
std::vector<int32_t> depthsOf(Target target) noexcept {
  try {
    const imgk::TargetRule* rule = imgk::targetRuleFor(formatOf(target));
    return rule ? rule->depths : std::vector<int32_t>();
  } catch (...) {
    return {};
  }
}

// The path serves both as the place to write and as the name in messages. Page edits are allowed
// here, as there can be a file to edit.
Status Codec::encode(const std::string& path, const ConstPixelBuffer& pixels,
                     const EncodeOptions& options) const noexcept {
  if (!status()) return status();
  return encodeFile(impl_->host, path, path, pixels, options);
}

}  // namespace bmpfilter
