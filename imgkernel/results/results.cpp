#include "imgkernel/results/results.hpp"

#include "imgkernel/files/system_error.hpp"

namespace imgk {

const char* resultText(int32_t code) noexcept {
  switch (code) {
    case SUCCESS: return "success";
    case FAILURE: return "the file's header cannot be described";
    case ERR_NO_MEMORY: return "out of memory";
    case ERR_FILE_SEEK: return "cannot reach a position in the file";
    case ERR_FILE_WRITE: return "cannot write the file";
    case ERR_FILE_READ: return "the file ends too early or cannot be read";
    case ERR_FILE_FORMAT: return "not a supported BMP, OS/2 bitmap, icon or cursor file";
    case ERR_OPEN_READ: return "cannot open the file for reading";
    case ERR_IMAGE_TOO_LARGE:
      return "too large for the target: icons and cursors are at most 256 pixels wide and "
             "high, OS/2 1.x bitmaps at most 65535";
    case ERR_INVALID_PARAMETER: return "invalid parameter";
    case ERR_OPEN_WRITE: return "cannot create or open the file for writing";
    case ERR_BPP_UNSUPPORTED: return "bits per pixel not supported for this format";
    case ERR_PAGE_OUT_OF_RANGE: return "no such page in the file";
    case ERR_ONLY_PAGE: return "the only page of a file cannot be deleted";
    case HOST_PIXEL_LIMIT: return "the image has more pixels than the limit allows";
    case HOST_NO_FILTER: return "the filter library is not loaded";
    case HOST_BAD_IMAGE: return "the image's size or depth cannot be set up";
    case HOST_PNG_READ: return "cannot read the PNG file";
    case HOST_JPEG_READ: return "cannot decode the JPEG stream";
    case HOST_PICTURE_READ: return "cannot decode the picture";
    case HOST_CODEC_MISSING: return "the library that reads this kind of picture cannot be loaded";
    case HOST_PNG_WRITE: return "cannot write the PNG file";
    case HOST_BAD_ROW: return "a delivered row does not fit the image";
    case HOST_READ_ONLY_FILE: return "the file is read-only, so it is left as it is";
    case HOST_READ_ONLY_FOLDER: return "its folder is read-only, so the file cannot be replaced";
    case HOST_NOT_REGULAR: return "not a regular file, so it is not written";
    case HOST_WORK_COPY: return "cannot write the working copy beside the file";
    case HOST_REPLACE: return "cannot flush the new file or put it in place";
    case HOST_LINK_LOOP: return "its symbolic links lead round in a loop, so it is not written";
    case HOST_BAD_HOT_SPOT: return "the hot spot lies outside the image";
    case HOST_MEMORY_LIMIT: return "the image would take more memory than the limit allows";
    case HOST_EMPTY_IMAGE: return "the image has no pixels: its width or height is 0";
    case HOST_SHORT_DATA: return "the file is too short for the pixel data its header describes";
    case HOST_CANCELLED: return "cancelled";
    case HOST_UNSUPPORTED_COMPRESSION:
      return "the pixel data are stored with a compression that is not supported";
    case HOST_BAD_SETTING: return "a setting holds a value that cannot be used";
    case HOST_BAD_BUFFER: return "the pixel buffer does not fit the image";
    default: return nullptr;
  }
}

std::string writeFailureMessage(int32_t code) {
  const std::string reason = systemErrorText();
  return reason.empty() ? resultMessage(code) : resultMessage(code) + ": " + reason;
}

std::string resultMessage(int32_t code) {
  const char* text = resultText(code);
  return text ? text : "failed with code " + std::to_string(code);
}

}  // namespace imgk
