#include "tool/cli.hpp"
#include "tool/report.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/verbs.hpp"

namespace bmpf {

int runDeletePage(Library& library, const Arguments& args) {
  imgk::Host& host = library.host;
  args.expectPositional(2);
  const int32_t page = parsePage(args.positional()[1]);
  requireFilter(library.codec);
  const EditedFile file(args.positional()[0]);
  file.run([&] {
    const std::string& path = file.path();
    // The deletion edits whatever it is given, so a file of another kind is
    // turned away before it can be damaged.
    const bmpfilter::PageInfo first = describePages(library.codec, path, 1).front();
    if (!iconOrCursor(first))
      throw Failure{path + ": not an icon or cursor file, so it has no pages to delete"};
    const int32_t result = host.deletePage(path, page, args.has("--keep-layout"));
    if (result == ERR_ONLY_PAGE)
      throw Failure{path + ": page 1 is the only page of the file and cannot be deleted"};
    if (result == ERR_PAGE_OUT_OF_RANGE) failNoSuchPage(path, page, first.totalPages);
    if (result != SUCCESS) failWriteWith(path, result);
  });
  // Standard output is the edited file; there is no room for the listing.
  if (file.standardStream()) {
    file.finish();
  } else {
    listPages(library.codec, file.path(), args);
  }
  return 0;
}

}  // namespace bmpf
