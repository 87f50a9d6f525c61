/*
 * Turns a CLI11 parser and a HelpText into the wrapped text of --help. Options and usage lines are
 * first built as phrases of tokens, which plainText() flattens; wrapped() and wrappedWords() then
 * break the text into indented lines. HelpFormatter::make_help() puts the sections together, with
 * rows() laying out the two-column tables of commands, options and exit codes. Widths are counted
 * in terminal columns, not bytes.
 */
#include "cli/Help.h"

#include <algorithm>
#include <sstream>

#include "cli/Text.h"

namespace hidfw::cli {
namespace {

constexpr std::size_t Indent = 2;
constexpr std::size_t Gap = 2;
constexpr std::size_t ExampleIndent = 6;

void append(Phrase& phrase, const Phrase& more) {
  phrase.insert(phrase.end(), more.begin(), more.end());
}

// "PATH|PORT|SERIAL" as three values.
void appendValue(Phrase& phrase, const std::string& typeName) {
  std::size_t start = 0;
  while (true) {
    // "PATH|PORT" gives the value PATH, a bar and the value PORT. Without a further bar, `bar -
    // start` is still larger than what is left, so substr() takes the rest.
    const std::size_t bar = typeName.find('|', start);
    phrase.push_back({typeName.substr(start, bar - start), Token::Kind::Value});
    if (bar == std::string::npos) return;
    phrase.push_back({"|", Token::Kind::Punctuation});
    start = bar + 1;
  }
}

// A flag counted (-vv), or an option whose values add up (--board A --board B).
bool isRepeatable(const CLI::Option& option) {
  // A flag takes no value, so its maximum is 0 and only its policy tells whether each use is kept.
  // An option with a maximum of exactly 1 is not repeatable.
  return (option.get_expected_max() == 0 &&
          option.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) ||
         option.get_expected_max() > 1;
}

// The program's options, or a command's, in the order given; those that exclude one another
// together, as one choice.
std::vector<std::vector<const CLI::Option*>> choices(const CLI::App& app) {
  std::vector<std::vector<const CLI::Option*>> sets;
  for (const CLI::Option* option : visibleOptions(app)) {
    const auto excluded = option->get_excludes();
    // An exclusion counts whichever of the two options lists it. The const_casts only make the
    // pointers match the key type of the sets; nothing is changed through them.
    const auto joins = [&](const std::vector<const CLI::Option*>& set) {
      return std::any_of(set.begin(), set.end(), [&](const CLI::Option* other) {
        return excluded.count(const_cast<CLI::Option*>(other)) > 0 ||
               other->get_excludes().count(const_cast<CLI::Option*>(option)) > 0;
      });
    };
    // An option joins the first set holding one it excludes, and sets already made are not merged.
    // If C excludes both A and B, which do not exclude each other, the result is A with C, and B
    // alone; each option is shown once.
    const auto found = std::find_if(sets.begin(), sets.end(), joins);
    if (found == sets.end())
      sets.push_back({option});
    else
      found->push_back(option);
  }
  return sets;
}

// Each choice brings its own leading space, so the phrase must not end with one when this is
// called, and the caller adds the space before whatever follows.
void appendChoices(Phrase& phrase, const CLI::App& app) {
  for (const auto& set : choices(app)) {
    phrase.push_back({" [", Token::Kind::Punctuation});
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (i > 0) phrase.push_back({" | ", Token::Kind::Punctuation});
      append(phrase, optionPhrase(*set[i], true));
    }
    phrase.push_back({"]", Token::Kind::Punctuation});
  }
}

const CLI::App& programOf(const CLI::App& app) {
  const CLI::App* top = &app;
  while (top->get_parent() != nullptr) top = top->get_parent();
  return *top;
}

// --help and --version, where `app` has them.
std::vector<const CLI::Option*> helpAndVersion(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  // CLI11 gives a null pointer for a flag the app does not have.
  for (const CLI::Option* option : {app.get_help_ptr(), app.get_version_ptr()})
    if (option != nullptr) options.push_back(option);
  return options;
}

// A usage line's words: each choice "[--board PATH | --all]" is one, kept on one line unless it
// is wider than `width` alone.
std::vector<std::string> usageWords(const std::string& text, std::size_t width) {
  // Starts with one empty word for the characters to go to. "Usage: hidfw-cli [-q | -v...]
  // COMMAND" becomes four words, with "[-q | -v...]" as the third.
  std::vector<std::string> choices{""};
  int depth = 0;
  for (const char c : text) {
    // A depth and not a yes or no, since brackets nest: in "[--simulate[=N]]" it goes to 2, and
    // the first closing bracket does not end the choice.
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    if (c == ' ' && depth == 0)
      choices.emplace_back();
    else
      choices.back() += c;
  }
  std::vector<std::string> words;
  // wrappedWords() never breaks a word, so a choice too wide for a line has to be cut at its
  // spaces here.
  for (const std::string& choice : choices) {
    std::istringstream in(choice);
    if (columnsTaken(choice) <= width)
      words.push_back(choice);
    else
      for (std::string word; in >> word;) words.push_back(word);
  }
  return words;
}

}  // namespace

