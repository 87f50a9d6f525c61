#include "cli/Mistyped.h"

#include <algorithm>
#include <numeric>

#include "cli/Help.h"
#include "cli/Text.h"

namespace hidfw::cli {
namespace {

// The command that only shows the help of the others.
constexpr std::string_view HelpCommand = "help";

// The commands of `program` that do something.
std::vector<const CLI::App*> workingCommands(const CLI::App& program) {
  std::vector<const CLI::App*> commands = subcommands(program);
  std::erase_if(commands, [](const CLI::App* c) { return c->get_name() == HelpCommand; });
  return commands;
}

// "a, b or c".
std::string alternatives(const std::vector<std::string>& names, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
  return text;
}

// The options one may type on `app` (--help and --version among them), by the names one types,
// the long ones when `longNames`, else the single letters.
std::vector<std::string> optionNames(const CLI::App& app, bool longNames) {
  std::vector<const CLI::Option*> options = visibleOptions(app);
  for (const CLI::Option* option : {app.get_help_ptr(), app.get_version_ptr()})
    if (option != nullptr) options.push_back(option);
  std::vector<std::string> names;
  for (const CLI::Option* option : options)
    for (const std::string& name : longNames ? option->get_lnames() : option->get_snames())
      names.push_back((longNames ? "--" : "-") + name);
  return names;
}

// The apps whose options may stand where the user typed: the program's, and its command's once
// the command was given.
using Scope = std::vector<const CLI::App*>;

const CLI::Option* optionIn(const Scope& scope, const std::string& name) {
  for (const CLI::App* app : scope)
    if (const CLI::Option* option = app->get_option_no_throw(name)) return option;
  return nullptr;
}

// Whether `arg` is an option of the scope: --name, --name=value, -v, or single letters run
// together (-vv).
bool isOption(const Scope& scope, const std::string& arg) {
  if (arg.rfind("--", 0) == 0) return optionIn(scope, arg.substr(0, arg.find('='))) != nullptr;
  return arg.size() > 1 && arg[0] == '-' && std::all_of(arg.begin() + 1, arg.end(), [&](char c) {
           return optionIn(scope, std::string{'-', c}) != nullptr;
         });
}

// "; did you mean --image?", or nothing when no name is near.
std::string didYouMean(const std::string& typed, const std::vector<std::string>& names) {
  const std::vector<std::string> nearest = nearestNames(typed, names);
  if (nearest.empty()) return {};
  std::vector<std::string> shown;
  for (const std::string& name : nearest) shown.push_back(printable(name));
  return "; did you mean " + alternatives(shown, " or ") + "?";
}

// An option that no app of the scope has: a slip, or one of another command's.
std::string unknownOption(const CLI::App& program, const CLI::App* command, const Scope& scope,
                          const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  std::vector<std::string> owners;
  for (const CLI::App* c : workingCommands(program))
    if (c != command && c->get_option_no_throw(name)) owners.push_back(c->get_name());
  if (!owners.empty() && command == nullptr)
    return "The option " + printable(name) + " belongs after its command (" +
           alternatives(owners, " or ") + "), as in: hidfw-cli " + owners.front() + " " +
           printable(name) + " ...";
  if (!owners.empty())
    return "The option " + printable(name) + " is for " + alternatives(owners, " and ") +
           ", not " + command->get_name() + ".";
  // "-image" as well as "--imge" is a slip for "--image"; "-x" is one letter.
  const bool longName = name.rfind("--", 0) == 0 || name.size() > 2;
  std::vector<std::string> names;
  // Before its command an option of any command may be meant; after it, the command's own.
  const Scope searched = command ? scope : [&] {
    Scope all = scope;
    for (const CLI::App* c : workingCommands(program)) all.push_back(c);
    return all;
  }();
  for (const CLI::App* app : searched)
    for (const std::string& n : optionNames(*app, longName))
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  const std::size_t dashes = name.rfind("--", 0) == 0 ? 2 : 1;
  std::vector<std::string> bare;
  for (const std::string& n : names) bare.push_back(n.substr(longName ? 2 : 1));
  std::vector<std::string> nearest = nearestNames(name.substr(dashes), bare);
  for (std::string& n : nearest) n = (longName ? "--" : "-") + n;
  return "Unknown option " + printable(name) +
         (nearest.empty() ? "." : "; did you mean " + alternatives(nearest, " or ") + "?");
}

// An argument that is neither an option nor a command, after `command`.
std::string unexpectedArgument(const CLI::App& command, const std::string& arg) {
  const std::vector<const CLI::Option*> positionals =
      command.get_options([](const CLI::Option* o) { return o->get_positional(); });
  std::string takes = " takes only options.";
  if (!positionals.empty())
    takes = " takes only one " + positionals.front()->get_type_name() + ".";
  return "Unexpected argument " + printable(arg) + ": " + command.get_name() + takes;
}

}  // namespace

std::size_t editDistance(std::string_view from, std::string_view to) {
  // The edits so far for each length of `to`, two rows back and one row back.
  std::vector<std::size_t> before(to.size() + 1), last(to.size() + 1), row(to.size() + 1);
  std::iota(last.begin(), last.end(), std::size_t{0});
  for (std::size_t i = 1; i <= from.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t changed = from[i - 1] == to[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + changed});
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    before.swap(last);
    last.swap(row);
  }
  return last[to.size()];
}

