// Every entry point over representative files, run once to learn its kernel
// calls and then again with each of those calls failing in each way it can
// fail, and with each function the kernel hands over (rowCallback, the mask
// hooks, saveBegin, saveRow) refusing in turn. Every run must give a result
// that such a failure allows, give back every file, block and bitmap (a bitmap
// in the order release, free, free its record), and end a begun conversion
// with exactly one saveEnd.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "format/rules.hpp"
#include "imgkernel/host/host.hpp"
#include "imgkernel/host/load_target.hpp"
#include "imgkernel/ops/control.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "pages_support.hpp"
#include "save/save_request.hpp"
#include "support/fixtures.hpp"
#include "support/release_order.hpp"
#include "support/save_fake_supply.hpp"

namespace {

using fixtures::Bytes;
using imgk::Fault;
using imgk::KernelOp;

// --- what a run may return ---------------------------------------------------

enum class Entry { Info, Load, Save, Append, DeletePage };

// The results each entry point may give under any one failure of a kernel
// operation; results handed back from the kernel's own functions come on top.
const std::map<Entry, std::vector<int32_t>>& allowedResults() {
  static const std::map<Entry, std::vector<int32_t>> table = {
      {Entry::Info, {SUCCESS, FAILURE, ERR_FILE_READ, ERR_FILE_FORMAT}},
      {Entry::Load,
       {SUCCESS, ERR_NO_MEMORY, ERR_FILE_SEEK, ERR_FILE_READ, ERR_FILE_FORMAT, ERR_OPEN_READ}},
      {Entry::Save, {SUCCESS, ERR_NO_MEMORY, ERR_FILE_WRITE, ERR_OPEN_WRITE}},
      // A directory that cannot be read whole is no file to add to.
      {Entry::Append, {SUCCESS, ERR_NO_MEMORY, ERR_FILE_WRITE, ERR_OPEN_WRITE, ERR_FILE_FORMAT}},
      {Entry::DeletePage, {SUCCESS, ERR_OPEN_WRITE, ERR_FILE_WRITE, ERR_FILE_FORMAT}},
  };
  return table;
}

// --- the kernel's side of one run ------------------------------------------------

// How the functions that the kernel hands over answer in one run.
struct KernelAnswers {
  int refuseRowAt = 0;  // the rowCallback call (from 1) that refuses...
  int32_t refuseRowWith = 0;
  bool noMaskAttachHook = false;
  int32_t maskAttachResult = 1;  // anything but 1: the hook refuses with it
  int32_t beginResult = 1;
  int failRowCall = 0;  // the saveRow call (from 1) that fails...
  int32_t failRowResult = 0;
  bool maskExtractRefuses = false;
};

struct Injection {
  KernelOp op = KernelOp::Count;  // Count: no kernel operation fails
  int n = 0;
  Fault fault;
  KernelAnswers answers;
  std::string describe() const {
    if (op == KernelOp::Count) return "kernel functions refusing";
    return std::string(imgk::kernelOpName(op)) + " #" + std::to_string(n) +
           (fault.kind == Fault::Fail ? " failing with " : " short to ") +
           std::to_string(fault.value);
  }
};

struct Observed {
  int32_t result = 0;
  std::vector<imgk::KernelCall> log;  // the entry point's calls
  int rowCalls = 0;                   // rowCallback or saveRow calls
  int saveBegins = 0;
  int saveEnds = 0;
  bool supplyArgumentsAsExpected = true;
};

const KernelAnswers* answering = nullptr;
int rowCallbackCalls = 0;

int32_t countingRowCallback(FileInfo*, ImageHandle*, uint8_t*, uint32_t, int32_t, int32_t,
                            uint32_t) {
  ++rowCallbackCalls;
  return rowCallbackCalls == answering->refuseRowAt ? answering->refuseRowWith : 1;
}

int32_t answeringMaskAttach(ImageHandle* target, int32_t zero, ImageHandle* mask, int32_t six) {
  if (answering->maskAttachResult != 1) return answering->maskAttachResult;
  return imgk::kernelMaskAttach(target, zero, mask, six);
}

int32_t refusingMaskExtract(ImageHandle*, ImageHandle*, int32_t) { return 0; }

// Resets the kernel, plans the failure and puts the hooks in place: done
// right before the entry point is called, after the run's own set-up.
void arm(const Injection& injection) {
  imgk::resetKernel();
  answering = &injection.answers;
  rowCallbackCalls = 0;
  if (injection.op != KernelOp::Count)
    imgk::injectFault(injection.op, injection.n, injection.fault);
  imgk::setHookSlot(HOOK_SLOT_MASK_ATTACH,
                    injection.answers.noMaskAttachHook
                        ? nullptr
                        : reinterpret_cast<KernelHookFn>(&answeringMaskAttach));
  if (injection.answers.maskExtractRefuses)
    imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, reinterpret_cast<KernelHookFn>(&refusingMaskExtract));
}

