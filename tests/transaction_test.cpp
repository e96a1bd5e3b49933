// Writes that never lose a file: page edits and saves through a working file
// beside the file, with faults in the host's own steps and in the filter's
// kernel calls, a size limit, leftovers of a kill, links, read-only files and
// writers at once.
#include "imgkernel/files/transaction.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/files/replay.hpp"
#include "imgkernel/files/system_error.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/png/png_io.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::TempFile;
namespace fs = std::filesystem;

fixtures::IconImageFixture grey(int32_t side, uint8_t shade) {
  fixtures::IconImageFixture fixture;
  fixture.width = side;
  fixture.height = side;
  fixture.bitsPerPixel = 24;
  fixture.pixels = Bytes(static_cast<size_t>((side * 3 + 3) / 4 * 4) * side, shade);
  fixture.mask = Bytes(static_cast<size_t>((side + 31) / 32 * 4) * side, 0);
  return fixture;
}

const Bytes& twoPageIcon() {
  static const Bytes icon = fixtures::composeIcon({grey(4, 0x40), grey(6, 0x80)});
  return icon;
}

imgk::OwnedImage solid(int32_t side) {
  imgk::OwnedImage image = imgk::makeImage(side, side, 24, VIEW_TOP_LEFT);
  for (int32_t y = 0; y < side; ++y)
    std::fill_n(imgk::rowPointer(*image, y), static_cast<size_t>(image->bytesPerLine), 0x99);
  return image;
}

imgk::SaveTarget addPage() {
  imgk::SaveTarget target;
  target.format = FMT_ICO;
  target.bitsPerPixel = 24;
  target.optionFlags = SAVEOPT_INSERT;
  target.page = 1;
  return target;
}

// The names in the folder of `file`.
std::vector<std::string> folderNames(const TempFile& file) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(file.path()).parent_path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The edits under test, each run on a fresh copy of the two-page icon.
struct Edit {
  const char* name;
  int32_t (*run)(imgk::Host& host, const std::string& path);
};
const Edit EDITS[] = {
    {"add-page",
     [](imgk::Host& h, const std::string& p) { return h.save(p, *solid(5), addPage()); }},
    {"replace",
     [](imgk::Host& h, const std::string& p) {
       imgk::SaveTarget target = addPage();
       target.optionFlags = SAVEOPT_REPLACE;
       return h.save(p, *solid(5), target);
     }},
    {"delete-page", [](imgk::Host& h, const std::string& p) { return h.deletePage(p, 1); }},
};

// Runs the edit with the n-th call of an operation failing, for every n up to
// the count a clean run makes: each failure leaves the file as it was and
// nothing beside it, and a run that still succeeds gives the clean result.
// Returns how many of the runs failed.
template <typename Inject, typename Count>
int everyFailureLeavesTheFile(imgk::Host& host, const Edit& edit, Inject inject, Count count) {
  int calls = 0;
  int failures = 0;
  Bytes cleanResult;
  {
    TempFile clean(twoPageIcon(), "edit.ico");
    imgk::resetKernel();
    imgk::resetFileStepFaults();
    EXPECT_EQ(edit.run(host, clean.path()), SUCCESS);
    calls = count();
    cleanResult = clean.read();
  }
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
    TempFile file(twoPageIcon(), "edit.ico");
    imgk::resetKernel();
    imgk::resetFileStepFaults();
    inject(n);
    const int32_t result = edit.run(host, file.path());
    imgk::resetKernel();
    imgk::resetFileStepFaults();
    EXPECT_EQ(folderNames(file), std::vector<std::string>{"edit.ico"});
    if (result == SUCCESS) {  // a failure the filter recovers from
      EXPECT_EQ(file.read(), cleanResult);
      continue;
    }
    ++failures;
    EXPECT_EQ(file.read(), twoPageIcon());
  }
  return failures;
}

TEST(Transaction, AFailingKernelCallOfTheFilterLeavesTheFileAndNoWorkingFile) {
  imgk::Host host;
  ASSERT_TRUE(host.ok()) << host.error();
  for (imgk::KernelOp op : {imgk::KernelOp::Open, imgk::KernelOp::Read, imgk::KernelOp::Seek,
                            imgk::KernelOp::Write, imgk::KernelOp::Alloc}) {
    int failures = 0;
    for (const Edit& edit : EDITS) {
      SCOPED_TRACE(std::string(edit.name) + ", " + imgk::kernelOpName(op));
      failures += everyFailureLeavesTheFile(
          host, edit, [op](int n) { imgk::injectFault(op, n, {}); },
          [op] { return imgk::callCount(op); });
    }
    // The faults reached the edits.
    EXPECT_GT(failures, 0) << imgk::kernelOpName(op);
  }
}