Phrase optionPhrase(const CLI::Option& option, bool oneName) {
  std::vector<std::string> names;
  // Short names go first, so that cutting the list to one leaves a short name where there is one.
  // The option must have a name: resize(1) on an empty list would add an empty one.
  for (const std::string& name : option.get_snames()) names.push_back("-" + name);
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  if (oneName) names.resize(1);
  Phrase phrase;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) phrase.push_back({", ", Token::Kind::Punctuation});
    phrase.push_back({names[i], Token::Kind::Literal});
  }
  // Without the validators' words that the parser adds after a colon.
  const std::string typeName = option.get_type_name().substr(0, option.get_type_name().find(':'));
  // A value that must be given follows a space, as in "--image FILE", with VALUE standing in when
  // the option has no type name. A flag without a type name gets nothing after its name.
  if (option.get_expected_max() > 0) {
    phrase.push_back({" ", Token::Kind::Punctuation});
    appendValue(phrase, typeName.empty() ? "VALUE" : typeName);
  } else if (!typeName.empty()) {
    // A flag that may be given a value: --simulate or --simulate=8.
    phrase.push_back({"[=", Token::Kind::Punctuation});
    appendValue(phrase, typeName);
    phrase.push_back({"]", Token::Kind::Punctuation});
  }
  if (oneName && isRepeatable(option)) phrase.push_back({"...", Token::Kind::Punctuation});
  return phrase;
}

std::vector<const CLI::Option*> visibleOptions(const CLI::App& app) {
  const std::vector<const CLI::Option*> skipped = helpAndVersion(app);
  return app.get_options([&](const CLI::Option* o) {
    // In CLI11 an option with an empty group is hidden from help. The help and version flags are
    // left out because make_help() adds them where it wants them.
    return o->nonpositional() && !o->get_group().empty() &&
           std::find(skipped.begin(), skipped.end(), o) == skipped.end();
  });
}

std::vector<const CLI::App*> subcommands(const CLI::App& app) {
  // With a filter CLI11 goes through all commands defined; without one it would give only those
  // parsed from the command line.
  return app.get_subcommands([](const CLI::App*) { return true; });
}

std::string optionDescription(const CLI::Option& option) {
  std::string text = option.get_description();
  // Flags take no value, so no default is shown for them.
  if (option.get_expected_max() > 0 && !option.get_default_str().empty())
    text += " (default: " + option.get_default_str() + ")";
  return text;
}

