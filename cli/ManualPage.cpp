/*
 * Builds the troff source of the manual page from the CLI11 parser and HelpText. The option's
 * callback reads the template, manualPage copies it line by line, and manualSection picks the
 * builder for each marker it meets. The builders walk the parser through the helpers of cli/Help.h
 * and escape whatever they print: troffPhrase for tokens with fonts, troffText for prose, escaped
 * for text already inside bold. They return plain strings and share no state; the callback alone
 * writes to a stream, and it leaves by an exception.
 */
#include "cli/ManualPage.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

#include "cli/Help.h"
#include "os/SettingsFile.h"
#include "update/PathText.h"

namespace hidfw::cli {
namespace {

// Unescaped this is .\" generated: with a space at the end. Troff takes such a line as a comment,
// so a template still formats before its markers are replaced. The last space belongs to the
// marker, so the section's name starts right after it.
constexpr std::string_view Marker = ".\\\" generated: ";

// In troff \e prints a backslash and \- a minus sign that is not taken for a hyphen, so --image
// becomes \-\-image. It appends to `out`, so feeding a text one character at a time gives the same
// result as feeding it whole.
void escapeInto(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
}

// Needs i < text.size(). The hyphen must open the text or follow a space, bracket or quote, so the
// one in "read-only" does not count while the one in "(-v" does.
bool startsOptionName(std::string_view text, std::size_t i) {
  if (text[i] != '-' ||
      (i > 0 && std::string_view(" ([\"'").find(text[i - 1]) == std::string_view::npos))
    return false;
  std::size_t j = i + 1;
  // One more hyphen is allowed and then a letter must follow, so "-1" and a lone "--" are ordinary
  // text.
  if (j < text.size() && text[j] == '-') ++j;
  return j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]));
}

// `text` escaped, with no change of font (for text that is set in bold as a whole).
std::string escaped(std::string_view text) {
  std::string out;
  escapeInto(out, text);
  return out;
}

// A phrase with its literals in bold and its values in italics; within a choice "[...]" the spaces
// do not break the line.
std::string troffPhrase(const Phrase& phrase) {
  std::string out;
  // Lives across tokens, since a choice may open in one token and close in a later one.
  int depth = 0;
  for (const Token& token : phrase) {
    if (token.kind == Token::Kind::Literal) out += "\\fB";
    if (token.kind == Token::Kind::Value) out += "\\fI";
    for (const char c : token.text) {
      depth += c == '[' ? 1 : c == ']' ? -1 : 0;
      if (c == ' ' && depth > 0)
        out += "\\ ";
      else
        escapeInto(out, std::string_view(&c, 1));
    }
    // Each font is closed with its own token, so bold or italics never run into the next one.
    // Punctuation opened none.
    if (token.kind != Token::Kind::Punctuation) out += "\\fR";
  }
  return out;
}

// A sentence of the help as one of the page: capital first letter, full stop.
std::string sentence(std::string text) {
  // The cast matters: std::toupper is undefined for a negative char, which a byte outside ASCII
  // can be.
  if (!text.empty())
    text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  if (!text.empty() && text.back() != '.') text += '.';
  // Escaping comes last. Done first, it could put a font change in front, and the capital would
  // fall on a backslash instead of the first letter.
  return troffText(text);
}

// .TP takes the next line as the tag and what follows as its indented body, so the tag must stay
// on one line.
std::string entry(const std::string& tag, const std::string& body) {
  return ".TP\n" + tag + '\n' + body + '\n';
}

std::string optionEntries(const std::vector<const CLI::Option*>& options) {
  std::string out;
  for (const CLI::Option* option : options)
    out += entry(troffPhrase(optionPhrase(*option, false)), sentence(optionDescription(*option)));
  return out;
}

// One line per command, each indented under its first line where it runs on; no word is
// hyphenated (".nh"), so an option's name stays whole on a narrow terminal.
std::string synopsis(const CLI::App& program) {
  // The whole section is indented by 4n and each command's first line is pulled back by .ti -4n,
  // which acts on one output line only. Lines that run on therefore keep the indent.
  std::string out = ".SH SYNOPSIS\n.ad l\n.nh\n.in +4n\n";
  for (const CLI::App* command : subcommands(program))
    out += ".ti -4n\n" + troffPhrase(usagePhrase(program, command)) + "\n.br\n";
  // Indent, hyphenation and adjustment are put back here; otherwise the rest of the page would
  // keep the synopsis's settings.
  return out + ".ti -4n\n" + troffPhrase(helpAndVersionPhrase(program)) + "\n.in\n.hy\n.ad\n";
}

std::string commands(const CLI::App& program) {
  std::string out = ".SH COMMANDS\n";
  for (const CLI::App* command : subcommands(program))
    out += entry("\\fB" + escaped(command->get_name()) + "\\fR",
                 sentence(command->get_description()));
  return out;
}

// "upgrade and load", "list".
std::string commandList(const std::vector<const CLI::App*>& commands) {
  std::string text;
  // The separator goes before each name but the first: three names give "a, b and c", two give "a
  // and b".
  for (std::size_t i = 0; i < commands.size(); ++i)
    text += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
  return text;
}