TEST(Transaction, AFailingStepOfTheHostLeavesTheFileAndNoWorkingFile) {
  imgk::Host host;
  for (const Edit& edit : EDITS)
    for (imgk::FileStep step : {imgk::FileStep::Copy, imgk::FileStep::Write, imgk::FileStep::Sync,
                                imgk::FileStep::Rename}) {
      SCOPED_TRACE(std::string(edit.name) + ", step " + std::to_string(static_cast<int>(step)));
      // Each step is tried at its first few calls.
      everyFailureLeavesTheFile(
          host, edit, [step](int n) { imgk::injectFileStepFault(step, n); }, [] { return 3; });
    }
  // Each step is reached by a replace: a fault in it fails the edit.
  for (imgk::FileStep step : {imgk::FileStep::Copy, imgk::FileStep::Write, imgk::FileStep::Sync,
                              imgk::FileStep::Rename}) {
    TempFile file(twoPageIcon(), "edit.ico");
    imgk::resetFileStepFaults();
    imgk::injectFileStepFault(step, 1);
    // The add-page compacts (a Write); a replace leaves dead bytes to drop.
    imgk::SaveTarget target = addPage();
    target.optionFlags = SAVEOPT_REPLACE;
    EXPECT_NE(host.save(file.path(), *solid(5), target), SUCCESS) << static_cast<int>(step);
    EXPECT_EQ(file.read(), twoPageIcon());
  }
  imgk::resetFileStepFaults();
}

// A file-size limit stands for a full disk: writes beyond it fail with EFBIG,
// which the failure carries as its reason.
TEST(Transaction, ASizeLimitLosesNothingAndSaysWhy) {
  imgk::Host host;
  TempFile file(twoPageIcon(), "edit.ico");
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = twoPageIcon().size() + 200;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t added = host.save(file.path(), *solid(40), addPage());
  const int addedReason = imgk::systemError();
  imgk::OwnedImage big = solid(60);
  imgk::SaveTarget whole;
  whole.format = FMT_BMP;
  whole.bitsPerPixel = 24;
  const int32_t saved24 = host.save(file.path(), *big, whole);
  const int savedReason = imgk::systemError();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_NE(added, SUCCESS);
  EXPECT_NE(saved24, SUCCESS);
  EXPECT_EQ(addedReason, EFBIG);
  EXPECT_EQ(savedReason, EFBIG);
  EXPECT_EQ(file.read(), twoPageIcon());
  EXPECT_EQ(folderNames(file), std::vector<std::string>{"edit.ico"});
}

// A writer killed in the middle of its work leaves its working file, under
// the one working name of its target; its lock dies with it. The next write
// of that file goes ahead at once and removes it; other files' are kept.
TEST(Transaction, TheNextEditRemovesWhatAKillLeftAndKeepsOthersFiles) {
  imgk::Host host;
  TempFile file(twoPageIcon(), "edit.ico");
  const std::string folder = fs::path(file.path()).parent_path().string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    imgk::FileTransaction held;
    if (held.begin(file.path(), imgk::FileTransaction::Start::WithOriginal) == SUCCESS)
      kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not begin its write";
  ASSERT_TRUE(fs::exists(file.path() + ".bmpf-edit.tmp"));
  fixtures::writeFile(folder + "/other.ico.bmpf-edit.tmp", {1});
  fixtures::writeFile(folder + "/edit.ico.notes", {1});
  ASSERT_EQ(host.deletePage(file.path(), 2), SUCCESS);
  EXPECT_EQ(folderNames(file),
            (std::vector<std::string>{"edit.ico", "edit.ico.notes", "other.ico.bmpf-edit.tmp"}));
}

extern "C" void removeWorkAndEnd(int signal) {
  imgk::removeWorkFilesNow();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A program ended by a signal that it handles, as the tool does, removes the
// working files of its writes under way, of a new file and of an edit, and
// leaves the files they would have replaced.
TEST(Transaction, ASignalHandlerRemovesTheWorkingFilesUnderWay) {
  TempFile file(twoPageIcon(), "edit.ico");
  const std::string folder = fs::path(file.path()).parent_path().string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGTERM, removeWorkAndEnd);
    imgk::FileTransaction edit;
    imgk::FileTransaction save;
    if (edit.begin(file.path(), imgk::FileTransaction::Start::WithOriginal) == SUCCESS &&
        save.begin(folder + "/new.ico", imgk::FileTransaction::Start::Empty) == SUCCESS &&
        fs::exists(edit.workPath()) && fs::exists(save.workPath()))
      std::raise(SIGTERM);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(folderNames(file), std::vector<std::string>{"edit.ico"});
  EXPECT_EQ(file.read(), twoPageIcon());
}

