// Animated cursors: what is written reads back step for step, and each hostile
// form is refused with its reason.
#include "imgkernel/ani/animated_cursor.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "bmpfilter/bmpfilter.hpp"
#include "support/fixtures.hpp"

using fixtures::Bytes;
using fixtures::ByteWriter;

namespace {

Bytes sample(const char* name) {
  return fixtures::readFile(std::string(BMPF_SOURCE_DIR) + "/samples/" + name);
}

// Three steps over two frames, with frame 0 shown twice and one step at 20 jiffies instead of the
// default 5. Neither the order nor the rates can be left to defaults, so a round trip has to carry
// both.
imgk::AnimatedCursor twoFrames() {
  imgk::AnimatedCursor cursor;
  cursor.frames = {sample("pointer.cur"), sample("badge.ico")};
  cursor.steps = {{0, 5}, {1, 20}, {0, 5}};
  cursor.defaultJiffies = 5;
  cursor.title = "Pointer";
  cursor.author = "bmpf tests";
  return cursor;
}

// The file opens with "RIFF", a 4-byte size and "ACON", which puts the id of the first chunk at
// bytes 12 to 15.
TEST(AnimatedCursor, WrittenFileReadsBackStepForStep) {
  const imgk::AnimatedCursor written = twoFrames();
  const Bytes file = imgk::composeAnimatedCursor(written);
  ASSERT_TRUE(imgk::looksLikeAnimatedCursor(file.data(), file.size()));
  // RIFF chunks are padded to even length, so an odd total would mean a pad byte was left out.
  EXPECT_EQ(file.size() % 2, 0u);
  // The header first: gdk-pixbuf refuses a file that begins with another chunk.
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "anih");
  imgk::AnimatedCursor read;
  std::string why;
  ASSERT_EQ(imgk::readAnimatedCursor(file.data(), file.size(), read, why), SUCCESS) << why;
  EXPECT_EQ(read.frames, written.frames);
  ASSERT_EQ(read.steps.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.steps[i].frame, written.steps[i].frame) << i;
    EXPECT_EQ(read.steps[i].jiffies, written.steps[i].jiffies) << i;
  }
  EXPECT_EQ(read.defaultJiffies, 5u);
  EXPECT_EQ(read.title, "Pointer");
  EXPECT_EQ(read.author, "bmpf tests");
}

// Step i shows frame i for the default 8 jiffies, so the file can omit both chunks and the reader
// has to rebuild the steps from the header alone. The text search covers the whole file, frame
// bytes included, so a sample that happened to contain "rate" or "seq " would fail here too.
TEST(AnimatedCursor, FramesInOrderAtOneRateNeedNeitherSequenceNorRates) {
  imgk::AnimatedCursor cursor;
  cursor.frames = {sample("pointer.cur"), sample("pointer.cur")};
  cursor.steps = {{0, 8}, {1, 8}};
  cursor.defaultJiffies = 8;
  const Bytes file = imgk::composeAnimatedCursor(cursor);
  const std::string text(file.begin(), file.end());
  EXPECT_EQ(text.find("seq "), std::string::npos);
  EXPECT_EQ(text.find("rate"), std::string::npos);
  imgk::AnimatedCursor read;
  std::string why;
  ASSERT_EQ(imgk::readAnimatedCursor(file.data(), file.size(), read, why), SUCCESS) << why;
  ASSERT_EQ(read.steps.size(), 2u);
  EXPECT_EQ(read.steps[1].frame, 1u);
  EXPECT_EQ(read.steps[1].jiffies, 8u);
}

// The pieces of a file, put together by hand so that each can be spoiled.
struct Pieces {
  // The counts the header states. They are set apart from what the file really holds, so that the
  // two can disagree.
  uint32_t frames = 1;
  uint32_t steps = 1;
  // With 1 the frames are whole icon or cursor files; 0 declares raw bitmaps, which the reader
  // refuses.
  uint32_t flags = 1;
  Bytes sequence;                            // a "seq " chunk's bytes, when not empty
  Bytes frame = {0, 0, 2, 0, 1, 0, 32, 32};  // the start of a cursor file
  // How many "icon" chunks are really written, whatever the header's frame count says.
  uint32_t frameCopies = 1;
  bool listInList = false;
  bool header = true;
};

