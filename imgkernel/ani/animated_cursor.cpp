/*
 * Parses animated cursor bytes into frames and steps, composes them back, and writes or edits such
 * files on disk. Reading walks the RIFF chunks once, sets aside what the header, rate and sequence
 * chunks say, and builds the steps only after the last chunk, so chunks may come in any order.
 * Composing emits the optional chunks only when the cursor differs from what a reader would assume
 * without them. An edit begins a transaction, reads and parses the target, changes the cursor in
 * memory, composes it whole and commits.
 */
#include "imgkernel/ani/animated_cursor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "format/bytes.hpp"
#include "imgkernel/files/transaction.hpp"
#include "imgkernel/results/results.hpp"
#include "kernel/kernel.h"

namespace imgk {
namespace {

using flt::readLe16;
using flt::readLe32;

constexpr size_t CHUNK_HEAD = 8;     // four letters and a 32-bit size
constexpr uint32_t ANIH_BYTES = 36;  // nine 32-bit fields
constexpr uint32_t AF_ICON = 1;      // the frames are icon or cursor files
constexpr uint32_t AF_SEQUENCE = 2;  // a "seq " chunk orders the steps

// The array reference of five makes the compiler refuse an id that is not four letters and a
// closing zero. The caller must have four readable bytes at p.
bool isId(const uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

std::string idText(const uint8_t* p) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
  return text;
}

// One chunk inside [begin, end): its letters and its bytes.
struct Chunk {
  // Both pointers lead into the buffer being parsed and own nothing, so a Chunk is good only while
  // that buffer lives.
  const uint8_t* id;
  const uint8_t* data;
  uint32_t size;
};

// Walks the chunks of a RIFF form or LIST, each padded to an even size.
class ChunkWalk {
 public:
  ChunkWalk(const uint8_t* begin, const uint8_t* end) : at_(begin), end_(end) {}

  // The next chunk, or nullopt at the end or on a fault (see failed()).
  std::optional<Chunk> next() {
    // After a fault each further call gives nullopt too, because at_ is not moved and result_
    // keeps the code.
    if (at_ == end_ || result_ != SUCCESS) return std::nullopt;
    if (static_cast<size_t>(end_ - at_) < CHUNK_HEAD)
      return fail(ERR_FILE_READ, "the file ends inside a chunk's header");
    const Chunk chunk{at_, at_ + CHUNK_HEAD, readLe32(at_ + 4)};
    const auto room = static_cast<size_t>(end_ - chunk.data);
    // Compares the size with the room left before any pointer is advanced by it, so a huge claimed
    // size never forms a pointer outside the buffer.
    if (chunk.size > room)
      return fail(ERR_FILE_READ, "chunk '" + idText(chunk.id) + "' of " +
                                     std::to_string(chunk.size) + " bytes runs past the end");
    // The size field leaves the pad byte out: a chunk of 5 bytes takes 6, one of 6 takes 6. The
    // last chunk needs its pad as well, so 5 bytes with exactly 5 left are refused.
    const size_t padded = chunk.size + (chunk.size & 1u);
    if (padded > room)
      return fail(ERR_FILE_FORMAT, "chunk '" + idText(chunk.id) + "' of odd size " +
                                       std::to_string(chunk.size) + " lacks its pad byte");
    at_ = chunk.data + padded;
    return chunk;
  }

  // next() gives nullopt both at the end and on a fault, so a loop over it must look here
  // afterwards to tell them apart.
  int32_t result() const { return result_; }
  const std::string& why() const { return why_; }

 private:
  // Returns nullopt so that next() can record the fault and leave in one statement.
  std::nullopt_t fail(int32_t code, std::string why) {
    result_ = code;
    why_ = std::move(why);
    return std::nullopt;
  }