TEST(Transaction, ModeIsKeptAndReadOnlyFilesAndFoldersAreRefused) {
  imgk::Host host;
  TempFile file(twoPageIcon(), "edit.ico");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(host.deletePage(file.path(), 2), SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const Bytes before = file.read();
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(host.save(file.path(), *solid(5), addPage()), imgk::HOST_READ_ONLY_FILE);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const std::string folder = fs::path(file.path()).parent_path().string();
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  EXPECT_EQ(host.save(file.path(), *solid(5), addPage()), imgk::HOST_READ_ONLY_FOLDER);
  // A new file cannot be made there at all: the system's reason says so.
  EXPECT_EQ(host.save(folder + "/new.ico", *solid(5), addPage()), ERR_OPEN_WRITE);
  EXPECT_EQ(imgk::systemError(), EACCES);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(file.read(), before);
  EXPECT_EQ(folderNames(file), std::vector<std::string>{"edit.ico"});
}

// Links named by the test, each from its name to what it points at, made in
// the file's folder before the write through `written`.
struct LinkCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> links;
  const char* written;
  const char* replaced;  // the file that ends up written; null: refused as a loop
};

TEST(Transaction, SymbolicLinkChainsAreFollowedToTheEndAndLoopsRefused) {
  const LinkCase CASES[] = {
      {"one link", {{"a.ico", "edit.ico"}}, "a.ico", "edit.ico"},
      {"a chain", {{"a.ico", "b.ico"}, {"b.ico", "edit.ico"}}, "a.ico", "edit.ico"},
      {"a chain through a folder link",
       {{"sub", "."}, {"a.ico", "sub/b.ico"}, {"b.ico", "./edit.ico"}},
       "a.ico",
       "edit.ico"},
      {"a chain to a new file", {{"a.ico", "b.ico"}, {"b.ico", "new.ico"}}, "a.ico", "new.ico"},
      {"a loop of two", {{"a.ico", "b.ico"}, {"b.ico", "a.ico"}}, "a.ico", nullptr},
      {"a link to itself", {{"a.ico", "a.ico"}}, "a.ico", nullptr},
  };
  imgk::Host host;
  for (const LinkCase& c : CASES) {
    SCOPED_TRACE(c.name);
    TempFile file(twoPageIcon(), "edit.ico");
    const std::string folder = fs::path(file.path()).parent_path().string() + "/";
    for (const auto& [name, to] : c.links) ASSERT_EQ(symlink(to, (folder + name).c_str()), 0);
    std::vector<std::string> namesBefore = folderNames(file);
    const int32_t result = host.deletePage(folder + c.written, 2);
    if (!c.replaced) {
      EXPECT_EQ(result, imgk::HOST_LINK_LOOP);
      EXPECT_EQ(folderNames(file), namesBefore);
      continue;
    }
    imgk::SaveTarget whole;
    whole.format = FMT_BMP;
    whole.bitsPerPixel = 24;
    ASSERT_EQ(host.save(folder + c.written, *solid(3), whole), SUCCESS);
    // Every link is still a link; the file at the end of the chain is new.
    for (const auto& [name, to] : c.links) EXPECT_TRUE(fs::is_symlink(folder + name)) << name;
    EXPECT_FALSE(fs::is_symlink(folder + c.replaced));
    EXPECT_EQ(fixtures::slice(fixtures::readFile(folder + c.replaced), 0, 2), (Bytes{'B', 'M'}));
    if (std::string(c.replaced) != "edit.ico") {
      namesBefore.push_back(c.replaced);
      std::sort(namesBefore.begin(), namesBefore.end());
    }
    EXPECT_EQ(folderNames(file), namesBefore);
  }
}

