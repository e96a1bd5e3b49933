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
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/control.hpp"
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

// A file-size limit stands for a full disk: writes beyond it fail with EFBIG.
TEST(Transaction, ASizeLimitLosesNothing) {
  imgk::Host host;
  TempFile file(twoPageIcon(), "edit.ico");
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = twoPageIcon().size() + 200;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t added = host.save(file.path(), *solid(40), addPage());
  imgk::OwnedImage big = solid(60);
  imgk::SaveTarget whole;
  whole.format = FMT_BMP;
  whole.bitsPerPixel = 24;
  const int32_t saved24 = host.save(file.path(), *big, whole);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_NE(added, SUCCESS);
  EXPECT_NE(saved24, SUCCESS);
  EXPECT_EQ(file.read(), twoPageIcon());
  EXPECT_EQ(folderNames(file), std::vector<std::string>{"edit.ico"});
}

TEST(Transaction, TheNextEditRemovesWhatAKillLeftAndKeepsOthersFiles) {
  imgk::Host host;
  TempFile file(twoPageIcon(), "edit.ico");
  const std::string folder = fs::path(file.path()).parent_path().string();
  fixtures::writeFile(file.path() + ".bmpf-edit.999999.1.tmp", {1, 2, 3});
  fixtures::writeFile(folder + "/other.ico.bmpf-edit.999999.1.tmp", {1});
  fixtures::writeFile(folder + "/edit.ico.notes", {1});
  ASSERT_EQ(host.deletePage(file.path(), 2), SUCCESS);
  EXPECT_EQ(folderNames(file), (std::vector<std::string>{"edit.ico", "edit.ico.notes",
                                                         "other.ico.bmpf-edit.999999.1.tmp"}));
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
  EXPECT_EQ(host.save(folder + "/new.ico", *solid(5), addPage()), imgk::HOST_READ_ONLY_FOLDER);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(file.read(), before);
  EXPECT_EQ(folderNames(file), std::vector<std::string>{"edit.ico"});
}

TEST(Transaction, SymbolicLinksAreFollowedAndHardLinksKept) {
  imgk::Host host;
  TempFile file(twoPageIcon(), "edit.ico");
  const std::string folder = fs::path(file.path()).parent_path().string();
  const std::string symlinkPath = folder + "/link.ico";
  const std::string hardPath = folder + "/hard.ico";
  ASSERT_EQ(symlink("edit.ico", symlinkPath.c_str()), 0);
  ASSERT_EQ(host.deletePage(symlinkPath, 2), SUCCESS);
  EXPECT_TRUE(fs::is_symlink(symlinkPath));
  const Bytes onePage = file.read();
  EXPECT_LT(onePage.size(), twoPageIcon().size());

  ASSERT_EQ(link(file.c_str(), hardPath.c_str()), 0);
  ASSERT_EQ(host.save(hardPath, *solid(5), addPage()), SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(file.read(), fixtures::readFile(hardPath));
  EXPECT_NE(file.read(), onePage);
  EXPECT_EQ(folderNames(file), (std::vector<std::string>{"edit.ico", "hard.ico", "link.ico"}));

  // A rewrite of the shared file that a kill cut short is finished, from the
  // kept bytes, by the next write through the same name, before it starts.
  const Bytes finished = file.read();
  fixtures::writeFile(hardPath + ".bmpf-replay.tmp", twoPageIcon());
  fixtures::writeFile(file.path(), fixtures::truncated(finished, 10));
  imgk::FileTransaction transaction;
  ASSERT_EQ(transaction.begin(hardPath, imgk::FileTransaction::Start::WithOriginal), SUCCESS);
  EXPECT_EQ(fixtures::readFile(transaction.workPath()), twoPageIcon());
  transaction.abandon();
  EXPECT_EQ(file.read(), twoPageIcon());
  EXPECT_EQ(folderNames(file), (std::vector<std::string>{"edit.ico", "hard.ico", "link.ico"}));
}

TEST(Transaction, WritersOfOneFileTakeTurns) {
  // Each writer appends one byte to what it found: a lost turn would lose one.
  TempFile file({}, "counter.bin");
  constexpr int WRITERS = 4;
  constexpr int TURNS = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w)
    writers.emplace_back([&file, w] {
      for (int t = 0; t < TURNS; ++t) {
        imgk::FileTransaction transaction;
        if (transaction.begin(file.path(), imgk::FileTransaction::Start::WithOriginal) != SUCCESS)
          return;
        const int fd = open(transaction.workPath().c_str(), O_WRONLY | O_APPEND);
        const uint8_t byte = static_cast<uint8_t>(w);
        const bool wrote = fd >= 0 && write(fd, &byte, 1) == 1;
        if (fd >= 0) close(fd);
        if (!wrote || transaction.commit() != SUCCESS) return;
      }
    });
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(file.read().size(), static_cast<size_t>(WRITERS * TURNS));
  EXPECT_EQ(folderNames(file), std::vector<std::string>{"counter.bin"});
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