// The size field counts the data without the pad byte: 3 bytes of data give a size of 3 but take 4
// + 4 + 3 + 1 = 12 bytes.
Bytes chunk(const char* id, const Bytes& data) {
  ByteWriter w;
  for (int i = 0; i < 4; ++i) w.u8(static_cast<uint8_t>(id[i]));
  w.u32(static_cast<uint32_t>(data.size())).append(data);
  if (data.size() % 2) w.u8(0);
  return w.bytes;
}

// The list type is part of the chunk's data, so an empty "INFO" list has a size of 4 and takes 12
// bytes.
Bytes listOf(const char* type, const Bytes& chunks) {
  ByteWriter w;
  for (int i = 0; i < 4; ++i) w.u8(static_cast<uint8_t>(type[i]));
  return chunk("LIST", w.append(chunks).bytes);
}

// The good file's pieces with one change.
template <class Change>
Pieces with(Change change) {
  Pieces p;
  change(p);
  return p;
}

// Builds from the inside out, because each enclosing size depends on the finished contents. With
// the default pieces the body is 4 bytes of "ACON", 44 of header chunk and 28 of frame list, 76 in
// all, and the file is 84 bytes long.
Bytes compose(const Pieces& p) {
  Bytes body = {'A', 'C', 'O', 'N'};
  if (p.header) {
    ByteWriter anih;
    // Nine 32-bit words make 36 bytes, the size that the first word states.
    anih.u32(36).u32(p.frames).u32(p.steps).u32(0).u32(0).u32(0).u32(1).u32(10).u32(p.flags);
    body = fixtures::concat({body, chunk("anih", anih.bytes)});
  }
  if (!p.sequence.empty()) body = fixtures::concat({body, chunk("seq ", p.sequence)});
  Bytes icons;
  for (uint32_t i = 0; i < p.frameCopies; ++i)
    icons = fixtures::concat({icons, chunk("icon", p.frame)});
  // Added to the icons before they are wrapped, so this list ends up inside the "fram" list and
  // not beside it.
  if (p.listInList) icons = fixtures::concat({icons, listOf("INFO", {})});
  body = fixtures::concat({body, listOf("fram", icons)});
  return chunk("RIFF", body);
}