// --- the scenarios ---------------------------------------------------------------

struct Scenario {
  std::string name;
  Entry entry;
  Bytes file;
  // Sets up, arms, calls the entry point, and records what happened.
  std::function<Observed(const char* path, const Injection&)> run;
};

Observed finish(int32_t result) {
  Observed o;
  o.result = result;
  o.log = imgk::callLog();
  o.rowCalls = rowCallbackCalls;
  return o;
}

int32_t probe(const char* path, int32_t page, FileInfo& info) {
  const KernelFile handle = kernelOpen(path, OPEN_READ, MODE_READABLE);
  LoadOptions options{page};
  InfoRequest request{handle, &info, &options};
  const int32_t result = fltInfo(&request);
  kernelClose(handle);
  return result;
}

Scenario probeScenario(const std::string& name, Bytes file, int32_t page = 1) {
  return {name, Entry::Info, std::move(file), [page](const char* path, const Injection& inj) {
            const KernelFile handle = kernelOpen(path, OPEN_READ, MODE_READABLE);
            FileInfo info{};
            LoadOptions options{page};
            InfoRequest request{handle, &info, &options};
            arm(inj);
            Observed o = finish(fltInfo(&request));
            kernelClose(handle);
            return o;
          }};
}

LoadRequest loadRequestFor(const char* path, ImageHandle& target, FileInfo& info,
                           LoadOptions& options) {
  LoadRequest request{};
  request.fileName = path;
  request.image = &target;
  request.rowCallback = &countingRowCallback;
  // Small, so that pixel data and masks take several reads, each one a fault point.
  request.readBufferSize = 16;
  request.fileInfo = &info;
  request.loadOptions = &options;
  return request;
}

Scenario loadScenario(const std::string& name, Bytes file, int32_t page = 1, bool band = false) {
  return {name, Entry::Load, std::move(file), [page, band](const char* path, const Injection& inj) {
            FileInfo info{};
            EXPECT_EQ(probe(path, page, info), SUCCESS);
            imgk::OwnedImage target;
            EXPECT_EQ(imgk::prepareTarget(info, {int64_t{1} << 20}, target), SUCCESS);
            LoadOptions options{page};
            LoadRequest request = loadRequestFor(path, *target, info, options);
            if (band) {
              request.bandEnabled = 1;
              request.bandTop = request.bandTopBottomUp = 1;
              request.bandRowCount = 2;
            }
            arm(inj);
            return finish(fltLoad(&request));
          }};
}

Scenario rawScenario(const std::string& name, Bytes data, int32_t format, int32_t bitsPerPixel,
                     uint32_t flags, int32_t offset) {
  return {name, Entry::Load, std::move(data), [=](const char* path, const Injection& inj) {
            imgk::OwnedImage target = imgk::makeImage(4, 3, bitsPerPixel, VIEW_BOTTOM_LEFT);
            FileInfo info{};
            info.format = format;
            RawDataOptions raw{};
            raw.dataOffset = offset;
            raw.flags = flags;
            raw.masks[0] = 0xF800;
            raw.masks[1] = 0x07E0;
            raw.masks[2] = 0x001F;
            LoadOptions options{1};
            LoadRequest request = loadRequestFor(path, *target, info, options);
            request.rawOffsetValid = 1;
            request.rawOptions = &raw;
            arm(inj);
            return finish(fltLoad(&request));
          }};
}

struct SaveParams {
  int32_t format = FMT_BMP;
  int32_t bitsPerPixel = 24;
  int32_t width = 5;
  int32_t height = 3;
  int32_t viewPerspective = VIEW_BOTTOM_LEFT;
  uint32_t optionFlags = 0;
  int32_t page = 0;
  uint32_t requestFlags = 0;
  int maskHook = 0;  // 0: none, 1: the kernel's, 2: a pattern of the tests
};

