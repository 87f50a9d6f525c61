#pragma once

// Shell completion scripts for hidfw-cli, made from its parser's own commands and options so that
// they cannot fall behind them. The build writes them with the hidden option
//   hidfw-cli --completion bash|fish
// and the packages install them where bash-completion and fish look.

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace hidfw::cli {

std::string bashCompletion(const CLI::App& app);
std::string fishCompletion(const CLI::App& app);

// Adds the hidden option --completion SHELL: it writes that shell's script to `out` and ends the
// run with exit status 0, before any command is required.
void addCompletionOption(CLI::App& app, std::ostream& out);

}  // namespace hidfw::cli
