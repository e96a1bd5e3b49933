// Writing a user's file without ever losing it. Every write of the host goes
// to a working file in the same folder as the file it will replace; only when
// it is complete is it renamed over the file, so that a failure or a kill at
// any moment leaves either the old file or the new one.
//
// The working file has one name for each name of a file: "NAME.bmpf-edit.tmp"
// (see sideName). Writers of one file take turns across processes and
// threads, while writers of different files, even in one folder, never wait
// for each other: a writer holds an advisory lock on the working file that
// its name stands for, and then one on the file itself (its device and
// inode), from the start to the rename, so that writers through different
// names of one file (hard links, symbolic links, other paths) take turns as
// well. A working file that a kill left behind is found by its name, without
// listing the folder, and removed by the next write through the same name.
//
// Symbolic links are followed to the end of their chain: the file they name
// is replaced, the links stay. A loop is refused. A file with several hard
// links keeps them: its new bytes are first made and flushed in full beside
// it, and also kept as "NAME.bmpf-replay.tmp" with a record of the edit (the
// device and inode of the file, and the size and page checksums of the bytes
// replaced and of the bytes written); the file is marked with that replay's
// path (an extended attribute, which belongs to the file, not to a name),
// then the new bytes are copied into the shared file itself. A kill during
// that copy is repaired by the next write through any of the file's names,
// which copies the kept bytes in again, but only when the file is still the
// one the edit was for, in a state the copy could have left it in. Where the
// file system keeps no such marks, the next write through the same name does
// it. Any other replay file beside the name written is removed with a note.
// Readers of such a file can see the rewrite part done.
//
// A file with no name at all (an unnamed scratch file, reached through
// /proc/self/fd/N) is no one else's to see: it is written in place.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imgkernel/files/durability.hpp"

namespace imgk {

// The host's own steps, for fault injection in tests.
enum class FileStep {
  Copy,    // copying the file into the working file
  Write,   // the host's own writes: into the working file (compaction, hot spots), and
           // the cut of a file rewritten in place to its new length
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

  // Resolves `path`, refuses a read-only file or folder, anything but a
  // regular file and a loop of links, waits for the file's lock, finishes or
  // removes what a kill left behind and makes the working file. SUCCESS or a
  // result code; the system's reason for a failure is kept (system_error.hpp).
  int32_t begin(const std::string& path, Start start,
                Durability durability = Durability::Protective);
  // Flushes the working file where the durability asks for it and puts it in
  // place of the file, then releases the lock. On failure the file is as it
  // was and the working file is gone.
  int32_t commit();
  // Removes the working file and releases the lock.
  void abandon();

  const std::string& target() const { return target_; }  // the file replaced
  const std::string& workPath() const { return work_; }
  bool targetExisted() const { return existed_; }

 private:
  int32_t checkTarget();
  enum class ReplayFound { ByMark, BesideName };
  int32_t lockWorkFile();
  int32_t lockTargetFile();
  int32_t settleReplays();
  int32_t settleReplay(const std::string& replay, ReplayFound found);
  int32_t makeWorkFile(Start start);
  int32_t replaceSharedFile();
  void release();

  std::string target_;
  std::string folder_;
  std::string work_;
  int workFd_ = -1;       // the working file, open while the lock of the name is held
  int fileLockFd_ = -1;   // the target, open while the lock of the file is held
  int liveSlot_ = -1;     // where removeWorkFilesNow finds it
  bool inPlace_ = false;  // an unnamed file, written as it is
  bool existed_ = false;
  Durability durability_ = Durability::Protective;
  struct stat original_ {};
};

// The name beside `target` (a path) that ends in `suffix`: the target's name
// and the suffix when they fit in one file name (NAME_MAX bytes), else the
// name cut short, a hash of the whole name and the suffix, so that every
// target has its own working names and each can be looked up directly.
std::string sideName(const std::string& target, const std::string& suffix);

// Removes the working files of the writes under way in the process, for a
// program that a signal ends: only calls that are safe in a signal handler.
// The files they would have replaced stay as they are.
void removeWorkFilesNow();

// Notes about what a write found and did besides its work, such as a replay
// file left by another file's edit that was removed. Collected for the whole
// process, in order; the caller takes them to show them.
std::vector<std::string> takeFileNotes();

// Writes `bytes` as the whole new content of `path` through a transaction.
// SUCCESS, or the code of the step that failed (HOST_WORK_COPY for the write).
int32_t writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                       Durability durability = Durability::Protective);

// Writes `size` bytes from `data` over the whole of the regular file at `fd`
// (truncating it to them) as the host's own write step. False on failure.
bool rewriteWholeFile(int fd, const uint8_t* data, size_t size);

}  // namespace imgk
