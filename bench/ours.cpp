#include "bench/contenders.hpp"
#include "imgkernel/control.hpp"

namespace bench {

Ours::Ours(int32_t readBufferSize) : host_(imgk::HostSettings{int64_t{1} << 28, readBufferSize}) {
  // The call log is there for the tests; a host at work keeps none.
  imgk::setCallLogEnabled(false);
}

bool Ours::load(const std::string& path, size_t* imageBytes) {
  imgk::LoadedImage out;
  if (host_.load(path, 1, out) != SUCCESS) return false;
  if (imageBytes) *imageBytes = static_cast<size_t>(out.image->bytesPerLine) * out.image->height;
  return true;
}

bool Ours::save(const std::string& path, const ImageHandle& image, int32_t format,
                int32_t bitsPerPixel) {
  imgk::SaveSpec spec;
  spec.format = format;
  spec.bitsPerPixel = bitsPerPixel;
  return host_.save(path, image, spec) == SUCCESS;
}

}  // namespace bench
