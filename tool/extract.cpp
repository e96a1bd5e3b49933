/*
 * Runs the extract verb: the pages of icons and animated cursors become PNG files in one folder,
 * and the path of each is printed. runExtract gives each argument a stem and a work item; the item
 * opens the input and sends its pages to extractPage, by way of extractFrames when it is an
 * animation. A page that holds a PNG is written out from its stored bytes, while others are
 * decoded and encoded anew.
 */
#include <filesystem>
#include <iostream>

#include "imgkernel/files/transaction.hpp"
#include "tool/animation.hpp"
#include "tool/batch.hpp"
#include "tool/cli.hpp"
#include "tool/report.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/targets.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

// Where the pages of one icon go: STEM-N-WxH.png in `dir`.
struct PageFiles {
  std::string dir;
  std::string stem;

  // Page 2 of stem "app" at 32 x 32 becomes app-2-32x32.png. The page number keeps apart pages of
  // equal size.
  std::string name(int32_t page, int64_t width, int64_t height) const {
    const std::string name = stem + "-" + std::to_string(page) + "-" + std::to_string(width) + "x" +
                             std::to_string(height) + ".png";
    return (std::filesystem::path(dir) / name).string();
  }
};

void extractPage(imgk::Host& host, const std::string& path, const bmpfilter::PageInfo& page,
                 const PageFiles& files) {
  const int32_t number = page.number;
  const SourcePage found = findSource(host, path, number);
  if (embeddedPng(page)) {
    std::vector<uint8_t> png;
    if (imgk::readStoredPng(path, found.described, png) != SUCCESS)
      throw Failure{path + ": page " + std::to_string(number) + " cannot be read"};
    // The size in the name comes from the page description, as the stored PNG is not decoded on
    // this path.
    const std::string out = files.name(number, page.width, page.height);
    if (const int32_t result = imgk::writeFileBytes(out, png, host.settings().durability);
        result != SUCCESS)
      failWriteWith(out, result);
    // Printed after the write has succeeded, so a listed path is a file that was written.
    toolOut() << out << "\n";
    return;
  }
  const SourceImage source = loadSource(host, found);
  const std::string out = files.name(number, source.image->width, source.image->height);
  writeImage(host, out, *source.image, targetNamed("png"), source.bitsPerPixel);
  toolOut() << out << "\n";
}

// Every page of every frame of an animated cursor: STEM-frameK-N-WxH.png.
void extractFrames(Library& library, const InputFile& file, const PageFiles& files) {
  const bmpfilter::Animation animation = readAnimation(library.codec, file.path(), file.name());
  for (size_t k = 0; k < animation.frames.size(); ++k) {
    // Frames are counted from 1 in names and in FrameFile, while k starts at 0.
    const int32_t number = static_cast<int32_t>(k + 1);
    const FrameFile frame(animation, file.name(), number);
    // Frame 2 of stem "busy" gives names such as busy-frame2-1-32x32.png, so page 1 of one frame
    // does not overwrite page 1 of another.
    const PageFiles frameFiles{files.dir, files.stem + "-frame" + std::to_string(number)};
    for (const bmpfilter::PageInfo& page : animation.frames[k].pages)
      if (page.described) extractPage(library.host, frame.path(), page, frameFiles);
  }
}

}  // namespace

int runExtract(Library& library, const Arguments& args) {
  imgk::Host& host = library.host;
  args.expectAtLeast(1);
  const std::string dir = args.value("--out-dir").value_or(".");
  requireFilter(library.codec);
  requireFolder(dir);
  requireStandardInputOnce(args.positional());
  OutputStems stems(dir);
  const std::vector<std::string>& arguments = args.positional();
  return runBatchInto(host, dir, arguments, batchThreads(args, arguments.size()),
                      [&](const std::string& argument) -> InputWork {
                        // Claimed outside the returned work, which holds its own copies of
                        // argument and files.
                        const PageFiles files{dir, stems.claim(argument)};
                        return [&library, argument, files] {
                          const InputFile file(argument);
                          file.run([&] {
                            if (isAnimationFile(file.path())) {
                              extractFrames(library, file, files);
                              return;
                            }
                            const Pages pages = describePages(library.codec, file.path());
                            for (const bmpfilter::PageInfo& page : pages)
                              if (page.described)
                                extractPage(library.host, file.path(), page, files);
                            // Checked after the loop, so the readable pages are already written
                            // when the input is counted as failed.
                            if (reportBadPages(file.name(), pages))
                              throw Failure{file.name() + ": not every page could be extracted"};
                          });
                        };
                      });
}

}  // namespace bmpf
