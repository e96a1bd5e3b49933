// bmpf sheet: a contact sheet of an icon or cursor, or of an animated
// cursor's steps, drawn by the library (bmpfilter::Codec::sheet).
#include "tool/animation.hpp"
#include "tool/cli.hpp"
#include "tool/report.hpp"
#include "tool/source.hpp"
#include "tool/standard_streams.hpp"
#include "tool/verbs.hpp"

namespace bmpf {
namespace {

// An animated cursor's steps in the order they play: each the largest page
// of the frame it shows, labelled with the step, the frame and its time.
std::vector<bmpfilter::Codec::SheetCell> animationCells(Library& library, const InputFile& file) {
  const bmpfilter::Animation animation = readAnimation(library.codec, file.path(), file.name());
  std::vector<bmpfilter::Codec::SheetCell> cells;
  for (size_t k = 0; k < animation.steps.size(); ++k) {
    const bmpfilter::AnimationStep& step = animation.steps[k];
    const bmpfilter::AnimationFrame& frame = animation.frames[static_cast<size_t>(step.frame)];
    // The library's page-choice rule: the largest page, the deepest among equals.
    const int32_t page = bmpfilter::largestPage(frame.pages);
    if (page == 0)
      throw Failure{file.name() + ", frame " + std::to_string(step.frame + 1) +
                    ": no page of it loads"};
    cells.push_back({frame.source,
                     page,
                     {"step " + std::to_string(k + 1) + " frame " + std::to_string(step.frame + 1),
                      std::to_string(step.milliseconds()) + " ms"}});
  }
  return cells;
}

}  // namespace

int runSheet(Library& library, const Arguments& args) {
  args.expectPositional(2);
  requireFilter(library.codec);
  const InputFile iconFile(args.positional()[0]);
  const OutputFile output(args.positional()[1]);
  iconFile.run([&] {
    requireFile(iconFile.path());
    output.run([&] {
      bmpfilter::Status drawn;
      if (isAnimationFile(iconFile.path())) {
        drawn = library.codec.sheet(animationCells(library, iconFile), output.path());
      } else {
        Pages leftOut;
        drawn =
            library.codec.sheet(bmpfilter::Source::file(iconFile.path()), output.path(), &leftOut);
        reportBadPages(iconFile.name(), leftOut);
      }
      if (!drawn) failWithStatus(drawn);
    });
  });
  output.finish();
  return 0;
}

}  // namespace bmpf
