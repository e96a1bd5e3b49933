// Animated cursors (.ani) in the verbs: what info prints of one, and a frame's
// cursor file as a scratch file that the verbs read as they read any cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bmpfilter/bmpfilter.hpp"
#include "tool/scratch.hpp"
#include "tool/verbs.hpp"

namespace bmpf {

// Whether the file at `path` is an animated cursor (from its first bytes).
bool isAnimationFile(const std::string& path);

// The animation at `path`, named `name` in messages; a Failure when it cannot
// be read.
bmpfilter::Animation readAnimation(const bmpfilter::Codec& codec, const std::string& path,
                                   const std::string& name);

// Frame `frame` (from 1) of an animation, in a scratch file.
class FrameFile {
 public:
  // A frame the animation does not have is a Failure naming the count.
  FrameFile(const bmpfilter::Animation& animation, const std::string& name,
            std::optional<int32_t> frame);
  const std::string& path() const { return scratch_.path(); }
  // "NAME, frame N": what messages call it.
  const std::string& name() const { return name_; }
  // Runs `work`; a Failure it throws calls the frame by name().
  void run(const std::function<void()>& work) const { runNaming(scratch_, name_, work); }

 private:
  ScratchFile scratch_;
  std::string name_;
};

// The animation's frames and steps, then each frame's pages a line each (or
// only frame `frame`, as records).
void printAnimation(std::ostream& out, const std::string& name,
                    const bmpfilter::Animation& animation, std::optional<int32_t> frame);
// One JSON object: the steps, title and author, and each frame's page records.
void printAnimationJson(std::ostream& out, const std::string& name,
                        const bmpfilter::Animation& animation);

// Milliseconds as jiffies of 1/60 s, at least one.
uint32_t jiffiesOfMilliseconds(int64_t milliseconds);

// The cursor file a SOURCE argument makes a frame of: a cursor given whole is
// kept as it is unless --sizes asks for sizes; anything else becomes a cursor
// of the sizes (the `cursor` set by default), as the icon verb makes one.
std::vector<uint8_t> cursorFileOf(Library& library, const Arguments& args,
                                  const std::string& source);

// The frame number of --frame, checked against the animation's frames.
int32_t frameOf(const bmpfilter::Animation& animation, const std::string& name,
                std::optional<int32_t> frame);

}  // namespace bmpf
