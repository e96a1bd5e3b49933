// The table of bmpf's verbs, and the texts made from it: the overview, each
// verb's usage with a line per option, and the manual page.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tool/cli.hpp"

namespace bmpf {

const std::vector<Command>& commands();
const Command* findCommand(std::string_view name);  // nullptr for an unknown verb

// "bmpf 1.2.0".
std::string_view versionText();

// Every verb's forms and summary.
void printOverview(std::ostream& out);
// The verb's forms, its description and its options, a line on each option.
void printUsage(std::ostream& out, const Command& command);
// What `bmpf help help` prints.
void printHelpUsage(std::ostream& out);
// The line after a command-line mistake that says where the usage is: that of
// `verb`, or the list of verbs for an empty one.
std::string helpPointer(std::string_view verb);
// The manual page bmpf(1) in roff.
void printManPage(std::ostream& out);
// The bash completion script: verbs, their options and the values of those
// options where they are words, folders or files.
void printBashCompletion(std::ostream& out);
// The same for zsh: a function for its completion system (_bmpf).
void printZshCompletion(std::ostream& out);

}  // namespace bmpf
