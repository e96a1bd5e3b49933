// Everything that loads or saves in the benchmark: our plug-in through the
// host API, the peer codecs, and the least work any loader must do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imgkernel/host/host.hpp"

namespace bench {

// Our filter, dlopen'd by the host exactly as the tool uses it.
class Ours {
 public:
  explicit Ours(int32_t readBufferSize);
  bool ok() const { return host_.ok(); }
  const std::string& error() const { return host_.error(); }
  // Probes, sets up the target image and loads it; `imageBytes` receives the
  // size of the decoded image's storage.
  bool load(const std::string& path, size_t* imageBytes = nullptr);
  // Saves through the plug-in's fltSave with a row supply that hands out the
  // image's own rows: `image` must already have `bitsPerPixel`.
  bool save(const std::string& path, const ImageHandle& image, int32_t format,
            int32_t bitsPerPixel);
  // Saves through the host with the kernel's own row supply, which converts
  // the image to `bitsPerPixel` in saveBegin: what a save costs end to end.
  bool saveThroughSupply(const std::string& path, const ImageHandle& image, int32_t format,
                         int32_t bitsPerPixel);

 private:
  imgk::Host host_;
};

// Reads the file in blocks of `blockBytes` into one reused block and copies
// each stored row into a freshly made image: the I/O pattern of our loader
// with nothing decoded, the floor for uncompressed data.
// The image is `width` by `height` at `bitsPerPixel`, as the file stores it.
bool readAndCopyRows(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                     int32_t blockBytes);
// Writes the image's storage rows to a new file in blocks of `blockBytes`,
// the floor for an uncompressed save.
bool copyAndWriteRows(const std::string& path, const ImageHandle& image, int32_t blockBytes);

bool stbAvailable();
bool stbLoad(const std::string& path);
// stb writes true colour only (24 bits, or 32 with alpha).
class StbSource {
 public:
  explicit StbSource(const ImageHandle& image);  // 24- or 32-bit
  bool save(const std::string& path) const;

 private:
  int32_t width_, height_, channels_;
  std::vector<uint8_t> rgb_;  // top row first
};

bool freeImageAvailable();
bool freeImageLoad(const std::string& path);
// The image as a FreeImage bitmap, made once so that saves time the encoding.
class FreeImageSource {
 public:
  explicit FreeImageSource(const ImageHandle& image);
  ~FreeImageSource();
  FreeImageSource(const FreeImageSource&) = delete;
  FreeImageSource& operator=(const FreeImageSource&) = delete;
  bool ok() const { return bitmap_ != nullptr; }
  bool saveBmp(const std::string& path, bool rle) const;
  bool saveIco(const std::string& path) const;

 private:
  void* bitmap_ = nullptr;
};

bool sdlAvailable();
bool sdlLoad(const std::string& path);

}  // namespace bench
