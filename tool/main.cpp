// bmpf: describes, converts and edits files of the BMP family through the
// filter, hosted by the stand-in kernel.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>

#include "imgkernel/files/transaction.hpp"
#include "imgkernel/host/host.hpp"
#include "tool/cli.hpp"
#include "tool/commands.hpp"
#include "tool/suggest.hpp"
#include "tool/verbs.hpp"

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

// One limit: the option, else the environment variable, else the default.
int64_t limitFrom(const bmpf::Arguments& args, const char* option, const char* variable,
                  int64_t fallback) {
  std::string text;
  std::string source = option;
  if (auto value = args.value(option)) {
    text = *value;
  } else if (const char* fromEnvironment = std::getenv(variable);
             fromEnvironment && *fromEnvironment) {
    text = fromEnvironment;
    source = variable;
  } else {
    return fallback;
  }
  int64_t amount = 0;
  const imgk::AmountRead read = imgk::parseAmount(text, amount);
  if (read == imgk::AmountRead::TooLarge)
    throw bmpf::UsageError{source + " is too large: " + text + " is more than " +
                           std::to_string(imgk::AMOUNT_MAX)};
  if (read != imgk::AmountRead::Taken || amount < 1)
    throw bmpf::UsageError{
        source + " takes a number of 1 or more, optionally with K, M or G (got \"" + text + "\")"};
  return amount;
}

bmpfilter::Settings settingsFrom(const bmpf::Arguments& args) {
  bmpfilter::Settings settings;
  settings.filterPath = filterPath(&args);
  settings.maxPixels = limitFrom(args, "--max-pixels", "BMPF_MAX_PIXELS", settings.maxPixels);
  settings.maxMemory = limitFrom(args, "--max-memory", "BMPF_MAX_MEMORY", settings.maxMemory);
  // The verbs that write take --sync.
  settings.syncEveryWrite = args.takes("--sync") && args.has("--sync");
  return settings;
}

// The same settings for the host of the verbs not yet on the codec.
imgk::HostSettings hostSettingsOf(const bmpfilter::Settings& settings) {
  imgk::HostSettings host;
  host.maxPixels = settings.maxPixels;
  host.maxMemory = settings.maxMemory;
  if (settings.syncEveryWrite) host.durability = imgk::Durability::Always;
  return host;
}

int printVersion() {
  std::error_code error;
  const auto plugin = std::filesystem::weakly_canonical(filterPath(nullptr), error);
  std::cout << bmpf::versionText() << "\nplug-in: " << plugin.string() << "\n";
  return 0;
}

int unknownVerb(const std::string& name) {
  std::vector<std::string_view> verbs;
  for (const bmpf::Command& command : bmpf::commands()) verbs.push_back(command.name);
  std::cerr << "bmpf: unknown command \"" << name << "\"" << bmpf::didYouMean(name, verbs) << "\n"
            << bmpf::helpPointer("") << "\n";
  return bmpf::EXIT_USAGE;
}

// `bmpf help` alone gives the overview, `bmpf help VERB` that verb's usage.
int help(const bmpf::Words& words) {
  if (words.size() == 1) {
    bmpf::printOverview(std::cout);
    return 0;
  }
  if (words.size() > 2) {
    std::cerr << "bmpf help: unexpected argument " << words[2] << "\n"
              << bmpf::helpPointer("help") << "\n";
    return bmpf::EXIT_USAGE;
  }
  if (words[1] == "help" || words[1] == "--help" || words[1] == "-h") {
    bmpf::printHelpUsage(std::cout);
    return 0;
  }
  const Command* command = bmpf::findCommand(words[1]);
  if (!command) return unknownVerb(words[1]);
  bmpf::printUsage(std::cout, *command);
  return 0;
}

// What the writes of the run noted besides their work, one line each.
void printFileNotes() {
  for (const std::string& note : imgk::takeFileNotes()) std::cerr << "bmpf: note: " << note << "\n";
}

int runVerb(const Command& command, const bmpf::Words& words) {
  try {
    const bmpf::Arguments args(words, command);
    if (args.helpAsked()) {
      bmpf::printUsage(std::cout, command);
      return 0;
    }
    const bmpfilter::Settings settings = settingsFrom(args);
    const bmpfilter::Codec codec(settings);
    imgk::Host host(settings.filterPath, hostSettingsOf(settings));
    bmpf::Library library{codec, host};
    return command.run(library, args);
  } catch (const bmpf::UsageError& e) {
    std::cerr << "bmpf " << command.name << ": " << e.message << "\n"
              << bmpf::helpPointer(command.name) << "\n";
    return bmpf::EXIT_USAGE;
  } catch (const bmpf::Failure& e) {
    std::cerr << "bmpf: " << e.message << "\n";
    return bmpf::EXIT_REFUSED;
  } catch (const std::bad_alloc&) {
    // Whatever the verb was doing needed more memory than the system gave.
    std::cerr << "bmpf " << command.name << ": out of memory\n";
    return bmpf::EXIT_REFUSED;
  }
}

int runCommand(const Command& command, const bmpf::Words& words) {
  const int status = runVerb(command, words);
  printFileNotes();
  return status;
}

// Output that could not be written (a full disk, a closed pipe) makes the run
// fail, whatever it did before.
int withOutputWritten(int status) {
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fputs("bmpf: standard output: cannot be written\n", stderr);
  return std::max(status, bmpf::EXIT_REFUSED);
}

int dispatch(const bmpf::Words& words) {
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
  if (first == "--bash-completion") {
    bmpf::printBashCompletion(std::cout);
    return 0;
  }
  if (first == "--zsh-completion") {
    bmpf::printZshCompletion(std::cout);
    return 0;
  }
  if (first == "help") return help(words);
  const Command* command = bmpf::findCommand(first);
  if (!command) return unknownVerb(first);
  return runCommand(*command, bmpf::Words(words.begin() + 1, words.end()));
}

}  // namespace

// A signal that ends the program first removes the working files of the
// writes under way, then ends it as it would have.
extern "C" void endBySignal(int signal) {
  imgk::removeWorkFilesNow();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

int main(int argc, char** argv) {
  // Past a file-size limit, writes then fail (and the file being written is
  // dropped) instead of the process being killed with its working file left.
  std::signal(SIGXFSZ, SIG_IGN);
  // Signals a program was started with ignored stay ignored.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    if (std::signal(signal, endBySignal) == SIG_IGN) std::signal(signal, SIG_IGN);
  return withOutputWritten(dispatch(bmpf::Words(argv + 1, argv + argc)));
}
