// bmpf: describes, converts and edits files of the BMP family through the
// filter, hosted by the stand-in kernel.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "imgkernel/host/host.hpp"
#include "tool/cli.hpp"
#include "tool/commands.hpp"

namespace {

using bmpf::Command;

// --filter, else BMPF_FILTER, else the plug-in installed beside the kernel.
std::string filterPath(const bmpf::Arguments* args) {
  if (args)
    if (auto path = args->value("--filter")) return *path;
  const char* fromEnvironment = std::getenv("BMPF_FILTER");
  if (fromEnvironment && *fromEnvironment) return fromEnvironment;
  return imgk::defaultFilterPath();
}

int printVersion() {
  std::error_code error;
  const auto plugin = std::filesystem::weakly_canonical(filterPath(nullptr), error);
  std::cout << bmpf::versionText() << "\nplug-in: " << plugin.string() << "\n";
  return 0;
}

int unknownVerb(const std::string& name) {
  std::cerr << "bmpf: unknown command \"" << name << "\"\n";
  bmpf::printOverview(std::cerr);
  return bmpf::EXIT_USAGE;
}

// `bmpf help` alone gives the overview, `bmpf help VERB` that verb's usage.
int help(const bmpf::Words& words) {
  if (words.size() == 1) {
    bmpf::printOverview(std::cout);
    return 0;
  }
  const Command* command = bmpf::findCommand(words[1]);
  if (!command) return unknownVerb(words[1]);
  bmpf::printUsage(std::cout, *command);
  return 0;
}

int runCommand(const Command& command, const bmpf::Words& words) {
  try {
    const bmpf::Arguments args(words, command);
    if (args.helpAsked()) {
      bmpf::printUsage(std::cout, command);
      return 0;
    }
    imgk::Host host(filterPath(&args));
    return command.run(host, args);
  } catch (const bmpf::UsageError& e) {
    std::cerr << "bmpf " << command.name << ": " << e.message << "\n";
    bmpf::printUsage(std::cerr, command, false);
    return bmpf::EXIT_USAGE;
  } catch (const bmpf::Failure& e) {
    std::cerr << "bmpf: " << e.message << "\n";
    return bmpf::EXIT_REFUSED;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bmpf::Words words(argv + 1, argv + argc);
  if (words.empty()) {
    bmpf::printOverview(std::cerr);
    return bmpf::EXIT_USAGE;
  }
  const std::string& first = words[0];
  if (first == "--help" || first == "-h") return help({"help"});
  if (first == "--version") return printVersion();
  if (first == "--manpage") {
    bmpf::printManPage(std::cout);
    return 0;
  }
  if (first == "help") return help(words);
  const Command* command = bmpf::findCommand(first);
  if (!command) return unknownVerb(first);
  return runCommand(*command, bmpf::Words(words.begin() + 1, words.end()));
}
