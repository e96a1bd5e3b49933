/*
 * Reads an animated cursor through the codec, checks a requested frame number against it, and
 * prints it as text or as one JSON object. Frame numbers count from 1 in arguments and output but
 * index the vectors from 0, so each crossing adds or subtracts 1. Both the scratch file of a frame
 * and the listing of a single frame take their number from frameOf, which throws before any bytes
 * are written or printed.
 */
#include "tool/animation.hpp"

#include <algorithm>

#include "tool/cli.hpp"
#include "tool/report.hpp"
#include "tool/source.hpp"

namespace bmpf {
namespace {

std::string frameName(const std::string& name, size_t index) {
  return name + " frame " + std::to_string(index + 1);
}

// The step is built only for its milliseconds(), so that the text shows the same conversion as the
// steps in the JSON.
std::string rateText(uint32_t jiffies) {
  const bmpfilter::AnimationStep step{0, jiffies};
  return std::to_string(jiffies) + (jiffies == 1 ? " jiffy" : " jiffies") + " (" +
         std::to_string(step.milliseconds()) + " ms)";
}

std::string countText(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Adding 500 before dividing by 1000 rounds to the nearest jiffy: 25 ms gives 2000 / 1000 = 2,
// while 8 ms gives 980 / 1000 = 0, which the minimum raises to 1.
uint32_t jiffiesOfMilliseconds(int64_t milliseconds) {
  return static_cast<uint32_t>(std::max<int64_t>(1, (milliseconds * 60 + 500) / 1000));
}

bool isAnimationFile(const std::string& path) {
  return bmpfilter::isAnimation(bmpfilter::Source::file(path));
}

bmpfilter::Animation readAnimation(const bmpfilter::Codec& codec, const std::string& path,
                                   const std::string& name) {
  bmpfilter::Animation animation;
  bmpfilter::Status status = codec.animation(bmpfilter::Source::file(path), animation);
  if (!status) {
    // The message names the path read, which for standard input is a scratch
    // file: say what it stands for.
    std::string message = status.message();
    // rfind from position 0 matches only at the start, so a path that appears later in the message
    // stays. With path /tmp/a and name "in", "/tmp/a: bad" becomes "in: bad".
    if (message.rfind(path, 0) == 0) message = name + message.substr(path.size());
    throw Failure{message};
  }
  return animation;
}

int32_t frameOf(const bmpfilter::Animation& animation, const std::string& name,
                std::optional<int32_t> frame) {
  const int32_t frames = static_cast<int32_t>(animation.frames.size());
  const int32_t chosen = frame.value_or(1);
  // No frame asked for means frame 1, and that default is checked too: an animation without frames
  // is refused here, so callers may subtract 1 and index.
  if (chosen < 1 || chosen > frames)
    throw Failure{name + ": there is no frame " + std::to_string(chosen) + "; the file has " +
                  countText(animation.frames.size(), "frame", "frames")};
  return chosen;
}

FrameFile::FrameFile(const bmpfilter::Animation& animation, const std::string& name,
                     std::optional<int32_t> frame) {
  const int32_t chosen = frameOf(animation, name, frame);
  name_ = name + ", frame " + std::to_string(chosen);
  writeBytesTo(scratch_, *animation.frames[static_cast<size_t>(chosen - 1)].bytes);
}

void printAnimation(std::ostream& out, const std::string& name,
                    const bmpfilter::Animation& animation, std::optional<int32_t> frame) {
  if (frame) {
    const int32_t chosen = frameOf(animation, name, frame);
    printText(out, frameName(name, static_cast<size_t>(chosen - 1)),
              animation.frames[static_cast<size_t>(chosen - 1)].pages);
    return;
  }
  out << name << ": animated cursor, " << countText(animation.frames.size(), "frame", "frames")
      << ", " << countText(animation.steps.size(), "step", "steps") << ", "
      << rateText(animation.defaultJiffies) << " a step by default\n";
  if (!animation.title.empty()) out << "title: " << animation.title << "\n";
  if (!animation.author.empty()) out << "author: " << animation.author << "\n";
  for (size_t i = 0; i < animation.steps.size(); ++i)
    out << "step " << i + 1 << ": frame " << animation.steps[i].frame + 1 << ", "
        << rateText(animation.steps[i].jiffies) << "\n";
  for (size_t i = 0; i < animation.frames.size(); ++i)
    printBrief(out, frameName(name, i), animation.frames[i].pages);
}

void printAnimationJson(std::ostream& out, const std::string& name,
                        const bmpfilter::Animation& animation) {
  out << "{\"file\": " << jsonString(name) << ", \"format\": \"animated cursor\""
      << ", \"title\": " << jsonString(animation.title)
      << ", \"author\": " << jsonString(animation.author)
      << ", \"defaultJiffies\": " << animation.defaultJiffies << ", \"steps\": [";
  for (size_t i = 0; i < animation.steps.size(); ++i) {
    const bmpfilter::AnimationStep& step = animation.steps[i];
    out << (i ? ", " : "") << "{\"frame\": " << step.frame + 1 << ", \"jiffies\": " << step.jiffies
        << ", \"milliseconds\": " << step.milliseconds() << "}";
  }
  out << "], \"frames\": [";
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    if (i) out << ", ";
    // The call takes a list of named page sets; here it holds just this frame, so the comma
    // between frames has to be written by this loop.
    printJsonArray(out, {{frameName(name, i), animation.frames[i].pages}});
  }
  out << "]}\n";
}

}  // namespace bmpf
