// Command-line plumbing shared by the verbs: the two kinds of error the tool
// reports, a small option parser and number parsing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bmpf {

// The command line itself is wrong: reported with the verb's usage line, exit 2.
struct UsageError {
  std::string message;
};

// A file was refused or an operation failed: one line naming the file, exit 1.
struct Failure {
  std::string message;
};

inline constexpr int EXIT_REFUSED = 1;
inline constexpr int EXIT_USAGE = 2;

// The words after the verb, split into positional arguments, options that take
// a value ("--page 2" or "--page=2") and flags ("--json"). Unknown options, a
// missing value and a repeated option are usage errors.
class Arguments {
 public:
  Arguments(const std::vector<std::string>& words, const std::set<std::string>& valued,
            const std::set<std::string>& flags);

  const std::vector<std::string>& positional() const { return positional_; }
  std::optional<std::string> value(const std::string& option) const;
  bool has(const std::string& option) const;

  // Exactly `count` positional arguments, else a usage error.
  void expectPositional(size_t count) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
};

// A whole decimal number in [low, high]; `what` names it in the usage error.
int64_t parseNumber(const std::string& text, const std::string& what, int64_t low, int64_t high);
// A page number: 1 or more.
int32_t parsePage(const std::string& text);
// A depth the family has: 1, 4, 8, 16, 24 or 32.
int32_t parseDepth(const std::string& text);

// The file name extension in lower case, without the dot ("" when there is none).
std::string lowerExtension(const std::string& path);

}  // namespace bmpf