  const uint8_t* at_;
  const uint8_t* end_;
  int32_t result_ = SUCCESS;
  std::string why_;
};

// What the chunks said, before it is put together.
struct Parts {
  bool haveHeader = false;
  uint32_t frames = 0;
  uint32_t steps = 0;
  uint32_t flags = 0;
  // Kept as raw chunks because the number of steps they must cover is settled only in finish(),
  // once the header and the frames are known.
  std::optional<Chunk> rate;
  std::optional<Chunk> sequence;
};

// Tests the six leading bytes alone: a zero word, type 1 (icon) or 2 (cursor), and a count of
// images above zero. The size is tested first, so shorter data is never read.
bool beginsAsIconOrCursor(const uint8_t* data, size_t size) {
  return size >= 6 && readLe16(data) == 0 && (readLe16(data + 2) == 1 || readLe16(data + 2) == 2) &&
         readLe16(data + 4) > 0;
}

// A text chunk of INFO: up to its first zero byte.
std::string textOf(const Chunk& c) {
  const auto* zero = static_cast<const uint8_t*>(std::memchr(c.data, 0, c.size));
  return std::string(reinterpret_cast<const char*>(c.data),
                     zero ? static_cast<size_t>(zero - c.data) : c.size);
}

// Fills the caller's cursor during a single read(). Frames, texts and header fields go straight
// into out_, while parts_ holds what finish() needs to check the counts and build the steps.
class Reader {
 public:
  Reader(AnimatedCursor& out, std::string& why) : out_(out), why_(why) {}

  int32_t read(const uint8_t* data, size_t size) {
    if (!looksLikeAnimatedCursor(data, size)) return fail(ERR_FILE_FORMAT, NOT_ANIMATED_CURSOR);
    const uint32_t formBytes = readLe32(data + 4);
    // The form's size counts from byte 8, so it covers at least the four letters "ACON". The check
    // above ensures at least 12 bytes, so the subtraction cannot wrap. Bytes after the form are
    // ignored.
    if (formBytes < 4 || formBytes > size - CHUNK_HEAD)
      return fail(ERR_FILE_READ, "the RIFF form of " + std::to_string(formBytes) +
                                     " bytes runs past the end of the file");
    // With a form size of 4 the walk starts at its own end, finds no chunk, and finish() then
    // reports the lacking header.
    ChunkWalk walk(data + 12, data + CHUNK_HEAD + formBytes);
    while (const auto chunk = walk.next())
      if (const int32_t r = take(*chunk); r != SUCCESS) return r;
    // A fault of the walk lives in the walk's own fields and must be copied out; a fault from
    // take() has already set why_.
    if (walk.result() != SUCCESS) return fail(walk.result(), walk.why());
    return finish();
  }

 private:
  int32_t take(const Chunk& c) {
    if (isId(c.id, "anih")) return takeHeader(c);
    if (isId(c.id, "rate")) return keep(parts_.rate, c);
    if (isId(c.id, "seq ")) return keep(parts_.sequence, c);
    if (isId(c.id, "LIST")) return takeList(c);
    return SUCCESS;  // chunks of other kinds are skipped
  }

  // Refuses a second chunk of the same kind rather than letting the later one win.
  int32_t keep(std::optional<Chunk>& slot, const Chunk& c) {
    if (slot) return fail(ERR_FILE_FORMAT, "two '" + idText(c.id) + "' chunks");
    slot = c;
    return SUCCESS;
  }

