#pragma once

// The three commands of hidfw-cli, once the command line has been understood.

#include <optional>
#include <string>

#include "cli/Cli.h"

namespace hidfw::cli {

struct CommonOptions {
  bool simulate = false;
  bool quiet = false;
  int verbosity = 0;  // -v: every platform call but single reports; -vv: every call
};

struct ListOptions {
  bool json = false;
};

enum class Flow {
  Upgrade,  // the loader-entry report, the wait, the transfer
  Load,     // the transfer alone, to a board already in its loader
};

struct UpdateOptions {
  Flow flow = Flow::Upgrade;
  std::optional<std::string> image;
  std::optional<std::string> board;  // a path or a serial number
  double timeoutSeconds = 0;
};

ExitCode runList(CliEnvironment& env, const CommonOptions& common, const ListOptions& options);
ExitCode runUpdate(CliEnvironment& env, const CommonOptions& common, const UpdateOptions& options);

}  // namespace hidfw::cli
