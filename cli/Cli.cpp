#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/BoardListing.h"
#include "cli/Commands.h"
#include "cli/Completion.h"
#include "hidfw/BuildConfig.h"
#include "update/FirmwareImage.h"

namespace hidfw::cli {

std::string exitCodeHelp() {
  return "Exit codes:\n"
         "  0    done\n"
         "  1    any other failure (the system's HID listing failed, the simulation could not be "
         "set up)\n"
         "  2    the command line was not understood\n"
         "  3    no accepted board is attached, or none matches --board\n"
         "  4    several accepted boards are attached and no --board says which one\n"
         "  5    the board cannot be opened (usually permissions: install the hidfw package or its "
         "udev rule, then unplug and replug the board)\n"
         "  6    the image is missing, unreadable or not a whole number of 40-byte records\n"
         "  7    the transfer failed: the board refused a report, the image could not be read "
         "while it was sent, or the board's feature reports are too short (or of unknown length) "
         "for the loader command or a record\n"
         "  8    the board did not come back from its restart within --timeout\n"
         "  130  stopped by Ctrl-C or SIGTERM, between two reports; the message says how the board "
         "was left and which command finishes the job (a second Ctrl-C quits at once)\n"
         "\n"
         "Every message goes to standard error; only the listing goes to standard output.\n"
         "--simulate, -q and -v may come before or after the command.";
}

int runCli(int argc, char** argv, CliEnvironment& env) {
  CLI::App app("Updates the firmware of USB HID controller boards.", "hidfw-cli");
  app.set_version_flag("-V,--version", std::string("hidfw-cli ") + config::Version);
  app.footer(exitCodeHelp());
  app.require_subcommand(1);
  // The options of the whole program may also follow the command.
  app.fallthrough();

  CommonOptions common;
  app.add_flag("--simulate", common.simulate,
               "Work with a simulated board and its own sample images instead of real hardware");
  CLI::Option* quiet = app.add_flag("-q,--quiet", common.quiet, "Write only errors");
  CLI::Option* verbose =
      app.add_flag("-v,--verbose", common.verbosity,
                   "Log every platform call and its result, timestamped, on standard error "
                   "(-v: all but the single reports of a transfer, -vv: every call)");
  quiet->excludes(verbose);

  ListOptions listOptions;
  CLI::App* list = app.add_subcommand(
      "list", "List the attached accepted boards, and those that cannot be opened and why");
  list->add_flag("--json", listOptions.json, "Write the listing as JSON to standard output");

  const std::string imageHelp =
      std::string("The image to send (default: ") + PrimaryImageName + ", or " +
      AlternateImageName + " for product " + hex4(config::AlternateImageProductId) +
      ", in the program's folder, as the window does; with --simulate, the simulation's)";
  const std::string boardHelp =
      "The board, by its path or its serial number (see 'hidfw-cli list'); needed when several "
      "are attached";

  // The check without its name in the help text.
  const CLI::Validator nonNegative = CLI::Validator(CLI::NonNegativeNumber).description("");

  UpdateOptions upgradeOptions;
  upgradeOptions.flow = Flow::Upgrade;
  upgradeOptions.timeoutSeconds = std::chrono::duration<double>(config::UpgradeWaitTimeout).count();
  CLI::App* upgrade = app.add_subcommand(
      "upgrade",
      "Update a board: check the image, restart the board into its loader, wait for it to come "
      "back, send the image");
  UpdateOptions loadOptions;
  loadOptions.flow = Flow::Load;
  CLI::App* load = app.add_subcommand(
      "load", "Send the image to a board that is already in its loader (the transfer alone)");

  for (auto [command, options] :
       {std::pair{upgrade, &upgradeOptions}, std::pair{load, &loadOptions}}) {
    command->add_option("--image", options->image, imageHelp)->type_name("FILE");
    command->add_option("--board", options->board, boardHelp)->type_name("PATH|SERIAL");
  }
  upgrade
      ->add_option("--timeout", upgradeOptions.timeoutSeconds,
                   "How long to wait for the board to come back from its restart")
      ->type_name("SECONDS")
      ->check(nonNegative)
      ->capture_default_str();
  load->add_option("--timeout", loadOptions.timeoutSeconds,
                   "How long to wait for a board to appear when none is attached yet")
      ->type_name("SECONDS")
      ->check(nonNegative)
      ->capture_default_str();

  addCompletionOption(app, env.out);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, env.out, env.err);
    return code == 0 ? static_cast<int>(ExitCode::Success) : static_cast<int>(ExitCode::Usage);
  }

  ExitCode code = ExitCode::Failure;
  if (list->parsed())
    code = runList(env, common, listOptions);
  else if (upgrade->parsed())
    code = runUpdate(env, common, upgradeOptions);
  else if (load->parsed())
    code = runUpdate(env, common, loadOptions);
  return static_cast<int>(code);
}

}  // namespace hidfw::cli
