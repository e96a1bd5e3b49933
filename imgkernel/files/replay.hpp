// The record that ties a replay file to the one edit it finishes. A file with
// several hard links is rewritten in place from a complete copy of its new
// bytes; should the rewrite be cut short, the copy stays as a replay file and
// the next write finishes the rewrite from it. This record, kept at the end
// of the replay file after the new bytes, says which file the copy is for
// (device and inode), the sizes of the bytes replaced and of the bytes
// written, and a checksum of each page of both. A replay is applied only to
// that file, and only while each of its pages still holds either the old
// bytes or the new ones, which is all a rewrite cut short at any point (or a
// crash of the system during it) can leave.
#pragma once

#include <cstdint>
#include <vector>

namespace imgk {

struct ReplayRecord {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t oldSize = 0;
  uint64_t newSize = 0;
  // CRC-32 of each page of REPLAY_PAGE bytes, over the longer of the two
  // contents; bytes past a content's end count as 0.
  std::vector<uint32_t> oldPages;
  std::vector<uint32_t> newPages;
};

// Rewrites go to the file in writes of whole pages of this size, so that one
// cut short leaves each page whole, old or new.
constexpr uint64_t REPLAY_PAGE = 4096;

// The record of copying the first `newSize` bytes of `newFd` over the file
// open at `targetFd`. False when either cannot be read.
bool describeReplay(int targetFd, int newFd, uint64_t newSize, ReplayRecord& record);
// Writes the record after the first `record.newSize` bytes of `fd`.
bool appendReplayRecord(int fd, const ReplayRecord& record);
// Reads the record at the end of the replay file at `fd`; false when it has
// none that holds together (it is not a replay file of this program).
bool readReplayRecord(int fd, ReplayRecord& record);

// What the file open at `targetFd` is to the edit of `record`.
enum class ReplayMatch {
  Foreign,  // another file, or changed since: the replay is not for it
  Pending,  // the file of the edit, old or part rewritten: apply the replay
  Done      // the file of the edit, rewritten in full already
};
ReplayMatch matchReplay(int targetFd, const ReplayRecord& record);

}  // namespace imgk