Scenario saveScenario(const std::string& name, const SaveParams& p, Bytes file = {}) {
  SaveOptions options{p.optionFlags, p.page};
  SaveRequest routing{};
  routing.format = p.format;
  routing.flags = p.requestFlags;
  routing.options = &options;
  const bool routed = flt::goesToIconAppend(routing);
  return {name, routed ? Entry::Append : Entry::Save, std::move(file),
          [p](const char* path, const Injection& inj) {
            savetest::FakeSupply supply(p.width, p.height, p.bitsPerPixel, p.viewPerspective);
            supply.beginResult = inj.answers.beginResult;
            supply.failingRowCall = inj.answers.failRowCall;
            supply.failingRowResult = inj.answers.failRowResult;
            supply.options = {p.optionFlags, p.page};
            SaveRequest request = supply.request(path, p.format);
            request.flags = p.requestFlags;
            arm(inj);
            if (!inj.answers.maskExtractRefuses) {
              if (p.maskHook == 0) imgk::setHookSlot(HOOK_SLOT_MASK_EXTRACT, nullptr);
              if (p.maskHook == 2) savetest::installPatternMaskHook();
            }
            Observed o = finish(fltSave(&request));
            o.rowCalls = supply.rowCalls;
            o.saveBegins = supply.beginCalls;
            o.saveEnds = supply.endCalls;
            o.supplyArgumentsAsExpected = supply.argumentsAsExpected;
            return o;
          }};
}

Scenario deleteScenario(const std::string& name, Bytes file, int32_t page) {
  return {name, Entry::DeletePage, std::move(file), [page](const char* path, const Injection& inj) {
            DeletePageRequest request{path, page};
            arm(inj);
            return finish(fltDeletePage(&request));
          }};
}

uint32_t pattern(int32_t x, int32_t y) { return static_cast<uint32_t>(3 * x + 5 * y + x * y); }

fixtures::BmpFixture bmp(uint32_t headerSize, uint16_t bitsPerPixel, uint32_t compression = 0) {
  fixtures::BmpFixture s;
  s.headerSize = headerSize;
  s.width = 5;
  s.height = 3;
  s.bitsPerPixel = bitsPerPixel;
  s.compression = compression;
  for (int32_t i = 0; i < flt::paletteColourCount(bitsPerPixel); ++i)
    s.palette.push_back(0x030201u * static_cast<uint32_t>(i));
  s.pixels = fixtures::packRows(bitsPerPixel, 5, 3, pattern);
  return s;
}

Bytes rle8File() {
  fixtures::BmpFixture s = bmp(40, 8, 1);
  s.pixels = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 0, 0, 1};
  return fixtures::composeBmp(s);
}

Bytes bitfieldFile() {
  fixtures::BmpFixture s = bmp(40, 16, 3);
  s.masks = {0xF800, 0x07E0, 0x001F};
  return fixtures::composeBmp(s);
}

Bytes arrayFile() {
  fixtures::BmpFixture s = bmp(12, 4);
  s.bitmapArray = true;
  return fixtures::composeBmp(s);
}

