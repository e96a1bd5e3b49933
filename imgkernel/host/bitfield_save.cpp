/*
 * Decides whether a bitmap save needs bit fields and, if so, writes the file. A layout from
 * bitFieldLayoutFor goes to saveBitFieldBmp, which checks the size before touching the disk,
 * streams into a transaction's working file and commits only after a complete write.
 */
#include "imgkernel/host/bitfield_save.hpp"

#include <cstdint>

#include "format/rules.hpp"
#include "imgkernel/files/file_sink.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/pixels/pixels.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {

std::optional<BitFieldLayout> bitFieldLayoutFor(const ImageHandle& image,
                                                const SaveTarget& target) {
  if (target.format != FMT_BMP) return std::nullopt;
  if (target.bitsPerPixel == 16 && target.rgb565) return RGB565_LAYOUT;
  // The pixels are asked about only for a 32-bit target, after the cheaper tests.
  if (target.bitsPerPixel == 32 && hasTransparency(image)) return BGRA_LAYOUT;
  return std::nullopt;
}

int32_t saveBitFieldBmp(const std::string& path, const ImageHandle& image,
                        const BitFieldLayout& layout, Durability durability) {
  // Multiplied in 64 bits: 40000 by 40000 at 32 bits is 6,400,000,000 bytes, which 32 bits would
  // wrap to 2,105,032,704 and let past the limit below.
  const uint64_t pixelBytes =
      uint64_t{static_cast<uint32_t>(flt::rowBytesFor(layout.bitsPerPixel, image.width))} *
      static_cast<uint64_t>(image.height);
  if (pixelBytes > UINT32_MAX - bitFieldHeadersBytes(layout)) return ERR_IMAGE_TOO_LARGE;
  // Written into the working file as it is made: beside the image, a save
  // takes a piece of rows and stdio's buffer.
  FileTransaction transaction;
  if (const int32_t begun = transaction.begin(path, FileTransaction::Start::Empty, durability);
      begun != SUCCESS)
    return begun;
  FileSink file(transaction.workPath());
  if (!file.opened()) return HOST_WORK_COPY;
  // Closing counts as part of the write, since buffered bytes can still fail to reach the disk
  // then.
  const bool written = writeBitFieldBmp(image, layout,
                                        [&file](const uint8_t* data, size_t size) {
                                          return file.write(data, size);
                                        }) &&
                       file.close();
  return written ? transaction.commit() : HOST_WORK_COPY;
}

}  // namespace imgk
