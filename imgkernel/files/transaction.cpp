#include "imgkernel/files/transaction.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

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

// --- names beside the file ----------------------------------------------------

constexpr const char* WORK_INFIX = ".bmpf-edit.";
constexpr const char* WORK_SUFFIX = ".tmp";
constexpr const char* REPLAY_SUFFIX = ".bmpf-replay.tmp";

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string workFileName(const std::string& target) {
  static std::atomic<unsigned> next{0};
  return target + WORK_INFIX + std::to_string(::getpid()) + "." + std::to_string(++next) +
         WORK_SUFFIX;
}

bool isWorkFileOf(const std::string& entry, const std::string& name) {
  const std::string prefix = name + WORK_INFIX;
  const std::string suffix = WORK_SUFFIX;
  return entry.size() > prefix.size() + suffix.size() &&
         entry.compare(0, prefix.size(), prefix) == 0 &&
         entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The file a path names: links followed. A path whose file does not exist yet
// (or a link to one) is taken as it is.
std::string resolve(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    std::array<char, PATH_MAX> link{};
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size() - 1);
    if (n <= 0) return path;
    const std::string named(link.data(), static_cast<size_t>(n));
    return named.front() == '/' ? named : folderOf(path) + "/" + named;
  }
  std::string resolved = real;
  std::free(real);
  return resolved;
}

// Root may write anything; a file or folder with no write permission at all
// is still taken as read-only, as its owner meant it.
bool writable(const std::string& path, const struct stat& st) {
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

bool syncFile(int fd) { return !fileStepFails(FileStep::Sync) && ::fsync(fd) == 0; }

bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = syncFile(fd);
  ::close(fd);
  return synced;
}