std::vector<Scenario> scenarios() {
  const Bytes icon3 = pages_test::iconWithPages(3);
  const Bytes cursor2 = pages_test::iconWithPages(2, 2);
  const Bytes bmp8 = fixtures::composeBmp(bmp(40, 8));
  const Bytes os2 = fixtures::composeBmp(bmp(12, 4));
  const Bytes os2v2 = fixtures::composeBmp(bmp(64, 8));
  std::vector<Scenario> all = {
      probeScenario("probe 8-bit BMP", bmp8),
      probeScenario("probe RLE8 BMP", rle8File()),
      probeScenario("probe OS/2 1.x", os2),
      probeScenario("probe OS/2 2.x", os2v2),
      probeScenario("probe bitmap array", arrayFile()),
      probeScenario("probe icon page 2", icon3, 2),
      probeScenario("probe cursor", cursor2),
      loadScenario("load 8-bit BMP", bmp8),
      loadScenario("load RLE8 BMP", rle8File()),
      loadScenario("load 5-6-5 BMP", bitfieldFile()),
      loadScenario("load top-down 32-bit BMP band", fixtures::composeBmp([] {
                     fixtures::BmpFixture s = bmp(40, 32);
                     s.height = -3;
                     return s;
                   }()),
                   1, true),
      loadScenario("load OS/2 1.x", os2),
      loadScenario("load OS/2 2.x", os2v2),
      loadScenario("load bitmap array", arrayFile()),
      loadScenario("load icon page 2", icon3, 2),
      loadScenario("load the last icon page", icon3, 3),
      loadScenario("load cursor page 1", cursor2),
      rawScenario("load raw 8-bit", fixtures::packRows(8, 4, 3, pattern), FMT_RAW, 8,
                  RAWOPT_PALETTE, 0),
      rawScenario("load raw RLE4", {0, 0, 4, 0x12, 0, 1}, FMT_RAW_RLE4, 4, 0, 0),
      rawScenario(
          "load raw 5-6-5",
          fixtures::ByteWriter().u16(0xAAAA).append(fixtures::packRows(16, 4, 3, pattern)).bytes,
          FMT_RAW_BITFIELDS, 16, RAWOPT_BITFIELDS, 2),
  };
  const SaveParams saves[] = {
      {FMT_BMP, 1},
      {FMT_BMP, 8},
      {FMT_BMP, 16, 5, 3, VIEW_TOP_LEFT},
      {FMT_BMP, 32},
      {FMT_BMP_RLE, 8},
      {FMT_BMP_RLE, 4, 7, 3, VIEW_TOP_LEFT},
      {FMT_OS2, 4},
      {FMT_OS2_2, 8},
      {FMT_ICO, 4},
      {FMT_ICO, 8, 5, 3, VIEW_BOTTOM_LEFT, 0, 0, 0, 1},
      {FMT_CUR, 24, 5, 3, VIEW_TOP_LEFT, 0, 0, 0, 2},
  };
  for (const SaveParams& p : saves)
    all.push_back(saveScenario("save format " + std::to_string(p.format) + " at " +
                                   std::to_string(p.bitsPerPixel) + " bits",
                               p));
  const struct {
    const char* name;
    SaveParams params;
  } appends[] = {
      {"insert as page 1", {FMT_ICO, 4, 5, 3, VIEW_BOTTOM_LEFT, SAVEOPT_INSERT, 1, 0, 1}},
      {"replace page 2", {FMT_ICO, 8, 5, 3, VIEW_TOP_LEFT, SAVEOPT_REPLACE, 2}},
      {"add after the last page", {FMT_CUR, 24, 5, 3, VIEW_BOTTOM_LEFT, 0, 5, 0, 2}},
      {"insert by request flag", {FMT_ICO, 1, 5, 3, VIEW_BOTTOM_LEFT, 0, 0, SAVEFLAG_INSERT}},
  };
  for (const auto& a : appends)
    all.push_back(saveScenario(std::string("append: ") + a.name, a.params, icon3));
  all.push_back(deleteScenario("delete page 2 of 3", icon3, 2));
  all.push_back(deleteScenario("delete page 1 of a cursor", cursor2, 1));
  return all;
}

// --- the failures to inject --------------------------------------------------------

// The ways the n-th call of an operation can fail, given its call in a run
// without failures. Operations whose result no caller can act on (close,
// free, release) are not made to fail.
std::vector<Fault> faultsFor(const imgk::KernelCall& call) {
  switch (call.op) {
    case KernelOp::Open:
    case KernelOp::Seek:
    case KernelOp::Alloc: return {{Fault::Fail, -1}};
    // Short by one byte and by half of what the call moved, so that the cut
    // falls inside the data whatever the size asked for.
    case KernelOp::Read:
    case KernelOp::Write: {
      std::vector<Fault> faults = {{Fault::Fail, -1}};
      const auto moved = static_cast<int32_t>(call.result);
      if (moved >= 1) faults.push_back({Fault::Short, moved - 1});
      if (moved >= 4) faults.push_back({Fault::Short, moved / 2});
      return faults;
    }
    // Results that are handed back unchanged: an odd value shows whether they are.
    case KernelOp::InitBitmap:
    case KernelOp::AllocBitmapData: return {{Fault::Fail, -42}};
    case KernelOp::CreateBitmap:
    case KernelOp::FillBitmap:
    case KernelOp::AccessBitmap:
    case KernelOp::GetRow:
    case KernelOp::PutRow:
    case KernelOp::SetPalette:
    case KernelOp::DefaultPalette:
    case KernelOp::GetHooks: return {{Fault::Fail, 0}};
    default: return {};
  }
}

