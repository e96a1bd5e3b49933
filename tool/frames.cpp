// add-frame and delete-frame: edits of an animated cursor's frames, each in one
// transaction of the library (Codec::editAnimation).
#include <iostream>

#include "imgkernel/ani/animated_cursor.hpp"
#include "tool/animation.hpp"
#include "tool/cli.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

// The file is required first, so a missing one is not reported as a file without frames.
void requireAnimation(const std::string& path) {
  requireFile(path);
  if (!isAnimationFile(path)) throw Failure{path + ": " + imgk::NO_FRAMES_TO_EDIT};
}

// Reads the file again after the edit, so the listing shows what was written. With --quiet even
// that read is skipped.
void listFrames(Library& library, const std::string& path, const Arguments& args) {
  if (args.has("--quiet")) return;
  const bmpfilter::Animation animation = readAnimation(library.codec, path, path);
  if (args.has("--json")) {
    printAnimationJson(std::cout, path, animation);
  } else {
    printAnimation(std::cout, path, animation, std::nullopt);
  }
}

}  // namespace

int runAddFrame(Library& library, const Arguments& args) {
  args.expectPositional(2);
  const std::string& path = args.positional()[0];
  if (args.has("--at") && args.has("--replace"))
    throw UsageError{"give --at or --replace, not both"};
  if (args.has("--replace") && args.has("--rate"))
    throw UsageError{"--rate applies to a frame added with its own step, not to --replace"};
  // Stays 0 when neither --at nor --replace is given, and editAnimation gets that 0; jiffies does
  // the same without --rate.
  int32_t frame = 0;
  if (auto text = args.value("--at")) frame = parseFrame(*text);
  if (auto text = args.value("--replace")) frame = parseFrame(*text);
  uint32_t jiffies = 0;
  if (auto text = args.value("--rate"))
    jiffies = jiffiesOfMilliseconds(parseNumber(*text, "--rate", 1, 3600000));
  requireStandardInputOnce({args.positional()[1]});
  requireFilter(library.codec);
  requireAnimation(path);
  // The new frame is built whole in memory before the edit starts, so a picture that cannot be
  // read leaves the animation untouched.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(
      cursorFileOf(library, args, args.positional()[1]));
  const bmpfilter::Source source = bmpfilter::Source::bytes(bytes, args.positional()[1]);
  // --at and a plain add are both Insert and differ just in the frame number; --replace is the one
  // option that changes the kind of edit.
  const auto edit = args.has("--replace") ? bmpfilter::Codec::FrameEdit::Replace
                                          : bmpfilter::Codec::FrameEdit::Insert;
  const bmpfilter::Status status = library.codec.editAnimation(path, edit, frame, &source, jiffies);
  // A failed edit ends here, before the listing.
  if (!status) failWithStatus(status);
  listFrames(library, path, args);
  return 0;
}

int runDeleteFrame(Library& library, const Arguments& args) {
  args.expectPositional(2);
  const std::string& path = args.positional()[0];
  const int32_t frame = parseFrame(args.positional()[1]);
  requireFilter(library.codec);
  requireAnimation(path);
  // Delete needs no picture and no rate, so the last two arguments are left out.
  const bmpfilter::Status status =
      library.codec.editAnimation(path, bmpfilter::Codec::FrameEdit::Delete, frame);
  if (!status) failWithStatus(status);
  listFrames(library, path, args);
  return 0;
}

}  // namespace bmpf
