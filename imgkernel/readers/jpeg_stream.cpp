#include "imgkernel/readers/jpeg_stream.hpp"

// jpeglib.h needs the declarations of <cstdio> first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <new>

#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to the decode, which then gives up.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

// One decompression, destroyed on every path. Nothing with a destructor of
// its own lives between setjmp and a jump.
class JpegReader {
 public:
  JpegReader() {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = jumpBack;
    errors_.manager.emit_message = ignoreMessage;
  }
  ~JpegReader() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  jpeg_decompress_struct& info() { return info_; }
  std::jmp_buf& jump() { return errors_.jump; }

  // Creates the decompression and reads the headers of the stream.
  void start(const std::vector<uint8_t>& jpeg) {
    jpeg_create_decompress(&info_);
    created_ = true;
    jpeg_mem_src(&info_, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info_, TRUE);
  }

 private:
  JpegErrors errors_{};
  jpeg_decompress_struct info_{};
  bool created_ = false;
};

bool convertsToRgb(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_YCbCr ||
         info.jpeg_color_space == JCS_RGB;
}

// The decoding after the headers: rows straight into the image, blue first.
bool decodeRows(JpegReader& reader, ImageHandle& image) {
  jpeg_decompress_struct& info = reader.info();
  if (setjmp(reader.jump())) return false;
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rowPointer(image, static_cast<int32_t>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

bool isJpegStream(const uint8_t* bytes, size_t count) {
  return count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

int32_t describeJpegMemory(const std::vector<uint8_t>& jpeg, JpegDescription& out) {
  out = JpegDescription{};
  if (!isJpegStream(jpeg.data(), jpeg.size())) return HOST_JPEG_READ;
  JpegReader reader;
  if (setjmp(reader.jump())) return HOST_JPEG_READ;
  reader.start(jpeg);
  out.width = reader.info().image_width;
  out.height = reader.info().image_height;
  out.components = reader.info().num_components;
  return SUCCESS;
}

int32_t readJpegMemory(const std::vector<uint8_t>& jpeg, OwnedImage& out,
                       const ImageLimits& limits) {
  out.reset();
  if (!isJpegStream(jpeg.data(), jpeg.size())) return HOST_JPEG_READ;
  JpegReader reader;
  if (setjmp(reader.jump())) return HOST_JPEG_READ;
  reader.start(jpeg);
  const jpeg_decompress_struct& info = reader.info();
  if (!convertsToRgb(info)) return HOST_JPEG_READ;
  const int64_t width = info.image_width, height = info.image_height;
  if (const int32_t refused = checkImage(limits, width, height, bitmapBytes(width, height, 24));
      refused != SUCCESS)
    return refused;
  OwnedImage image;
  try {
    image = makeImage(static_cast<int32_t>(width), static_cast<int32_t>(height), 24, VIEW_TOP_LEFT);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  image->order = 1;
  if (!decodeRows(reader, *image)) return HOST_JPEG_READ;
  out = std::move(image);
  return SUCCESS;
}

}  // namespace imgk