// Each kernel function refusing in turn, with the result the entry point must
// then give.
std::vector<std::pair<KernelAnswers, int32_t>> refusals(Entry entry, const Observed& base) {
  const auto called = [&base](KernelOp op) {
    return std::any_of(base.log.begin(), base.log.end(),
                       [op](const auto& c) { return c.op == op; });
  };
  std::vector<std::pair<KernelAnswers, int32_t>> out;
  if (entry == Entry::Load) {
    for (int k = 1; k <= base.rowCalls; ++k)
      for (int32_t v : {0, 9}) out.push_back({{.refuseRowAt = k, .refuseRowWith = v}, v});
    if (called(KernelOp::InitBitmap)) {
      out.push_back({{.noMaskAttachHook = true}, ERR_INVALID_PARAMETER});
      for (int32_t v : {0, 9}) out.push_back({{.maskAttachResult = v}, v});
    }
  }
  if (entry == Entry::Save || entry == Entry::Append) {
    for (int32_t v : {0, -3}) out.push_back({{.beginResult = v}, v});
    for (int k = 1; k <= base.rowCalls; ++k)
      for (int32_t v : {0, 2}) out.push_back({{.failRowCall = k, .failRowResult = v}, v});
    if (called(KernelOp::AccessBitmap))
      out.push_back({{.maskExtractRefuses = true}, ERR_NO_MEMORY});
  }
  return out;
}

// What went wrong in one run, or nothing.
std::vector<std::string> problemsOf(const Observed& o, const std::vector<int32_t>& allowed,
                                    const imgk::Ledger& before) {
  std::vector<std::string> problems;
  if (std::find(allowed.begin(), allowed.end(), o.result) == allowed.end())
    problems.push_back("result " + std::to_string(o.result) + " is not allowed");
  if (!(imgk::ledger() == before))
    problems.push_back("left held: " + imgk::describe(imgk::ledger()));
  if (const std::string breach = fixtures::releaseOrderBreach(o.log); !breach.empty())
    problems.push_back(breach);
  if (o.saveBegins > 1 || o.saveEnds != o.saveBegins)
    problems.push_back("saveBegin " + std::to_string(o.saveBegins) + " times, saveEnd " +
                       std::to_string(o.saveEnds) + " times");
  if (!o.supplyArgumentsAsExpected) problems.push_back("the row supply got other arguments");
  return problems;
}

class FaultInjection : public ::testing::TestWithParam<Entry> {
 protected:
  Observed runOnce(const Scenario& s, const Injection& injection, imgk::Ledger& before) {
    file_.write(s.file);
    before = imgk::ledger();
    Observed o = s.run(file_.c_str(), injection);
    imgk::resetKernel();
    return o;
  }

  // Runs the scenario with one failure; false when it broke a rule.
  bool runWith(const Scenario& s, const Injection& injection, std::vector<int32_t> allowed) {
    imgk::Ledger before;
    const Observed o = runOnce(s, injection, before);
    ++faultPoints_;
    const std::vector<std::string> problems = problemsOf(o, allowed, before);
    for (const std::string& p : problems)
      if (++reported_ <= 25) ADD_FAILURE() << s.name << ", " << injection.describe() << ": " << p;
    return problems.empty();
  }

  fixtures::TempFile file_;
  int faultPoints_ = 0;
  int reported_ = 0;
};

TEST_P(FaultInjection, EveryFailureIsReportedAndEverythingIsGivenBack) {
  const std::vector<int32_t>& allowed = allowedResults().at(GetParam());
  for (const Scenario& s : scenarios()) {
    if (s.entry != GetParam()) continue;
    imgk::Ledger before;
    const Observed base = runOnce(s, Injection{}, before);
    ASSERT_EQ(base.result, SUCCESS) << s.name << " does not succeed without failures";
    ASSERT_TRUE(problemsOf(base, {SUCCESS}, before).empty()) << s.name;

    std::map<KernelOp, int> seen;
    for (const imgk::KernelCall& call : base.log) {
      const int n = ++seen[call.op];
      for (const Fault& fault : faultsFor(call)) {
        std::vector<int32_t> results = allowed;
        results.push_back(fault.value);  // handed back unchanged where the result passes through
        runWith(s, {call.op, n, fault, {}}, results);
      }
    }
    for (const auto& [answers, expected] : refusals(s.entry, base)) {
      Injection injection;
      injection.answers = answers;
      runWith(s, injection, {expected});
    }
  }
  std::cout << "fault points covered: " << faultPoints_ << "\n";
  RecordProperty("fault_points", faultPoints_);
  EXPECT_GT(faultPoints_, 0);
}

std::string entryName(const ::testing::TestParamInfo<Entry>& info) {
  static const char* names[] = {"fltInfo", "fltLoad", "fltSave", "fltSaveAppend", "fltDeletePage"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, FaultInjection,
                         ::testing::Values(Entry::Info, Entry::Load, Entry::Save, Entry::Append,
                                           Entry::DeletePage),
                         entryName);

}  // namespace