TEST(Transaction, HardLinksAreKept) {
  imgk::Host host;
  TempFile file(twoPageIcon(), "edit.ico");
  const std::string hardPath = fs::path(file.path()).parent_path().string() + "/hard.ico";
  ASSERT_EQ(link(file.c_str(), hardPath.c_str()), 0);
  ASSERT_EQ(host.save(hardPath, *solid(5), addPage()), SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(file.read(), fixtures::readFile(hardPath));
  imgk::IconDirectory dir;
  ASSERT_EQ(imgk::readIconDirectory(file.path(), dir), SUCCESS);
  EXPECT_EQ(dir.entries.size(), 3u);
  EXPECT_EQ(folderNames(file), (std::vector<std::string>{"edit.ico", "hard.ico"}));
}

// --- replay files ----------------------------------------------------------------

// A hard-linked file whose rewrite in place was cut short: the old bytes,
// the new bytes and the replay file that the next write finishes from.
struct TornRewrite {
  Bytes before;
  Bytes after;
  std::string replay;
};

// Adds a page through `path`, a second link to the file, with the in-place
// copy failing before it writes: the replay file stays, as a kill during the
// copy would leave it.
TornRewrite cutShortRewrite(imgk::Host& host, const std::string& path, int32_t side) {
  TornRewrite torn;
  torn.before = fixtures::readFile(path);
  torn.replay = path + ".bmpf-replay.tmp";
  imgk::resetFileStepFaults();
  imgk::injectFileStepFault(imgk::FileStep::Copy, 2);  // the first copy makes the working file
  EXPECT_EQ(host.save(path, *solid(side), addPage()), imgk::HOST_REPLACE);
  imgk::resetFileStepFaults();
  // The file is as it was, but for the room made for the new bytes.
  const Bytes now = fixtures::readFile(path);
  EXPECT_EQ(fixtures::truncated(now, torn.before.size()), torn.before);
  EXPECT_EQ(std::count(now.begin() + static_cast<ptrdiff_t>(torn.before.size()), now.end(), 0),
            static_cast<ptrdiff_t>(now.size() - torn.before.size()));
  // The replay holds the new file first, then the record of the edit.
  imgk::IconDirectory dir;
  EXPECT_EQ(imgk::readIconDirectory(torn.replay, dir), SUCCESS);
  EXPECT_EQ(dir.entries.size(), 3u);
  uint64_t end = 0;
  for (const flt::IconDirEntry& entry : dir.entries)
    end = std::max<uint64_t>(end, uint64_t{entry.dwImageOffset} + entry.dwBytesInRes);
  torn.after = fixtures::truncated(fixtures::readFile(torn.replay), end);
  return torn;
}

// What the next write of a file does with a replay file beside it: finish the
// rewrite it belongs to, whatever part of it was done, and nothing else.
TEST(Transaction, AReplayIsAppliedOnlyToTheFileItsEditWasFor) {
  enum class Then { Nothing, HalfCopied, AllCopied, ReplacedByAnother, ChangedInPlace };
  struct Case {
    const char* name;
    Then then;
    bool applied;      // whether the next write starts from the new bytes
    const char* note;  // what the one note says; null: no note
  };
  const Case CASES[] = {
      {"the rewrite never started", Then::Nothing, true, "finished"},
      {"the rewrite was cut after some pages", Then::HalfCopied, true, "finished"},
      {"the rewrite was done, the replay left", Then::AllCopied, true, nullptr},
      {"the name now holds another file", Then::ReplacedByAnother, false, "removed"},
      {"the file was changed since", Then::ChangedInPlace, false, "removed"},
  };
  imgk::Host host;
  const Bytes other = fixtures::composeIcon({grey(4, 0x11)});
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    TempFile file(fixtures::composeIcon({grey(40, 0x40), grey(60, 0x80)}), "edit.ico");
    const std::string shared = fs::path(file.path()).parent_path().string() + "/shared.ico";
    ASSERT_EQ(link(file.c_str(), shared.c_str()), 0);
    const TornRewrite torn = cutShortRewrite(host, file.path(), 50);
    const Bytes& after = torn.after;
    ASSERT_GT(after.size(), 2 * imgk::REPLAY_PAGE);
    Bytes expected = c.applied ? after : torn.before;
    switch (c.then) {
      case Then::Nothing: break;
      case Then::HalfCopied: {
        // Whole pages of the new bytes over the old, the rest old, and the
        // file already grown to the new size: as a copy cut short leaves it.
        Bytes half = torn.before;
        half.resize(std::max(half.size(), after.size()), 0);
        std::copy_n(after.begin(), 2 * imgk::REPLAY_PAGE, half.begin());
        fixtures::writeFile(file.path(), half);
        break;
      }
      case Then::AllCopied: fixtures::writeFile(file.path(), after); break;
      case Then::ReplacedByAnother:
        ASSERT_EQ(unlink(file.c_str()), 0);
        fixtures::writeFile(file.path(), other);
        expected = other;
        break;
      case Then::ChangedInPlace: {
        Bytes changed = torn.before;
        changed[changed.size() - 1] ^= 0xFF;
        fixtures::writeFile(file.path(), changed);
        expected = changed;
        break;
      }
    }
    imgk::takeFileNotes();
    imgk::FileTransaction next;
    ASSERT_EQ(next.begin(file.path(), imgk::FileTransaction::Start::WithOriginal), SUCCESS);
    EXPECT_EQ(fixtures::readFile(next.workPath()), expected);
    next.abandon();
    EXPECT_EQ(file.read(), expected);
    EXPECT_FALSE(fs::exists(torn.replay));
    const std::vector<std::string> notes = imgk::takeFileNotes();
    ASSERT_EQ(notes.size(), c.note ? 1u : 0u);
    if (c.note) {
      EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
      EXPECT_EQ(notes[0].find('\n'), std::string::npos);
    }
  }
}