Phrase usagePhrase(const CLI::App& program, const CLI::App* command) {
  Phrase phrase{{program.get_name(), Token::Kind::Literal}};
  appendChoices(phrase, program);
  phrase.push_back({" ", Token::Kind::Punctuation});
  // The program's own line names no command and ends in "COMMAND [OPTIONS]".
  if (command == nullptr) {
    phrase.push_back({"COMMAND", Token::Kind::Value});
    phrase.push_back({" [", Token::Kind::Punctuation});
    phrase.push_back({"OPTIONS", Token::Kind::Value});
    phrase.push_back({"]", Token::Kind::Punctuation});
    return phrase;
  }
  phrase.push_back({command->get_name(), Token::Kind::Literal});
  appendChoices(phrase, *command);
  for (const CLI::Option* argument :
       command->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
    // Arguments without a dash are shown by their type name, bare when required and in brackets
    // when they may be left out.
    const bool optional = !argument->get_required();
    phrase.push_back({optional ? " [" : " ", Token::Kind::Punctuation});
    appendValue(phrase, argument->get_type_name());
    if (optional) phrase.push_back({"]", Token::Kind::Punctuation});
  }
  return phrase;
}

Phrase helpAndVersionPhrase(const CLI::App& program) {
  Phrase phrase{{program.get_name(), Token::Kind::Literal}};
  bool first = true;
  for (const CLI::Option* option : helpAndVersion(program)) {
    for (const Token& name : optionPhrase(*option, false)) {
      // Only the names are wanted: values and the commas between names are dropped, and a bar goes
      // between all names, whether or not they belong to the same option.
      if (name.kind != Token::Kind::Literal) continue;
      phrase.push_back({first ? " " : " | ", Token::Kind::Punctuation});
      phrase.push_back(name);
      first = false;
    }
  }
  return phrase;
}

std::string plainText(const Phrase& phrase) {
  std::string text;
  for (const Token& token : phrase) text += token.text;
  return text;
}

// Reading word by word turns any run of spaces or newlines into a single break, so line breaks
// inside `text` do not survive.
std::string wrapped(const std::string& text, std::size_t width, std::size_t firstIndent,
                    std::size_t indent) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return wrappedWords(words, width, firstIndent, indent);
}

std::string wrappedWords(const std::vector<std::string>& words, std::size_t width,
                         std::size_t firstIndent, std::size_t indent) {
  std::string out;
  std::string line(firstIndent, ' ');
  // The line is empty, whatever its indent, while its size equals this; it has to change together
  // with `line`.
  std::size_t lineIndent = firstIndent;
  for (const std::string& word : words) {
    const bool empty = line.size() == lineIndent;
    // At width 40, a line of 30 columns takes a word of 9 (30 + 1 + 9 = 40) but not one of 10. A
    // word wider than the line goes on an empty line and sticks out.
    if (!empty && columnsTaken(line) + 1 + columnsTaken(word) > width) {
      out += line + '\n';
      line.assign(indent, ' ');
      lineIndent = indent;
    }
    line += (line.size() == lineIndent ? "" : " ") + word;
  }
  // Without any words only the newline is returned, with no trailing spaces; rows() relies on this
  // to recognise an empty description.
  if (line.find_first_not_of(' ') == std::string::npos) line.clear();
  return out + line + '\n';
}

// The text is held by reference and must outlive the formatter. The minimum width also keeps the
// unsigned subtraction of the usage indent in make_help() from wrapping around.
HelpFormatter::HelpFormatter(const HelpText& text, std::size_t columns)
    : m_text(text), m_columns(std::max(columns, MinimumHelpColumns)) {}

