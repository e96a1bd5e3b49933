// Writing a user's file without ever losing it. Every write of the host goes
// to a working file in the same folder as the file it will replace; only when
// it is complete is it flushed to disk and renamed over the file, so that a
// failure or a kill at any moment leaves either the old file or the new one.
// An advisory lock, held from the start to the rename, makes edits of one
// file by several processes or threads take turns.
//
// The working file is named after the file: "NAME.bmpf-edit.PID.N.tmp". It is
// removed on failure; one left behind by a kill is removed by the next write
// of the same file (the lock says that no one else is writing it).
//
// Symbolic links are followed: the file they name is replaced, the link stays.
// A file with several hard links keeps them: its new bytes are first made and
// flushed in full beside it, kept as "NAME.bmpf-replay.tmp", then copied into
// the shared file itself. A kill during that copy is repaired by the next
// write through the same name, which copies the kept bytes in again before it
// starts. Readers of such a file can see the rewrite part done.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace imgk {

// The host's own steps, for fault injection in tests.
enum class FileStep {
  Copy,    // copying the file into the working file
  Write,   // the host's own writes into the working file (compaction, hot spots)
  Sync,    // every fsync of a file or a folder
  Rename,  // putting the working file in place
  Count
};

// Makes the n-th call (from 1, counted from the last reset) of `step` fail.
// The counts and faults are the calling thread's own.
void injectFileStepFault(FileStep step, int n);
// Clears the pending faults and the counts.
void resetFileStepFaults();
// Counts the call and says whether it is to fail; used by the steps.
bool fileStepFails(FileStep step);

class FileTransaction {
 public:
  enum class Start {
    WithOriginal,  // the working file begins as a copy of the file (an edit)
    Empty          // it begins empty (a save that writes the whole file)
  };

  FileTransaction() = default;
  ~FileTransaction();  // abandons the work unless it was committed
  FileTransaction(const FileTransaction&) = delete;
  FileTransaction& operator=(const FileTransaction&) = delete;

  // Resolves `path`, refuses a read-only file or folder and anything but a
  // regular file, waits for the lock, clears what a kill left behind and makes
  // the working file. SUCCESS or a HOST_* code.
  int32_t begin(const std::string& path, Start start);
  // Flushes the working file and puts it in place of the file, then releases
  // the lock. On failure the file is as it was and the working file is gone.
  int32_t commit();
  // Removes the working file and releases the lock.
  void abandon();

  const std::string& target() const { return target_; }  // the file replaced
  const std::string& workPath() const { return work_; }
  bool targetExisted() const { return existed_; }

 private:
  int32_t lockTarget();
  int32_t makeWorkFile(Start start);
  int32_t replaceSharedFile();
  void release();

  std::string target_;
  std::string folder_;
  std::string work_;
  int lock_ = -1;
  bool existed_ = false;
  struct stat original_ {};
};

// Writes `bytes` as the whole new content of `path` through a transaction.
// SUCCESS, or the code of the step that failed (HOST_WORK_COPY for the write).
int32_t writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes `size` bytes from `data` over the whole of the regular file at `fd`
// (truncating it to them) as the host's own write step. False on failure.
bool rewriteWholeFile(int fd, const uint8_t* data, size_t size);

}  // namespace imgk
