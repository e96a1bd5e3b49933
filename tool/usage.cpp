/*
 * Prints the help texts of bmpf: the list of verbs, the usage of one verb and the man page. All
 * three walk the commands() table, and the latter two commonOptions() as well, so an entry added
 * there shows up without a change here. Terminal text is laid out by wrap and padded columns,
 * while the man page passes table text through roff and leaves line filling to the formatter.
 */
#include <algorithm>
#include <sstream>
#include <string>

#include "tool/commands.hpp"

#ifndef BMPF_VERSION
#error "the build defines BMPF_VERSION"
#endif

namespace bmpf {
namespace {

constexpr size_t TEXT_WIDTH = 78;

// The words of `text` in lines of at most `width` characters, each after
// `indent` spaces.
std::string wrap(std::string_view text, size_t indent, size_t width = TEXT_WIDTH) {
  // Reading word by word swallows line breaks and repeated spaces in the text; a text without
  // words gives an empty result.
  std::istringstream words{std::string(text)};
  std::string out, line, word;
  while (words >> word) {
    // The 1 is the joining space. At width 78 and no indent, a line of 70 still takes a word of 7
    // but not one of 8. A word longer than the width gets a line of its own, uncut.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// The name, the short name and the value, the last two only if set, as in "--out, -o FILE". Both
// the column width and the printed line use this, so they agree.
std::string optionTerm(const Option& option) {
  std::string term(option.name);
  if (!option.shortName.empty()) term.append(", ").append(option.shortName);
  if (!option.value.empty()) term.append(" ").append(option.value);
  return term;
}

void printOptionLines(std::ostream& out, const std::vector<Option>& options, size_t column) {
  for (const Option& option : options) {
    const std::string term = optionTerm(option);
    // The help starts on the term's line and goes on under itself.
    const std::string lines = wrap(option.help, column + 2);
    // The first help line loses its indent because the term fills that space: with column 12, a
    // term of 7 takes 2 + 7 + 5 = 14 characters. The column must not be less than the term's
    // length, and the help must hold at least one word for the cut to be in range.
    out << "  " << term << std::string(column - term.size(), ' ') << lines.substr(column + 2);
  }
}

// Measures the verb's own and the common options together, so that both lists line up; the 2 is
// the least gap after a term.
size_t optionColumn(const Command& command) {
  size_t widest = 0;
  for (const auto* table : {&command.options, &commonOptions()})
    for (const Option& option : *table) widest = std::max(widest, optionTerm(option).size());
  return widest + 2;
}

// The caller keeps first across calls, so in a list of many verbs just the very first form gets
// "usage: " and the rest seven spaces, the same width.
void printForms(std::ostream& out, const Command& command, bool& first) {
  for (std::string_view form : command.forms) {
    out << (first ? "usage: " : "       ") << "bmpf " << command.name << " " << form << "\n";
    first = false;
  }
}

// Roff needs its hyphens escaped, and a line that starts with a dot or a quote
// taken as text.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == '\\') out += '\\';
    out += c;
  }
  // The \& prints nothing but keeps the dot or quote from being first on the line, where it would
  // start a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string_view versionText() { return "bmpf " BMPF_VERSION; }

void printOverview(std::ostream& out) {
  bool first = true;
  for (const Command& command : commands()) printForms(out, command, first);
  // Indented by seven spaces to continue the forms printed above.
  out << "       bmpf help VERB    (or bmpf VERB --help): the verb's options\n"
         "       bmpf --version\n\nverbs:\n";
  size_t widest = 0;
  for (const Command& command : commands()) widest = std::max(widest, command.name.size());
  for (const Command& command : commands())
    out << "  " << command.name << std::string(widest + 2 - command.name.size(), ' ')
        << command.summary << "\n";
}

void printUsage(std::ostream& out, const Command& command) {
  bool first = true;
  printForms(out, command, first);
  out << "\n" << wrap(command.description, 0);
  out << "\noptions:\n";
  // One column serves both tables below; a separate one for each would put their help texts out of
  // line.
  const size_t column = optionColumn(command);
  printOptionLines(out, command.options, column);
  printOptionLines(out, commonOptions(), column);
}

void printHelpUsage(std::ostream& out) {
  out << "usage: bmpf help [VERB]\n\n"
      << wrap(
             "Lists the verbs, a line on each; with VERB, prints that verb's forms, what it "
             "does and its options, as bmpf VERB --help does.",
             0);
}

std::string helpPointer(std::string_view verb) {
  if (verb.empty()) return "see 'bmpf help' for the list of verbs";
  return "see 'bmpf help " + std::string(verb) + "' for its usage and options";
}

void printManPage(std::ostream& out) {
  out << ".TH BMPF 1 \"\" \"" << roff(versionText()) << "\" \"User Commands\"\n"
      << ".SH NAME\nbmpf \\- describe, convert and edit BMP, OS/2 bitmap, icon and cursor "
         "files\n"
      << ".SH SYNOPSIS\n";
  // The .br ends each form's line; without it the formatter would run the forms together into one
  // paragraph.
  for (const Command& command : commands())
    for (std::string_view form : command.forms)
      out << ".B bmpf " << roff(command.name) << "\n" << roff(form) << "\n.br\n";
  // This fixed text does not go through roff, so the hyphens of its options are escaped by hand.
  out << ".B bmpf help\nVERB\n.br\n.B bmpf \\-\\-version\n"
      << ".SH DESCRIPTION\n"
         "bmpf reads and writes the files of the BMP family through the bmpfilter plug-in, "
         "hosted by the imgkernel library: Windows bitmaps (uncompressed, RLE8, RLE4 and bit "
         "fields), OS/2 1.x and 2.x bitmaps, the first bitmap of an OS/2 bitmap array, and "
         "Windows icons and cursors with several pages. It also reads and writes PNG files. "
         "Every verb reads a file given as \\- from standard input (once in a command); the "
         "editing verbs then write the edited file to standard output, and a verb given - as the "
         "file to write writes it there.\n"
      << ".SH COMMANDS\n";
  for (const Command& command : commands()) {
    out << ".SS " << roff(command.name) << "\n" << roff(command.description) << "\n";
    // After .TP the next line is the tag and the one after it the indented text, so term and help
    // each need their own line.
    for (const Option& option : command.options)
      out << ".TP\n.B " << roff(optionTerm(option)) << "\n" << roff(option.help) << "\n";
  }
  out << ".SH COMMON OPTIONS\nEvery verb takes these.\n";
  // Printed once for all verbs, where printUsage repeats them under each.
  for (const Option& option : commonOptions())
    out << ".TP\n.B " << roff(optionTerm(option)) << "\n" << roff(option.help) << "\n";
  out << ".SH EXIT STATUS\n"
         "0 on success; 1 when a file is refused or an operation fails, with a line on stderr "
         "that names the file and says what is wrong; 2 for a mistake on the command line, "
         "with a line that says what is wrong and one that points to bmpf help VERB. Over several "
         "files the status is the worst one, with one "
         "line per failure.\n"
      << ".SH ENVIRONMENT\n.TP\n.B BMPF_FILTER\n"
         "the path of the plug-in to load in place of the installed one; \\-\\-filter "
         "takes precedence.\n"
      << ".SH FILES\n.TP\n.I LIBDIR/bmpfilter/libbmpfilter.so\n"
         "the plug-in, found beside the imgkernel library that bmpf runs with.\n"
      << ".TP\n.I DATADIR/bash\\-completion/completions/bmpf\n"
         "the bash completion, as bmpf \\-\\-bash\\-completion prints it.\n"
      << ".TP\n.I DATADIR/zsh/site\\-functions/_bmpf\n"
         "the zsh completion, as bmpf \\-\\-zsh\\-completion prints it.\n";
}

}  // namespace bmpf