  int32_t takeHeader(const Chunk& c) {
    if (parts_.haveHeader) return fail(ERR_FILE_FORMAT, "two 'anih' chunks");
    // A longer header is accepted and its extra bytes are ignored. The size stored in the first
    // field is not consulted; the chunk's own size decides.
    if (c.size < ANIH_BYTES)
      return fail(ERR_FILE_FORMAT,
                  "the 'anih' chunk holds " + std::to_string(c.size) + " bytes, not 36");
    parts_.haveHeader = true;
    parts_.frames = readLe32(c.data + 4);
    parts_.steps = readLe32(c.data + 8);
    out_.width = readLe32(c.data + 12);
    out_.height = readLe32(c.data + 16);
    out_.bitCount = readLe32(c.data + 20);
    out_.defaultJiffies = readLe32(c.data + 28);
    parts_.flags = readLe32(c.data + 32);
    // Zero frames are refused here, so once finish() has matched the counts there is at least one
    // frame to show.
    if (parts_.frames == 0) return fail(ERR_FILE_FORMAT, "the header lists no frames");
    if (parts_.frames > ANI_MAX_FRAMES)
      return fail(ERR_FILE_FORMAT, "the header lists " + std::to_string(parts_.frames) +
                                       " frames, more than " + std::to_string(ANI_MAX_FRAMES));
    // The limit holds before finish() sizes the steps by this count. Zero passes here because the
    // count matters only when there is a sequence.
    if (parts_.steps > ANI_MAX_STEPS)
      return fail(ERR_FILE_FORMAT, "the header lists " + std::to_string(parts_.steps) +
                                       " steps, more than " + std::to_string(ANI_MAX_STEPS));
    if (!(parts_.flags & AF_ICON))
      return fail(ERR_FILE_FORMAT, "the frames are raw bitmaps, not icons or cursors");
    return SUCCESS;
  }

  int32_t takeList(const Chunk& list) {
    if (list.size < 4) return fail(ERR_FILE_FORMAT, "a 'LIST' chunk without a type");
    const bool frames = isId(list.data, "fram");
    const bool info = isId(list.data, "INFO");
    // Lists of other types are skipped whole, without a look at their chunks.
    if (!frames && !info) return SUCCESS;
    if (frames && sawFrames_) return fail(ERR_FILE_FORMAT, "two lists of frames");
    // Set before the walk, so a second "fram" list is refused even if the first held no frames.
    // INFO lists may repeat, and a later title or author replaces the earlier one.
    sawFrames_ = sawFrames_ || frames;
    ChunkWalk walk(list.data + 4, list.data + list.size);
    while (const auto c = walk.next()) {
      if (isId(c->id, "LIST") || isId(c->id, "RIFF"))
        return fail(ERR_FILE_FORMAT, "a list inside the '" + idText(list.data) + "' list");
      if (const int32_t r = frames ? takeFrame(*c) : takeInfo(*c); r != SUCCESS) return r;
    }
    return walk.result() == SUCCESS ? SUCCESS : fail(walk.result(), walk.why());
  }

  int32_t takeFrame(const Chunk& c) {
    // Other chunks among the frames are passed over and do not count towards the header's frame
    // total.
    if (!isId(c.id, "icon")) return SUCCESS;
    // Counted from 1 for the messages. The limit is tested before the copy below, so the file
    // cannot make the list grow past it, whatever its header says.
    const size_t number = out_.frames.size() + 1;
    if (number > ANI_MAX_FRAMES)
      return fail(ERR_FILE_FORMAT, "more than " + std::to_string(ANI_MAX_FRAMES) + " frames");
    if (!beginsAsIconOrCursor(c.data, c.size))
      return fail(ERR_FILE_FORMAT,
                  "frame " + std::to_string(number) + " is not an icon or cursor file");
    // Copies the bytes, so the frames outlive the buffer they were read from.
    out_.frames.emplace_back(c.data, c.data + c.size);
    return SUCCESS;
  }

  int32_t takeInfo(const Chunk& c) {
    if (isId(c.id, "INAM")) out_.title = textOf(c);
    if (isId(c.id, "IART")) out_.author = textOf(c);
    return SUCCESS;
  }

