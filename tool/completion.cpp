// Shell completion for bmpf (bash and zsh), written from the same tables as the usage and
// the manual page: the verbs, each verb's options and the common ones, and
// what an option's value is (a choice of words, a target, a folder, a file).
#include <sstream>
#include <string>
#include <vector>

#include "tool/commands.hpp"
#include "tool/targets.hpp"

namespace bmpf {
namespace {

// What the shell offers for an option's value.
struct ValueCompletion {
  enum class Kind { Nothing, Words, Folder, File } kind = Kind::Nothing;
  std::vector<std::string> words;
};

bool isPlaceholder(std::string_view word) {
  for (char c : word)
    if (c >= 'a' && c <= 'z') return false;
  return !word.empty() && !(word.front() >= '0' && word.front() <= '9');
}

// From the option's placeholder: "DIR" a folder, "FILE" and "PATH" a file,
// "TARGET" a target name; "none|large|all" its words, "N|end" the word
// "end"; any other placeholder stands for something to type.
ValueCompletion valueCompletion(const Option& option) {
  const std::string_view value = option.value;
  if (value == "DIR") return {ValueCompletion::Kind::Folder, {}};
  if (value == "FILE" || value == "PATH") return {ValueCompletion::Kind::File, {}};
  if (value == "TARGET") return {ValueCompletion::Kind::Words, targetNames()};
  ValueCompletion words{ValueCompletion::Kind::Words, {}};
  std::string_view rest = value;
  while (value.find('|') != std::string_view::npos && !rest.empty()) {
    const size_t bar = rest.find('|');
    const std::string_view word = rest.substr(0, bar);
    if (!isPlaceholder(word)) words.words.emplace_back(word);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  }
  if (words.words.empty()) return {};
  return words;
}

std::vector<const Option*> optionsOf(const Command& command) {
  std::vector<const Option*> all;
  for (const auto* table : {&command.options, &commonOptions()})
    for (const Option& option : *table) all.push_back(&option);
  return all;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::vector<std::string> verbNames() {
  std::vector<std::string> names;
  for (const Command& command : commands()) names.emplace_back(command.name);
  names.emplace_back("help");
  return names;
}

// One `case` branch of the bash function: what follows an option of a verb.
void printBashValueCase(std::ostream& out, const Command& command, const Option& option) {
  if (option.value.empty()) return;
  const ValueCompletion value = valueCompletion(option);
  out << "    \"" << command.name << " " << option.name << "\") ";
  switch (value.kind) {
    case ValueCompletion::Kind::Nothing: out << "COMPREPLY=()"; break;
    case ValueCompletion::Kind::Words:
      out << "COMPREPLY=($(compgen -W \"" << joined(value.words) << "\" -- \"$cur\"))";
      break;
    case ValueCompletion::Kind::Folder: out << "COMPREPLY=($(compgen -d -- \"$cur\"))"; break;
    case ValueCompletion::Kind::File: out << "COMPREPLY=($(compgen -f -- \"$cur\"))"; break;
  }
  out << "; return ;;\n";
}

// Text inside single quotes in zsh, with the characters that an _arguments
// option word or a _describe entry takes as syntax escaped.
std::string zshQuoted(std::string_view text, std::string_view special) {
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
      continue;
    }
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// One _arguments option word: "--json[help]" for a flag, "--page=[help]:N:action"
// for an option with a value, in the next word or after "=".
// Appended piece by piece: GCC's -O3 warns (-Wrestrict) about the temporary
// strings of a chain of operator+.
std::string zshOptionWord(const Option& option) {
  std::string word = std::string(option.name);
  if (!option.value.empty()) word += "=";
  word.append("[").append(zshQuoted(option.help, "[]")).append("]");
  if (option.value.empty()) return word;
  word.append(":").append(zshQuoted(option.value, ":")).append(":");
  const ValueCompletion value = valueCompletion(option);
  switch (value.kind) {
    case ValueCompletion::Kind::Nothing: word += " "; break;
    case ValueCompletion::Kind::Words:
      word.append("(").append(joined(value.words)).append(")");
      break;
    case ValueCompletion::Kind::Folder: word += "_files -/"; break;
    case ValueCompletion::Kind::File: word += "_files"; break;
  }
  return word;
}

}  // namespace

void printZshCompletion(std::ostream& out) {
  out << "#compdef bmpf\n"
         "# zsh completion for bmpf, written by bmpf --zsh-completion from its option "
         "tables.\n"
         "_bmpf_verbs() {\n"
         "  local -a verbs\n"
         "  verbs=(\n";
  for (const Command& command : commands())
    out << "    '" << command.name << ":" << zshQuoted(command.summary, "") << "'\n";
  out << "    'help:list the verbs, or the options of one'\n"
         "  )\n"
         "  _describe -t verbs 'bmpf verb' verbs\n"
         "}\n"
         "_bmpf() {\n"
         "  if (( CURRENT == 2 )); then\n"
         "    _bmpf_verbs\n"
         "    return\n"
         "  fi\n"
         "  local verb=$words[2]\n"
         "  shift words\n"
         "  (( CURRENT-- ))\n"
         "  case $verb in\n"
         "    help) (( CURRENT == 2 )) && _bmpf_verbs ;;\n";
  for (const Command& command : commands()) {
    out << "    " << command.name << ")\n      _arguments -S";
    for (const Option* option : optionsOf(command))
      out << " \\\n        '" << zshOptionWord(*option) << "'";
    out << " \\\n        '*:file:_files' ;;\n";
  }
  out << "  esac\n"
         "}\n"
         "_bmpf \"$@\"\n";
}

void printBashCompletion(std::ostream& out) {
  out << "# bash completion for bmpf, written by bmpf --bash-completion from its option "
         "tables.\n"
         "_bmpf() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    COMPREPLY=($(compgen -W \""
      << joined(verbNames())
      << " --help --version\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  local verb=\"${COMP_WORDS[1]}\" options=\"\" word\n"
         "  case \"$verb\" in\n"
         "    help) [ \"$COMP_CWORD\" -eq 2 ] && COMPREPLY=($(compgen -W \""
      << joined(verbNames()) << "\" -- \"$cur\")); return ;;\n";
  for (const Command& command : commands()) {
    std::vector<std::string> names;
    for (const Option* option : optionsOf(command)) names.emplace_back(option->name);
    out << "    " << command.name << ") options=\"" << joined(names) << "\" ;;\n";
  }
  out << "    *) return ;;\n"
         "  esac\n"
         "  case \"$verb $prev\" in\n";
  for (const Command& command : commands())
    for (const Option* option : optionsOf(command)) printBashValueCase(out, command, *option);
  out << "  esac\n"
         "  # After \"--\" every word is a file.\n"
         "  for word in \"${COMP_WORDS[@]:2:COMP_CWORD-2}\"; do\n"
         "    [ \"$word\" = -- ] && { COMPREPLY=($(compgen -f -- \"$cur\")); return; }\n"
         "  done\n"
         "  if [[ \"$cur\" == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _bmpf bmpf\n";
}

}  // namespace bmpf
