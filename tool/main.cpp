// bmpf: describes, converts and edits files of the BMP family through the
// filter, hosted by the stand-in kernel.
#include <iostream>

#include "tool/cli.hpp"
#include "tool/verbs.hpp"

namespace {

using bmpf::Verb;

constexpr Verb VERBS[] = {
    {"info", "FILE [--page N] [--json]", bmpf::runInfo},
    {"convert",
     "IN OUT [--to bmp|bmp-rle|os2|os2v2|ico|cur|png] [--bpp N] [--page N] [--dither]\n"
     "       bmpf convert --raw --width W --height H --bpp N [--offset O]\n"
     "             [--compression none|rle4|rle8|bitfields] [--masks R,G,B] [--palette FILE]\n"
     "             [--top-down] IN OUT",
     bmpf::runConvert},
    {"add-page", "ICONFILE IMAGE [--at N | --at end | --replace N] [--bpp N] [--page N] [--json]",
     bmpf::runAddPage},
    {"delete-page", "ICONFILE N [--json]", bmpf::runDeletePage},
};

void printUsage(std::ostream& out) {
  out << "usage:";
  for (const Verb& verb : VERBS)
    out << (&verb == VERBS ? " " : "       ") << "bmpf " << verb.name << " " << verb.usage << "\n";
}

const Verb* findVerb(const std::string& name) {
  for (const Verb& verb : VERBS)
    if (name == verb.name) return &verb;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const bmpf::Words words(argv + 1, argv + argc);
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    printUsage(words.empty() ? std::cerr : std::cout);
    return words.empty() ? bmpf::EXIT_USAGE : 0;
  }
  const Verb* verb = findVerb(words[0]);
  if (!verb) {
    std::cerr << "bmpf: unknown command \"" << words[0] << "\"\n";
    printUsage(std::cerr);
    return bmpf::EXIT_USAGE;
  }
  try {
    imgk::Host host;
    return verb->run(host, bmpf::Words(words.begin() + 1, words.end()));
  } catch (const bmpf::UsageError& e) {
    std::cerr << "bmpf " << verb->name << ": " << e.message << "\n"
              << "usage: bmpf " << verb->name << " " << verb->usage << "\n";
    return bmpf::EXIT_USAGE;
  } catch (const bmpf::Failure& e) {
    std::cerr << "bmpf: " << e.message << "\n";
    return bmpf::EXIT_REFUSED;
  }
}