// The program's options, then the commands' options: one that several commands share, with the
// same words, is given once for all of them.
std::string options(const CLI::App& program) {
  std::vector<const CLI::Option*> own = visibleOptions(program);
  // Either pointer is null when the program defines no such flag.
  for (const CLI::Option* option : {program.get_help_ptr(), program.get_version_ptr()})
    if (option != nullptr) own.push_back(option);
  std::string out = ".SH OPTIONS\n" +
                    troffText("The options of " + program.get_name() +
                              " itself may come before or after the command.") +
                    '\n' + optionEntries(own);

  struct Shared {
    std::string key;
    const CLI::Option* option;
    std::vector<const CLI::App*> commands;
  };
  std::vector<Shared> shared;
  for (const CLI::App* command : subcommands(program)) {
    for (const CLI::Option* option : visibleOptions(*command)) {
      // Each command owns its own Option objects, so sameness is judged by the words. The same
      // name with another description makes another key and gets its own entry.
      const std::string key =
          plainText(optionPhrase(*option, false)) + '\n' + optionDescription(*option);
      auto found =
          std::find_if(shared.begin(), shared.end(), [&](const Shared& s) { return s.key == key; });
      if (found == shared.end())
        shared.push_back({key, option, {command}});
      else
        found->commands.push_back(command);
    }
  }
  // Options go under one heading only when their command lists are equal. If upgrade and load
  // share --a and upgrade alone has --b, the groups are {upgrade, load} and {upgrade}. The lists
  // compare with == because commands are added in the parser's order.
  std::vector<std::vector<const CLI::App*>> groups;
  for (const Shared& s : shared)
    if (std::find(groups.begin(), groups.end(), s.commands) == groups.end())
      groups.push_back(s.commands);
  for (const auto& group : groups) {
    std::vector<const CLI::Option*> grouped;
    for (const Shared& s : shared)
      if (s.commands == group) grouped.push_back(s.option);
    out += ".SS \"Options of " + troffText(commandList(group)) + "\"\n" + optionEntries(grouped);
  }
  return out;
}

std::string exitStatus(const HelpText& text) {
  std::string out = ".SH \"EXIT STATUS\"\n";
  for (const ExitCodeMeaning& code : text.exitCodes)
    out += entry("\\fB" + std::to_string(code.code) + "\\fR", sentence(code.meaning));
  // .PP ends the indent of the last .TP entry, so the notes start at the margin again.
  for (const std::string& paragraph : text.exitNotes) out += ".PP\n" + troffText(paragraph) + '\n';
  return out;
}

std::string examples(const HelpText& text) {
  std::string out = ".SH EXAMPLES\n";
  // An example listed under several commands is printed once, with the explanation met first.
  std::set<std::string> given;
  for (const auto& [command, list] : text.examples)
    for (const Example& example : list)
      if (given.insert(example.command).second)
        out += entry("\\fB" + escaped(example.command) + "\\fR", troffText(example.what));
  return out;
}

// Unlike the other sections this one writes no .SH line, so its paragraphs join whatever heading
// the template has above the marker.
std::string streams(const HelpText& text) {
  std::string out;
  for (const std::string& paragraph : text.streams) out += ".PP\n" + troffText(paragraph) + '\n';
  return out;
}

}  // namespace

std::string troffText(std::string_view text) {
  std::string out;
  // Troff reads a line that begins with a dot or an apostrophe as a request. \& has no width and
  // makes it text.
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out += "\\&";
  for (std::size_t i = 0; i < text.size();) {
    if (!startsOptionName(text, i)) {
      escapeInto(out, text.substr(i, 1));
      ++i;
      continue;
    }
    // Takes letters, digits and hyphens, then gives back hyphens at the end: "--image-" sets
    // --image in bold and leaves the last hyphen plain. The letter found by startsOptionName stops
    // the step back, so the loop always moves on.
    std::size_t end = i;
    while (end < text.size() &&
           (text[end] == '-' || std::isalnum(static_cast<unsigned char>(text[end]))))
      ++end;
    while (text[end - 1] == '-') --end;
    out += "\\fB";
    escapeInto(out, text.substr(i, end - i));
    out += "\\fR";
    i = end;
  }
  return out;
}

std::optional<std::string> manualSection(const CLI::App& program, const HelpText& text,
                                         std::string_view section) {
  if (section == "synopsis") return synopsis(program);
  if (section == "commands") return commands(program);
  if (section == "options") return options(program);
  if (section == "exit-status") return exitStatus(text);
  if (section == "examples") return examples(text);
  if (section == "streams") return streams(text);
  return std::nullopt;
}

std::string manualPage(const CLI::App& program, const HelpText& text, std::string_view page) {
  std::string out;
  std::istringstream lines{std::string(page)};
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(Marker, 0) != 0) {
      out += line + '\n';
      continue;
    }
    // Taken as it stands, so a trailing space in the template makes it an unknown name.
    const std::string name = line.substr(Marker.size());
    const std::optional<std::string> section = manualSection(program, text, name);
    if (!section)
      throw CLI::ValidationError("--manual-page", "the template names no section '" + name + "'");
    // No line break is added, because the sections end their own lines.
    out += *section;
  }
  return out;
}

// The callback holds `app`, `text` and `out` by reference, so all three must outlive the parse.
void addManualPageOption(CLI::App& app, const HelpText& text, std::ostream& out) {
  app.add_option_function<std::string>(
         "--manual-page",
         [&app, &text, &out](const std::string& file) {
           std::string why;
           const std::optional<std::string> page = readSettingsFile(pathFromUtf8(file), why);
           if (!page) throw CLI::ValidationError("--manual-page", "the template " + file + " " + why);
           // The page is complete before the first byte goes out, so a bad marker leaves no
           // half-written page.
           out << manualPage(app, text, *page) << std::flush;
           // Leaves the parse at once, so no command is needed beside this option.
           throw CLI::Success();
         },
         "Write the manual page made from a template")
      ->group("");
}

}  // namespace hidfw::cli
