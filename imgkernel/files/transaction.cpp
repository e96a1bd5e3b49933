#include "imgkernel/files/transaction.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "imgkernel/files/replay.hpp"
#include "imgkernel/files/system_error.hpp"
#include "imgkernel/results/results.hpp"

namespace imgk {
namespace {

// --- fault injection on the host's own steps ----------------------------------

// Like the kernel's other test controls, they belong to the calling thread.
struct StepFaults {
  std::array<int, static_cast<size_t>(FileStep::Count)> calls{};
  std::array<int, static_cast<size_t>(FileStep::Count)> failAt{};
};
StepFaults& stepFaults() {
  thread_local StepFaults faults;
  return faults;
}

// A step that fails on purpose fails as a disk error would.
bool stepFailsOnPurpose(FileStep step) {
  if (!fileStepFails(step)) return false;
  noteSystemError(EIO);
  return true;
}

// --- notes ---------------------------------------------------------------------

struct FileNotes {
  std::mutex mutex;
  std::vector<std::string> notes;
};
FileNotes& fileNotes() {
  static FileNotes notes;
  return notes;
}

void addFileNote(std::string note) {
  std::lock_guard lock(fileNotes().mutex);
  fileNotes().notes.push_back(std::move(note));
}

// --- working files in progress, for a program ended by a signal --------------

// Each slot holds the path of one working file while its write is under way.
// A signal handler reads them, so they are plain bytes behind an atomic mark.
struct LiveWorkSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[PATH_MAX] = {};
};
constexpr int LIVE_WORK_SLOTS = 16;
LiveWorkSlot liveWork[LIVE_WORK_SLOTS];

// The slot now holding `path`, or -1 when none is free (that working file is
// then left to the next write of its file, as after a kill).
int markLive(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int k = 0; k < LIVE_WORK_SLOTS; ++k) {
    int free = 0;
    if (!liveWork[k].state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(liveWork[k].path, path.c_str(), path.size() + 1);
    liveWork[k].state.store(2);
    return k;
  }
  return -1;
}

void markDone(int& slot) {
  if (slot >= 0) liveWork[slot].state.store(0);
  slot = -1;
}

// --- names beside the file ----------------------------------------------------

const std::string WORK_SUFFIX = ".bmpf-edit.tmp";
const std::string REPLAY_SUFFIX = ".bmpf-replay.tmp";

// Links a path may go through before it counts as a loop, as the system
// counts them.
constexpr int MAX_LINK_HOPS = 40;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t nameHash(const std::string& name) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

// The first `bytes` bytes of `name`, not ending inside a UTF-8 character.
std::string cutName(const std::string& name, size_t bytes) {
  size_t end = std::min(bytes, name.size());
  while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
    --end;
  return name.substr(0, end);
}

// Keeps why a system call failed and gives `code`.
int32_t failedWith(int32_t code, int error = errno) {
  noteSystemError(error);
  return code;
}

// Keeps why a system call failed; false.
bool failed(int error = errno) {
  noteSystemError(error);
  return false;
}

// The file a path names: every link of a chain followed to its end, which may
// be a name with no file yet (a new file). False for a loop, or a chain
// longer than the system would follow.
bool followLinks(const std::string& path, std::string& file) {
  std::string at = path;
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ELOOP) return false;  // a loop among the folders on the way
      file = at;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      file = at;
      return true;
    }
    std::array<char, PATH_MAX> link{};
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size() - 1);
    if (n <= 0) {
      file = at;
      return true;
    }
    const std::string named(link.data(), static_cast<size_t>(n));
    at = named.front() == '/' ? named : folderOf(at) + "/" + named;
  }
  return false;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file that no folder names (link count 0): an unnamed scratch file that
// only its holder can reach, through a link of the system's (/proc/self/fd/N).
// A name whose file is being replaced by a rename can show, for a moment, the
// old file with no links left; the name then leads to the new file, so the
// file is looked up twice and must be the same both times. Taking such a name
// for an unnamed file would rewrite the new file in place.
bool isUnnamedFile(const std::string& path) {
  struct stat link {};
  struct stat first {};
  struct stat again {};
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
         ::stat(path.c_str(), &first) == 0 && S_ISREG(first.st_mode) && first.st_nlink == 0 &&
         ::stat(path.c_str(), &again) == 0 && sameFile(first, again) && again.st_nlink == 0;
}