  // Runs after the last chunk, when the counts can be compared and the steps built. Whether a "seq
  // " chunk is present decides the order; the header's sequence flag is not consulted.
  int32_t finish() {
    if (!parts_.haveHeader) return fail(ERR_FILE_FORMAT, "there is no 'anih' header");
    const auto frames = static_cast<uint32_t>(out_.frames.size());
    if (frames != parts_.frames)
      return fail(ERR_FILE_FORMAT, "the header lists " + std::to_string(parts_.frames) +
                                       " frames, the file holds " + std::to_string(frames));
    // Without a sequence each frame is shown once, in order, whatever the
    // header's step count says; with one, the header's count of steps.
    const bool sequenced = parts_.sequence.has_value();
    const uint32_t steps = sequenced ? parts_.steps : frames;
    if (steps == 0) return fail(ERR_FILE_FORMAT, "the header lists no steps");
    // Four bytes a step, rounded down: a chunk of 10 bytes serves 2 steps and is refused for 3.
    // Entries beyond the step count are ignored.
    if (sequenced && parts_.sequence->size / 4 < steps)
      return fail(ERR_FILE_FORMAT,
                  "the 'seq ' chunk holds fewer than the " + std::to_string(steps) + " steps");
    if (parts_.rate && parts_.rate->size / 4 < steps)
      return fail(ERR_FILE_FORMAT,
                  "the 'rate' chunk holds fewer than the " + std::to_string(steps) + " steps");
    out_.steps.resize(steps);
    for (uint32_t i = 0; i < steps; ++i) {
      AniStep& step = out_.steps[i];
      // For example, 2 frames with sequence 0, 1, 0, no rate chunk and a default of 10 give three
      // steps showing frames 0, 1, 0 for 10 jiffies each.
      step.frame = sequenced ? readLe32(parts_.sequence->data + 4 * i) : i;
      step.jiffies = parts_.rate ? readLe32(parts_.rate->data + 4 * i) : out_.defaultJiffies;
      // Only a sequence can trip this, since otherwise i stays below the frame count. It lets
      // users of the steps index the frames directly. The message counts from 1, so stored frame 6
      // of 4 reads "frame 7 of 4".
      if (step.frame >= frames)
        return fail(ERR_FILE_FORMAT, "step " + std::to_string(i + 1) + " shows frame " +
                                         std::to_string(step.frame + 1) + " of " +
                                         std::to_string(frames));
    }
    return SUCCESS;
  }

  int32_t fail(int32_t code, std::string why) {
    why_ = std::move(why);
    return code;
  }

  AnimatedCursor& out_;
  std::string& why_;
  Parts parts_;
  bool sawFrames_ = false;
};

// Appends chunks in the RIFF way: letters, size, bytes, a pad to even.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Opens a RIFF form or LIST of `type`; close() writes its size.
  size_t open(const char (&id)[5], const char (&type)[5]) {
    const size_t at = out_.size();
    letters(id);
    word(0);
    letters(type);
    return at;
  }
  void close(size_t at) {
    // The size leaves out the 8 bytes of letters and size but counts the type, so an empty list of
    // 12 bytes gets 4. Close an inner list before the one around it. The contents are already
    // even, as chunk() pads, so no pad is added here.
    flt::writeLe32(out_.data() + at + 4, static_cast<uint32_t>(out_.size() - at - CHUNK_HEAD));
  }

  void chunk(const char (&id)[5], const uint8_t* data, size_t size) {
    letters(id);
    // Writes the size without the pad, as ChunkWalk expects: 5 bytes of data are written as size 5
    // and take 14 bytes in all.
    word(static_cast<uint32_t>(size));
    out_.insert(out_.end(), data, data + size);
    if (size & 1u) out_.push_back(0);
  }
  void words(const char (&id)[5], const std::vector<uint32_t>& values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) flt::writeLe32(bytes.data() + 4 * i, values[i]);
    chunk(id, bytes.data(), bytes.size());
  }
  void text(const char (&id)[5], const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The closing zero is part of the chunk's size: "Ab" is stored as size 3 and then padded to 4.
    bytes.push_back(0);
    chunk(id, bytes.data(), bytes.size());
  }

 private:
  // Byte by byte: g++ 12 takes a four-byte insert into an empty vector for
  // an overflow (-Wstringop-overflow) in a Release build.
  void letters(const char (&id)[5]) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(id[i]));
  }
  void word(uint32_t v) {
    // Lowest byte first, whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  std::vector<uint8_t>& out_;
};

