/*
 * Splits the words after a verb into positional arguments, flags and option values, and gives the
 * verbs shared help with looping over inputs, naming outputs and reading numbers. The Arguments
 * constructor does the splitting against the verb's table and the common one; its accessors then
 * look up what it stored. A mistake on the command line is thrown as UsageError, a refused file as
 * Failure, which forEachPath catches path by path. Callers must test helpAsked() first, because a
 * help word ends the constructor before any argument is stored.
 */
#include "tool/cli.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tool/standard_streams.hpp"
#include "tool/suggest.hpp"

namespace bmpf {

const std::vector<Option>& commonOptions() {
  // Built on the first call and kept until exit, as findOption hands out pointers into it.
  static const std::vector<Option> options = {
      {"--filter", "PATH", "load the plug-in at PATH, not the installed one"},
      {"--max-pixels", "N",
       "refuse images of more than N pixels (default 134217728; BMPF_MAX_PIXELS)"},
      {"--max-memory", "BYTES",
       "refuse images that need more than BYTES of memory, such as 512M or 2G "
       "(default 1G; BMPF_MAX_MEMORY)"},
      {"--help", "", "print this help and exit"},
  };
  return options;
}

namespace {

const Option* findOption(const Command& command, std::string_view name) {
  // The verb's own table is searched first, so its entry would win over a common one of the same
  // name.
  for (const auto* table : {&command.options, &commonOptions()})
    for (const Option& option : *table)
      if (option.name == name) return &option;
  return nullptr;
}

std::vector<std::string_view> optionNames(const Command& command) {
  std::vector<std::string_view> names;
  for (const auto* table : {&command.options, &commonOptions()})
    for (const Option& option : *table) names.push_back(option.name);
  return names;
}

// The option a one-letter word such as "-j" stands for, if the verb has one.
const Option* findShortOption(const Command& command, std::string_view word) {
  for (const auto* table : {&command.options, &commonOptions()})
    for (const Option& option : *table)
      if (!option.shortName.empty() && option.shortName == word) return &option;
  return nullptr;
}

bool isHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

}  // namespace

Arguments::Arguments(const Words& words, const Command& command) : command_(command) {
  // Help is sought before any parsing, so "--page --help" asks for help instead of taking "--help"
  // as the page, and an unknown option earlier on the line cannot hide it.
  for (const std::string& word : words) {
    if (word == "--") break;
    if (isHelpWord(word)) {
      helpAsked_ = true;
      return;
    }
  }
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const Option* shortOption = optionsEnded ? nullptr : findShortOption(command, words[i]);
    // From here on only long names count: "-j" becomes "--jobs", also as the key in values_.
    const std::string word = shortOption ? std::string(shortOption->name) : words[i];
    if (optionsEnded || word.size() < 3 || word.rfind("--", 0) != 0) {
      // "-" alone and negative numbers are ordinary arguments.
      if (word == "--" && !optionsEnded) {
        optionsEnded = true;
        continue;
      }
      positional_.push_back(word);
      continue;
    }
    // Only the first "=" splits, so "--title=a=b" gives the value "a=b".
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const Option* option = findOption(command, name);
    if (!option)
      throw UsageError{"unknown option " + name + didYouMean(name, optionNames(command))};
    if (option->value.empty()) {
      if (equals != std::string::npos) throw UsageError{name + " takes no value"};
      flags_.insert(name);
      continue;
    }
    // "-j 2 --jobs=4" ends here, since both are stored as "--jobs".
    if (values_.count(name)) throw UsageError{name + " is given twice"};
    if (equals != std::string::npos) {
      values_[name] = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // The next word is taken whatever it looks like, even "-" or "--json"; the increment keeps
      // the loop from reading it again.
      values_[name] = words[++i];
    } else {
      throw UsageError{name + " needs a value (" + std::string(option->value) + ")"};
    }
  }
}

const Option& Arguments::declared(std::string_view option) const {
  const Option* found = findOption(command_, option);
  if (!found) {
    // A string_view need not end in a null character, hence the explicit lengths.
    std::fprintf(stderr, "bmpf: internal error: %.*s does not declare %.*s\n",
                 static_cast<int>(command_.name.size()), command_.name.data(),
                 static_cast<int>(option.size()), option.data());
    std::abort();
  }
  return *found;
}

std::optional<std::string> Arguments::value(std::string_view option) const {
  declared(option);
  const auto it = values_.find(option);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool Arguments::has(std::string_view option) const {
  declared(option);
  return flags_.count(option) || values_.count(option);
}

bool Arguments::takes(std::string_view option) const {
  return findOption(command_, option) != nullptr;
}

void Arguments::expectPositional(size_t count) const {
  expectAtLeast(count);
  if (positional_.size() > count) throw UsageError{"unexpected argument " + positional_[count]};
}

void Arguments::expectAtLeast(size_t count) const {
  if (positional_.size() < count) throw UsageError{"too few arguments"};
}

int forEachPath(const std::vector<std::string>& paths,
                const std::function<void(const std::string&)>& each) {
  int worst = 0;
  for (const std::string& path : paths) {
    try {
      // Only Failure is caught: a UsageError leaves the loop and the remaining paths are not run.
      each(path);
    } catch (const Failure& failure) {
      std::fprintf(stderr, "bmpf: %s\n", failure.message.c_str());
      worst = std::max(worst, EXIT_REFUSED);
    }
  }
  return worst;
}

std::string OutputStems::claim(const std::string& in) {
  const std::string stem =
      isStandardStream(in) ? STANDARD_INPUT_STEM : std::filesystem::path(in).stem().string();
  // emplace leaves an existing entry alone, so after "a/x.ico" a claim for "b/x.cur" finds
  // "a/x.ico" in it->second.
  const auto [it, claimed] = firstInput_.emplace(stem, in);
  if (!claimed)
    throw Failure{in + ": its files in " + dir_ + " would be named after \"" + stem +
                  "\" as those of " + it->second + " are, and overwrite them"};
  return stem;
}

int64_t parseNumber(const std::string& text, const std::string& what, int64_t low, int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars takes neither a leading space nor "+", and stops at the "x" of "12x"; on overflow
  // it still passes all the digits.
  if (text.empty() || stop != end ||
      (error != std::errc() && error != std::errc::result_out_of_range))
    throw UsageError{what + " must be a whole number, not \"" + text + "\""};
  // Digits beyond what 64 bits hold are a number too, and too large unless
  // they follow a minus sign.
  const bool overflows = error == std::errc::result_out_of_range;
  // On overflow value is still 0, so the sign in the text decides which message fits.
  if ((overflows && text.front() != '-') || (!overflows && value > high))
    throw UsageError{what + " is too large: " + text + " is more than " + std::to_string(high)};
  if (overflows || value < low)
    throw UsageError{what + " must lie between " + std::to_string(low) + " and " +
                     std::to_string(high) + ", not " + text};
  return value;
}

int32_t parsePage(const std::string& text) {
  return static_cast<int32_t>(parseNumber(text, "the page", 1, 65535));
}

int32_t parseFrame(const std::string& text) {
  return static_cast<int32_t>(parseNumber(text, "--frame", 1, 4096));
}

int32_t parseDepth(const std::string& text) {
  const int64_t depth = parseNumber(text, "--bpp", 1, 32);
  // 5 passes the range check above but matches no depth, and is refused below.
  for (int32_t d : {1, 4, 8, 16, 24, 32})
    if (depth == d) return d;
  throw UsageError{"--bpp must be 1, 4, 8, 16, 24 or 32, not " + text};
}

std::string lowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.d/file" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // tolower is undefined for negative char values, hence the unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace bmpf
