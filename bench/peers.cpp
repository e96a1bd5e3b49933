// The peer codecs, each called in-process the way an application would.
#include <cstring>

#include "bench/contenders.hpp"

#ifdef BENCH_HAVE_STB
#include <stb_image.h>
#include <stb_image_write.h>
#endif
#ifdef BENCH_HAVE_FREEIMAGE
#include <FreeImage.h>
#endif
#ifdef BENCH_HAVE_SDL
#include <SDL.h>
#endif

namespace bench {

#ifdef BENCH_HAVE_STB
// Lets a caller ask whether the library was built in; the stubs in the #else branch keep the same
// signatures, so calling code compiles either way.
bool stbAvailable() { return true; }

bool stbLoad(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  // The last argument, 0, keeps the channel count of the file, so no expansion to another layout
  // adds to the work.
  stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
  if (!pixels) return false;
  stbi_image_free(pixels);
  return true;
}

// Repacks the image once, up front, so that save() only has to write. The pixels must be 3 or 4
// whole bytes, since the loop reads src[x + 2] for each one.
StbSource::StbSource(const ImageHandle& image)
    : width_(image.width), height_(image.height), channels_(image.bitsPerPixel / 8) {
  // Rows are packed without padding, because stbi_write_bmp takes no stride: 5 pixels of 3
  // channels take exactly 15 bytes.
  rgb_.resize(static_cast<size_t>(width_) * height_ * channels_);
  for (int32_t y = 0; y < height_; ++y) {
    // Storage row 0 of a bottom-up image is its bottom row.
    const uint8_t* src = imgk::rowPointer(image, height_ - 1 - y);
    uint8_t* dst = rgb_.data() + static_cast<size_t>(y) * width_ * channels_;
    for (int32_t x = 0; x < width_ * channels_; x += channels_) {
      // Swaps blue and red, as storage is BGR and stb wants RGB: bytes 10, 20, 30 become 30, 20,
      // 10.
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
      if (channels_ == 4) dst[x + 3] = src[x + 3];
    }
  }
}

bool StbSource::save(const std::string& path) const {
  return stbi_write_bmp(path.c_str(), width_, height_, channels_, rgb_.data()) != 0;
}
#else
bool stbAvailable() { return false; }
bool stbLoad(const std::string&) { return false; }
StbSource::StbSource(const ImageHandle&) : width_(0), height_(0), channels_(0) {}
bool StbSource::save(const std::string&) const { return false; }
#endif

#ifdef BENCH_HAVE_FREEIMAGE
namespace {
FIBITMAP* fib(void* p) { return static_cast<FIBITMAP*>(p); }
struct FreeImageLibrary {
  FreeImageLibrary() { FreeImage_Initialise(FALSE); }
  ~FreeImageLibrary() { FreeImage_DeInitialise(); }
};
// The function-local static initialises the library once, on the first call, even if threads race
// to it, and releases it at program exit.
void ensureFreeImage() { static FreeImageLibrary library; }
}  // namespace

bool freeImageAvailable() { return true; }

bool freeImageLoad(const std::string& path) {
  ensureFreeImage();
  FIBITMAP* bitmap = FreeImage_Load(FIF_BMP, path.c_str(), BMP_DEFAULT);
  if (!bitmap) return false;
  FreeImage_Unload(bitmap);
  return true;
}

FreeImageSource::FreeImageSource(const ImageHandle& image) {
  ensureFreeImage();
  // FreeImage's signature wants a non-const pointer, but the call copies the pixels into a new
  // bitmap. Passing row 0 with a positive stride relies on the rows lying one after another in
  // memory.
  auto* first = const_cast<uint8_t*>(imgk::rowPointer(image, 0));
  // Storage row 0 is the bottom row, as FreeImage keeps its rows too.
  FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(
      first, image.width, image.height, image.bytesPerLine, image.bitsPerPixel, 0, 0, 0, FALSE);
  // Raw bits carry no colours, so indexed images need their palette copied as well: 4 << 8 is 1024
  // bytes for 256 entries, 4 << 1 is 8 bytes for 2.
  if (bitmap && image.bitsPerPixel <= 8) {
    const uint8_t* palette = imgk::bitmapOf(&image)->palette.data();
    std::memcpy(FreeImage_GetPalette(bitmap), palette, 4u << image.bitsPerPixel);
  }
  // This stays null when the conversion failed, which is why the destructor tests it.
  bitmap_ = bitmap;
}

FreeImageSource::~FreeImageSource() {
  if (bitmap_) FreeImage_Unload(fib(bitmap_));
}

bool FreeImageSource::saveBmp(const std::string& path, bool rle) const {
  // FreeImage applies the RLE flag to 8-bit bitmaps only.
  return FreeImage_Save(FIF_BMP, fib(bitmap_), path.c_str(), rle ? BMP_SAVE_RLE : BMP_DEFAULT);
}

bool FreeImageSource::saveIco(const std::string& path) const {
  return FreeImage_Save(FIF_ICO, fib(bitmap_), path.c_str(), ICO_DEFAULT);
}
#else
bool freeImageAvailable() { return false; }
bool freeImageLoad(const std::string&) { return false; }
FreeImageSource::FreeImageSource(const ImageHandle&) {}
FreeImageSource::~FreeImageSource() = default;
bool FreeImageSource::saveBmp(const std::string&, bool) const { return false; }
bool FreeImageSource::saveIco(const std::string&) const { return false; }
#endif

#ifdef BENCH_HAVE_SDL
bool sdlAvailable() { return true; }

bool sdlLoad(const std::string& path) {
  SDL_Surface* surface = SDL_LoadBMP(path.c_str());
  if (!surface) return false;
  // The surface is released within the call, so a caller's timing covers both the decoding and the
  // release.
  SDL_FreeSurface(surface);
  return true;
}
#else
bool sdlAvailable() { return false; }
bool sdlLoad(const std::string&) { return false; }
#endif

}  // namespace bench