// When this holds, the "rate" chunk can be left out, because the reader gives each step the
// header's default.
bool ratesAreDefault(const AnimatedCursor& cursor) {
  for (const AniStep& step : cursor.steps)
    if (step.jiffies != cursor.defaultJiffies) return false;
  return true;
}

}  // namespace

// The length test comes first and guards both comparisons. The size in bytes 4 to 7 is not judged
// here but in Reader::read().
bool looksLikeAnimatedCursor(const uint8_t* data, size_t size) noexcept {
  return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "ACON", 4) == 0;
}

int32_t readAnimatedCursor(const uint8_t* data, size_t size, AnimatedCursor& out,
                           std::string& why) {
  // The reader appends to the frames, so anything left from an earlier use must go first.
  out = AnimatedCursor{};
  why.clear();
  Reader reader(out, why);
  const int32_t result = reader.read(data, size);
  // A refusal may come after some frames and fields were stored; the reset keeps the caller from
  // seeing half a cursor. The reason stays in why.
  if (result != SUCCESS) out = AnimatedCursor{};
  return result;
}

bool stepsAreFramesInOrder(const AnimatedCursor& cursor) noexcept {
  // Differing counts settle it at once: some frame is then left out or shown again.
  if (cursor.steps.size() != cursor.frames.size()) return false;
  for (size_t i = 0; i < cursor.steps.size(); ++i)
    if (cursor.steps[i].frame != i) return false;
  return true;
}

std::vector<uint8_t> composeAnimatedCursor(const AnimatedCursor& cursor) {
  std::vector<uint8_t> out;
  ChunkWriter w(out);
  const size_t form = w.open("RIFF", "ACON");
  // The header comes first: gdk-pixbuf refuses a file whose first chunk is
  // anything else ("Invalid header in animation").
  const bool sequenced = !stepsAreFramesInOrder(cursor);
  // The fields stand in the order and at the offsets where takeHeader() reads them. The sequence
  // flag is set exactly when a "seq " chunk follows.
  const std::vector<uint32_t> header = {ANIH_BYTES,
                                        static_cast<uint32_t>(cursor.frames.size()),
                                        static_cast<uint32_t>(cursor.steps.size()),
                                        cursor.width,
                                        cursor.height,
                                        cursor.bitCount,
                                        1,
                                        cursor.defaultJiffies,
                                        AF_ICON | (sequenced ? AF_SEQUENCE : 0u)};
  w.words("anih", header);
  if (!cursor.title.empty() || !cursor.author.empty()) {
    const size_t info = w.open("LIST", "INFO");
    if (!cursor.title.empty()) w.text("INAM", cursor.title);
    if (!cursor.author.empty()) w.text("IART", cursor.author);
    w.close(info);
  }
  if (!ratesAreDefault(cursor)) {
    std::vector<uint32_t> rates;
    // One rate for each step, including those equal to the default, since the reader finds a
    // step's rate by its position.
    for (const AniStep& step : cursor.steps) rates.push_back(step.jiffies);
    w.words("rate", rates);
  }
  if (sequenced) {
    std::vector<uint32_t> sequence;
    for (const AniStep& step : cursor.steps) sequence.push_back(step.frame);
    w.words("seq ", sequence);
  }
  const size_t frames = w.open("LIST", "fram");
  for (const std::vector<uint8_t>& frame : cursor.frames)
    w.chunk("icon", frame.data(), frame.size());
  w.close(frames);
  w.close(form);
  return out;
}

}  // namespace imgk

