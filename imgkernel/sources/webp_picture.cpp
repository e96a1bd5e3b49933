// WebP pictures through libwebp, opened on first use.
#include <webp/decode.h>

#include <cstring>
#include <new>

#include "imgkernel/results/results.hpp"
#include "imgkernel/sources/codec_library.hpp"
#include "imgkernel/sources/picture_codecs.hpp"

namespace imgk {
namespace {

struct WebPCalls {
  // Declared first so that it is open before the constructor body looks up the calls.
  CodecLibrary library{"libwebp.so.7"};
  // WebPGetFeatures itself is an inline function of the header, so the exported call beneath it is
  // looked up instead.
  decltype(&WebPGetFeaturesInternal) getFeatures = nullptr;
  decltype(&WebPDecodeRGBA) decodeRgba = nullptr;
  decltype(&WebPFree) release = nullptr;

  WebPCalls() {
    library.find("WebPGetFeaturesInternal", getFeatures);
    library.find("WebPDecodeRGBA", decodeRgba);
    library.find("WebPFree", release);
  }
};

int32_t features(const WebPCalls& calls, const Bytes& file, WebPBitstreamFeatures& out) {
  // The ABI version lets libwebp refuse a caller built against an incompatible layout of the
  // structure.
  if (calls.getFeatures(file.data(), file.size(), &out, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK)
    return HOST_PICTURE_READ;
  // The frames of an animation are composed by libwebpdemux, which is not read.
  return out.has_animation ? HOST_PICTURE_READ : SUCCESS;
}

}  // namespace

int32_t describeWebP(const Bytes& file, PictureDescription& out) {
  const WebPCalls* calls = openedCalls<WebPCalls>("libwebp7");
  if (!calls) return HOST_CODEC_MISSING;
  WebPBitstreamFeatures found{};
  const int32_t result = features(*calls, file, found);
  // Copied even on failure: an animation reports its size along with HOST_PICTURE_READ.
  out.width = found.width;
  out.height = found.height;
  out.alpha = found.has_alpha != 0;
  return result;
}

int32_t decodeWebP(const Bytes& file, const ImageLimits& limits, RgbaPicture& out) {
  const WebPCalls* calls = openedCalls<WebPCalls>("libwebp7");
  if (!calls) return HOST_CODEC_MISSING;
  WebPBitstreamFeatures found{};
  if (const int32_t result = features(*calls, file, found); result != SUCCESS) return result;
  // Checked from the headers, before libwebp allocates the whole decoded picture.
  if (const int32_t refused = checkPictureSize(limits, found.width, found.height);
      refused != SUCCESS)
    return refused;
  int width = 0, height = 0;
  uint8_t* rgba = calls->decodeRgba(file.data(), file.size(), &width, &height);
  if (!rgba) return HOST_PICTURE_READ;
  int32_t result = SUCCESS;
  try {
    out.width = width;
    out.height = height;
    // Rows are packed, 4 bytes a pixel: 10 x 4 pixels make 160 bytes. The copy lets out own its
    // pixels independently of libwebp's buffer.
    out.pixels.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
  } catch (const std::bad_alloc&) {
    // Recorded rather than returned, so that the buffer is still released below.
    result = ERR_NO_MEMORY;
  }
  // The buffer came from libwebp's allocator and has to go back through WebPFree.
  calls->release(rgba);
  return result;
}

}  // namespace imgk