std::vector<std::string> nearestNames(std::string_view typed,
                                      const std::vector<std::string>& names) {
  const std::size_t allowed = std::min<std::size_t>(2, typed.size() / 3);
  std::vector<std::string> nearest;
  std::size_t best = allowed + 1;
  for (const std::string& name : names) {
    const std::size_t distance = editDistance(typed, name);
    if (distance > allowed || distance > best) continue;
    if (distance < best) nearest.clear();
    best = distance;
    if (std::find(nearest.begin(), nearest.end(), name) == nearest.end()) nearest.push_back(name);
  }
  return nearest;
}

std::string commandNames(const CLI::App& program) {
  std::vector<std::string> names;
  for (const CLI::App* command : workingCommands(program)) names.push_back(command->get_name());
  return alternatives(names, " and ");
}

std::string unknownCommand(const CLI::App& program, const std::string& typed) {
  std::vector<std::string> names;
  for (const CLI::App* command : subcommands(program)) names.push_back(command->get_name());
  const std::string suggestion = didYouMean(typed, names);
  return "Unknown command " + printable(typed) +
         (suggestion.empty() ? "; the commands are " + commandNames(program) + "." : suggestion);
}

std::string notUnderstood(const CLI::App& program, int argc, char** argv) {
  const CLI::App* command = nullptr;
  Scope scope{&program};
  std::size_t arguments = 0;  // the command's own, as help's COMMAND
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return {};
    if (command == nullptr) {
      const auto named = [&](const CLI::App* c) { return c->check_name(arg); };
      const std::vector<const CLI::App*> commands = subcommands(program);
      const auto found = std::find_if(commands.begin(), commands.end(), named);
      if (found != commands.end()) {
        command = *found;
        scope.push_back(command);
        continue;
      }
    }
    if (isOption(scope, arg)) {
      // --record FILE: the file is the option's.
      const CLI::Option* option = optionIn(scope, arg.substr(0, arg.find('=')));
      if (option && option->get_items_expected_min() > 0 && arg.find('=') == std::string::npos)
        ++i;
      continue;
    }
    if (!arg.empty() && arg[0] == '-' && arg != "-")
      return unknownOption(program, command, scope, arg);
    if (command == nullptr) return unknownCommand(program, arg);
    const std::size_t taken =
        command->get_options([](const CLI::Option* o) { return o->get_positional(); }).size();
    if (++arguments > taken) return unexpectedArgument(*command, arg);
  }
  if (command == nullptr) return "No command was given; the commands are " + commandNames(program) + ".";
  return {};
}

}  // namespace hidfw::cli
