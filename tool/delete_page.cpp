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
    // The library refuses a file of another kind, a page it does not have
    // and its only page, with the words every face gives.
    const int32_t result = host.deletePage(path, page, args.has("--keep-layout"));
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