// An unfinished rewrite belongs to the file, not to the name it went
// through: a write through another of its names, in the same folder or in
// another, first finishes it from the replay and then edits the whole new
// bytes; the write through the first name after it finds nothing left.
TEST(Transaction, AnUnfinishedRewriteIsFinishedByAWriteThroughAnyName) {
  imgk::Host host;
  for (const char* other : {"shared.ico", "sub/shared.ico"}) {
    SCOPED_TRACE(other);
    TempFile file(fixtures::composeIcon({grey(40, 0x40), grey(60, 0x80)}), "edit.ico");
    const std::string folder = fs::path(file.path()).parent_path().string() + "/";
    ASSERT_EQ(mkdir((folder + "sub").c_str(), 0755), 0);
    ASSERT_EQ(link(file.c_str(), (folder + other).c_str()), 0);
    const TornRewrite torn = cutShortRewrite(host, file.path(), 50);
    ASSERT_TRUE(fs::exists(torn.replay));
    imgk::takeFileNotes();
    ASSERT_EQ(host.save(folder + other, *solid(7), addPage()), SUCCESS);
    std::vector<std::string> notes = imgk::takeFileNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("finished"), std::string::npos) << notes[0];
    EXPECT_FALSE(fs::exists(torn.replay));
    // The edit's page joined the three of the finished rewrite, each whole.
    int32_t described = 0;
    EXPECT_EQ(host.probeAll(file.path(), &described).size(), 4u);
    EXPECT_EQ(described, SUCCESS);
    EXPECT_EQ(fixtures::readFile(folder + other), file.read());
    ASSERT_EQ(host.deletePage(file.path(), 1), SUCCESS);
    EXPECT_TRUE(imgk::takeFileNotes().empty());
    EXPECT_EQ(host.probeAll(folder + other, &described).size(), 3u);
    EXPECT_EQ(described, SUCCESS);
  }
}

// A rewrite of a hard-linked file to shorter bytes, cut short after they
// were all copied but before the file was cut to their length: the page
// where the new bytes end holds them and no old bytes after them, so the
// next write knows the state and finishes the edit.
TEST(Transaction, ARewriteToShorterBytesCutShortBeforeTheCutIsFinished) {
  imgk::Host host;
  const Bytes before = fixtures::composeIcon({grey(40, 0x40), grey(60, 0x80), grey(30, 0xC0)});
  TempFile file(before, "edit.ico");
  const std::string shared = fs::path(file.path()).parent_path().string() + "/shared.ico";
  ASSERT_EQ(link(file.c_str(), shared.c_str()), 0);
  Bytes after;
  {
    TempFile alone(before, "alone.ico");
    ASSERT_EQ(host.deletePage(alone.path(), 1), SUCCESS);
    after = alone.read();
  }
  ASSERT_LT(after.size(), before.size());
  ASSERT_NE(after.size() % imgk::REPLAY_PAGE, 0u);
  imgk::resetFileStepFaults();
  // The compaction of the working file is the first host write; the cut the second.
  imgk::injectFileStepFault(imgk::FileStep::Write, 2);
  EXPECT_EQ(host.deletePage(file.path(), 1), imgk::HOST_REPLACE);
  imgk::resetFileStepFaults();
  const Bytes torn = file.read();
  ASSERT_EQ(torn.size(), before.size());
  EXPECT_EQ(fixtures::truncated(torn, after.size()), after);
  imgk::takeFileNotes();
  imgk::FileTransaction next;
  ASSERT_EQ(next.begin(file.path(), imgk::FileTransaction::Start::WithOriginal), SUCCESS);
  next.abandon();
  EXPECT_EQ(file.read(), after);
  EXPECT_EQ(fixtures::readFile(shared), after);
  const std::vector<std::string> notes = imgk::takeFileNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("finished"), std::string::npos) << notes[0];
}

// Any file under the replay name that is not a replay of this program (a
// copy of another icon, a replay cut short) is removed, not copied in.
TEST(Transaction, AFileThatIsNoReplayIsRemovedNotApplied) {
  imgk::Host host;
  const Bytes big = fixtures::composeIcon({grey(8, 1), grey(8, 2), grey(8, 3), grey(8, 4)});
  TempFile file(twoPageIcon(), "x.ico");
  const std::string replay = file.path() + ".bmpf-replay.tmp";
  for (const Bytes& planted : {big, fixtures::truncated(big, 40), Bytes{}}) {
    file.write(twoPageIcon());
    fixtures::writeFile(replay, planted);
    imgk::takeFileNotes();
    ASSERT_EQ(host.deletePage(file.path(), 1), SUCCESS);
    imgk::IconDirectory dir;
    ASSERT_EQ(imgk::readIconDirectory(file.path(), dir), SUCCESS);
    EXPECT_EQ(dir.entries.size(), 1u);
    EXPECT_FALSE(fs::exists(replay));
    EXPECT_EQ(imgk::takeFileNotes().size(), 1u);
  }
}