std::string HelpFormatter::rows(
    const std::vector<std::pair<std::string, std::string>>& rows) const {
  std::size_t left = 0;
  for (const auto& row : rows) left = std::max(left, columnsTaken(row.first));
  // A name that would leave the description too narrow a column gets a line of its own.
  left = std::min(left, m_columns / 3);
  // At 80 columns `left` is at most 26, so descriptions start after 30 columns at the latest.
  const std::size_t descriptionColumn = Indent + left + Gap;
  std::string out;
  for (const auto& [name, description] : rows) {
    std::string head = std::string(Indent, ' ') + name;
    if (columnsTaken(name) > left) {
      out += head + '\n';
      head.clear();
    }
    std::string text = wrapped(description, m_columns, descriptionColumn, descriptionColumn);
    // The description was wrapped behind as many spaces as the head may need, and the head now
    // replaces the first of them. Each space is one byte and one column, so the head's columns are
    // the right count even if its name has longer characters. An empty description has no spaces
    // to replace.
    if (!head.empty()) text = text == "\n" ? head + text : text.replace(0, columnsTaken(head), head);
    out += text;
  }
  return out;
}

std::string HelpFormatter::optionRows(const std::vector<const CLI::Option*>& options) const {
  std::vector<std::pair<std::string, std::string>> table;
  for (const CLI::Option* option : options)
    table.emplace_back(plainText(optionPhrase(*option, false)), optionDescription(*option));
  return rows(table);
}

// The name and mode from CLI11 are not used: `app` alone decides whether this is the program's
// help or a command's.
std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  const CLI::App& program = programOf(*app);
  const CLI::App* command = app == &program ? nullptr : app;
  const std::size_t usageIndent = 4;
  // Lines after the first are indented, so a choice may be only that much narrower than the full
  // width.
  std::string out = wrappedWords(
      usageWords("Usage: " + plainText(usagePhrase(program, command)), m_columns - usageIndent),
      m_columns, 0, usageIndent);
  if (command == nullptr)
    out += wrapped("Usage: " + plainText(helpAndVersionPhrase(program)), m_columns, 0, usageIndent);
  out += '\n' + wrapped(app->get_description(), m_columns, 0, 0);

  // The program's examples are filed under the empty name; a command without examples gets no such
  // section.
  const std::string key = command ? command->get_name() : "";
  const auto examples = std::find_if(m_text.examples.begin(), m_text.examples.end(),
                                     [&](const auto& e) { return e.first == key; });
  if (examples != m_text.examples.end() && !examples->second.empty()) {
    out += "\nExamples:\n";
    for (const Example& example : examples->second)
      out += wrapped(example.command, m_columns, Indent, ExampleIndent) +
             wrapped(example.what, m_columns, ExampleIndent, ExampleIndent);
  }

  if (command == nullptr) {
    std::vector<std::pair<std::string, std::string>> table;
    for (const CLI::App* sub : subcommands(program))
      table.emplace_back(sub->get_name(), sub->get_description());
    out += "\nCommands:\n" + rows(table) + '\n' +
           wrapped("Run '" + program.get_name() + " COMMAND --help' for the options of a command.",
                   m_columns, 0, 0);
  }

  // visibleOptions() leaves out --help and --version, so they are added here and come last in the
  // table.
  std::vector<const CLI::Option*> options = visibleOptions(*app);
  for (const CLI::Option* option : helpAndVersion(*app)) options.push_back(option);
  out += '\n' +
         wrapped(command == nullptr ? "Options (they may also follow the command):" : "Options:",
                 m_columns, 0, 0) +
         optionRows(options);
  // The program's options are accepted with every command, so a command's help lists them too, in
  // a table whose columns are set separately.
  if (command != nullptr) {
    out += '\n' +
           wrapped("Options of " + program.get_name() + ", before or after the command:", m_columns,
                   0, 0) +
           optionRows(visibleOptions(program));
  }

  std::vector<std::pair<std::string, std::string>> codes;
  for (const ExitCodeMeaning& code : m_text.exitCodes)
    codes.emplace_back(std::to_string(code.code), code.meaning);
  out += "\nExit codes:\n" + rows(codes);
  for (const std::string& paragraph : m_text.exitNotes)
    out += '\n' + wrapped(paragraph, m_columns, 0, 0);
  for (const std::string& paragraph : m_text.streams)
    out += '\n' + wrapped(paragraph, m_columns, 0, 0);
  return out;
}

}  // namespace hidfw::cli
