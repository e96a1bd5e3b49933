// Animated cursors through the API: the host's reader and writer
// (imgkernel/ani), each frame served as a source of its own bytes.
#include <new>

#include "imgkernel/ani/animated_cursor.hpp"
#include "imgkernel/api/codec_impl.hpp"
#include "imgkernel/api/status.hpp"

namespace bmpfilter {
namespace {

// The index counts from 0 and the name from 1: index 0 of "busy.ani" gives "busy.ani, frame 1".
std::string frameName(const std::string& file, size_t index) {
  return file + ", frame " + std::to_string(index + 1);
}

// Appends to `out.steps` without clearing it, so the caller must pass an `Animation` that holds no
// steps yet, as `Codec::animation` does by resetting `out` first.
void takeSteps(const imgk::AnimatedCursor& read, Animation& out) {
  for (const imgk::AniStep& step : read.steps)
    out.steps.push_back({static_cast<int32_t>(step.frame), step.jiffies});
  out.defaultJiffies = read.defaultJiffies;
  out.title = read.title;
  out.author = read.author;
}

// The steps as the writer takes them; a negative frame becomes one past any
// frame, which the writer's check refuses.
std::vector<imgk::AniStep> stepsOf(const Animation& animation) {
  std::vector<imgk::AniStep> steps;
  for (const AnimationStep& step : animation.steps)
    steps.push_back(
        {step.frame < 0 ? UINT32_MAX : static_cast<uint32_t>(step.frame), step.jiffies});
  return steps;
}

}  // namespace

// A plain yes or no: a source that is empty, cannot be read or throws on the way counts as no
// animation, so false does not say why.
bool isAnimation(const Source& source) noexcept {
  try {
    if (!source.impl()) return false;
    const imgk::Served served(source);
    if (served.status() != SUCCESS) return false;
    // Twelve bytes hold the RIFF tag, the four-byte length and the form type.
    const std::vector<uint8_t> head = served.head(12);
    return imgk::looksLikeAnimatedCursor(head.data(), head.size());
  } catch (...) {
    return false;
  }
}

// `out` is cleared before anything can fail and again after a failure, so the caller gets a whole
// animation or an empty one.
Status Codec::animation(const Source& source, Animation& out) const noexcept {
  out = Animation();
  if (!status()) return status();
  Status result = imgk::guarded(source, [&](const imgk::Served& served) -> Status {
    // The head is checked first, so that a large file of another kind is refused without being
    // read whole.
    const std::vector<uint8_t> head = served.head(12);
    if (!imgk::looksLikeAnimatedCursor(head.data(), head.size()))
      return imgk::failure(ERR_FILE_FORMAT, served.name(), {}, "", imgk::NOT_ANIMATED_CURSOR);
    std::vector<uint8_t> bytes;
    if (!served.readAll(bytes)) return imgk::failure(ERR_FILE_READ, served.name(), {}, "");
    imgk::AnimatedCursor read;
    std::string why;
    if (const int32_t r = imgk::readAnimatedCursor(bytes.data(), bytes.size(), read, why);
        r != SUCCESS)
      return imgk::failure(r, served.name(), {}, why);
    takeSteps(read, out);
    for (size_t i = 0; i < read.frames.size(); ++i) {
      // The frame's bytes are moved, not copied, into one shared block that both the frame's
      // `Source` and its `bytes` field hold; `read.frames[i]` must not be used afterwards.
      auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(read.frames[i]));
      AnimationFrame frame{Source::bytes(bytes, frameName(served.name(), i)), bytes, {}};
      if (!frame.source.impl()) return imgk::failure(ERR_NO_MEMORY, served.name(), {}, "");
      out.frames.push_back(std::move(frame));
    }
    return {};
  });
  // Each frame's pages, described as any icon or cursor's are; a frame that
  // cannot be described fails the call, with its name.
  for (AnimationFrame& frame : out.frames) {
    // Tested at the top, so a failure of the read above skips the loop too, and the first frame
    // that fails keeps its status from being overwritten by the next.
    if (!result) break;
    result = pages(frame.source, frame.pages);
  }
  // Frames may have been added before the failure, so they are dropped here.
  if (!result) out = Animation();
  return result;
}

// Every frame is read into memory before the writer is given `path`, so a frame that cannot be
// read fails the call with the file untouched. Only each frame's `source` counts; its `bytes` and
// `pages` are ignored.
Status Codec::encodeAnimation(const std::string& path, const Animation& animation) const noexcept {
  try {
    imgk::AnimatedCursor cursor;
    for (size_t i = 0; i < animation.frames.size(); ++i) {
      const Status read = imgk::guarded(animation.frames[i].source, [&](const imgk::Served& s) {
        std::vector<uint8_t> bytes;
        if (!s.readAll(bytes)) return imgk::failure(ERR_FILE_READ, s.name(), {}, "");
        // Frames keep their order, so the frame numbers in the steps still fit.
        cursor.frames.push_back(std::move(bytes));
        return Status();
      });
      if (!read) return read;
    }
    cursor.steps = stepsOf(animation);
    cursor.defaultJiffies = animation.defaultJiffies;
    cursor.title = animation.title;
    cursor.author = animation.author;
    std::string why;
    const int32_t result =
        imgk::writeAnimatedCursorFile(path, cursor, impl_->host.settings().durability, why);
    return result == SUCCESS ? Status() : imgk::failure(result, path, {}, why);
  } catch (const std::bad_alloc&) {
    // The method is `noexcept`, so running out of memory has to become a status here.
    return imgk::failure(ERR_NO_MEMORY, path, {}, "");
  }
}

Status Codec::editAnimation(const std::string& path, FrameEdit edit, int32_t frame,
                            const Source* source, uint32_t jiffies) const noexcept {
  try {
    imgk::FrameEdit made;
    // Mapped by name, so the two enums need not share their order; whatever is neither Insert nor
    // Replace becomes Delete.
    made.kind = edit == FrameEdit::Insert    ? imgk::FrameEdit::Kind::Insert
                : edit == FrameEdit::Replace ? imgk::FrameEdit::Kind::Replace
                                             : imgk::FrameEdit::Kind::Delete;
    // 0 passes through unchanged, while -1 and -2 alike become 4294967295.
    made.frame = frame < 0 ? UINT32_MAX : static_cast<uint32_t>(frame);
    made.jiffies = jiffies;
    // Delete needs no bytes, so a source given with it is ignored.
    if (edit != FrameEdit::Delete) {
      if (!source) return imgk::failure(ERR_INVALID_PARAMETER, path, {}, "no frame given");
      const Status read = imgk::guarded(*source, [&](const imgk::Served& served) {
        if (!served.readAll(made.bytes)) return imgk::failure(ERR_FILE_READ, served.name(), {}, "");
        return Status();
      });
      if (!read) return read;
    }
    std::string why;
    const int32_t result =
        imgk::editAnimatedCursorFile(path, made, impl_->host.settings().durability, why);
    if (result == SUCCESS) return {};
    // A frame the file lacks, its only frame, or a file with no frames: the
    // reason is the message.
    if (result == ERR_PAGE_OUT_OF_RANGE || result == ERR_ONLY_PAGE ||
        why == imgk::NO_FRAMES_TO_EDIT)
      return imgk::failure(result, path, {}, "", why);
    // Here `why` goes in as the fourth argument; the case above passes it as the fifth, as
    // `Codec::animation` does with `NOT_ANIMATED_CURSOR`.
    return imgk::failure(result, path, {}, why);
  } catch (const std::bad_alloc&) {
    return imgk::failure(ERR_NO_MEMORY, path, {}, "");
  }
}

}  // namespace bmpfilter