// Root may write anything; a file or folder with no write permission at all
// is still taken as read-only, as its owner meant it.
bool writable(const std::string& path, const struct stat& st) {
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

bool syncFile(int fd) {
  if (stepFailsOnPurpose(FileStep::Sync)) return false;
  if (::fsync(fd) == 0) return true;
  noteSystemError(errno);
  return false;
}

bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = syncFile(fd);
  ::close(fd);
  return synced;
}

bool writeAllAt(int fd, const uint8_t* data, size_t size, off_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) noteSystemError(errno);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies the first `size` bytes of `from` over the start of `to`, in writes of
// whole replay pages, so that a copy cut short leaves each page old or new.
// The last write carries zeros after the bytes up to `padTo` (at most the end
// of their last page), so that a longer file, not yet cut to `size`, holds
// that page as the new content has it and not with old bytes after the new.
bool copyBytes(int from, int to, uint64_t size, uint64_t padTo = 0) {
  std::vector<uint8_t> buffer(256 * REPLAY_PAGE);
  for (uint64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) noteSystemError(errno);
    if (n <= 0) return false;
    size_t count = static_cast<size_t>(n);
    if (at + count == size && padTo > size) {
      const size_t padded = std::min<size_t>(buffer.size(), static_cast<size_t>(padTo - at));
      std::fill(buffer.begin() + static_cast<ptrdiff_t>(count),
                buffer.begin() + static_cast<ptrdiff_t>(padded), 0);
      count = padded;
    }
    if (!writeAllAt(to, buffer.data(), count, static_cast<off_t>(at))) return false;
    at += static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t sizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Makes `fd` at least `size` bytes long before a rewrite: with the room
// reserved where the file system can, so that a full disk or a size limit
// stops the rewrite before the file is touched.
bool makeRoom(int fd, uint64_t size) {
  if (size <= sizeOf(fd)) return true;
  if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
  if (errno != EOPNOTSUPP) return failed();
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 || failed();
}

// How far copying one file into another got.
enum class InPlace { Done, NotStarted, Torn };

// Copies the first `size` bytes of `from` over the contents of the file at
// `to`, in place, and flushes it: the file is then `size` bytes long.
InPlace overwriteInPlace(int from, uint64_t size, const std::string& to) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0 || !makeRoom(out, size)) {
    if (out < 0) noteSystemError(errno);
    if (out >= 0) ::close(out);
    return InPlace::NotStarted;
  }
  // The file is at least `size` bytes long now; bytes of it past the end of
  // the new content's last page stay old until the cut.
  const uint64_t lastPageEnd = (size + REPLAY_PAGE - 1) / REPLAY_PAGE * REPLAY_PAGE;
  const uint64_t padTo = std::min(lastPageEnd, sizeOf(out));
  const bool copied = !stepFailsOnPurpose(FileStep::Copy) && copyBytes(from, out, size, padTo) &&
                      !stepFailsOnPurpose(FileStep::Write) &&
                      (::ftruncate(out, static_cast<off_t>(size)) == 0 || failed()) &&
                      syncFile(out);
  ::close(out);
  return copied ? InPlace::Done : InPlace::Torn;
}

// Whether `path` still names the file open at `fd`.
bool stillNamed(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && sameFile(held, named);
}

// Waits for the exclusive advisory lock on the file open at `fd`.
bool lockExclusive(int fd) {
  int locked = 0;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return locked == 0 || failed();
}

// The regular file at `path`, open to be locked (and read where it may be),
// or -1. Opening does not wait on a FIFO put there meanwhile.
int openToLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  errno = EINVAL;
  return -1;
}

// The path of `name` in `folder` from the root, the folder's links resolved,
// so that a writer in another folder or another working folder finds it.
std::string absolutePath(const std::string& folder, const std::string& name) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return "";
  std::string path = resolved;
  std::free(resolved);
  return (path == "/" ? "" : path) + "/" + name;
}

// --- the mark on a file whose rewrite in place is under way --------------------

// A file being rewritten in place carries the path of its replay file in an
// extended attribute, which belongs to the file and not to a name: a write
// through any of its names reads it there. Where the file system keeps no
// such attributes, the replay is found beside the name it was made through.
constexpr const char* REPLAY_MARK = "user.bmpf.replay";

bool marksUnsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Marks the file open at `fd` with the replay at `replay`; true also where
// the file system keeps no marks.
bool markReplay(int fd, const std::string& replay) {
  if (::fsetxattr(fd, REPLAY_MARK, replay.data(), replay.size(), 0) == 0) return true;
  return marksUnsupported(errno) || failed();
}

