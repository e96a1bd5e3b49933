// bmpf icon: a whole icon or cursor of many sizes made from one picture or a
// few, by the library's icon maker (bmpfilter::Codec::icon) in one
// transaction; or an animated cursor of such cursors.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

#include "bmpfilter/bmpfilter.hpp"
#include "tool/alpha_options.hpp"
#include "tool/animation.hpp"
#include "tool/cli.hpp"
#include "tool/icon_sizes.hpp"
#include "tool/report.hpp"
#include "tool/scratch.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/targets.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

// "PATH" or "PATH:N"; a name that is a file as it stands is never split.
struct SourceName {
  std::string path;
  // Empty when the name carries no page number; writeIcon then describes no page beforehand and
  // hands the empty value on to the codec.
  std::optional<int32_t> page;
};

// Splits at the last colon, and only when digits alone follow it: "art.ico:3" gives art.ico and
// page 3, "a:b:2" gives a:b and page 2. A colon at either end leaves the text whole.
SourceName splitSourceName(const std::string& text) {
  std::error_code error;
  const size_t colon = text.rfind(':');
  // The overload with an error code keeps exists() from throwing on a path it cannot query; such a
  // path counts as absent and may still be split.
  if (std::filesystem::exists(text, error) || colon == std::string::npos || colon == 0 ||
      colon + 1 == text.size())
    return {text, std::nullopt};
  const std::string tail = text.substr(colon + 1);
  // Digits alone, so that "C:\art.png" or "art.ico:-1" stays one path.
  if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {text, std::nullopt};
  return {text.substr(0, colon), parsePage(tail)};
}

// The name must match the library's list exactly, case included. The refusal is built from the
// same list, so the two cannot drift apart.
std::string resampleFrom(const Arguments& args) {
  const auto text = args.value("--resample");
  if (!text) return "";
  const std::vector<std::string>& filters = bmpfilter::resampleFilters();
  if (std::find(filters.begin(), filters.end(), *text) != filters.end()) return *text;
  std::string names;
  for (const std::string& filter : filters) names += (names.empty() ? "" : ", ") + filter;
  throw UsageError{"--resample takes " + names + ", not " + *text};
}

// `cursor` sets the target and also the set of sizes used when --sizes is absent.
bmpfilter::IconOptions optionsFrom(const Arguments& args, bool cursor) {
  bmpfilter::IconOptions options;
  options.target = cursor ? bmpfilter::Target::Cursor : bmpfilter::Target::Icon;
  options.sizes = parseIconSizes(args.value("--sizes").value_or(cursor ? "cursor" : "windows"));
  // The cast carries the value over by its number, so the results of parsePngPages and the
  // enumerators of bmpfilter::PngPages must agree number for number.
  options.pngPages =
      static_cast<bmpfilter::PngPages>(parsePngPages(args.value("--png-pages").value_or("large")));
  options.resample = resampleFrom(args);
  options.crop = args.has("--crop");
  options.legacy = args.has("--legacy");
  options.dither = args.has("--dither");
  const AlphaOptions alpha = alphaOptionsFrom(args);
  // The colour is packed as 0xRRGGBB and each cast keeps the low byte: 0x336699 gives 0x33, 0x66
  // and 0x99. Without a colour the library's default stands.
  if (alpha.background)
    options.background = bmpfilter::Rgb{static_cast<uint8_t>(*alpha.background >> 16),
                                        static_cast<uint8_t>(*alpha.background >> 8),
                                        static_cast<uint8_t>(*alpha.background)};
  options.alphaThreshold = alpha.alphaThreshold;
  if (const auto text = args.value("--hotspot")) {
    const imgk::HotSpot spot = parseHotSpot(*text);
    options.hotSpot = bmpfilter::HotSpot{spot.x, spot.y};
  }
  return options;
}

// Runs `work` within the runs of files[from] and those after it, so that a
// Failure names each scratch file as the stream it stands for.
void runWithin(const std::deque<InputFile>& files, size_t from, const std::function<void()>& work) {
  // Recursion nests the runs: for files a and b this is a.run(b.run(work)), so `work` is called
  // once, innermost. An empty list calls it directly.
  if (from == files.size()) return work();
  files[from].run([&] { runWithin(files, from + 1, work); });
}

