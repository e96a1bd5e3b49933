#include <filesystem>
#include <iostream>

#include "imgkernel/files/transaction.hpp"
#include "tool/batch.hpp"
#include "tool/cli.hpp"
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

  std::string name(int32_t page, int64_t width, int64_t height) const {
    const std::string name = stem + "-" + std::to_string(page) + "-" + std::to_string(width) + "x" +
                             std::to_string(height) + ".png";
    return (std::filesystem::path(dir) / name).string();
  }
};

void extractPage(imgk::Host& host, const std::string& path, const PageReport& page,
                 const PageFiles& files) {
  const int32_t number = page.info().pageNumber;
  if (page.embeddedPng()) {
    std::vector<uint8_t> png;
    if (imgk::readStoredPng(path, page.described, png) != SUCCESS)
      throw Failure{path + ": page " + std::to_string(number) + " cannot be read"};
    const std::string out = files.name(number, page.png().width, page.png().height);
    if (const int32_t result = imgk::writeFileBytes(out, png, host.settings().durability);
        result != SUCCESS)
      failWriteWith(out, result);
    toolOut() << out << "\n";
    return;
  }
  const SourceImage source = loadPage(host, path, page);
  const std::string out = files.name(number, source.image->width, source.image->height);
  writeImage(host, out, *source.image, targetNamed("png"), source.bitsPerPixel);
  toolOut() << out << "\n";
}

}  // namespace

int runExtract(imgk::Host& host, const Arguments& args) {
  args.expectAtLeast(1);
  const std::string dir = args.value("--out-dir").value_or(".");
  requireFilter(host);
  requireFolder(dir);
  requireStandardInputOnce(args.positional());
  OutputStems stems(dir);
  const std::vector<std::string>& arguments = args.positional();
  return runBatchInto(host, dir, arguments, batchThreads(args, arguments.size()),
                      [&](const std::string& argument) -> InputWork {
                        const PageFiles files{dir, stems.claim(argument)};
                        return [&host, argument, files] {
                          const InputFile file(argument);
                          file.run([&] {
                            const std::vector<PageReport> pages = describePages(host, file.path());
                            for (const PageReport& page : pages)
                              if (page.problem().empty())
                                extractPage(host, file.path(), page, files);
                            if (reportBadPages(file.name(), pages))
                              throw Failure{file.name() + ": not every page could be extracted"};
                          });
                        };
                      });
}

}  // namespace bmpf