// --- names ----------------------------------------------------------------------

TEST(Transaction, NamesUpToTheSystemsLimitCanBeWritten) {
  const std::string alpha(NAME_MAX, 'n');
  // "é" is two bytes: a name cut for a working name must not split one.
  std::string accents;
  while (accents.size() + 2 <= NAME_MAX - 4) accents += "\xC3\xA9";
  const struct {
    const char* name;
    std::string fileName;
  } CASES[] = {
      {"short", "edit.bmp"},
      {"just room for the working name", std::string(NAME_MAX - 14 - 4, 'a') + ".bmp"},
      {"one byte too long for it", std::string(NAME_MAX - 14 - 3, 'b') + ".bmp"},
      {"the longest name", std::string(NAME_MAX - 4, 'c') + ".bmp"},
      {"the longest name, in two-byte characters", accents + ".bmp"},
  };
  imgk::Host host;
  imgk::SaveTarget whole;
  whole.format = FMT_BMP;
  whole.bitsPerPixel = 24;
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    TempFile file({}, "placeholder");
    const std::string folder = fs::path(file.path()).parent_path().string() + "/";
    ASSERT_EQ(unlink(file.c_str()), 0);
    // A new file, then an edit that replaces it.
    ASSERT_EQ(host.save(folder + c.fileName, *solid(3), whole), SUCCESS) << imgk::systemErrorText();
    ASSERT_EQ(host.save(folder + c.fileName, *solid(4), whole), SUCCESS) << imgk::systemErrorText();
    EXPECT_EQ(folderNames(file), std::vector<std::string>{c.fileName});
    for (const char* suffix : {".bmpf-edit.tmp", ".bmpf-replay.tmp"}) {
      const std::string side = imgk::sideName(folder + c.fileName, suffix);
      EXPECT_LE(fs::path(side).filename().string().size(), size_t{NAME_MAX});
      EXPECT_EQ(side.compare(side.size() - strlen(suffix), strlen(suffix), suffix), 0) << side;
    }
  }
  // Two long names that differ only past the cut have different working names.
  EXPECT_NE(imgk::sideName("/f/" + alpha.substr(0, 250) + "1.bmp", ".bmpf-edit.tmp"),
            imgk::sideName("/f/" + alpha.substr(0, 250) + "2.bmp", ".bmpf-edit.tmp"));
  // A name longer than any the system takes is refused with its reason.
  TempFile file({}, "placeholder");
  const std::string tooLong = fs::path(file.path()).parent_path().string() + "/" + alpha + ".bmp";
  EXPECT_EQ(host.save(tooLong, *solid(3), whole), ERR_OPEN_WRITE);
  EXPECT_EQ(imgk::systemError(), ENAMETOOLONG);
}

// --- locks and flushing -------------------------------------------------------------

