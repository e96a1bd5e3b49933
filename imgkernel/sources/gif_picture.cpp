// GIF pictures through libgif, opened on first use: the first frame on the
// picture's canvas, which is transparent where the frame does not cover it.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "imgkernel/results/results.hpp"
#include "imgkernel/sources/codec_library.hpp"
#include "imgkernel/sources/picture_codecs.hpp"

namespace imgk {
namespace {

struct GifCalls {
  CodecLibrary library{"libgif.so.7"};
  decltype(&DGifOpen) open = nullptr;
  decltype(&DGifCloseFile) close = nullptr;
  decltype(&DGifGetRecordType) recordType = nullptr;
  decltype(&DGifGetImageDesc) imageDesc = nullptr;
  decltype(&DGifGetLine) line = nullptr;
  decltype(&DGifGetExtension) extension = nullptr;
  decltype(&DGifGetExtensionNext) extensionNext = nullptr;

  GifCalls() {
    library.find("DGifOpen", open);
    library.find("DGifCloseFile", close);
    library.find("DGifGetRecordType", recordType);
    library.find("DGifGetImageDesc", imageDesc);
    library.find("DGifGetLine", line);
    library.find("DGifGetExtension", extension);
    library.find("DGifGetExtensionNext", extensionNext);
  }
};

// libgif reads through this from the file's bytes in memory.
struct MemoryReader {
  const Bytes& bytes;
  size_t at = 0;
};

int readFromMemory(GifFileType* file, GifByteType* into, int count) {
  auto* reader = static_cast<MemoryReader*>(file->UserData);
  const size_t taken =
      std::min(static_cast<size_t>(std::max(count, 0)), reader->bytes.size() - reader->at);
  std::memcpy(into, reader->bytes.data() + reader->at, taken);
  reader->at += taken;
  return static_cast<int>(taken);
}

// A decoder closed on every path.
class GifDecoder {
 public:
  GifDecoder(const GifCalls& calls, MemoryReader& reader) : calls_(calls) {
    int error = 0;
    file_ = calls.open(&reader, readFromMemory, &error);
  }
  ~GifDecoder() {
    int error = 0;
    if (file_) calls_.close(file_, &error);
  }
  GifDecoder(const GifDecoder&) = delete;
  GifDecoder& operator=(const GifDecoder&) = delete;
  GifFileType* file() const { return file_; }

 private:
  const GifCalls& calls_;
  GifFileType* file_ = nullptr;
};

constexpr int GRAPHICS_CONTROL = 0xF9;

// The transparent colour index a graphic control extension names, else -1.
int transparentIndexOf(const GifByteType* block) {
  if (!block || block[0] < 4) return -1;
  return (block[1] & 1) ? block[4] : -1;
}

// Reads the extension blocks up to the first image, keeping the transparent
// colour of the last graphic control extension.
bool readToFirstImage(const GifCalls& calls, GifFileType* file, int& transparent) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (calls.recordType(file, &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return calls.imageDesc(file) != GIF_ERROR;
    if (type != EXTENSION_RECORD_TYPE) return false;  // the end, before any image
    int code = 0;
    GifByteType* block = nullptr;
    if (calls.extension(file, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_CONTROL) transparent = transparentIndexOf(block);
    while (block)
      if (calls.extensionNext(file, &block) == GIF_ERROR) return false;
  }
}

// The frame's rows in the order they are stored: an interlaced frame stores
// every eighth row from 0, every eighth from 4, every fourth from 2, then
// every second from 1.
std::vector<int> storedRowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  constexpr int START[] = {0, 4, 2, 1}, STEP[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = START[pass]; y < height; y += STEP[pass]) rows.push_back(y);
  return rows;
}

// Whether the first frame has a transparent colour or leaves part of the
// canvas uncovered, from the blocks before it; a file whose blocks cannot be
// followed that far may have either.
bool firstFrameMayShowThrough(const Bytes& file, int32_t width, int32_t height) {
  const auto word = [&](size_t at) { return file[at] | file[at + 1] << 8; };
  const uint8_t screenFlags = file[10];
  size_t at = 13 + ((screenFlags & 0x80) ? 3u << ((screenFlags & 7) + 1) : 0u);
  bool transparent = false;
  while (at < file.size()) {
    const uint8_t introducer = file[at];
    if (introducer == 0x2C) {  // the first image descriptor
      if (at + 9 > file.size()) return true;
      return transparent || word(at + 1) != 0 || word(at + 3) != 0 || word(at + 5) != width ||
             word(at + 7) != height;
    }
    if (introducer != 0x21 || at + 2 > file.size()) return true;
    const uint8_t label = file[at + 1];
    at += 2;
    // A graphic control extension's first sub-block: flags, delay, index.
    if (label == GRAPHICS_CONTROL && at + 2 <= file.size() && file[at] >= 4)
      transparent = (file[at + 1] & 1) != 0;
    while (at < file.size() && file[at] != 0) at += file[at] + 1u;
    ++at;
  }
  return true;
}

}  // namespace

int32_t describeGif(const Bytes& file, PictureDescription& out) {
  // The logical screen's size follows the six bytes of the signature.
  if (file.size() < 13) return HOST_PICTURE_READ;
  const auto word = [&](size_t at) {
    return at + 1 < file.size() ? file[at] | file[at + 1] << 8 : 0;
  };
  out.width = word(6);
  out.height = word(8);
  out.alpha = firstFrameMayShowThrough(file, out.width, out.height);
  return SUCCESS;
}

int32_t decodeGif(const Bytes& bytes, const ImageLimits& limits, RgbaPicture& out) {
  PictureDescription gifPicture;
  if (const int32_t described = describeGif(bytes, gifPicture); described != SUCCESS)
    return described;
  const int32_t width = gifPicture.width, height = gifPicture.height;
  if (const int32_t refused = checkPictureSize(limits, width, height); refused != SUCCESS)
    return refused;
  const GifCalls* calls = openedCalls<GifCalls>("libgif7");
  if (!calls) return HOST_CODEC_MISSING;
  MemoryReader reader{bytes};
  GifDecoder decoder(*calls, reader);
  GifFileType* file = decoder.file();
  int transparent = -1;
  if (!file || !readToFirstImage(*calls, file, transparent)) return HOST_PICTURE_READ;
  const GifImageDesc& frame = file->Image;
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : file->SColorMap;
  if (!colours || frame.Width <= 0 || frame.Height <= 0) return HOST_PICTURE_READ;
  try {
    out.width = width;
    out.height = height;
    out.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    for (int y : storedRowOrder(frame.Height, frame.Interlace)) {
      if (calls->line(file, line.data(), frame.Width) == GIF_ERROR) return HOST_PICTURE_READ;
      // A frame may reach past the canvas; what lies outside is not shown.
      const int row = frame.Top + y;
      if (row < 0 || row >= height) continue;
      for (int x = 0; x < frame.Width; ++x) {
        const int column = frame.Left + x;
        const int index = line[static_cast<size_t>(x)];
        if (column < 0 || column >= width || index == transparent || index >= colours->ColorCount)
          continue;
        uint8_t* pixel = &out.pixels[(size_t(row) * size_t(width) + size_t(column)) * 4];
        const GifColorType& colour = colours->Colors[index];
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 255;
      }
    }
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  return SUCCESS;
}

}  // namespace imgk