bool writeAllAt(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies what `from` holds from its start into `to` at its current position.
bool copyContents(int from, int to) {
  std::vector<uint8_t> buffer(1 << 20);
  if (::lseek(from, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAllAt(to, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

// How far copying one file into another got.
enum class InPlace { Done, NotStarted, Torn };

// Copies the file at `from` over the contents of the file at `to`, in place,
// and flushes it. Room for the new size is taken first, so that a full disk
// or a size limit stops the copy before the file is touched.
InPlace overwriteInPlace(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat source {};
  InPlace result = InPlace::NotStarted;
  if (in >= 0 && out >= 0 && ::fstat(in, &source) == 0 &&
      (source.st_size == 0 || ::fallocate(out, 0, 0, source.st_size) == 0 || errno == EOPNOTSUPP)) {
    const bool copied = !fileStepFails(FileStep::Copy) && copyContents(in, out) &&
                        ::ftruncate(out, source.st_size) == 0 && syncFile(out);
    result = copied ? InPlace::Done : InPlace::Torn;
  }
  if (out >= 0) ::close(out);
  if (in >= 0) ::close(in);
  return result;
}

// What a kill left beside the file: working files are removed; the kept new
// bytes of a file with several links are copied into it, finishing that edit.
void clearLeftovers(const std::string& target, const std::string& folder) {
  const std::string replay = target + REPLAY_SUFFIX;
  if (::access(replay.c_str(), F_OK) == 0 && overwriteInPlace(replay, target) == InPlace::Done)
    ::unlink(replay.c_str());
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string name = nameOf(target);
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir))
    if (isWorkFileOf(entry->d_name, name)) stale.push_back(folder + "/" + entry->d_name);
  ::closedir(dir);
  for (const std::string& path : stale) ::unlink(path.c_str());
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

bool rewriteWholeFile(int fd, const uint8_t* data, size_t size) {
  return !fileStepFails(FileStep::Write) && ::lseek(fd, 0, SEEK_SET) == 0 &&
         ::ftruncate(fd, 0) == 0 && writeAllAt(fd, data, size);
}

int32_t writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FileTransaction transaction;
  const int32_t begun = transaction.begin(path, FileTransaction::Start::Empty);
  if (begun != SUCCESS) return begun;
  const int fd = ::open(transaction.workPath().c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && rewriteWholeFile(fd, bytes.data(), bytes.size());
  if (fd >= 0) ::close(fd);
  return written ? transaction.commit() : HOST_WORK_COPY;
}

// --- the transaction ---------------------------------------------------------

FileTransaction::~FileTransaction() { abandon(); }

int32_t FileTransaction::begin(const std::string& path, Start start) {
  abandon();
  target_ = resolve(path);
  folder_ = folderOf(target_);
  struct stat folder {};
  if (::stat(folder_.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return ERR_OPEN_WRITE;
  if (!writable(folder_, folder)) return HOST_READ_ONLY_FOLDER;
  int32_t result = lockTarget();
  if (result == SUCCESS) {
    clearLeftovers(target_, folder_);
    result = makeWorkFile(start);
  }
  if (result != SUCCESS) abandon();
  return result;
}

// Locks the file itself, or its folder while there is no file yet. A writer
// that waited may find the name now stands for the file another writer put in
// its place: it then locks that one instead.
int32_t FileTransaction::lockTarget() {
  for (;;) {
    struct stat now {};
    existed_ = ::stat(target_.c_str(), &now) == 0;
    if (existed_ && !S_ISREG(now.st_mode)) return HOST_NOT_REGULAR;
    if (existed_ && !writable(target_, now)) return HOST_READ_ONLY_FILE;
    const std::string& locked = existed_ ? target_ : folder_;
    lock_ = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC | (existed_ ? 0 : O_DIRECTORY));
    if (lock_ < 0 && existed_ && errno == ENOENT) continue;  // the file went: look again
    if (lock_ < 0) return existed_ ? ERR_OPEN_READ : HOST_WORK_COPY;
    while (::flock(lock_, LOCK_EX) != 0)
      if (errno != EINTR) return HOST_WORK_COPY;
    struct stat held {};
    struct stat after {};
    const bool present = ::stat(target_.c_str(), &after) == 0;
    if (existed_ ? present && ::fstat(lock_, &held) == 0 && sameFile(held, after) : !present) {
      original_ = after;
      return SUCCESS;
    }
    ::close(lock_);
    lock_ = -1;
  }
}

int32_t FileTransaction::makeWorkFile(Start start) {
  work_ = workFileName(target_);
  const int fd = ::open(work_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    work_.clear();
    return HOST_WORK_COPY;
  }
  bool made = true;
  if (existed_) {
    // The new file has the old one's permissions (and owner, where allowed).
    made = ::fchmod(fd, original_.st_mode & 07777) == 0;
    if (::fchown(fd, original_.st_uid, original_.st_gid) != 0) {
      // Only root may give a file away; others keep their own ownership.
    }
  }
  if (made && existed_ && start == Start::WithOriginal) {
    const int in = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    made = in >= 0 && !fileStepFails(FileStep::Copy) && copyContents(in, fd);
    if (in >= 0) ::close(in);
  }
  ::close(fd);
  return made ? SUCCESS : HOST_WORK_COPY;
}

int32_t FileTransaction::commit() {
  if (work_.empty()) return HOST_REPLACE;
  const int fd = ::open(work_.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && syncFile(fd);
  if (fd >= 0) ::close(fd);
  if (!synced) {
    abandon();
    return HOST_REPLACE;
  }
  if (existed_ && original_.st_nlink > 1) return replaceSharedFile();
  if (fileStepFails(FileStep::Rename) || ::rename(work_.c_str(), target_.c_str()) != 0) {
    abandon();
    return HOST_REPLACE;
  }
  work_.clear();
  // The rename is done and seen by every reader; a folder that cannot be
  // flushed leaves it less durable but no less complete, so it is not undone.
  syncFolder(folder_);
  release();
  return SUCCESS;
}

// The new bytes, complete and flushed, are kept under the replay name before
// the shared file is rewritten in place, so that a kill during the rewrite
// can be finished by the next write.
int32_t FileTransaction::replaceSharedFile() {
  const std::string replay = target_ + REPLAY_SUFFIX;
  if (fileStepFails(FileStep::Rename) || ::rename(work_.c_str(), replay.c_str()) != 0 ||
      !syncFolder(folder_)) {
    ::unlink(replay.c_str());
    abandon();
    return HOST_REPLACE;
  }
  work_.clear();
  const InPlace copied = overwriteInPlace(replay, target_);
  // A copy that never started leaves the old file; a torn one keeps the new
  // bytes under the replay name for the next write to finish.
  if (copied != InPlace::Torn) ::unlink(replay.c_str());
  syncFolder(folder_);
  release();
  return copied == InPlace::Done ? SUCCESS : HOST_REPLACE;
}

void FileTransaction::abandon() {
  if (!work_.empty()) ::unlink(work_.c_str());
  work_.clear();
  release();
}

void FileTransaction::release() {
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

}  // namespace imgk