// Writes the icon or cursor (`format`) made from `sourceArgs` to `path`, by
// the options of the command line.
void writeIcon(Library& library, const Arguments& args, const std::vector<std::string>& sourceArgs,
               int32_t format, const std::string& path) {
  // Parsed ahead of the inputs, so that a bad option is refused before an InputFile is made for
  // any source.
  const bmpfilter::IconOptions options = optionsFrom(args, format == FMT_CUR);
  std::vector<SourceName> names;
  // A deque builds each InputFile in place and never moves the earlier ones as it grows. names[i]
  // and inputs[i] belong to the same source.
  std::deque<InputFile> inputs;
  for (const std::string& source : sourceArgs) {
    names.push_back(splitSourceName(source));
    inputs.emplace_back(names.back().path);
  }
  runWithin(inputs, 0, [&] {
    std::vector<bmpfilter::IconSource> sources;
    for (size_t i = 0; i < names.size(); ++i) {
      // The path to read, which need not be the name the user gave: standard input is read from a
      // scratch file.
      const std::string& input = inputs[i].path();
      // A page beyond the last is named as every verb names it.
      if (names[i].page) describePages(library.codec, input, names[i].page);
      requireFile(input);
      sources.push_back({bmpfilter::Source::file(input), names[i].page});
    }
    const bmpfilter::Status made = library.codec.icon(path, sources, options);
    // A hot spot the library refuses is a mistake on the command line, so it ends as a UsageError
    // with the option's name; other failures go through failWithStatus.
    if (made.code() == bmpfilter::Code::BadHotSpot)
      throw UsageError{"--hotspot: " + made.message()};
    if (!made) failWithStatus(made);
  });
}

// The first positional argument is the output. There must be at least one, which expectAtLeast(2)
// in runIcon ensures.
std::vector<std::string> sourceArguments(const Arguments& args) {
  return {args.positional().begin() + 1, args.positional().end()};
}

// Page numbers are dropped before the check, so two pages of standard input count as naming that
// stream twice.
void requireSourcesReadOnce(const std::vector<std::string>& sourceArgs) {
  std::vector<std::string> sourcePaths;
  for (const std::string& source : sourceArgs) sourcePaths.push_back(splitSourceName(source).path);
  requireStandardInputOnce(sourcePaths);
}

// Refused by runIcon when the output is not an animated cursor.
constexpr const char* ANIMATION_OPTIONS[] = {"--rate", "--sequence", "--title", "--author"};

// Gives at least one value or throws: empty text, or a gap as in "5,,7", reaches parseNumber as an
// empty item. stepsFrom relies on this when it takes rates.front().
std::vector<int64_t> numberList(const std::string& text, const char* option, int64_t low,
                                int64_t high) {
  std::vector<int64_t> values;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    // At the last item `comma` is npos and the length becomes huge, which substr cuts at the end
    // of the text. "10,20" gives "10" from 0, then "20" from 3.
    values.push_back(parseNumber(text.substr(at, comma - at), option, low, high));
    if (comma == std::string::npos) return values;
    at = comma + 1;
  }
}

// The steps of --sequence and --rate: frames counted from 0, one rate for
// every step or one a step.
std::vector<bmpfilter::AnimationStep> stepsFrom(const Arguments& args, size_t frames,
                                                uint32_t& defaultJiffies) {
  std::vector<int64_t> sequence;
  if (auto text = args.value("--sequence")) {
    // Three frames allow 0 to 2. A frame may come back, as in 0,1,2,1, so there can be more steps
    // than frames.
    sequence = numberList(*text, "--sequence", 0, static_cast<int64_t>(frames) - 1);
  } else {
    for (size_t i = 0; i < frames; ++i) sequence.push_back(static_cast<int64_t>(i));
  }
  // Rates are in milliseconds, from 1 up to an hour.
  const std::vector<int64_t> rates =
      numberList(args.value("--rate").value_or("100"), "--rate", 1, 3600000);
  // Rates are counted against steps, not frames: --sequence 0,1,2,1 with --rate 100,200 is
  // refused, as 2 rates cannot cover 4 steps.
  if (rates.size() != 1 && rates.size() != sequence.size())
    throw UsageError{"--rate gives " + std::to_string(rates.size()) + " rates for " +
                     std::to_string(sequence.size()) + " steps: give one, or one a step"};
  // The first rate also becomes the default of the whole animation, though each step below carries
  // its own.
  defaultJiffies = jiffiesOfMilliseconds(rates.front());
  std::vector<bmpfilter::AnimationStep> steps;
  for (size_t i = 0; i < sequence.size(); ++i)
    steps.push_back({static_cast<int32_t>(sequence[i]),
                     jiffiesOfMilliseconds(rates.size() == 1 ? rates.front() : rates[i])});
  return steps;
}

