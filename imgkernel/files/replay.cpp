/*
 * Tells how far the rewriting of a target file with new content has come, by a record kept behind
 * that content in the new file. The record holds the target's identity, both sizes and a checksum
 * of each page before and after. It has to be described while the target still has its old content
 * and is then appended; later it is read back from the end of the file and matched against the
 * target page by page.
 */
#include "imgkernel/files/replay.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "imgkernel/files/system_error.hpp"

namespace imgk {
namespace {

// The record's fixed part: a mark, the device, the inode, the two sizes and
// the page count, each 8 bytes, little-endian; then the CRC-32 of the page
// checksums and the fixed part.
constexpr std::array<uint8_t, 8> MARK = {'B', 'M', 'P', 'F', 'R', 'P', 'L', '1'};
// 48 bytes, or 52 with the check behind them; a record of 3 pages thus takes 3 * 8 + 52 = 76
// bytes.
constexpr size_t FIXED_BYTES = 8 + 5 * 8;
constexpr size_t CHECK_BYTES = 4;
constexpr size_t PAGE_RECORD_BYTES = 8;  // old and new checksum of a page

void putLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Each byte is widened before the shift, since shifting a plain int by 32 or more is undefined.
uint64_t getLittle(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

// zlib takes the length as a 32-bit uInt, so larger data is fed in pieces of at most 1 GiB and the
// checksum carried on.
uint32_t crcOf(const uint8_t* data, size_t size) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const auto piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = ::crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

// True only when all `size` bytes were read; a size of 0 succeeds without a read. An end of file
// before that fails without noting a system error, as none occurred.
bool readFullyAt(int fd, uint8_t* into, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) noteSystemError(errno);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Rounds up: 0 bytes give no page, and one byte more than a page gives 2.
uint64_t pagesFor(uint64_t size) { return (size + REPLAY_PAGE - 1) / REPLAY_PAGE; }

// The checksum of each of `pages` pages of the first `size` bytes of `fd`,
// the bytes past `size` taken as 0.
bool pageChecksums(int fd, uint64_t size, uint64_t pages, std::vector<uint32_t>& out) {
  constexpr uint64_t PAGES_A_READ = 256;
  std::vector<uint8_t> buffer(PAGES_A_READ * REPLAY_PAGE);
  out.clear();
  out.reserve(pages);
  for (uint64_t first = 0; first < pages; first += PAGES_A_READ) {
    const uint64_t count = std::min(PAGES_A_READ, pages - first);
    const uint64_t at = first * REPLAY_PAGE;
    const uint64_t present = at < size ? std::min(size - at, count * REPLAY_PAGE) : 0;
    // Clears what the batch before left, so that the rest of a short last page, and pages wholly
    // past the end, count as zeros.
    std::fill(buffer.begin(), buffer.end(), 0);
    if (!readFullyAt(fd, buffer.data(), present, at)) return false;
    for (uint64_t p = 0; p < count; ++p)
      out.push_back(crcOf(buffer.data() + p * REPLAY_PAGE, REPLAY_PAGE));
  }
  return true;
}

}  // namespace

bool describeReplay(int targetFd, int newFd, uint64_t newSize, ReplayRecord& record) {
  struct stat target {};
  if (::fstat(targetFd, &target) != 0) {
    noteSystemError(errno);
    return false;
  }
  record.device = static_cast<uint64_t>(target.st_dev);
  record.inode = static_cast<uint64_t>(target.st_ino);
  record.oldSize = static_cast<uint64_t>(target.st_size);
  record.newSize = newSize;
  // Both lists cover the longer content, so they have the same length and one index names the same
  // page in each.
  const uint64_t pages = pagesFor(std::max(record.oldSize, newSize));
  return pageChecksums(targetFd, record.oldSize, pages, record.oldPages) &&
         pageChecksums(newFd, newSize, pages, record.newPages);
}

bool appendReplayRecord(int fd, const ReplayRecord& record) {
  std::vector<uint8_t> bytes;
  bytes.reserve(record.oldPages.size() * PAGE_RECORD_BYTES + FIXED_BYTES + CHECK_BYTES);
  for (size_t p = 0; p < record.oldPages.size(); ++p) {
    putLittle(bytes, record.oldPages[p], 4);
    putLittle(bytes, record.newPages[p], 4);
  }
  bytes.insert(bytes.end(), MARK.begin(), MARK.end());
  for (uint64_t value : {record.device, record.inode, record.oldSize, record.newSize,
                         static_cast<uint64_t>(record.oldPages.size())})
    putLittle(bytes, value, 8);
  // The check goes last because it covers all the bytes put before it, page checksums included.
  putLittle(bytes, crcOf(bytes.data(), bytes.size()), 4);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(record.newSize + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) noteSystemError(errno);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The fields are filled in before they are verified, so `record` means nothing when this returns
// false.
bool readReplayRecord(int fd, ReplayRecord& record) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < FIXED_BYTES + CHECK_BYTES)
    return false;
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  std::array<uint8_t, FIXED_BYTES + CHECK_BYTES> tail{};
  // The page count is not known yet, so the fixed part is found by its distance from the end; the
  // size test above keeps this subtraction from wrapping.
  if (!readFullyAt(fd, tail.data(), tail.size(), fileSize - tail.size()) ||
      !std::equal(MARK.begin(), MARK.end(), tail.begin()))
    return false;
  const uint8_t* fields = tail.data() + MARK.size();
  record.device = getLittle(fields, 8);
  record.inode = getLittle(fields + 8, 8);
  record.oldSize = getLittle(fields + 16, 8);
  record.newSize = getLittle(fields + 24, 8);
  const uint64_t pages = getLittle(fields + 32, 8);
  // The order of the tests below matters: newSize is bounded before it is subtracted, and the page
  // count before it is multiplied and used to size a buffer.
  const uint64_t recordBytes = FIXED_BYTES + CHECK_BYTES;
  // The sizes must add up to the file's, and the pages cover both contents.
  if (record.newSize > fileSize || pages != pagesFor(std::max(record.oldSize, record.newSize)) ||
      pages > (fileSize - record.newSize) / PAGE_RECORD_BYTES ||
      record.newSize + pages * PAGE_RECORD_BYTES + recordBytes != fileSize)
    return false;
  std::vector<uint8_t> bytes(pages * PAGE_RECORD_BYTES + FIXED_BYTES);
  if (!readFullyAt(fd, bytes.data(), bytes.size(), record.newSize) ||
      crcOf(bytes.data(), bytes.size()) != getLittle(tail.data() + FIXED_BYTES, 4))
    return false;
  record.oldPages.resize(pages);
  record.newPages.resize(pages);
  for (uint64_t p = 0; p < pages; ++p) {
    record.oldPages[p] = static_cast<uint32_t>(getLittle(&bytes[p * PAGE_RECORD_BYTES], 4));
    record.newPages[p] = static_cast<uint32_t>(getLittle(&bytes[p * PAGE_RECORD_BYTES + 4], 4));
  }
  return true;
}

// Foreign also stands for a target that cannot be examined or read, so Done and Pending are given
// only after every page was compared.
ReplayMatch matchReplay(int targetFd, const ReplayRecord& record) {
  struct stat st {};
  if (::fstat(targetFd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != record.device ||
      static_cast<uint64_t>(st.st_ino) != record.inode)
    return ReplayMatch::Foreign;
  // The rewrite first makes room for the longer content, copies the new
  // bytes, then cuts the file to their size.
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size != record.oldSize && size != record.newSize &&
      size != std::max(record.oldSize, record.newSize))
    return ReplayMatch::Foreign;
  std::vector<uint32_t> now;
  if (!pageChecksums(targetFd, size, record.oldPages.size(), now)) return ReplayMatch::Foreign;
  // Pages alone do not prove the end: if the old content is longer only by zeros, all checksums
  // can match the new ones before the file is cut.
  bool allNew = size == record.newSize;
  for (size_t p = 0; p < now.size(); ++p) {
    // A page that is the same in both contents counts as new, so it does not hold back Done.
    if (now[p] == record.newPages[p]) continue;
    // One page that is neither old nor new is enough to reject the target; old and new pages may
    // otherwise be mixed in any order.
    if (now[p] != record.oldPages[p]) return ReplayMatch::Foreign;
    allNew = false;
  }
  return allNew ? ReplayMatch::Done : ReplayMatch::Pending;
}

}  // namespace imgk
