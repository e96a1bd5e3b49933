// Windows animated cursors (.ani): a RIFF form of type "ACON" that holds an
// "anih" header (frame and step counts, the default rate in jiffies of 1/60 s,
// flags), optional "rate" (jiffies a step) and "seq " (the frame each step
// shows) chunks, an optional "LIST" of type "INFO" (title "INAM", author
// "IART") and a "LIST" of type "fram" whose "icon" chunks are each a whole
// icon or cursor file. The host reads and writes them; each frame is then an
// icon or cursor like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imgkernel/files/durability.hpp"

namespace imgk {

// One step of the animation: the frame it shows (from 0) and for how long.
struct AniStep {
  uint32_t frame = 0;
  uint32_t jiffies = 0;
};

struct AnimatedCursor {
  // The frames, each the bytes of a whole icon or cursor file.
  std::vector<std::vector<uint8_t>> frames;
  // The steps in the order they play; a file without a "seq " chunk shows
  // each frame once, in order.
  std::vector<AniStep> steps;
  // The rate of a step that the file gives no rate of its own ("anih").
  uint32_t defaultJiffies = 10;
  // The size and depth the header gives (0 in most files: each frame's own
  // pages say it).
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitCount = 0;
  std::string title;
  std::string author;
};

// A jiffy is 1/60 s.
constexpr uint32_t ANI_JIFFIES_PER_SECOND = 60;
// More frames or steps than any cursor theme needs; a file that claims more
// is refused before anything is kept of it.
constexpr uint32_t ANI_MAX_FRAMES = 4096;
constexpr uint32_t ANI_MAX_STEPS = 65536;

// The words for a file that is not an animated cursor, read and edited: every
// face says them alike.
inline constexpr char NOT_ANIMATED_CURSOR[] = "not an animated cursor (.ani)";
inline constexpr char NO_FRAMES_TO_EDIT[] =
    "not an animated cursor (.ani), so it has no frames to edit";

// Whether the bytes begin as an animated cursor does ("RIFF", a size, "ACON").
bool looksLikeAnimatedCursor(const uint8_t* data, size_t size) noexcept;

// Reads the whole file. SUCCESS, or ERR_FILE_READ (a chunk runs past the end
// of the file) or ERR_FILE_FORMAT, with `why` saying what was refused in a
// few words ("step 3 shows frame 7 of 4"). The frames are checked to begin
// as icon or cursor files, not decoded.
int32_t readAnimatedCursor(const uint8_t* data, size_t size, AnimatedCursor& out, std::string& why);

// The file's bytes: the header, a "rate" chunk when a step's rate differs
// from the default, a "seq " chunk when the steps do not show each frame once
// in order, the title and author when given, and the frames. The caller gives
// at least one frame and step, every step's frame among the frames.
std::vector<uint8_t> composeAnimatedCursor(const AnimatedCursor& cursor);

// Whether the steps show each frame once, in order (so no "seq " is needed).
bool stepsAreFramesInOrder(const AnimatedCursor& cursor) noexcept;

// Checks what a writer was given: at least one frame, each the start of an
// icon or cursor file, and one step, every step's frame among the frames, no
// more than the limits. SUCCESS, or ERR_INVALID_PARAMETER with `why`.
int32_t checkAnimatedCursor(const AnimatedCursor& cursor, std::string& why);

// Writes the cursor to `path` through a working file that replaces the file
// only when complete (files/transaction.hpp). SUCCESS, the check's refusal or
// a code of the transaction.
int32_t writeAnimatedCursorFile(const std::string& path, const AnimatedCursor& cursor,
                                Durability durability, std::string& why);

// An edit of the frames of an animated cursor file.
struct FrameEdit {
  enum class Kind { Insert, Replace, Delete };
  Kind kind = Kind::Insert;
  // Insert: the frame the new one goes before (from 1; 0 or one past the
  // last: after the last). Replace, Delete: the frame (from 1).
  uint32_t frame = 0;
  std::vector<uint8_t> bytes;  // Insert, Replace: the new frame's cursor file
  uint32_t jiffies = 0;        // Insert: its step's rate; 0 for the file's default
};

// The edit applied to the cursor's frames and steps. An inserted frame gets a
// step of its own: in its place when the steps show each frame once in
// order, else after the last. A deleted frame's steps go (the others keep
// their frames); a file whose steps showed only it shows each frame left
// once. ERR_PAGE_OUT_OF_RANGE for a frame the file lacks, ERR_ONLY_PAGE for
// the only frame, ERR_INVALID_PARAMETER for new bytes that are no icon or
// cursor file.
int32_t applyFrameEdit(AnimatedCursor& cursor, const FrameEdit& edit, std::string& why);

// Reads the file at `path` under its write lock, applies the edit and puts
// the edited file in its place, as any edit of the host: a failure or a kill
// at any moment leaves the old file or the new one.
int32_t editAnimatedCursorFile(const std::string& path, const FrameEdit& edit,
                               Durability durability, std::string& why);

}  // namespace imgk