// The replay the file open at `fd` is marked with, or "".
std::string markedReplay(int fd) {
  std::array<char, PATH_MAX> path{};
  const ssize_t n = ::fgetxattr(fd, REPLAY_MARK, path.data(), path.size());
  return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : "";
}

void clearReplayMark(int fd) { ::fremovexattr(fd, REPLAY_MARK); }

}  // namespace

void injectFileStepFault(FileStep step, int n) {
  StepFaults& f = stepFaults();
  f.failAt[static_cast<size_t>(step)] = n;
}

void resetFileStepFaults() {
  StepFaults& f = stepFaults();
  f.calls.fill(0);
  f.failAt.fill(0);
}

bool fileStepFails(FileStep step) {
  StepFaults& f = stepFaults();
  const auto k = static_cast<size_t>(step);
  return ++f.calls[k] == f.failAt[k];
}

std::string sideName(const std::string& target, const std::string& suffix) {
  const std::string name = nameOf(target);
  const std::string folder =
      target.size() > name.size() ? target.substr(0, target.size() - name.size()) : "";
  if (name.size() + suffix.size() <= NAME_MAX) return folder + name + suffix;
  static const char* const HEX = "0123456789abcdef";
  std::string hash = "~";
  for (int shift = 60; shift >= 0; shift -= 4) hash += HEX[(nameHash(name) >> shift) & 15];
  return folder + cutName(name, NAME_MAX - suffix.size() - hash.size()) + hash + suffix;
}

void removeWorkFilesNow() {
  for (LiveWorkSlot& slot : liveWork)
    if (slot.state.load() == 2) ::unlink(slot.path);
}

std::vector<std::string> takeFileNotes() {
  std::lock_guard lock(fileNotes().mutex);
  return std::exchange(fileNotes().notes, {});
}

bool rewriteWholeFile(int fd, const uint8_t* data, size_t size) {
  if (stepFailsOnPurpose(FileStep::Write)) return false;
  if (::ftruncate(fd, 0) != 0) return failed();
  return writeAllAt(fd, data, size, 0);
}

int32_t writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                       Durability durability) {
  FileTransaction transaction;
  const int32_t begun = transaction.begin(path, FileTransaction::Start::Empty, durability);
  if (begun != SUCCESS) return begun;
  const int fd = ::open(transaction.workPath().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) noteSystemError(errno);
  const bool written = fd >= 0 && rewriteWholeFile(fd, bytes.data(), bytes.size());
  if (fd >= 0) ::close(fd);
  return written ? transaction.commit() : HOST_WORK_COPY;
}

// --- the transaction ---------------------------------------------------------

FileTransaction::~FileTransaction() { abandon(); }

int32_t FileTransaction::begin(const std::string& path, Start start, Durability durability) {
  abandon();
  clearSystemError();
  durability_ = durability;
  inPlace_ = isUnnamedFile(path);
  if (inPlace_) {
    target_ = work_ = path;
    existed_ = true;
    if (start == Start::Empty && ::truncate(path.c_str(), 0) != 0)
      return failedWith(HOST_WORK_COPY);
    return SUCCESS;
  }
  if (!followLinks(path, target_)) return HOST_LINK_LOOP;
  folder_ = folderOf(target_);
  if (nameOf(target_).size() > NAME_MAX) return failedWith(ERR_OPEN_WRITE, ENAMETOOLONG);
  struct stat folder {};
  if (::stat(folder_.c_str(), &folder) != 0) return failedWith(ERR_OPEN_WRITE);
  if (!S_ISDIR(folder.st_mode)) return failedWith(ERR_OPEN_WRITE, ENOTDIR);
  // Looked at before the lock, so that nothing is made beside a device or a
  // read-only file, and again under it.
  int32_t result = checkTarget();
  if (result != SUCCESS) return result;
  if (!writable(folder_, folder))
    return existed_ ? HOST_READ_ONLY_FOLDER : failedWith(ERR_OPEN_WRITE, EACCES);
  result = lockWorkFile();
  if (result == SUCCESS) result = lockTargetFile();
  if (result == SUCCESS) result = settleReplays();
  if (result == SUCCESS) result = makeWorkFile(start);
  if (result != SUCCESS) abandon();
  return result;
}