// Writers of one file take turns whatever name each comes by: the lock
// belongs to the file (its device and inode), not to the name. Each writer
// appends one byte to what it found: a lost turn would lose one. A file with
// a second hard link is rewritten in place, so there the turns are all that
// keeps two writers from copying over each other.
TEST(Transaction, WritersOfOneFileTakeTurnsThroughAnyOfItsNames) {
  enum class Name { Same, HardLink, HardLinkElsewhere, SymbolicLink, OtherPath };
  const struct {
    const char* name;
    bool existing;
    std::vector<Name> names;  // writer w goes through names[w % size]
  } CASES[] = {
      {"one name", true, {Name::Same}},
      {"a new file", false, {Name::Same}},
      {"two hard links", true, {Name::Same, Name::HardLink}},
      {"hard links in two folders", true, {Name::HardLink, Name::HardLinkElsewhere}},
      {"a symbolic link", true, {Name::Same, Name::SymbolicLink}},
      {"another path", true, {Name::Same, Name::OtherPath}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    TempFile file({}, "counter.bin");
    const std::string folder = fs::path(file.path()).parent_path().string();
    if (!c.existing) {
      ASSERT_EQ(unlink(file.c_str()), 0);
    }
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
    std::vector<std::string> paths;
    for (const Name name : c.names) {
      switch (name) {
        case Name::Same: paths.push_back(file.path()); break;
        case Name::HardLink: paths.push_back(folder + "/hard.bin"); break;
        case Name::HardLinkElsewhere: paths.push_back(folder + "/sub/hard.bin"); break;
        case Name::SymbolicLink: paths.push_back(folder + "/sub/link.bin"); break;
        case Name::OtherPath: paths.push_back(folder + "/sub/../counter.bin"); break;
      }
      if (name == Name::HardLink || name == Name::HardLinkElsewhere) {
        ASSERT_EQ(link(file.c_str(), paths.back().c_str()), 0);
      }
      if (name == Name::SymbolicLink) {
        ASSERT_EQ(symlink("../counter.bin", paths.back().c_str()), 0);
      }
    }
    constexpr int WRITERS = 4;
    constexpr int TURNS = 15;  // six cases of four writers stay quick under ThreadSanitizer
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w)
      writers.emplace_back([&paths, &failed, w] {
        const std::string& path = paths[static_cast<size_t>(w) % paths.size()];
        for (int t = 0; t < TURNS; ++t) {
          imgk::FileTransaction transaction;
          if (transaction.begin(path, imgk::FileTransaction::Start::WithOriginal) != SUCCESS) {
            ++failed;
            return;
          }
          const int fd = open(transaction.workPath().c_str(), O_WRONLY | O_APPEND);
          const uint8_t byte = static_cast<uint8_t>(w);
          const bool wrote = fd >= 0 && write(fd, &byte, 1) == 1;
          if (fd >= 0) close(fd);
          if (!wrote || transaction.commit() != SUCCESS) ++failed;
        }
      });
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failed, 0);
    const Bytes counted = file.read();
    EXPECT_EQ(counted.size(), static_cast<size_t>(WRITERS * TURNS));
    for (int w = 0; w < WRITERS; ++w)
      EXPECT_EQ(std::count(counted.begin(), counted.end(), w), TURNS) << "writer " << w;
    // Every name still leads to the one file, and nothing is left beside any.
    for (const std::string& path : paths) EXPECT_EQ(fixtures::readFile(path), counted) << path;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      EXPECT_EQ(entry.path().string().find(".bmpf-"), std::string::npos) << entry.path();
  }
}

// While other programs rename files over a name, a look at the name can show
// the file being replaced with no links left. A write must not take such a
// name for an unnamed scratch file, which is written in place: it would
// rewrite the file just renamed in, with no working file and no lock.
// Bounded in rounds and in time.
TEST(Transaction, ANameWhoseFileIsBeingReplacedIsWrittenThroughAWorkingFile) {
  TempFile file({1}, "renamed.bin");
  const std::string folder = fs::path(file.path()).parent_path().string();
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    for (int k = 0; !stop; ++k) {
      const std::string next = folder + "/next" + std::to_string(k % 2);
      fixtures::writeFile(next, {2});
      rename(next.c_str(), file.c_str());
    }
  });
  int rounds = 0;
  int inPlace = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (; rounds < 20000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    imgk::FileTransaction transaction;
    ASSERT_EQ(transaction.begin(file.path(), imgk::FileTransaction::Start::Empty), SUCCESS);
    if (transaction.workPath() == file.path()) ++inPlace;
    transaction.abandon();
  }
  stop = true;
  renamer.join();
  EXPECT_GT(rounds, 100);
  EXPECT_EQ(inPlace, 0) << "of " << rounds << " writes";
}

// The lock belongs to the file written, not to its folder: while one write
// of a file is open, other files of the same folder, existing or new, are
// written. (Were they to wait, this test would not end; it gives up after
// far longer than the writes take.)
TEST(Transaction, WritersOfOtherFilesInTheFolderDoNotWait) {
  TempFile file(twoPageIcon(), "held.ico");
  const std::string folder = fs::path(file.path()).parent_path().string() + "/";
  fixtures::writeFile(folder + "other.ico", twoPageIcon());
  for (const char* held : {"held.ico", "new-held.ico"}) {
    SCOPED_TRACE(held);
    imgk::FileTransaction holding;
    ASSERT_EQ(holding.begin(folder + held, imgk::FileTransaction::Start::WithOriginal), SUCCESS);
    std::promise<std::vector<int32_t>> written;
    std::thread writer([&] {
      std::vector<int32_t> results;
      for (const std::string& name : {std::string("other.ico"), "new-beside-" + std::string(held)})
        results.push_back(imgk::writeFileBytes(folder + name, {1, 2, 3}));
      written.set_value(results);
    });
    std::future<std::vector<int32_t>> done = written.get_future();
    const bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    holding.abandon();  // lets a waiting writer go, so that the thread can be joined
    writer.join();
    EXPECT_TRUE(finished) << "a write of another file waited for the held one";
    EXPECT_EQ(done.get(), (std::vector<int32_t>{SUCCESS, SUCCESS}));
  }
}

