#include "cli/Completion.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

namespace hidfw::cli {
namespace {

// One option as a shell sees it.
struct Word {
  std::vector<std::string> shortNames;  // without the dash
  std::vector<std::string> longNames;   // without the dashes
  std::string description;
  bool takesValue = false;
  // Looked at only when takesValue is set.
  bool takesFile = false;
};

struct Command {
  std::string name;
  std::string description;
  std::vector<Word> options;
  bool takesCommand = false;  // its argument is the name of a command (help COMMAND)
};

// The options that a user may type; hidden ones (no group) are left out.
std::vector<Word> optionsOf(const CLI::App& app) {
  std::vector<Word> words;
  // Positionals are left out because they have no dashed name to offer. Later code relies on this:
  // it takes the first dashed name of a word without checking that there is one.
  for (const CLI::Option* option : app.get_options(
           [](const CLI::Option* o) { return o->nonpositional() && !o->get_group().empty(); })) {
    // A flag expects no items, so its maximum is 0 and takesValue is false. A file option is known
    // only by its type name, so it must be declared with FILE to get file completion.
    words.push_back({option->get_snames(), option->get_lnames(), option->get_description(),
                     option->get_items_expected_max() > 0, option->get_type_name() == "FILE"});
  }
  return words;
}

std::vector<Command> commandsOf(const CLI::App& app) {
  std::vector<Command> commands;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    const auto arguments =
        sub->get_options([](const CLI::Option* o) { return o->get_positional(); });
    const bool takesCommand = std::any_of(arguments.begin(), arguments.end(), [](const auto* o) {
      return o->get_type_name() == "COMMAND";
    });
    commands.push_back({sub->get_name(), sub->get_description(), optionsOf(*sub), takesCommand});
  }
  return commands;
}

std::vector<std::string> dashedNames(const Word& word) {
  std::vector<std::string> names;
  for (const std::string& name : word.shortNames) names.push_back("-" + name);
  for (const std::string& name : word.longNames) names.push_back("--" + name);
  return names;
}

// The names of the words that `keep` keeps, one after the other.
std::string joined(const std::vector<Word>& words, const std::string& separator,
                   bool (*keep)(const Word&)) {
  // Short and long names count alike: an option with -v and --verbose gives "-v|--verbose" for the
  // separator "|".
  std::string text;
  for (const Word& word : words) {
    if (!keep(word)) continue;
    for (const std::string& name : dashedNames(word))
      text += (text.empty() ? "" : separator) + name;
  }
  return text;
}

bool always(const Word&) { return true; }
bool isFileValue(const Word& w) { return w.takesValue && w.takesFile; }
bool isOtherValue(const Word& w) { return w.takesValue && !w.takesFile; }
bool isValue(const Word& w) { return w.takesValue; }

// Every option of the program and of its commands, for the value cases.
std::vector<Word> allOptions(const std::vector<Word>& global,
                             const std::vector<Command>& commands) {
  // Options are told apart by their first dashed name, the short one if there is any. The first
  // list wins, so bashCompletion() can also pass a command's own options as `global` to put them
  // ahead of the program's.
  std::vector<Word> all = global;
  std::set<std::string> seen;
  for (const Word& word : global) seen.insert(dashedNames(word).front());
  for (const Command& command : commands)
    for (const Word& word : command.options)
      if (seen.insert(dashedNames(word).front()).second) all.push_back(word);
  return all;
}

std::string functionName(const std::string& program) {
  // Only dashes are replaced: hidfw-cli becomes _hidfw_cli.
  std::string name = "_" + program;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// Single-quoted for fish, where \ and ' are the only escapes inside single quotes.
std::string fishQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // For example, it's becomes 'it\'s'.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

void fishOption(std::ostream& out, const std::string& program, const std::string& condition,
                const Word& word) {
  out << "complete -c " << program;
  if (!condition.empty()) out << " -n " << fishQuoted(condition);
  for (const std::string& name : word.shortNames) out << " -s " << name;
  for (const std::string& name : word.longNames) out << " -l " << name;
  // -r demands a value and -F offers files for it, although the script turns file completion off
  // for the program as a whole. -x demands a value and offers no files.
  if (word.takesValue) out << (word.takesFile ? " -r -F" : " -x");
  out << " -d " << fishQuoted(word.description) << '\n';
}

}  // namespace

std::string bashCompletion(const CLI::App& app) {
  const std::string program = app.get_name();
  const std::vector<Word> global = optionsOf(app);
  const std::vector<Command> commands = commandsOf(app);
  const std::vector<Word> all = allOptions(global, commands);
  std::string pattern;  // the commands as a case pattern
  std::string listed;   // and as words to offer
  for (const Command& command : commands) {
    pattern += (pattern.empty() ? "" : "|") + command.name;
    listed += command.name + ' ';
  }

  // A case branch, left out when no option has its kind (an empty pattern is a syntax error).
  const auto branch = [&](const char* indent, bool (*keep)(const Word&),
                          const std::string& action) {
    const std::string options = joined(all, "|", keep);
    return options.empty() ? std::string{} : indent + options + ") " + action + "\n";
  };

  std::ostringstream s;
  s << "# bash completion for " << program << ", written by '" << program
    << " --completion bash' from its own options.\n"
    << functionName(program) << "() {\n"
    << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
    << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "    case ${COMP_WORDS[i]} in\n"
    << branch("      ", isValue, "((i++)) ;;") << "      " << pattern
    << ") command=${COMP_WORDS[i]}; break ;;\n"
    << "    esac\n"
    << "  done\n"
    << "  case $prev in\n"
    << branch("    ", isFileValue,
              "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); "
              "return ;;")
    << branch("    ", isOtherValue, "COMPREPLY=(); return ;;") << "  esac\n"
    << "  local words\n"
    << "  case $command in\n";
  // A command's own options, then those of the program that it does not repeat (they may follow
  // the command).
  for (const Command& command : commands)
    s << "    " << command.name << ") words='" << (command.takesCommand ? listed : "")
      << joined(allOptions(command.options, {{"", "", global, false}}), " ", always) << "' ;;\n";
  s << "    *) words='" << listed << joined(global, " ", always) << "' ;;\n"
    << "  esac\n"
    << "  mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
    << "}\n"
    << "complete -F " << functionName(program) << ' ' << program << '\n';
  return s.str();
}

std::string fishCompletion(const CLI::App& app) {
  const std::string program = app.get_name();
  std::ostringstream s;
  s << "# fish completion for " << program << ", written by '" << program
    << " --completion fish' from its own options.\n"
    << "complete -c " << program << " -f\n";
  const std::vector<Command> commands = commandsOf(app);
  for (const Command& command : commands)
    s << "complete -c " << program << " -n __fish_use_subcommand -a " << command.name << " -d "
      << fishQuoted(command.description) << '\n';
  std::string names;
  for (const Command& command : commands) names += (names.empty() ? "" : " ") + command.name;
  for (const Command& command : commands)
    if (command.takesCommand)
      s << "complete -c " << program << " -n "
        << fishQuoted("__fish_seen_subcommand_from " + command.name) << " -a "
        << fishQuoted(names) << '\n';
  for (const Word& word : optionsOf(app)) fishOption(s, program, "", word);
  for (const Command& command : commands)
    for (const Word& word : command.options)
      fishOption(s, program, "__fish_seen_subcommand_from " + command.name, word);
  return s.str();
}

// The callback refers to `app` and `out`, so both must live until parsing is over. It reads the
// parser when it runs, so options added after this call are covered too. The empty group keeps
// --completion out of the scripts, as optionsOf() skips such options.
void addCompletionOption(CLI::App& app, std::ostream& out) {
  app.add_option_function<std::string>(
         "--completion",
         [&app, &out](const std::string& shell) {
           // The check below admits only bash and fish, so anything but bash is fish here.
           out << (shell == "bash" ? bashCompletion(app) : fishCompletion(app)) << std::flush;
           // Ends the parse at once with exit code 0, so no command is needed beside --completion.
           throw CLI::Success();
         },
         "Write the completion script of a shell")
      ->check(CLI::IsMember({"bash", "fish"}))
      ->group("");
}

}  // namespace hidfw::cli
