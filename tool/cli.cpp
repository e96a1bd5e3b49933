#include "tool/cli.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace bmpf {

Arguments::Arguments(const std::vector<std::string>& words, const std::set<std::string>& valued,
                     const std::set<std::string>& flags) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word.rfind("--", 0) != 0) {
      // "-" alone and negative numbers are ordinary arguments.
      positional_.push_back(word);
      continue;
    }
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (flags.count(name)) {
      if (equals != std::string::npos) throw UsageError{name + " takes no value"};
      flags_.insert(name);
      continue;
    }
    if (!valued.count(name)) throw UsageError{"unknown option " + name};
    if (values_.count(name)) throw UsageError{name + " is given twice"};
    if (equals != std::string::npos) {
      values_[name] = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      values_[name] = words[++i];
    } else {
      throw UsageError{name + " needs a value"};
    }
  }
}

std::optional<std::string> Arguments::value(const std::string& option) const {
  const auto it = values_.find(option);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool Arguments::has(const std::string& option) const {
  return flags_.count(option) || values_.count(option);
}

void Arguments::expectPositional(size_t count) const {
  if (positional_.size() < count) throw UsageError{"too few arguments"};
  if (positional_.size() > count) throw UsageError{"unexpected argument " + positional_[count]};
}

int64_t parseNumber(const std::string& text, const std::string& what, int64_t low, int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end)
    throw UsageError{what + " must be a whole number, not \"" + text + "\""};
  if (value < low || value > high)
    throw UsageError{what + " must lie between " + std::to_string(low) + " and " +
                     std::to_string(high) + ", not " + text};
  return value;
}

int32_t parsePage(const std::string& text) {
  return static_cast<int32_t>(parseNumber(text, "the page", 1, 65535));
}

int32_t parseDepth(const std::string& text) {
  const int64_t depth = parseNumber(text, "--bpp", 1, 32);
  for (int32_t d : {1, 4, 8, 16, 24, 32})
    if (depth == d) return d;
  throw UsageError{"--bpp must be 1, 4, 8, 16, 24 or 32, not " + text};
}

std::string lowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace bmpf
