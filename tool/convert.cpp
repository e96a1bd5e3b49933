/*
 * Runs the convert verb: options are checked and turned into values first, then convertFile takes
 * each picture from a located page or a raw layout through optional resizing to the writer.
 * convertOne stands in front of it, resolving the input argument and picking one frame out of an
 * animated cursor. The same two lambdas serve a single IN OUT pair and, with --out-dir, a batch
 * spread over threads, so the option values they capture by reference must be settled before the
 * batch starts. Bitmaps that need no resizing may skip the full load and go through savesRowByRow.
 */
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "imgkernel/host/page_choice.hpp"
#include "imgkernel/host/row_stream.hpp"
#include "imgkernel/pixels/save_supply.hpp"
#include "imgkernel/png/png_io.hpp"
#include "tool/alpha_options.hpp"
#include "tool/animation.hpp"
#include "tool/batch.hpp"
#include "tool/cli.hpp"
#include "tool/resize.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/targets.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

// The match is exact, so "RLE8" in capitals is a usage error and does not fall back to no
// compression.
imgk::RawLayout::Compression parseCompression(const std::string& text) {
  using C = imgk::RawLayout::Compression;
  if (text == "none") return C::None;
  if (text == "rle4") return C::Rle4;
  if (text == "rle8") return C::Rle8;
  if (text == "bitfields") return C::Bitfields;
  throw UsageError{"--compression must be none, rle4, rle8 or bitfields, not " + text};
}

// "R,G,B", each decimal or 0x-prefixed hexadecimal.
void parseMasks(const std::string& text, uint32_t (&masks)[3]) {
  std::stringstream list(text);
  std::string item;
  int n = 0;
  while (std::getline(list, item, ',')) {
    // Checked before the store below, so a fourth item cannot write past masks[2].
    if (n == 3) throw UsageError{"--masks takes three masks: red, green, blue"};
    size_t used = 0;
    unsigned long value = 0;
    try {
      // Base 0 lets the prefix decide: "0x7C00" gives 31744, and a leading zero without the x is
      // read as octal, so "010" gives 8.
      value = std::stoul(item, &used, 0);
    } catch (...) {
      // Text that is no number and numbers too large for unsigned long both throw; used at 0 sends
      // them to the one refusal below.
      used = 0;
    }
    // Comparing used with the length catches trailing text: "12z" parses as 12 with 2 of 3
    // characters used. The upper bound matters where unsigned long has 64 bits, as the cast would
    // drop the high half.
    if (item.empty() || used != item.size() || value > 0xFFFFFFFFul)
      throw UsageError{"--masks: \"" + item + "\" is not a 32-bit mask"};
    masks[n++] = static_cast<uint32_t>(value);
  }
  if (n != 3) throw UsageError{"--masks takes three masks: red, green, blue"};
}