// What waits for the disk: a new file is not flushed unless asked; one that
// replaces a file always is. A failing flush shows where one is made, for
// each way of writing a file: the host's save, a PNG and a file's bytes.
TEST(Transaction, OnlyWritesThatReplaceAFileWaitForTheDiskUnlessAsked) {
  using Write = int32_t (*)(const std::string& path, imgk::Durability durability);
  const struct {
    const char* name;
    Write write;
  } WRITERS[] = {
      {"a save",
       [](const std::string& path, imgk::Durability durability) {
         imgk::HostSettings settings;
         settings.durability = durability;
         imgk::Host host(imgk::defaultFilterPath(), settings);
         imgk::SaveTarget whole;
         whole.format = FMT_BMP;
         whole.bitsPerPixel = 24;
         return host.save(path, *solid(3), whole);
       }},
      {"a PNG",
       [](const std::string& path, imgk::Durability durability) {
         return imgk::writePng(path, *solid(3), {}, imgk::DEFAULT_PNG_LEVEL, 1, durability);
       }},
      {"bytes",
       [](const std::string& path, imgk::Durability durability) {
         return imgk::writeFileBytes(path, {1, 2, 3}, durability);
       }},
  };
  const struct {
    const char* name;
    bool existing;
    imgk::Durability durability;
    bool flushed;
  } CASES[] = {
      {"a new file", false, imgk::Durability::Protective, false},
      {"a new file, always flushed", false, imgk::Durability::Always, true},
      {"a file replaced", true, imgk::Durability::Protective, true},
      {"a file replaced, always flushed", true, imgk::Durability::Always, true},
  };
  for (const auto& writer : WRITERS)
    for (const auto& c : CASES) {
      SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
      TempFile file({9}, "out.bin");
      if (!c.existing) {
        ASSERT_EQ(unlink(file.c_str()), 0);
      }
      imgk::resetFileStepFaults();
      imgk::injectFileStepFault(imgk::FileStep::Sync, 1);
      const int32_t result = writer.write(file.path(), c.durability);
      imgk::resetFileStepFaults();
      if (c.flushed) {
        // The flush failed: the write did not go through.
        EXPECT_NE(result, SUCCESS);
        EXPECT_EQ(fs::exists(file.path()), c.existing);
        if (c.existing) {
          EXPECT_EQ(file.read(), Bytes{9});
        }
      } else {
        EXPECT_EQ(result, SUCCESS);
        EXPECT_GT(file.read().size(), 1u);
      }
      EXPECT_EQ(folderNames(file), fs::exists(file.path()) ? std::vector<std::string>{"out.bin"}
                                                           : std::vector<std::string>{});
    }
}

// A file that no folder names (an unnamed scratch file) is written in place
// through /proc/self/fd/N, and nothing is made beside it.
TEST(Transaction, AnUnnamedFileIsWrittenInPlace) {
  TempFile marker({}, "marker");
  const std::string folder = fs::path(marker.path()).parent_path().string();
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  ASSERT_GE(fd, 0) << strerror(errno);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  ASSERT_EQ(imgk::writeFileBytes(path, twoPageIcon()), SUCCESS);
  imgk::Host host;
  ASSERT_EQ(host.save(path, *solid(5), addPage()), SUCCESS);
  EXPECT_EQ(folderNames(marker), std::vector<std::string>{"marker"});
  imgk::IconDirectory dir;
  EXPECT_EQ(imgk::readIconDirectory(path, dir), SUCCESS);
  EXPECT_EQ(dir.entries.size(), 3u);
  close(fd);
}

TEST(Transaction, PageEditsOnThreadsOfOneHostLoseNoPage) {
  imgk::Host host;
  TempFile file(twoPageIcon(), "edit.ico");
  constexpr int EDITORS = 3;
  constexpr int EDITS_EACH = 4;
  std::atomic<int> failed{0};
  std::vector<std::thread> editors;
  for (int e = 0; e < EDITORS; ++e)
    editors.emplace_back([&] {
      for (int k = 0; k < EDITS_EACH; ++k)
        if (host.save(file.path(), *solid(5), addPage()) != SUCCESS) ++failed;
    });
  for (std::thread& t : editors) t.join();
  EXPECT_EQ(failed, 0);
  imgk::IconDirectory dir;
  ASSERT_EQ(imgk::readIconDirectory(file.path(), dir), SUCCESS);
  EXPECT_EQ(dir.entries.size(), 2u + EDITORS * EDITS_EACH);
  imgk::IconModel model;
  EXPECT_EQ(imgk::readIconModel(file.path(), model), SUCCESS);
  EXPECT_EQ(folderNames(file), std::vector<std::string>{"edit.ico"});
}

}  // namespace
