/*
 * Drives the host's load and save for the benchmark, with two routes for saving. save() fills in a
 * SaveRequest itself and calls the host's save entry directly, so rows come from the callbacks in
 * the unnamed namespace: one allocates the buffers, one copies a row, one frees.
 * saveThroughSupply() gives the same image to the host's save() instead. Each route reports plain
 * success or failure.
 */
#include <cstdlib>
#include <cstring>

#include "bench/contenders.hpp"

namespace bench {

namespace {

// A row supply for an image that is already at the depth asked for: the rows
// are handed out as they stand, so a save costs what the filter itself does.
int32_t beginPassThrough(ImageHandle* image, ImageHandle** converted, int32_t bitsPerPixel,
                         uint32_t*, uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                         uint8_t** palette) {
  // No conversion happens here, so any other depth is refused before anything is allocated.
  if (image->bitsPerPixel != bitsPerPixel) return FAILURE;
  *converted = image;
  *rowBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(image->bytesPerLine) + 1));
  *palette = static_cast<uint8_t*>(std::calloc(1, SAVE_PALETTE_HEADER_BYTES + 4 * 256));
  if (!*rowBuffer || !*palette) return ERR_NO_MEMORY;
  // The 256 entries of 4 bytes, 1024 in all, go behind the header, which calloc has left zeroed.
  std::memcpy(*palette + SAVE_PALETTE_HEADER_BYTES, imgk::bitmapOf(image)->palette.data(), 4 * 256);
  return SUCCESS;
}

int32_t passRow(ImageHandle*, ImageHandle* converted, uint8_t* rowBuffer, int32_t row, int32_t,
                uint32_t, uint32_t, uint32_t, uint8_t*) {
  if (row < 0 || row >= converted->height) return FAILURE;
  // The copy fits because beginPassThrough allocated bytesPerLine + 1 bytes.
  std::memcpy(rowBuffer, imgk::rowPointer(*converted, row),
              static_cast<size_t>(converted->bytesPerLine));
  return SUCCESS;
}

int32_t endPassThrough(ImageHandle*, ImageHandle**, uint32_t*, uint8_t** rowBuffer,
                       uint8_t** palette) {
  // free() accepts null, so this also copes with a begin that got only one of its two buffers.
  std::free(*rowBuffer);
  std::free(*palette);
  *rowBuffer = *palette = nullptr;
  return SUCCESS;
}

}  // namespace

Ours::Ours(int32_t readBufferSize) : host_(imgk::HostSettings{int64_t{1} << 28, readBufferSize}) {}

bool Ours::load(const std::string& path, size_t* imageBytes) {
  imgk::LoadedImage out;
  if (host_.load(path, 1, out) != SUCCESS) return false;
  // The cast comes first so that the product is taken in size_t: 65536 bytes by 32768 rows is
  // already too much for int32_t.
  if (imageBytes) *imageBytes = static_cast<size_t>(out.image->bytesPerLine) * out.image->height;
  return true;
}

bool Ours::save(const std::string& path, const ImageHandle& image, int32_t format,
                int32_t bitsPerPixel) {
  // The request takes a non-const handle, so it points at a local copy rather than at the caller's
  // const one.
  ImageHandle source = image;
  SaveOptions options{0, 0};
  SaveRequest request{};
  request.fileName = path.c_str();
  request.image = &source;
  request.bitsPerPixel = bitsPerPixel;
  request.format = format;
  request.options = &options;
  request.saveBegin = &beginPassThrough;
  request.saveRow = &passRow;
  request.saveEnd = &endPassThrough;
  return host_.saveEntry()(&request) == SUCCESS;
}

bool Ours::saveThroughSupply(const std::string& path, const ImageHandle& image, int32_t format,
                             int32_t bitsPerPixel) {
  imgk::SaveTarget target;
  target.format = format;
  target.bitsPerPixel = bitsPerPixel;
  return host_.save(path, image, target) == SUCCESS;
}

}  // namespace bench
