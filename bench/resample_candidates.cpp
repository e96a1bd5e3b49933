// The resampling libraries considered for icon pages, on the same input: a
// PNG decoded into linear light with premultiplied alpha once, then resized
// to every icon size by stb_image_resize (each of its filters, as the host
// does it) and by pixman's separable convolution (box, cubic, Lanczos 3) on
// 32-bit float pixels. Each result is written as OUTDIR/NAME-SIZE.png for
// bench/icon_quality.py to score, and the time each takes for all ten sizes
// (median of 5) is printed.
//
// Usage: bmpf_resample_candidates SOURCE.png OUTDIR
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imgkernel/png/png_io.hpp"
#include "imgkernel/resample/resample.hpp"
#include "imgkernel/results/results.hpp"

namespace {

const std::vector<int32_t> SIDES = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

struct PixmanKernel {
  const char* name;
  pixman_kernel_t reconstruct;
  pixman_kernel_t sample;
};
const PixmanKernel PIXMAN_KERNELS[] = {
    {"pixman-box", PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX},
    {"pixman-cubic", PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_CUBIC},
    {"pixman-lanczos3", PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_LANCZOS3},
};

// Premultiplied linear floats as straight 8-bit sRGB, as the host stores a
// resampled pixel.
imgk::RgbaPicture fromLinear(const std::vector<float>& values, int32_t side) {
  imgk::RgbaPicture out{side, side, std::vector<uint8_t>(values.size())};
  for (size_t i = 0; i < values.size(); i += 4) {
    const float alpha = std::clamp(values[i + 3], 0.0f, 1.0f);
    out.pixels[i + 3] = static_cast<uint8_t>(alpha * 255.0f + 0.5f);
    if (out.pixels[i + 3] == 0) continue;
    for (size_t c = 0; c < 3; ++c)
      out.pixels[i + c] = imgk::linearToSrgb(std::clamp(values[i + c] / alpha, 0.0f, 1.0f));
  }
  return out;
}

imgk::RgbaPicture pixmanResize(const imgk::LinearPicture& source, int32_t side,
                               const PixmanKernel& kernel) {
  std::vector<float> in = source.values();
  std::vector<float> out(static_cast<size_t>(side) * static_cast<size_t>(side) * 4);
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_rgba_float, source.width(), source.height(),
                               reinterpret_cast<uint32_t*>(in.data()), source.width() * 16);
  pixman_image_t* dst = pixman_image_create_bits(
      PIXMAN_rgba_float, side, side, reinterpret_cast<uint32_t*>(out.data()), side * 16);
  const double sx = static_cast<double>(source.width()) / side;
  const double sy = static_cast<double>(source.height()) / side;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(src, &transform);
  int count = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), kernel.reconstruct,
      kernel.reconstruct, kernel.sample, kernel.sample, 4, 4);
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, side, side);
  free(params);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return fromLinear(out, side);
}

imgk::RgbaPicture stbResize(const imgk::LinearPicture& source, int32_t side,
                            imgk::ResampleFilter filter) {
  imgk::RgbaPicture out;
  imgk::resample(source, side, side, filter, {}, out);
  return out;
}

template <typename Resize>
double medianSeconds(Resize resize) {
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t side : SIDES) resize(side);
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void writeAll(const std::string& dir, const std::string& name,
              const std::function<imgk::RgbaPicture(int32_t)>& resize) {
  for (int32_t side : SIDES) {
    const imgk::OwnedImage image = imgk::imageOfPicture(resize(side));
    imgk::writePng(dir + "/" + name + "-" + std::to_string(side) + ".png", *image);
  }
  std::printf("%-22s %8.1f ms for the ten sizes\n", name.c_str(), 1000 * medianSeconds(resize));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE.png OUTDIR\n", argv[0]);
    return 2;
  }
  imgk::OwnedImage image;
  if (imgk::readPng(argv[1], image) != SUCCESS) return 1;
  imgk::LinearPicture linear;
  if (imgk::LinearPicture::fromRgba(imgk::pictureOfImage(*image), {}, linear) != SUCCESS) return 1;
  for (imgk::ResampleFilter filter : imgk::resampleFilters())
    writeAll(argv[2], "stb-" + std::string(imgk::resampleFilterName(filter)),
             [&](int32_t side) { return stbResize(linear, side, filter); });
  for (const PixmanKernel& kernel : PIXMAN_KERNELS)
    writeAll(argv[2], kernel.name,
             [&](int32_t side) { return pixmanResize(linear, side, kernel); });
  return 0;
}
