#pragma once

// What the command line did not understand, said in the program's words: the first argument that
// is neither a command, an option of the program or of its command, nor an option's value, with
// the nearest name the user may have meant ("Unknown command upgrad; did you mean upgrade?").

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hidfw::cli {

// The edits (a letter put in, taken out, changed, or two neighbours swapped) that make `from`
// into `to`.
std::size_t editDistance(std::string_view from, std::string_view to);

// The names nearest to `typed`, all of them when several are as near; none when even the nearest
// is too far to be a slip of the fingers (more than two edits, or one per three letters typed).
std::vector<std::string> nearestNames(std::string_view typed,
                                      const std::vector<std::string>& names);

// "list, upgrade, load and check": the commands that do something (help is not one of them).
std::string commandNames(const CLI::App& program);

// "Unknown command upgrad; did you mean upgrade?", or "...; the commands are ..." when no command
// is near.
std::string unknownCommand(const CLI::App& program, const std::string& typed);

// The first argument of the command line that the parser did not take, in a sentence; empty when
// every argument was understood (the parser's error is about something else).
std::string notUnderstood(const CLI::App& program, int argc, char** argv);

}  // namespace hidfw::cli