// Palette files hold up to 256 entries of 4 bytes: blue, green, red, 0.
std::vector<uint8_t> readPaletteFile(const std::string& argument) {
  const InputFile file(argument);
  std::vector<uint8_t> bytes;
  file.run([&] {
    requireFile(file.path());
    std::ifstream in(file.path(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only the length is checked: 4, 8 and so on up to 1024 pass, 1022 fails on the remainder. A
    // stream that did not open yields no bytes and is refused as empty.
    if (bytes.empty() || bytes.size() % 4 != 0 || bytes.size() > 256 * 4)
      throw Failure{file.path() +
                    ": a palette file holds 1 to 256 entries of 4 bytes (blue, green, red, 0)"};
  });
  return bytes;
}

// Width, height and depth are required; the other options, when left out, keep the defaults of
// RawLayout.
imgk::RawLayout rawLayoutFrom(const Arguments& args) {
  imgk::RawLayout layout;
  const auto need = [&](const char* option) {
    auto text = args.value(option);
    if (!text) throw UsageError{std::string("--raw needs ") + option};
    return *text;
  };
  layout.width = static_cast<int32_t>(parseNumber(need("--width"), "--width", 1, 1 << 30));
  layout.height = static_cast<int32_t>(parseNumber(need("--height"), "--height", 1, 1 << 30));
  layout.bitsPerPixel = parseDepth(need("--bpp"));
  if (auto text = args.value("--offset"))
    layout.offset = static_cast<int32_t>(parseNumber(*text, "--offset", 0, INT32_MAX));
  if (auto text = args.value("--compression")) layout.compression = parseCompression(*text);
  if (auto text = args.value("--masks")) parseMasks(*text, layout.masks);
  if (auto text = args.value("--palette")) layout.palette = readPaletteFile(*text);
  layout.topDown = args.has("--top-down");
  return layout;
}

// With --out-dir: DIR/STEM.EXT, EXT the target's.
std::string outputPathIn(const std::string& dir, const std::string& stem, const Target& target) {
  // The extension is appended as text, so a stem with a dot stays whole: "photo.v2" becomes
  // "photo.v2.png", where replace_extension would lose the ".v2".
  return (std::filesystem::path(dir) / (stem + "." + target.extension)).string();
}

// Writing onto the input itself is safe (the picture is read whole before the
// output is written aside and renamed), but would keep one page of several.
void refuseOnePageOfSeveralOntoItself(const std::string& in, const std::string& out,
                                      int32_t pages) {
  // With an error_code, equivalent returns false and does not throw when OUT does not exist yet.
  // It compares the files themselves, so "a.ico" and "./a.ico" count as the same.
  std::error_code error;
  if (pages > 1 && std::filesystem::equivalent(in, out, error))
    throw Failure{out + ": converting a file of " + pageCountText(pages) +
                  " onto itself would keep only one; use add-page to add to it, or --page N "
                  "with another OUT to take one page out"};
}

void notePageTaken(const std::string& in, int32_t pages, int32_t page) {
  if (pages > 1)
    toolErr() << "bmpf: note: " << in << " has " << pageCountText(pages) << "; page " << page
              << ", the largest, was converted (--page N takes another)\n";
}

// --masks on output: 565 asks for a 16-bit Windows bitmap of 5-6-5 bit fields
// (the depth may be left out); on raw input it gives the masks of the data.
bool writes565(const Arguments& args, const Target& target, std::optional<int32_t>& depth) {
  // depth goes in and out: taking 565 sets it to 16, which the caller then hands to
  // pageStorageFrom and chooseDepth.
  const std::optional<std::string> masks = args.value("--masks");
  if (!masks) return false;
  if (*masks != "565")
    throw UsageError{"--masks takes 565 for output (R,G,B masks describe --raw input), not " +
                     *masks};
  if (target.format != FMT_BMP) throw UsageError{"--masks 565 applies to bmp output only"};
  if (depth && *depth != 16)
    throw UsageError{"--masks 565 writes 16 bits per pixel; give no other --bpp"};
  depth = 16;
  return true;
}

// An icon or cursor of a picture too large for one page is what `bmpf icon`
// makes: the refusal gives the command (or a --fit that brings it within).
void requireIconPageHolds(const std::string& in, const std::string& out, const PictureSize& size,
                          const Target& target) {
  // Both sides must fit: were maxSide 256, 256 x 256 would pass and 300 x 200 would not. The size
  // passed in is the one after resizing, which is why --fit can help.
  if (!isIconFormat(target.format) ||
      (size.width <= target.maxSide && size.height <= target.maxSide))
    return;
  throw Failure{out + ": the image is " + std::to_string(size.width) + " x " +
                std::to_string(size.height) + " pixels; " + target.description + " holds at most " +
                std::to_string(target.maxSide) + " x " + std::to_string(target.maxSide) +
                " a page: bmpf icon " + out + " " + in +
                " makes one of every size from it (or add --fit " + std::to_string(target.maxSide) +
                " for one page)"};
}

// A plain bitmap to a plain bitmap goes row by row from the load into the
// save where the library can (imgk::saveRowByRow); false: the picture is to be
// loaded whole.
bool savesRowByRow(imgk::Host& host, const SourcePage& found, const OutputFile& output,
                   const Target& target, std::optional<int32_t> depth, bool rgb565) {
  imgk::SaveTarget saveTarget;
  saveTarget.format = target.format;
  saveTarget.bitsPerPixel = chooseDepth(target, found.described.info.bitsPerPixel, depth);
  saveTarget.rgb565 = rgb565;
  // Asked before output.run, so a pair that cannot go this way leaves the output untouched for the
  // full load.
  if (!imgk::convertsRowByRow(found.described, saveTarget)) return false;
  bool saved = false;
  output.run([&] {
    saved = imgk::saveRowByRow(host, found.path, found.described, output.path(), saveTarget);
  });
  // Finishing waits for success because on false the caller goes on to run the same OutputFile
  // with the picture loaded whole.
  if (saved) output.finish();
  return saved;
}

}  // namespace

int runConvert(Library& library, const Arguments& args) {
  imgk::Host& host = library.host;
  const std::optional<std::string> outDir = args.value("--out-dir");
  if (outDir) {
    // A folder has no extension to tell the format by, and chooseTarget gets an empty path in that
    // case.
    if (!args.value("--to")) throw UsageError{"--out-dir needs --to"};
    args.expectAtLeast(1);
  } else {
    args.expectPositional(2);
  }
  std::vector<std::string> inputs = args.positional();
  // Without --out-dir the last word is OUT, not an input. A palette file is one, so it is counted
  // together with the pictures when standard input is checked.
  if (!outDir) inputs.pop_back();
  if (auto palette = args.value("--palette")) inputs.push_back(*palette);
  requireStandardInputOnce(inputs);
  const Target& target = chooseTarget(args.value("--to"), outDir ? "" : args.positional()[1]);
  std::optional<int32_t> depth;
  // With --raw, --bpp describes the incoming data and is read by rawLayoutFrom; depth then stays
  // empty and chooseDepth settles the output.
  if (auto text = args.value("--bpp"); text && !args.has("--raw")) depth = parseDepth(*text);
  if (depth && target.format == PNG_TARGET_FORMAT)
    throw UsageError{"--bpp does not apply to PNG output"};
  requireDepthTaken(target, depth);
  int pngLevel = imgk::DEFAULT_PNG_LEVEL;
  if (auto text = args.value("--png-level")) {
    if (target.format != PNG_TARGET_FORMAT)
      throw UsageError{"--png-level applies to PNG output only"};
    pngLevel = static_cast<int>(parseNumber(*text, "--png-level", 0, 9));
  }
  // 0 means that no count was given: a batch on several threads replaces it below, otherwise it
  // reaches the writer as it is.
  int pngThreads = 0;
  if (auto text = args.value("--png-threads")) {
    if (target.format != PNG_TARGET_FORMAT)
      throw UsageError{"--png-threads applies to PNG output only"};
    pngThreads = static_cast<int>(parseNumber(*text, "--png-threads", 1, 1024));
  }

  const bool raw = args.has("--raw");
  // The test of raw has to come first: with --raw, --masks holds R,G,B, which writes565 would
  // refuse.
  const bool rgb565 = !raw && writes565(args, target, depth);
  if (!raw) {
    // --bpp and --masks are left out of this list because they also have a meaning for output.
    for (const char* option :
         {"--width", "--height", "--offset", "--compression", "--palette", "--top-down"})
      if (args.has(option)) throw UsageError{std::string(option) + " needs --raw"};
  } else if (args.has("--page")) {
    throw UsageError{"--page does not apply to raw data"};
  }
  // 0: the file's largest page, the deepest among equals (the library's rule).
  int32_t page = 0;
  if (auto text = args.value("--page")) page = parsePage(*text);
  std::optional<imgk::HotSpot> hotSpot;
  if (auto text = args.value("--hotspot")) {
    if (target.format != FMT_CUR) throw UsageError{"--hotspot applies to cursor output only"};
    hotSpot = parseHotSpot(*text);
  }

  std::optional<imgk::RawLayout> rawLayout;
  // Built once, so each input of a batch is read with the same layout, and a bad palette file
  // stops the command before an output is written.
  if (raw) rawLayout = rawLayoutFrom(args);
  const ResizeRequest resize = resizeFrom(args);
  const AlphaOptions alpha = alphaOptionsFrom(args);
  const std::optional<imgk::ResampleFilter> filter = filterFrom(args);
  if (filter && !asksResize(resize)) throw UsageError{"--resample needs --resize or --fit"};
  // Has to follow writes565, which may have just set depth to 16.
  const PageStorage storage = pageStorageFrom(args, target, depth);

  requireFilter(library.codec);
  const imgk::ConversionOptions conversion{args.has("--dither")};
  imgk::setConversionOptions(conversion);
  // `inPath` is the file read: `in` itself, or the copy of standard input.
  const auto convertFile = [&](const std::string& in, const std::string& inPath,
                               const std::string& out) {
    const OutputFile output(out);
    const std::string& shownOut = output.name();
    std::optional<SourcePage> found;
    // found stays empty for raw data, and the tests of it below tell the two kinds of input apart.
    if (!rawLayout) found = findSource(host, inPath, imgk::pageOrLargest(host, inPath, page));
    // Taken from the page description or the raw layout, so a picture too large for an icon is
    // refused before its pixels are loaded.
    const PictureSize size = resizedSize(
        found ? sizeOf(*found) : PictureSize{rawLayout->width, rawLayout->height}, resize);
    requireIconPageHolds(in, shownOut, size, target);
    if (found && !asksResize(resize) && savesRowByRow(host, *found, output, target, depth, rgb565))
      return;
    SourceImage source = found ? loadSource(host, *found) : loadRawSource(host, inPath, *rawLayout);
    if (asksResize(resize))
      resizeSource(host, in, found && found->kind == imgk::FileKind::Svg, size, filter, source);
    PageWrite how;
    // A hot spot given on the command line wins over the one the source carries.
    how.hotSpot = hotSpot ? hotSpot : source.hotSpot;
    how.pngLevel = pngLevel;
    how.pngThreads = pngThreads;
    how.shownAs = shownOut;
    setPageStorage(how, storage, source);
    how.rgb565 = rgb565;
    how.background = alpha.background;
    how.alphaThreshold = alpha.alphaThreshold;
    // A page that holds a PNG goes to a PNG as it is stored, unless a zlib
    // level is asked for.
    if (!args.value("--png-level")) how.storedPng = &source.storedPng;
    how.sourcePng = &pngStreamOf(source);
    const int32_t outDepth = chooseDepth(target, source, depth);
    // Refused before output.run, so the input is still as it was. Standard output has no path that
    // could be the input's.
    if (!output.standardStream()) refuseOnePageOfSeveralOntoItself(inPath, out, source.pages);
    output.run([&] { writeImage(host, output.path(), *source.image, target, outDepth, how); });
    output.finish();
    // Comes after finish, so the note speaks of a conversion that has succeeded. An explicit
    // --page needs no note.
    if (!args.has("--page") && found) notePageTaken(in, source.pages, found->described.number);
  };
  // Parsed before an input is opened, so a bad number fails at once and not once for each file.
  std::optional<int32_t> frame;
  if (auto text = args.value("--frame")) frame = parseFrame(*text);
  const auto convertOne = [&](const std::string& in, const std::string& out) {
    const InputFile input(in);
    input.run([&] {
      // Raw data is not tested for being an animation: its layout comes from the options, whatever
      // its first bytes look like.
      if (!rawLayout && isAnimationFile(input.path())) {
        // A frame of an animated cursor is a cursor file of its own.
        const bmpfilter::Animation animation =
            readAnimation(library.codec, input.path(), input.name());
        // Must stay alive until convertFile returns, as that reads the picture from
        // frameFile.path().
        const FrameFile frameFile(animation, input.name(), frame);
        frameFile.run([&] { convertFile(frameFile.name(), frameFile.path(), out); });
        return;
      }
      if (frame)
        throw UsageError{"--frame applies to an animated cursor, and " + input.name() +
                         " is not one"};
      convertFile(input.name(), input.path(), out);
    });
  };
  if (!outDir) {
    convertOne(args.positional()[0], args.positional()[1]);
    return 0;
  }
  requireFolder(*outDir);
  OutputStems stems(*outDir);
  const std::vector<std::string>& batch = args.positional();
  const int threads = batchThreads(args, batch.size());
  // The inputs share the processors: PNG output compresses on what is left
  // to each, unless --png-threads says otherwise.
  if (pngThreads == 0 && threads > 1) pngThreads = std::max(1, processorsAvailable() / threads);
  return runBatchInto(host, *outDir, batch, threads, [&](const std::string& in) -> InputWork {
    // The stem is claimed here and not in the returned work, which takes in and out by value
    // because it runs after this call has ended. convertOne is held by reference, so the work must
    // be done before runConvert returns.
    const std::string out = outputPathIn(*outDir, stems.claim(in), target);
    return [&convertOne, conversion, in, out] {
      // Conversion options belong to the thread that saves.
      imgk::setConversionOptions(conversion);
      convertOne(in, out);
    };
  });
}

}  // namespace bmpf
