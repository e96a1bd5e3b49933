// The result codes of the host itself and the plain words for every result a
// host operation can give, the filter's (kernel.h: SUCCESS, ERR_*) and the
// host's. Everything in the host below the Host class reports through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kernel/kernel.h"

namespace imgk {

// Result codes of the host itself; they lie well away from the filter's own.
// More pixels than the settings allow.
constexpr int32_t HOST_PIXEL_LIMIT = -1001;
// The filter library or one of its entry points is missing.
constexpr int32_t HOST_NO_FILTER = -1002;
// The described image cannot be set up: a negative size, a depth that kernel
// bitmaps do not have, or rows too long for a record.
constexpr int32_t HOST_BAD_IMAGE = -1003;
// A PNG file cannot be opened or decoded, or cannot be created or encoded.
constexpr int32_t HOST_PNG_READ = -1004;
constexpr int32_t HOST_PNG_WRITE = -1005;
// A delivered row falls outside the target image.
constexpr int32_t HOST_BAD_ROW = -1006;
// Writes that never lose a file (imgkernel/files): the file, or the folder
// that would hold it, cannot be written; the path names something other than
// a regular file; the working copy beside the file cannot be made or written;
// the finished copy cannot be flushed or put in place.
constexpr int32_t HOST_READ_ONLY_FILE = -1007;
constexpr int32_t HOST_READ_ONLY_FOLDER = -1008;
constexpr int32_t HOST_NOT_REGULAR = -1009;
constexpr int32_t HOST_WORK_COPY = -1010;
constexpr int32_t HOST_REPLACE = -1011;
// A cursor hot spot outside the image.
constexpr int32_t HOST_BAD_HOT_SPOT = -1012;
// The image would take more memory than the settings allow.
constexpr int32_t HOST_MEMORY_LIMIT = -1013;
// The image has no pixels: its width or height is 0.
constexpr int32_t HOST_EMPTY_IMAGE = -1014;
// The file is shorter than the uncompressed pixel data its header describes.
constexpr int32_t HOST_SHORT_DATA = -1015;
// The path is a symbolic link that leads back to itself, or through more
// links than the system follows.
constexpr int32_t HOST_LINK_LOOP = -1016;
// The caller's progress callback asked to stop.
constexpr int32_t HOST_CANCELLED = -1017;
// The pixel data are stored with a compression the filter does not decode (a
// JPEG or PNG stream inside a bitmap).
constexpr int32_t HOST_UNSUPPORTED_COMPRESSION = -1018;
// A setting holds a value the filter cannot work with.
constexpr int32_t HOST_BAD_SETTING = -1019;
// The caller's pixel buffer does not fit the image (too small a stride).
constexpr int32_t HOST_BAD_BUFFER = -1020;
// A JPEG stream, the pixel data of a bitmap with JPEG compression, cannot be
// decoded, or holds colours that do not become RGB (CMYK).
constexpr int32_t HOST_JPEG_READ = -1030;
// A WebP, GIF or SVG file cannot be decoded (an animated WebP is not read).
constexpr int32_t HOST_PICTURE_READ = -1031;
// The codec library that reads the file's format (libwebp, libgif, librsvg)
// cannot be loaded.
constexpr int32_t HOST_CODEC_MISSING = -1032;
// A page edit (add, replace, delete) of a file that is no icon or cursor.
constexpr int32_t HOST_NOT_ICON_OR_CURSOR = -1021;
// An insert or replace asked of a target that holds one image (a bitmap, a
// PNG file): it would replace the whole file.
constexpr int32_t HOST_NOT_EDITABLE = -1022;
// An icon or cursor that holds as many pages as its directory can count.
constexpr int32_t HOST_ICON_FULL = -1023;

// The codes of the integrator's API (bmpfilter/codes.h) are these numbers,
// but for success (0 there) and the filter's FAILURE (-2 there), so that 0
// is success and every failure negative on the public side.
constexpr int32_t PUBLIC_HEADER_UNREADABLE = -2;
constexpr int32_t publicCode(int32_t result) {
  return result == SUCCESS ? 0 : result == FAILURE ? PUBLIC_HEADER_UNREADABLE : result;
}
constexpr int32_t resultOfPublic(int32_t code) {
  return code == 0 ? SUCCESS : code == PUBLIC_HEADER_UNREADABLE ? FAILURE : code;
}

// Plain words for a result code of the filter or of the host, from the one
// list of codes (bmpfilter/codes.h).
std::string resultMessage(int32_t code);
// The same words, as static text; null for a code that has none.
const char* resultText(int32_t code) noexcept;
// The same for the result of a write that just failed on this thread, with
// the system's reason where it gave one: "cannot write the file: No space
// left on device".
std::string writeFailureMessage(int32_t code);

// What a refusal was about, handed up with its code: the host sets it where
// it refuses with more to say than the code's words ("there is no page 9;
// the file has 4 pages"), and every face reads it for the same code, so that
// no face reads the file again to explain a refusal. It belongs to the
// calling thread; setting it replaces the one before.
void setRefusal(int32_t code, std::string words);
// The words set for `code` on this thread since the last clearRefusal, or "".
std::string refusalWords(int32_t code);
void clearRefusal();
// "PATH: WORDS": the refusal's words when the host set some for `code`, else
// the code's own (with the system's reason for a write failure when
// `writing`). The line every face gives for a failure of one file.
std::string failureLine(const std::string& name, int32_t code, bool writing = false);
// "NAME, page N: WORDS", or "NAME: WORDS" without a page: the line every face
// gives for a failure to read one page of a file.
std::string pageFailureLine(const std::string& name, std::optional<int32_t> page,
                            const std::string& words);
// "there is no page 9; the file has 4 pages"
std::string noSuchPageWords(int32_t page, int32_t pages);
// ERR_PAGE_OUT_OF_RANGE, with those words handed up.
int32_t refuseNoSuchPage(int32_t page, int32_t pages);
std::string pageCountText(int32_t pages);

}  // namespace imgk
