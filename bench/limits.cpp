// The least work a loader or a saver of uncompressed data can do: move the
// bytes between the file and the image's rows, decoding nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/contenders.hpp"

namespace bench {

bool readAndCopyRows(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                     int32_t blockBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // Not cleared first: every row is copied into, as a load that delivers every
  // row leaves its target.
  imgk::OwnedImage image = imgk::makeImage(width, height, bitsPerPixel, VIEW_BOTTOM_LEFT,
                                           imgk::PixelStore::Contents::Unset);
  std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
  uint8_t header[14];
  bool ok = ::read(fd, header, sizeof header) == sizeof header;
  // Bytes 10 to 13 of a BMP hold the offset of the pixels, low byte first. Seeking there skips
  // palette or masks of any length.
  const uint32_t offBits = header[10] | header[11] << 8 | header[12] << 16 | header[13] << 24;
  ok = ok && ::lseek(fd, offBits, SEEK_SET) == static_cast<off_t>(offBits);
  const size_t rowBytes = static_cast<size_t>(image->bytesPerLine);
  // `have` is what the block holds and `taken` what was used of it; both carry over from row to
  // row. With rows of 3084 bytes and blocks of 4096, the second row takes the remaining 1012
  // bytes, then 2072 from a refill.
  size_t have = 0, taken = 0;
  for (int32_t y = 0; ok && y < image->height; ++y) {
    uint8_t* dst = imgk::rowPointer(*image, y);
    for (size_t done = 0; ok && done < rowBytes;) {
      if (taken == have) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        // End of file counts as failure here, because the row still lacks bytes.
        ok = n > 0;
        have = n > 0 ? static_cast<size_t>(n) : 0;
        taken = 0;
        continue;
      }
      const size_t n = std::min(rowBytes - done, have - taken);
      std::memcpy(dst + done, block.data() + taken, n);
      done += n;
      taken += n;
    }
  }
  ::close(fd);
  return ok;
}

// blockBytes must be above zero, or the inner loop would never advance.
bool copyAndWriteRows(const std::string& path, const ImageHandle& image, int32_t blockBytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
  const size_t rowBytes = static_cast<size_t>(image.bytesPerLine);
  size_t filled = 0;
  bool ok = true;
  auto flush = [&] {
    // A partial write counts as failure; it is not continued.
    ok = ok && ::write(fd, block.data(), filled) == static_cast<ssize_t>(filled);
    filled = 0;
  };
  for (int32_t y = 0; ok && y < image.height; ++y) {
    const uint8_t* src = imgk::rowPointer(image, y);
    for (size_t done = 0; ok && done < rowBytes;) {
      const size_t n = std::min(rowBytes - done, block.size() - filled);
      std::memcpy(block.data() + filled, src + done, n);
      done += n;
      filled += n;
      if (filled == block.size()) flush();
    }
  }
  // Writes out the last, usually partly filled block.
  flush();
  // close() stands first so that the descriptor is released even after a failed write.
  return ::close(fd) == 0 && ok;
}

}  // namespace bench