namespace imgk {

// Refuses before anything is written. The limits and the test of a frame's first bytes are the
// reader's own; why is set only on a refusal.
int32_t checkAnimatedCursor(const AnimatedCursor& cursor, std::string& why) {
  const auto refuse = [&](std::string reason) {
    why = std::move(reason);
    return ERR_INVALID_PARAMETER;
  };
  if (cursor.frames.empty()) return refuse("an animated cursor needs a frame");
  if (cursor.steps.empty()) return refuse("an animated cursor needs a step");
  if (cursor.frames.size() > ANI_MAX_FRAMES)
    return refuse("more than " + std::to_string(ANI_MAX_FRAMES) + " frames");
  if (cursor.steps.size() > ANI_MAX_STEPS)
    return refuse("more than " + std::to_string(ANI_MAX_STEPS) + " steps");
  for (size_t i = 0; i < cursor.frames.size(); ++i)
    if (!beginsAsIconOrCursor(cursor.frames[i].data(), cursor.frames[i].size()))
      return refuse("frame " + std::to_string(i + 1) + " is not an icon or cursor file");
  for (size_t i = 0; i < cursor.steps.size(); ++i)
    if (cursor.steps[i].frame >= cursor.frames.size())
      return refuse("step " + std::to_string(i + 1) + " shows frame " +
                    std::to_string(cursor.steps[i].frame + 1) + " of " +
                    std::to_string(cursor.frames.size()));
  return SUCCESS;
}

namespace {

// Needs a transaction that has begun. The whole file is composed in memory first, and commit() is
// reached only after every byte was written and the descriptor closed; a failed open or write
// gives HOST_WORK_COPY instead.
int32_t putInPlace(FileTransaction& transaction, const AnimatedCursor& cursor) {
  const std::vector<uint8_t> bytes = composeAnimatedCursor(cursor);
  const int fd = ::open(transaction.workPath().c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && rewriteWholeFile(fd, bytes.data(), bytes.size());
  if (fd >= 0) ::close(fd);
  return written ? transaction.commit() : HOST_WORK_COPY;
}

int32_t readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERR_OPEN_READ;
  out.clear();
  uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read that a signal interrupted has delivered nothing and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a negative count an error. Both leave through here, so the
    // descriptor is closed either way. After an error, out may hold part of the file.
    if (n <= 0) {
      ::close(fd);
      return n == 0 ? SUCCESS : ERR_FILE_READ;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
}

std::string frameText(uint32_t frame, size_t frames) {
  return "there is no frame " + std::to_string(frame) + "; the file has " + std::to_string(frames) +
         (frames == 1 ? " frame" : " frames");
}

// Inserting before frame 2 of 3 gives at = 1. Steps 0, 1, 2 become 0, 2, 3, and the new step goes
// in at 1, giving 0, 1, 2, 3. Steps 2, 0, 1 are not in order, so they become 3, 0, 2 with 1 added
// last.
void insertFrame(AnimatedCursor& cursor, const FrameEdit& edit) {
  const size_t frames = cursor.frames.size();
  const auto at =
      static_cast<uint32_t>(edit.frame == 0 || edit.frame > frames ? frames : edit.frame - 1);
  // Must be asked before the steps are renumbered and the frame goes in, since either would change
  // the answer.
  const bool inOrder = stepsAreFramesInOrder(cursor);
  // Steps that showed the frames from at onwards follow them one place up, so each still shows the
  // same picture.
  for (AniStep& step : cursor.steps)
    if (step.frame >= at) ++step.frame;
  cursor.frames.insert(cursor.frames.begin() + at, edit.bytes);
  const AniStep step{at, edit.jiffies ? edit.jiffies : cursor.defaultJiffies};
  // In order there are as many steps as there were frames, so at is a valid place among the steps
  // too.
  cursor.steps.insert(inOrder ? cursor.steps.begin() + at : cursor.steps.end(), step);
}

// Takes an index from 0. Deleting index 1 from steps 0, 2, 1, 2 drops the third step and lowers
// the 2s, leaving 0, 1, 1. The remaining steps keep their rates.
void deleteFrame(AnimatedCursor& cursor, uint32_t index) {
  cursor.frames.erase(cursor.frames.begin() + index);
  std::vector<AniStep> kept;
  for (AniStep step : cursor.steps) {
    if (step.frame == index) continue;
    if (step.frame > index) --step.frame;
    kept.push_back(step);
  }
  // Reached when each step showed the deleted frame: with 3 frames and steps 1, 1, deleting index
  // 1 leaves steps 0, 1 at the default rate. This relies on applyFrameEdit() refusing to delete
  // the only frame, or no step would be left.
  if (kept.empty())
    for (uint32_t i = 0; i < cursor.frames.size(); ++i) kept.push_back({i, cursor.defaultJiffies});
  cursor.steps = std::move(kept);
}

}  // namespace

int32_t writeAnimatedCursorFile(const std::string& path, const AnimatedCursor& cursor,
                                Durability durability, std::string& why) {
  why.clear();
  // Checked before the transaction begins, so a refused cursor never gets as far as the path.
  // Failures after this point return a code and leave why empty.
  if (const int32_t refused = checkAnimatedCursor(cursor, why); refused != SUCCESS) return refused;
  FileTransaction transaction;
  if (const int32_t begun = transaction.begin(path, FileTransaction::Start::Empty, durability);
      begun != SUCCESS)
    return begun;
  return putInPlace(transaction, cursor);
}

// Each refusal comes before the first change, so a cursor that is refused stays as it was. The
// bytes are judged before the frame number, so a bad replacement for a frame that does not exist
// is reported as bad bytes.
int32_t applyFrameEdit(AnimatedCursor& cursor, const FrameEdit& edit, std::string& why) {
  const size_t frames = cursor.frames.size();
  if (edit.kind != FrameEdit::Kind::Delete &&
      !beginsAsIconOrCursor(edit.bytes.data(), edit.bytes.size())) {
    why = "the new frame is not an icon or cursor file";
    return ERR_INVALID_PARAMETER;
  }
  if (edit.kind == FrameEdit::Kind::Insert) {
    if (frames >= ANI_MAX_FRAMES) {
      why = "the file has " + std::to_string(frames) + " frames, the most it may have";
      return ERR_INVALID_PARAMETER;
    }
    insertFrame(cursor, edit);
    return SUCCESS;
  }
  // Insert has returned by now, so 0, which means "at the end" there, is out of range here. This
  // also keeps the subtraction of 1 below from wrapping.
  if (edit.frame < 1 || edit.frame > frames) {
    why = frameText(edit.frame, frames);
    return ERR_PAGE_OUT_OF_RANGE;
  }
  if (edit.kind == FrameEdit::Kind::Replace) {
    // The steps hold frame numbers, so each step that showed the old frame now shows the new one
    // at its own rate.
    cursor.frames[edit.frame - 1] = edit.bytes;
    return SUCCESS;
  }
  if (frames == 1) {
    why = "frame 1 is the only frame of the file and cannot be deleted";
    return ERR_ONLY_PAGE;
  }
  deleteFrame(cursor, edit.frame - 1);
  return SUCCESS;
}

int32_t editAnimatedCursorFile(const std::string& path, const FrameEdit& edit,
                               Durability durability, std::string& why) {
  why.clear();
  // The working file starts empty; the file itself is read under the lock
  // that begin() takes, so that no other writer's edit is lost.
  FileTransaction transaction;
  if (const int32_t begun = transaction.begin(path, FileTransaction::Start::Empty, durability);
      begun != SUCCESS)
    return begun;
  std::vector<uint8_t> bytes;
  if (const int32_t read = readWholeFile(transaction.target(), bytes); read != SUCCESS) return read;
  // The reader makes the same test, but asking first lets an edit answer with its own words.
  if (!looksLikeAnimatedCursor(bytes.data(), bytes.size())) {
    why = NO_FRAMES_TO_EDIT;
    return ERR_FILE_FORMAT;
  }
  AnimatedCursor cursor;
  if (const int32_t parsed = readAnimatedCursor(bytes.data(), bytes.size(), cursor, why);
      parsed != SUCCESS)
    return parsed;
  if (const int32_t applied = applyFrameEdit(cursor, edit, why); applied != SUCCESS) return applied;
  // Each return above leaves without commit(). The file is composed anew from the cursor, so
  // chunks the reader skipped are not carried over.
  return putInPlace(transaction, cursor);
}

}  // namespace imgk
