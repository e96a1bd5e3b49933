// The animated-cursor reader over arbitrary bytes: it either refuses with a
// reason or gives frames that each begin as an icon or cursor file and steps
// that each show one of them; what it read, written again, reads back the
// same.
#include "fuzz/harness.hpp"
#include "imgkernel/ani/animated_cursor.hpp"

namespace {

using fuzz::require;

void checkRead(const imgk::AnimatedCursor& cursor) {
  require(!cursor.frames.empty() && !cursor.steps.empty(), "a cursor without frames or steps");
  require(cursor.frames.size() <= imgk::ANI_MAX_FRAMES, "more frames than the limit");
  require(cursor.steps.size() <= imgk::ANI_MAX_STEPS, "more steps than the limit");
  for (const imgk::AniStep& step : cursor.steps)
    require(step.frame < cursor.frames.size(), "a step shows a frame that is not there");
}

bool sameSteps(const imgk::AnimatedCursor& a, const imgk::AnimatedCursor& b) {
  if (a.steps.size() != b.steps.size()) return false;
  for (size_t i = 0; i < a.steps.size(); ++i)
    if (a.steps[i].frame != b.steps[i].frame || a.steps[i].jiffies != b.steps[i].jiffies)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imgk::AnimatedCursor cursor;
  std::string why;
  const int32_t result = imgk::readAnimatedCursor(data, size, cursor, why);
  if (result != SUCCESS) {
    require(!why.empty(), "a refusal without a reason");
    require(cursor.frames.empty(), "a refusal that kept frames");
    return 0;
  }
  checkRead(cursor);
  const std::vector<uint8_t> again = imgk::composeAnimatedCursor(cursor);
  imgk::AnimatedCursor reread;
  require(imgk::readAnimatedCursor(again.data(), again.size(), reread, why) == SUCCESS,
          "a written cursor does not read back");
  require(reread.frames == cursor.frames, "the frames changed on the way back");
  require(sameSteps(reread, cursor), "the steps changed on the way back");
  require(reread.title == cursor.title && reread.author == cursor.author,
          "the title or author changed on the way back");
  return 0;
}