// Each case spoils one thing in a file that otherwise reads, and expects both the code and a part
// of the message, so a refusal for some other reason does not pass.
TEST(AnimatedCursor, HostileFilesAreRefusedWithTheirReason) {
  const Bytes good = compose({});
  {
    // The unspoiled file must read first; otherwise the refusals below could come from a fault in
    // the hand-made pieces.
    imgk::AnimatedCursor read;
    std::string why;
    ASSERT_EQ(imgk::readAnimatedCursor(good.data(), good.size(), read, why), SUCCESS) << why;
  }
  // A last chunk of odd size whose pad byte is missing.
  Bytes oddLast = fixtures::concat({good, {'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3}});
  // The RIFF size leaves out its own 8-byte head: 84 + 11 = 95 bytes give 87. Without this the
  // added chunk would lie outside the RIFF data and its missing pad byte would not be what is
  // tested.
  oddLast = fixtures::patched32(oddLast, 4, static_cast<uint32_t>(oddLast.size() - 8));
  struct Case {
    const char* what;
    Bytes file;
    int32_t code;
    const char* reason;
  } cases[] = {
      {"a chunk past the end", fixtures::truncated(good, good.size() - 3), ERR_FILE_READ,
       "runs past the end"},
      {"an odd chunk without its pad byte", oddLast, ERR_FILE_FORMAT, "lacks its pad byte"},
      {"a step beyond the frames", compose(with([](Pieces& p) {
         // The sequence holds two little-endian words, 0 and 3. Frames are stored from 0 but
         // reported from 1, so the second step is said to show frame 4 of 1.
         p.steps = 2;
         p.sequence = {0, 0, 0, 0, 3, 0, 0, 0};
       })),
       ERR_FILE_FORMAT, "step 2 shows frame 4 of 1"},
      {"a sequence shorter than its steps", compose(with([](Pieces& p) {
         // Four bytes hold one step where the header promises three.
         p.steps = 3;
         p.sequence = {0, 0, 0, 0};
       })),
       ERR_FILE_FORMAT, "fewer than the 3 steps"},
      {"no frames", compose(with([](Pieces& p) { p.frames = p.frameCopies = 0; })), ERR_FILE_FORMAT,
       "no frames"},
      {"more frames than the header lists", compose(with([](Pieces& p) { p.frameCopies = 2; })),
       ERR_FILE_FORMAT, "the file holds 2"},
      {"a frame that is no icon",
       compose(with([](Pieces& p) { p.frame = {'B', 'M', 0, 0, 0, 0}; })), ERR_FILE_FORMAT,
       "frame 1 is not an icon or cursor"},
      {"a list inside a list", compose(with([](Pieces& p) { p.listInList = true; })),
       ERR_FILE_FORMAT, "a list inside the 'fram' list"},
      {"raw bitmap frames", compose(with([](Pieces& p) { p.flags = 0; })), ERR_FILE_FORMAT,
       "raw bitmaps"},
      {"no header", compose(with([](Pieces& p) { p.header = false; })), ERR_FILE_FORMAT,
       "no 'anih'"},
      {"a frame count past every limit", compose(with([](Pieces& p) { p.frames = 0xFFFFFFFF; })),
       ERR_FILE_FORMAT, "more than 4096"},
      {"a RIFF size past the end", fixtures::patched32(good, 4, 0x7FFFFFF0), ERR_FILE_READ,
       "runs past the end of the file"},
  };
  for (const Case& c : cases) {
    imgk::AnimatedCursor read;
    std::string why;
    EXPECT_EQ(imgk::readAnimatedCursor(c.file.data(), c.file.size(), read, why), c.code) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    // A refused read must hand back no frames, not even those met before the fault.
    EXPECT_TRUE(read.frames.empty()) << c.what;
  }
}

}  // namespace

namespace {

// Through the API: cursors written as frames come back with their pages, each
// frame decodes as the cursor it was made from, and a broken file is refused
// with its name and reason.
TEST(AnimationApi, FramesWrittenFromCursorsReadBackAndDecode) {
  const bmpfilter::Codec codec;
  ASSERT_TRUE(codec.status()) << codec.status().message();
  const fixtures::TempFile out({}, "spin.ani");
  const std::string pointer = std::string(BMPF_SOURCE_DIR) + "/samples/pointer.cur";
  const std::string badge = std::string(BMPF_SOURCE_DIR) + "/samples/badge.ico";
  bmpfilter::Animation written;
  written.frames.push_back({bmpfilter::Source::file(pointer), {}, {}});
  written.frames.push_back({bmpfilter::Source::file(badge), {}, {}});
  written.steps = {{0, 6}, {1, 12}};
  written.defaultJiffies = 6;
  ASSERT_TRUE(codec.encodeAnimation(out.path(), written));
  EXPECT_TRUE(bmpfilter::isAnimation(bmpfilter::Source::file(out.path())));
  EXPECT_FALSE(bmpfilter::isAnimation(bmpfilter::Source::file(pointer)));

  bmpfilter::Animation read;
  const bmpfilter::Status status = codec.animation(bmpfilter::Source::file(out.path()), read);
  ASSERT_TRUE(status) << status.message();
  ASSERT_EQ(read.frames.size(), 2u);
  ASSERT_TRUE(read.frames[1].bytes);
  // A frame is embedded as the whole file, byte for byte, so all the pages of the icon survive and
  // not just the one a cursor would show.
  EXPECT_EQ(*read.frames[1].bytes, fixtures::readFile(badge));
  EXPECT_EQ(read.frames[0].pages.size(), 1u);
  EXPECT_EQ(read.frames[1].pages.size(), 4u);
  ASSERT_EQ(read.steps.size(), 2u);
  EXPECT_EQ(read.steps[1].frame, 1);
  // A jiffy is a sixtieth of a second, so 12 of them last 200 milliseconds.
  EXPECT_EQ(read.steps[1].milliseconds(), 200);
  // The first and the last page are decoded from the embedded frame and from the file on disk, and
  // the pixels must agree.
  for (int32_t page : {1, 4}) {
    bmpfilter::Pixels fromFrame, fromFile;
    bmpfilter::DecodeOptions options;
    options.page = page;
    ASSERT_TRUE(codec.decode(read.frames[1].source, fromFrame, options));
    ASSERT_TRUE(codec.decode(bmpfilter::Source::file(badge), fromFile, options));
    // Must stop the test on a mismatch, since memcmp below reads fromFile.size() bytes from both
    // buffers.
    ASSERT_EQ(fromFrame.size(), fromFile.size());
    EXPECT_EQ(0, std::memcmp(fromFrame.data(), fromFile.data(), fromFile.size())) << page;
  }

  bmpfilter::Animation none;
  const bmpfilter::Status refused = codec.animation(bmpfilter::Source::file(pointer), none);
  EXPECT_EQ(refused.code(), bmpfilter::Code::FileFormat);
  EXPECT_EQ(refused.message(), pointer + ": not an animated cursor (.ani)");
  // An edit of frames is refused in the words bmpf add-frame and delete-frame say.
  const fixtures::TempFile cursor(fixtures::readFile(pointer), "pointer.cur");
  const bmpfilter::Status edit =
      codec.editAnimation(cursor.path(), bmpfilter::Codec::FrameEdit::Delete, 1);
  EXPECT_EQ(edit.code(), bmpfilter::Code::FileFormat);
  EXPECT_EQ(edit.message(),
            cursor.path() + ": not an animated cursor (.ani), so it has no frames to edit");
  EXPECT_EQ(cursor.read(), fixtures::readFile(pointer));

  Bytes broken = fixtures::readFile(out.path());
  // The RIFF size still states the full length, so the cut shows as data that run past the end.
  // The name given to the memory source must appear in the message, as a path would.
  broken = fixtures::truncated(broken, broken.size() - 100);
  const bmpfilter::Status cut =
      codec.animation(bmpfilter::Source::memory(broken.data(), broken.size(), "cut.ani"), none);
  EXPECT_EQ(cut.code(), bmpfilter::Code::FileRead);
  EXPECT_NE(cut.message().find("cut.ani"), std::string::npos) << cut.message();
  EXPECT_NE(cut.message().find("runs past the end"), std::string::npos) << cut.message();
}

// The target already holds "old", and both refusals must leave those bytes there: the animation
// has to be checked before the file is replaced.
TEST(AnimationApi, AWriteOfStepsBeyondTheFramesIsRefusedAndLeavesTheFileAlone) {
  const bmpfilter::Codec codec;
  const fixtures::TempFile out({'o', 'l', 'd'}, "spin.ani");
  bmpfilter::Animation animation;
  animation.frames.push_back(
      {bmpfilter::Source::file(std::string(BMPF_SOURCE_DIR) + "/samples/pointer.cur"), {}, {}});
  animation.steps = {{0, 6}, {3, 6}};
  const bmpfilter::Status status = codec.encodeAnimation(out.path(), animation);
  // The same fault that is a file format error on reading is an invalid parameter here, because
  // the caller supplied the steps.
  EXPECT_EQ(status.code(), bmpfilter::Code::InvalidParameter);
  EXPECT_NE(status.message().find("step 2 shows frame 4 of 1"), std::string::npos)
      << status.message();
  EXPECT_EQ(out.read(), (Bytes{'o', 'l', 'd'}));
  animation.frames.push_back(
      {bmpfilter::Source::file(std::string(BMPF_SOURCE_DIR) + "/samples/windows24.bmp"), {}, {}});
  // The steps now fit the two frames, which leaves the bitmap, neither icon nor cursor, as the
  // reason for the refusal.
  animation.steps = {{0, 6}, {1, 6}};
  EXPECT_EQ(codec.encodeAnimation(out.path(), animation).code(), bmpfilter::Code::InvalidParameter);
  EXPECT_EQ(out.read(), (Bytes{'o', 'l', 'd'}));
}

}  // namespace

namespace {

// Each frame is the first six bytes of a cursor file followed by its own index, so the last byte
// tells which frame it was after an edit has moved it.
imgk::AnimatedCursor framesAndSteps(size_t frames, std::vector<imgk::AniStep> steps) {
  imgk::AnimatedCursor cursor;
  for (size_t i = 0; i < frames; ++i)
    cursor.frames.push_back({0, 0, 2, 0, 1, 0, static_cast<uint8_t>(i)});
  cursor.steps = std::move(steps);
  cursor.defaultJiffies = 6;
  return cursor;
}

// Turns the steps into plain pairs, which the test can compare with a list in one expectation.
std::vector<std::pair<uint32_t, uint32_t>> stepsOf(const imgk::AnimatedCursor& cursor) {
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  for (const imgk::AniStep& step : cursor.steps) steps.push_back({step.frame, step.jiffies});
  return steps;
}

// Positions in an edit count from 1, frames in steps from 0. Inserting at 2 while the steps run in
// order puts the new step in its place: {0, 6}, {1, 12}, {2, 6}. Inserting at 1 under a custom
// sequence moves frames 0 and 1 up to 1 and 2, keeps the old steps on them, and appends a step for
// the new frame; its 0 jiffies become the default 6.
TEST(AnimatedCursor, FrameEditsKeepEveryStepOnItsFrame) {
  // Tagged 99, which no frame made by framesAndSteps has in these cases.
  const Bytes added = {0, 0, 2, 0, 1, 0, 99};
  struct Case {
    const char* what;
    imgk::AnimatedCursor before;
    imgk::FrameEdit edit;
    int32_t result;
    // Deleting frame 2 of 3 drops the step that showed index 1 and renumbers index 2 to 1, so {2,
    // 1}, {1, 2}, {0, 3}, {2, 4} become {1, 1}, {0, 3}, {1, 4}. If no step is left, the remaining
    // frame gets one at the default rate. For a refused edit these are the steps it started with.
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    std::vector<uint8_t> frameTags;  // the last byte of each frame after the edit
  } cases[] = {
      {"insert in order",
       framesAndSteps(2, {{0, 6}, {1, 6}}),
       {imgk::FrameEdit::Kind::Insert, 2, added, 12},
       SUCCESS,
       {{0, 6}, {1, 12}, {2, 6}},
       {0, 99, 1}},
      {"insert after a sequence",
       framesAndSteps(2, {{1, 6}, {0, 3}, {1, 6}}),
       {imgk::FrameEdit::Kind::Insert, 1, added, 0},
       SUCCESS,
       {{2, 6}, {1, 3}, {2, 6}, {0, 6}},
       {99, 0, 1}},
      {"replace",
       framesAndSteps(2, {{1, 6}, {0, 3}}),
       {imgk::FrameEdit::Kind::Replace, 1, added, 0},
       SUCCESS,
       {{1, 6}, {0, 3}},
       {99, 1}},
      {"delete with its steps",
       framesAndSteps(3, {{2, 1}, {1, 2}, {0, 3}, {2, 4}}),
       {imgk::FrameEdit::Kind::Delete, 2, {}, 0},
       SUCCESS,
       {{1, 1}, {0, 3}, {1, 4}},
       {0, 2}},
      {"delete the one frame shown",
       framesAndSteps(2, {{1, 5}, {1, 5}}),
       {imgk::FrameEdit::Kind::Delete, 2, {}, 0},
       SUCCESS,
       {{0, 6}},
       {0}},
      {"delete the only frame",
       framesAndSteps(1, {{0, 6}}),
       {imgk::FrameEdit::Kind::Delete, 1, {}, 0},
       ERR_ONLY_PAGE,
       {{0, 6}},
       {0}},
      {"replace beyond the last",
       framesAndSteps(2, {{0, 6}, {1, 6}}),
       {imgk::FrameEdit::Kind::Replace, 3, added, 0},
       ERR_PAGE_OUT_OF_RANGE,
       {{0, 6}, {1, 6}},
       {0, 1}},
      {"insert no cursor",
       framesAndSteps(1, {{0, 6}}),
       {imgk::FrameEdit::Kind::Insert, 0, {'B', 'M', 0, 0, 0, 0}, 0},
       ERR_INVALID_PARAMETER,
       {{0, 6}},
       {0}},
  };
  // Taken by plain reference because applyFrameEdit changes the cursor in place; the checks after
  // it look at c.before.
  for (Case& c : cases) {
    std::string why;
    EXPECT_EQ(imgk::applyFrameEdit(c.before, c.edit, why), c.result) << c.what;
    // A reason is given exactly when the edit is refused.
    EXPECT_EQ(c.result == SUCCESS, why.empty()) << c.what << ": " << why;
    EXPECT_EQ(stepsOf(c.before), c.steps) << c.what;
    std::vector<uint8_t> tags;
    for (const Bytes& frame : c.before.frames) tags.push_back(frame.back());
    EXPECT_EQ(tags, c.frameTags) << c.what;
  }
}

}  // namespace