std::vector<uint8_t> bytesOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // A path that cannot be opened ends here. An empty file passes and gives no bytes.
  if (!in.good() && !in.eof()) throw Failure{path + ": cannot be read"};
  return bytes;
}

// Makes each source a complete cursor file in memory, then has the codec write them all as one
// animation.
int runAnimatedIcon(Library& library, const Arguments& args, const std::string& outPath) {
  const std::vector<std::string> sources = sourceArguments(args);
  requireSourcesReadOnce(sources);
  requireFilter(library.codec);
  bmpfilter::Animation animation;
  // Worked out before the frames, so that a wrong --rate or --sequence is refused before any
  // cursor is made. The call also fills defaultJiffies.
  animation.steps = stepsFrom(args, sources.size(), animation.defaultJiffies);
  animation.title = args.value("--title").value_or("");
  animation.author = args.value("--author").value_or("");
  for (const std::string& source : sources) {
    // The frame and its Source are given the same shared buffer.
    auto bytes = std::make_shared<const std::vector<uint8_t>>(cursorFileOf(library, args, source));
    animation.frames.push_back({bmpfilter::Source::bytes(bytes, source), bytes, {}});
  }
  const OutputFile output(outPath);
  output.run([&] {
    const bmpfilter::Status status = library.codec.encodeAnimation(output.path(), animation);
    if (!status) failWithStatus(status);
  });
  if (output.standardStream()) {
    output.finish();
  } else if (!args.has("--quiet")) {
    // Read back from the finished file, so the listing shows what was written and not what was
    // asked for.
    const bmpfilter::Animation written = readAnimation(library.codec, outPath, outPath);
    if (args.has("--json")) {
      printAnimationJson(std::cout, outPath, written);
    } else {
      printAnimation(std::cout, outPath, written, std::nullopt);
    }
  }
  return 0;
}

}  // namespace

// A source that is already a cursor file is taken byte for byte, keeping its pages and hot spot.
// Anything else, or a request for certain sizes or one page, is made anew by writeIcon.
std::vector<uint8_t> cursorFileOf(Library& library, const Arguments& args,
                                  const std::string& source) {
  const SourceName name = splitSourceName(source);
  // The file is opened here by its own name, without an InputFile, so standard input has to go
  // through writeIcon.
  if (!args.has("--sizes") && !name.page && !isStandardStream(name.path)) {
    const Pages pages = describePages(library.codec, name.path);
    if (!pages.empty() && pages.front().kind == bmpfilter::FileKind::Cursor)
      return bytesOfFile(name.path);
  }
  // Must live until the bytes have been read into the result.
  const ScratchFile scratch;
  writeIcon(library, args, {source}, FMT_CUR, scratch.path());
  return bytesOfFile(scratch.path());
}

// The checks on the arguments come before the OutputFile is made, so a refused command line does
// not reach the output.
int runIcon(Library& library, const Arguments& args) {
  args.expectAtLeast(2);
  const std::string& outPath = args.positional()[0];
  const std::optional<std::string> to = args.value("--to");
  // --to outranks the extension: with --to ani, out.bin becomes an animated cursor, and with
  // another --to, out.ani does not.
  if (to ? *to == "ani" : lowerExtension(outPath) == "ani") {
    if (args.has("--hotspot") && sourceArguments(args).size() > 1)
      throw UsageError{"--hotspot applies to one source; each frame keeps its own"};
    return runAnimatedIcon(library, args, outPath);
  }
  for (const char* option : ANIMATION_OPTIONS)
    if (args.has(option))
      throw UsageError{std::string(option) + " applies to an animated cursor (.ani)"};
  const Target& target = chooseTarget(to, outPath);
  if (!isIconFormat(target.format))
    throw UsageError{outPath +
                     ": icon writes an icon (.ico), a cursor (.cur) or an animated "
                     "cursor (.ani)"};
  const bool cursor = target.format == FMT_CUR;
  if (args.has("--hotspot") && !cursor)
    throw UsageError{"--hotspot applies to a cursor, and " + outPath + " is an icon"};
  const std::vector<std::string> sources = sourceArguments(args);
  requireSourcesReadOnce(sources);
  // A filter that did not load is reported here, before any output is begun.
  requireFilter(library.codec);
  const OutputFile output(outPath);
  output.run([&] { writeIcon(library, args, sources, target.format, output.path()); });
  // Standard output is the icon; there is no room for the listing.
  if (output.standardStream()) {
    output.finish();
  } else {
    listPages(library.codec, outPath, args);
  }
  return 0;
}

}  // namespace bmpf
