// Command-line plumbing shared by the verbs: the two kinds of error the tool
// reports, the option tables every verb declares, the parser that reads a
// command line against such a table, and number parsing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bmpf {

struct Library;

using Words = std::vector<std::string>;

// The command line itself is wrong: reported with the verb's usage, exit 2.
struct UsageError {
  std::string message;
};

// A file was refused or an operation failed: one line naming the file, exit 1.
struct Failure {
  std::string message;
};

inline constexpr int EXIT_REFUSED = 1;
inline constexpr int EXIT_USAGE = 2;

// One option of a verb: its name, the placeholder of its value (empty for a
// flag) and one line that says what it does. The usage text, --help, the
// manual page and the parser all read these tables.
struct Option {
  std::string_view name;   // "--page"
  std::string_view value;  // "N"; empty: a flag that takes no value
  std::string_view help;
  std::string_view shortName = {};  // "-j": the same option in one letter, if any
};

class Arguments;

struct Command {
  std::string_view name;
  // The forms of the command line after "bmpf NAME"; "[options]" stands for
  // the options listed below them.
  std::vector<std::string_view> forms;
  std::string_view summary;      // one line, for the list of verbs
  std::string_view description;  // a paragraph, for --help and the manual page
  std::vector<Option> options;
  int (*run)(Library& library, const Arguments& args) = nullptr;
};

// The options every verb takes besides its own.
const std::vector<Option>& commonOptions();

// The words after the verb, read against the verb's table: positional
// arguments, options that take a value ("--page 2" or "--page=2") and flags
// ("--json"). "--" ends the options. Unknown options, a missing value, a value
// given to a flag and a repeated option are usage errors; --help (or -h)
// anywhere before "--" asks for the verb's usage instead.
class Arguments {
 public:
  Arguments(const Words& words, const Command& command);

  bool helpAsked() const { return helpAsked_; }
  const std::vector<std::string>& positional() const { return positional_; }
  // Only for options the verb or the common table declares; asking for any
  // other is a mistake in the tool and stops it.
  std::optional<std::string> value(std::string_view option) const;
  bool has(std::string_view option) const;
  // Whether the verb or the common table declares the option at all.
  bool takes(std::string_view option) const;

  // Exactly `count` positional arguments, else a usage error.
  void expectPositional(size_t count) const;
  // At least `count` positional arguments, else a usage error.
  void expectAtLeast(size_t count) const;

 private:
  const Option& declared(std::string_view option) const;

  const Command& command_;
  bool helpAsked_ = false;
  std::vector<std::string> positional_;
  std::map<std::string, std::string, std::less<>> values_;
  std::set<std::string, std::less<>> flags_;
};

// Runs `each` on every path in turn. A Failure is printed as one line on
// stderr and the next path goes on; the result is the worst exit status.
int forEachPath(const std::vector<std::string>& paths,
                const std::function<void(const std::string&)>& each);

// The files that a verb writes into one folder from each of several inputs
// are named after the input's stem (its name without folder and extension).
// Two inputs of one stem would write the same names: the second is refused
// with a Failure that names the first, before any of its files is written.
// Standard input ("-") has the stem "stdin".
class OutputStems {
 public:
  explicit OutputStems(std::string dir) : dir_(std::move(dir)) {}
  // The stem the files of `in` are named after, claimed for it.
  std::string claim(const std::string& in);

 private:
  std::string dir_;
  std::map<std::string, std::string> firstInput_;  // stem -> the input that has it
};

// A whole decimal number in [low, high]; `what` names it in the usage error.
int64_t parseNumber(const std::string& text, const std::string& what, int64_t low, int64_t high);
// A page number: 1 or more.
int32_t parsePage(const std::string& text);
// A frame number of an animated cursor: 1 or more.
int32_t parseFrame(const std::string& text);
// A depth the family has: 1, 4, 8, 16, 24 or 32.
int32_t parseDepth(const std::string& text);

// The file name extension in lower case, without the dot ("" when there is none).
std::string lowerExtension(const std::string& path);

}  // namespace bmpf
