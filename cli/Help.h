#pragma once

// hidfw-cli's --help, as a person would write it: usage lines, a few examples, the commands, the
// options by the names one types (--simulate[=N], --image FILE, -v...), the exit codes, each
// paragraph wrapped to the width of the terminal. Everything is read from the parser itself and
// from HelpText; the manual page (ManualPage.h) is made from the same two.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace hidfw::cli {

struct Example {
  std::string command;  // as typed, without the prompt
  std::string what;     // what it does, in a sentence
};

struct ExitCodeMeaning {
  int code;
  std::string meaning;
};

// What the parser cannot say about itself.
struct HelpText {
  // By command name, "" for the program as a whole; the manual page gives them in this order.
  std::vector<std::pair<std::string, std::vector<Example>>> examples;
  std::vector<ExitCodeMeaning> exitCodes;
  // Paragraphs after the exit codes, on how the codes combine.
  std::vector<std::string> exitNotes;
  // Paragraphs on what goes to standard output and standard error.
  std::vector<std::string> streams;
};

// One piece of a command line as the help and the manual page show it: typed as it stands, a
// value the user chooses, or punctuation.
struct Token {
  enum class Kind { Literal, Value, Punctuation };
  std::string text;
  Kind kind = Kind::Literal;
};
using Phrase = std::vector<Token>;

// An option as one writes it: "-q, --quiet", "--image FILE", "--simulate[=N]"; with `oneName`,
// only its shortest name ("-q"), as in a usage line, and "..." after one that may be repeated.
Phrase optionPhrase(const CLI::Option& option, bool oneName);

// The options a user may type on `app` itself (neither hidden nor --help or --version).
std::vector<const CLI::Option*> visibleOptions(const CLI::App& app);

// The commands of `app`.
std::vector<const CLI::App*> subcommands(const CLI::App& app);

// An option's description, with its default value when it has one.
std::string optionDescription(const CLI::Option& option);

// The usage line of `command` (a command of `program`, or `program` itself for its own line):
// the program's options, the command and its options, each set of options that exclude one
// another as one choice "[-q | -v...]".
Phrase usagePhrase(const CLI::App& program, const CLI::App* command);

// "hidfw-cli --help | -V | --version".
Phrase helpAndVersionPhrase(const CLI::App& program);

// A phrase as plain text.
std::string plainText(const Phrase& phrase);

// `text` broken into lines of at most `width` columns where it has spaces, the first line indented
// by `firstIndent` spaces and the others by `indent`; each line ends with a newline.
std::string wrapped(const std::string& text, std::size_t width, std::size_t firstIndent,
                    std::size_t indent);

// The same for text already cut into words, which are never broken.
std::string wrappedWords(const std::vector<std::string>& words, std::size_t width,
                         std::size_t firstIndent, std::size_t indent);

// The narrowest width the help is wrapped to, however narrow the terminal.
constexpr std::size_t MinimumHelpColumns = 40;

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter(const HelpText& text, std::size_t columns);
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

 private:
  std::string optionRows(const std::vector<const CLI::Option*>& options) const;
  std::string rows(const std::vector<std::pair<std::string, std::string>>& rows) const;

  const HelpText& m_text;
  std::size_t m_columns;
};

}  // namespace hidfw::cli