// Whether the target exists, and whether it may be replaced.
int32_t FileTransaction::checkTarget() {
  existed_ = ::stat(target_.c_str(), &original_) == 0;
  if (existed_ && !S_ISREG(original_.st_mode)) return HOST_NOT_REGULAR;
  if (existed_ && !writable(target_, original_)) return HOST_READ_ONLY_FILE;
  return SUCCESS;
}

// Takes the target's lock: the working file, made by this writer, open and
// locked while its name still stands for it. A writer that waited finds that
// name gone (the holder renamed or removed its file) and tries again; a
// working file this writer did not make is one that a kill left, since its
// maker would hold the lock: it is removed and the writer tries again.
int32_t FileTransaction::lockWorkFile() {
  work_ = sideName(target_, WORK_SUFFIX);
  for (;;) {
    int fd = ::open(work_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) fd = ::open(work_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;  // the other writer's file went meanwhile
    if (fd < 0) {
      noteSystemError(errno);
      work_.clear();
      return HOST_WORK_COPY;
    }
    if (!lockExclusive(fd)) {
      ::close(fd);
      work_.clear();
      return HOST_WORK_COPY;
    }
    if (stillNamed(fd, work_)) {
      if (made) {
        workFd_ = fd;
        liveSlot_ = markLive(work_);
        return SUCCESS;
      }
      ::unlink(work_.c_str());
    }
    ::close(fd);
  }
}

// Takes the lock of the file itself, by its device and inode, which every
// writer of it takes whatever name it came by (a hard link, a symbolic link,
// another path), after the lock of that name. A writer that waited may find
// the name on another file, the one its holder renamed in: it locks that one
// instead. A new file has no lock of its own; the lock of its name keeps its
// writers apart until it is there.
int32_t FileTransaction::lockTargetFile() {
  for (;;) {
    if (const int32_t result = checkTarget(); result != SUCCESS || !existed_) return result;
    const int fd = openToLock(target_);
    if (fd < 0 && errno == ENOENT) continue;  // renamed away meanwhile
    if (fd < 0) return failedWith(HOST_WORK_COPY);
    if (!lockExclusive(fd)) {
      ::close(fd);
      return HOST_WORK_COPY;
    }
    struct stat held {};
    const int32_t result = checkTarget();
    if (result == SUCCESS && existed_ && ::fstat(fd, &held) == 0 && sameFile(held, original_)) {
      fileLockFd_ = fd;
      return SUCCESS;
    }
    ::close(fd);
    if (result != SUCCESS) return result;
  }
}

// An unfinished rewrite belongs to the file: its replay is found through the
// file's mark, whatever name the rewrite went through, and then beside the
// name written now (where marks are not kept, and for what a name was left).
int32_t FileTransaction::settleReplays() {
  const std::string marked = existed_ ? markedReplay(fileLockFd_) : "";
  int32_t result = marked.empty() ? SUCCESS : settleReplay(marked, ReplayFound::ByMark);
  if (result == SUCCESS)
    result = settleReplay(sideName(target_, REPLAY_SUFFIX), ReplayFound::BesideName);
  return result;
}

// Finishes the replay at `replay` into the target when it is the rest of an
// unfinished rewrite of it; one that is not is removed with a note when it
// stands beside the name written now, and left to its own file when the mark
// pointed to it (the name beside it may hold another file by now).
int32_t FileTransaction::settleReplay(const std::string& replay, ReplayFound found) {
  const int kept = ::open(replay.c_str(), O_RDONLY | O_CLOEXEC);
  if (kept < 0) {
    if (found == ReplayFound::ByMark) clearReplayMark(fileLockFd_);
    return SUCCESS;  // none: the usual case
  }
  ReplayRecord record;
  ReplayMatch match = ReplayMatch::Foreign;
  if (existed_ && readReplayRecord(kept, record)) match = matchReplay(fileLockFd_, record);
  InPlace finished = InPlace::Done;
  if (match == ReplayMatch::Pending) finished = overwriteInPlace(kept, record.newSize, target_);
  ::close(kept);
  if (finished != InPlace::Done) return HOST_REPLACE;
  if (match == ReplayMatch::Foreign && found == ReplayFound::ByMark) {
    clearReplayMark(fileLockFd_);
    return SUCCESS;
  }
  ::unlink(replay.c_str());
  if (match == ReplayMatch::Foreign) {
    addFileNote(target_ + ": removed " + nameOf(replay) +
                ", which is not the rest of an interrupted write of this file");
    return SUCCESS;
  }
  clearReplayMark(fileLockFd_);
  if (match != ReplayMatch::Pending) return SUCCESS;
  addFileNote(target_ + ": finished an interrupted earlier write of it");
  return checkTarget();
}

int32_t FileTransaction::makeWorkFile(Start start) {
  if (!existed_) return SUCCESS;
  // The new file has the old one's permissions (and owner, where allowed).
  if (::fchmod(workFd_, original_.st_mode & 07777) != 0) return failedWith(HOST_WORK_COPY);
  if (::fchown(workFd_, original_.st_uid, original_.st_gid) != 0) {
    // Only root may give a file away; others keep their own ownership.
  }
  if (start != Start::WithOriginal) return SUCCESS;
  const int in = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failedWith(HOST_WORK_COPY);
  const bool copied = !stepFailsOnPurpose(FileStep::Copy) &&
                      copyBytes(in, workFd_, static_cast<uint64_t>(original_.st_size));
  ::close(in);
  return copied ? SUCCESS : HOST_WORK_COPY;
}

int32_t FileTransaction::commit() {
  if (work_.empty()) return HOST_REPLACE;
  const bool always = durability_ == Durability::Always;
  if (inPlace_) {
    const int fd = always ? ::open(work_.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const bool synced = !always || (fd >= 0 && syncFile(fd));
    if (fd >= 0) ::close(fd);
    work_.clear();
    return synced ? SUCCESS : HOST_REPLACE;
  }
  // Replacing a file waits for the new bytes to be on disk first; a new file
  // only when asked.
  if ((existed_ || always) && !syncFile(workFd_)) {
    abandon();
    return HOST_REPLACE;
  }
  if (existed_ && original_.st_nlink > 1) return replaceSharedFile();
  // From here the working name is the file's: a signal must not remove it.
  markDone(liveSlot_);
  if (stepFailsOnPurpose(FileStep::Rename) ||
      (::rename(work_.c_str(), target_.c_str()) != 0 && !failed())) {
    abandon();
    return HOST_REPLACE;
  }
  work_.clear();
  // The rename is done and seen by every reader; a folder that cannot be
  // flushed leaves it less durable but no less complete, so it is not undone.
  if (always) syncFolder(folder_);
  release();
  return SUCCESS;
}

// The new bytes, complete and flushed, are kept with the record of the edit
// under the replay name, and the file is marked with that name, before the
// shared file is rewritten in place, so that a rewrite cut short can be
// finished by the next write through any of its names. The replay name is a
// second link to the working file, which stays locked until the end.
int32_t FileTransaction::replaceSharedFile() {
  const std::string replay = sideName(target_, REPLAY_SUFFIX);
  const uint64_t newSize = sizeOf(workFd_);
  ReplayRecord record;
  const std::string markedPath = absolutePath(folder_, nameOf(replay));
  if (markedPath.empty()) noteSystemError(errno);
  // The mark comes first: a kill before the replay is there leaves a mark
  // that leads nowhere, which the next write drops, and never a replay that
  // a write through another name would not find.
  const bool kept = !markedPath.empty() && describeReplay(fileLockFd_, workFd_, newSize, record) &&
                    appendReplayRecord(workFd_, record) && syncFile(workFd_) &&
                    markReplay(fileLockFd_, markedPath) && syncFile(fileLockFd_) &&
                    !stepFailsOnPurpose(FileStep::Rename) &&
                    (::link(work_.c_str(), replay.c_str()) == 0 || failed()) && syncFolder(folder_);
  if (!kept) {
    ::unlink(replay.c_str());
    clearReplayMark(fileLockFd_);
    abandon();
    return HOST_REPLACE;
  }
  const InPlace copied = overwriteInPlace(workFd_, newSize, target_);
  // A copy that never started leaves the old file; a torn one keeps the new
  // bytes under the replay name, and the mark, for the next write to finish.
  if (copied != InPlace::Torn) {
    ::unlink(replay.c_str());
    clearReplayMark(fileLockFd_);
  }
  abandon();
  if (durability_ == Durability::Always) syncFolder(folder_);
  return copied == InPlace::Done ? SUCCESS : HOST_REPLACE;
}

void FileTransaction::abandon() {
  markDone(liveSlot_);
  if (!work_.empty() && !inPlace_) ::unlink(work_.c_str());
  work_.clear();
  release();
}

void FileTransaction::release() {
  if (workFd_ >= 0) ::close(workFd_);
  if (fileLockFd_ >= 0) ::close(fileLockFd_);
  workFd_ = -1;
  fileLockFd_ = -1;
}

}  // namespace imgk
