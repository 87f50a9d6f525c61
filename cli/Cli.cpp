/*
 * Parses the command line and runs the one command it names. runCli builds a CommandLine, whose
 * constructor binds the options to its own members, parses into it, and answers parser errors and
 * the help command itself. With --json on upgrade, load or check it wraps the run in an
 * EventGuard. runParsed then settles simulation, scenario, slots and replay, in that order, before
 * it dispatches to the command. Values such as --timeout stay text during the parse and are
 * checked afterwards, so a bad one gets this program's own wording. Outcomes leave as ExitCode
 * values cast to int.
 */
#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

#include "cli/BoardListing.h"
#include "cli/Commands.h"
#include "cli/Completion.h"
#include "cli/Console.h"
#include "cli/EventGuard.h"
#include "cli/Help.h"
#include "cli/ImagePins.h"
#include "cli/ManualPage.h"
#include "cli/Mistyped.h"
#include "cli/SessionTraceRun.h"
#include "cli/Slots.h"
#include "cli/Text.h"
#include "device/DeviceStrings.h"
#include "hidfw/BuildConfig.h"
#include "update/FirmwareImage.h"
#include "update/PathText.h"

namespace hidfw::cli {

// CommandLine passes a default-constructed AcceptedDevices, so the help names the IDs which that
// object holds. A single product reads "the USB ID", any other count "the USB IDs".
std::string programDescription(const AcceptedDevices& accepted) {
  const std::vector<std::uint16_t>& products = accepted.AcceptedProductIds;
  std::string text = "Updates the firmware of USB HID controller boards: those with the USB ID";
  text += products.size() == 1 ? " " : "s ";
  for (std::size_t i = 0; i < products.size(); ++i) {
    // The separator goes in front of an entry, so the first has none. With three products, index 1
    // gets ", " and index 2, where i + 1 equals the size 3, gets " or ": "a, b or c".
    if (i > 0) text += i + 1 == products.size() ? " or " : ", ";
    text += hex4(accepted.AcceptedVendorId) + ":" + hex4(products[i]);
  }
  return text + " (vendor:product, as lsusb shows them).";
}

namespace {

constexpr int number(ExitCode code) { return static_cast<int>(code); }

// "(so 130 when any board was stopped, then 8, 7, 6, 5)": a station's codes from the largest.
std::string largestFirstText() {
  std::string text = "(so ";
  text += std::to_string(number(ExitCode::Interrupted));
  text += " when any board was stopped, then ";
  // Nothing sorts this list: it must be kept from the largest code to the smallest by hand,
  // because the sentence presents it that way and the station's exit code is described as the
  // largest of its boards' codes.
  const ExitCode rest[] = {ExitCode::BoardDidNotReturn, ExitCode::TransferFailed,
                           ExitCode::ImageInvalid, ExitCode::CannotOpen};
  for (const ExitCode code : rest) {
    // The first entry is recognised by its value, which works as long as no code is listed twice.
    if (code != rest[0]) text += ", ";
    text += std::to_string(number(code));
  }
  text += ')';
  return text;
}

// What --help and the manual page say beyond the parser's own options and commands.
const HelpText& helpText() {
  // Built once, on the first call, and then shared: runCli gives the same object to the help
  // formatter and to the manual page option, so both show the same examples and exit codes. A new
  // exit code needs its entry here, and one that a board can end with belongs in
  // largestFirstText() as well.
  static const HelpText text{
      .examples =
          {{"",
            {{"hidfw-cli --simulate upgrade",
              "Try a whole upgrade against a simulated board, without hardware."},
             {"hidfw-cli list", "Show the accepted boards attached, their ports and serial "
                                "numbers, and those that cannot be opened and why."},
             {"hidfw-cli upgrade --board 0042",
              "Upgrade the board whose serial number is 0042 with its default image."},
             {"hidfw-cli --record trace.jsonl upgrade",
              "Upgrade as usual and record the session in trace.jsonl, to send with a bug "
              "report."},
             {"hidfw-cli --replay trace.jsonl upgrade",
              "Play a recorded session again without the board: it ends as the recorded run "
              "did, or at the first call that differs from the trace, with exit code 1."}}},
           {"list",
            {{"hidfw-cli list", "Show the accepted boards attached."},
             {"hidfw-cli list --json", "The same listing as JSON, for a script."}}},
           {"upgrade",
            {{"hidfw-cli upgrade", "Upgrade the one accepted board attached."},
             {"hidfw-cli upgrade --image new.bin --board 0042",
              "Upgrade the board with serial number 0042 with the image new.bin."},
             {"hidfw-cli upgrade --all --log bench.jsonl",
              "Upgrade every accepted board attached at once, and append each one's result to "
              "bench.jsonl."},
             {"hidfw-cli upgrade --image new.bin --expect-sha256 HEX",
              "Upgrade with new.bin only if its SHA-256 is HEX (as sha256sum prints it)."}}},
           {"load",
            {{"hidfw-cli load --timeout 60",
              "Wait up to a minute for a board in its loader, then send it its image."},
             {"hidfw-cli load --watch --log bench.jsonl",
              "Station mode: send its image to every board plugged in, once, until Ctrl-C."},
             {"hidfw-cli --slots slots.json load --watch --log bench.jsonl",
              "The same, each board shown by the name of its slot in slots.json, as in "
              "{\"1-3.1\": \"A1\", \"1-3.2\": \"A2\"}."},
             {"hidfw-cli load --watch --images station.json",
              "The same on a station of mixed boards: each gets the image that the manifest "
              "station.json names for its product, only if that image has the SHA-256 the "
              "manifest gives."}}},
           {"check",
            {{"hidfw-cli check --all --images station.json",
              "Check a station's set-up: the boards attached, each one's image and its SHA-256, "
              "and what an upgrade would send to each; nothing is sent."},
             {"hidfw-cli check --load --json",
              "The same for a load, as JSON Lines events for a script."}}},
           {"help",
            {{"hidfw-cli help upgrade",
              "Show the options and examples of upgrade, as hidfw-cli upgrade --help does."}}}},
      .exitCodes =
          {{number(ExitCode::Success), "done"},
           {number(ExitCode::Failure),
            "any other failure (the system's HID listing failed, the simulation could not be set "
            "up, a replayed session differs from its trace, a board's job could not be started "
            "for want of a thread or memory: nothing was sent to that board)"},
           {number(ExitCode::Usage), "the command line was not understood"},
           {number(ExitCode::NoBoard), "no accepted board is attached, or none matches --board"},
           {number(ExitCode::SeveralBoards),
            "several accepted boards are attached and no --board says which one"},
           {number(ExitCode::CannotOpen),
            "the board cannot be opened (usually permissions; the message names the fix), or "
            "another run on this computer is updating it"},
           {number(ExitCode::ImageInvalid),
            "the image is missing, unreadable or not a whole number of 40-byte records, its "
            "SHA-256 is not the one pinned by --expect-sha256 or the image manifest, or the "
            "manifest given with --images cannot be read or used (no board is touched)"},
           {number(ExitCode::TransferFailed),
            "the transfer failed: the board refused a report, the image could not be read while "
            "it was sent, or the board's feature reports are too short (or of unknown length) for "
            "the loader command or a record"},
           {number(ExitCode::BoardDidNotReturn),
            "the board did not come back from its restart within --timeout"},
           {number(ExitCode::Interrupted),
            "stopped by Ctrl-C, SIGTERM or SIGHUP, between two reports; the message says how the "
            "board was left and which command finishes the job (a second Ctrl-C quits at once, "
            "in the middle of a report if need be)"}},
      .exitNotes = {std::string("With --all or --watch, each board ends with one of these codes: "
                                "the exit code is 0 when every board is done, else the largest "
                                "of the boards' codes ")
                        .append(largestFirstText())
                        .append("; the summary table names the result of each board. A --watch "
                                "ended by Ctrl-C with no board left unfinished exits 0."),
                    "A history line (--log) or an event (--json) that cannot be written leaves "
                    "each board's result as it is, but a run that would exit 0 exits 1, for one "
                    "board as for many.",
                    "list exits 0 whenever it could look, with no board attached or with boards "
                    "it cannot open as well (the listing says so), and 1 when the system's "
                    "listing failed or the listing could not be written."},
      .streams = {"Every message goes to standard error; only the listing and the --json events "
                  "go to standard output.",
                  "To report a fault, run the command that shows it again with --record FILE and "
                  "send the file: it holds every call the program made to the boards and what "
                  "each answered, the boards' IDs, names, serial numbers, ports and paths among "
                  "them, and every report sent with the image's bytes (with "
                  "--record-without-data, only each report's length and SHA-256). --replay FILE "
                  "with the same command, image and options plays the session again without the "
                  "boards."},
  };
  return text;
}

// The most boards --simulate makes.
constexpr int MaxSimulatedBoards = 64;

// The longest --timeout: one day.
constexpr double MaxTimeoutSeconds = 86400;

// The second argument of the usage errors below, which Console::error takes as a hint beside the
// message itself.
constexpr const char* UsageHint = "Run 'hidfw-cli --help' for the commands and their options.";

// The seconds a --timeout names; nullopt unless it is a number from 0 to MaxTimeoutSeconds.
std::optional<double> timeoutSeconds(std::string_view text) {
  // std::from_chars ignores the locale and skips no leading blank or plus sign, so "1.5" reads the
  // same everywhere, while " 5" and "+5" are refused. Exponents are understood: "1e3" is 1000
  // seconds.
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  // The stop check refuses trailing text: "60s" parses as 60 but stops at the "s". isfinite is
  // needed because from_chars also reads "nan", which would pass both range comparisons, as each
  // is false for it. Both ends are allowed: 0 and 86400 pass, 86401 does not.
  if (ec != std::errc{} || stop != end || !std::isfinite(value) || value < 0 ||
      value > MaxTimeoutSeconds)
    return std::nullopt;
  return value;
}

// The boards a --simulate=N names: N written in plain decimal, from 1 to MaxSimulatedBoards;
// nullopt for anything else (0x10, 070, +5, " 5", 0...).
std::optional<int> simulatedBoards(std::string_view text) {
  // At most two digits reach std::stoi, so it can neither throw nor overflow. The length limit
  // goes with MaxSimulatedBoards: "64" passes, "65" gets through here and is refused by the range
  // check below, and "100" is refused here. A maximum above 99 would need a longer limit too.
  if (text.empty() || text.size() > 2 || text.front() == '0' ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int boards = std::stoi(std::string(text));
  if (boards < 1 || boards > MaxSimulatedBoards) return std::nullopt;
  return boards;
}

// Help and version on standard output, or the parser's error on standard error: the exit status.
int parseFailure(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv,
                 CliEnvironment& env) {
  Console console(env.err, false);
  // CLI11 also reports --help and --version by throwing, as a ParseError whose exit code is 0.
  // Those are answers rather than errors, so app.exit prints them, and the status then depends on
  // whether the output could be written: help that was lost ends in Failure, not Success.
  if (e.get_exit_code() == 0) {
    app.exit(e, env.out, env.err);
    const bool version = dynamic_cast<const CLI::CallForVersion*>(&e) != nullptr;
    return outputWritten(env.out, console, version ? "version" : "help")
               ? static_cast<int>(ExitCode::Success)
               : static_cast<int>(ExitCode::Failure);
  }
  std::string what;
  // For a missing command or a word left over, notUnderstood gets the raw arguments to work out a
  // better message than the parser's. When it returns an empty string, the parser's own text is
  // used, as for every other kind of error.
  if (dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e))
    what = notUnderstood(app, argc, argv);
  // The parser's own messages quote the arguments as they were given.
  console.error(what.empty() ? printable(e.what()) : what, UsageHint);
  return static_cast<int>(ExitCode::Usage);
}

// --image, --expect-sha256 and --images, for every command that sends an image (or checks one).
void addImageOptions(CLI::App& command, UpdateOptions& options, const std::string& imageHelp) {
  // The parser keeps references to the fields of `options`, so these must outlive the parse; the
  // callers pass members of CommandLine. The two option pointers are kept for the exclusions
  // declared on --images at the end.
  CLI::Option* image = command.add_option("--image", options.image, imageHelp)->type_name("FILE");
  CLI::Option* expect =
      command
          .add_option("--expect-sha256", options.expectSha256,
                      "Refuse the image, before any board is touched, unless its SHA-256 is HEX "
                      "(64 hex digits, as sha256sum prints them)")
          ->type_name("HEX")
          ->transform(CLI::Validator(
              [](std::string& text) {
                // A CLI11 validator accepts by returning an empty string and refuses by returning
                // the message. Being a transform, it may also rewrite the argument: expectSha256
                // ends up with the text that sha256Text returned, not the one typed.
                const std::optional<std::string> digest = sha256Text(text);
                if (!digest) return std::string("HEX is a SHA-256 of 64 hex digits");
                text = *digest;
                return std::string{};
              },
              "HEX", "SHA-256"));
  // An exclusion in CLI11 works both ways, so declaring it here is enough to refuse --images with
  // either of the other two, in whatever order they are given. Passing --image together with
  // --expect-sha256 stays possible.
  command
      .add_option("--images", options.images,
                  "The image manifest FILE (JSON): for each product ID, as in \"0001\", the "
                  "image's \"path\" relative to the manifest's folder, its \"sha256\" and an "
                  "optional \"note\"; each board gets its product's image, refused unless it has "
                  "that SHA-256, and a board whose product is not named is sent nothing. The "
                  "manifest and its images are checked before any board is touched. Not with "
                  "--image or --expect-sha256")
      ->type_name("FILE")
      ->excludes(image)
      ->excludes(expect);
}

// What the command line can say, and where each part of it goes.
struct CommandLine {
  // The constructor hands the parser references to the members below, so a CommandLine must stay
  // where it was built for as long as `app` is used. runCli keeps it as a local and passes it on
  // by reference.
  CLI::App app{programDescription(AcceptedDevices{}), "hidfw-cli"};
  CommonOptions common;
  ListOptions listOptions;
  UpdateOptions upgradeOptions;
  UpdateOptions loadOptions;
  // --timeout as given, checked once the whole line is understood.
  std::string upgradeTimeout =
      numberText(std::chrono::duration<double>(config::UpgradeWaitTimeout).count());
  // Kept as text, like the upgrade's, so that the help can show the default and secondsOption can
  // check default and given values alike. Zero is a valid time.
  std::string loadTimeout = "0";
  // --rearm as given, checked likewise.
  std::string upgradeRearm = numberText(UpdateOptions{}.rearmSeconds);
  // Members are initialised in the order they are declared, so upgradeRearm must stay above this
  // one.
  std::string loadRearm = upgradeRearm;
  // --replay's trace.
  std::optional<std::string> replay;
  // --simulate's value as given, read only by simulatedBoards().
  std::string simulateText;
  // This pointer and the command pointers below belong to `app` and are set by the constructor.
  // After the parse they tell what was given: count() for the option, parsed() for a command.
  CLI::Option* simulate = nullptr;
  CLI::App* list = nullptr;
  CLI::App* upgrade = nullptr;
  CLI::App* load = nullptr;
  CLI::App* check = nullptr;
  UpdateOptions checkOptions;
  bool checkLoad = false;  // check as load would, else as upgrade would
  CLI::App* help = nullptr;
  std::string helpTopic;  // the command whose help is asked for; empty for the program's

  CommandLine();
};

CommandLine::CommandLine() {
  // The flow follows from the command and has no option of its own. For check it depends on
  // --load, so runParsed sets it after the parse.
  upgradeOptions.flow = Flow::Upgrade;
  loadOptions.flow = Flow::Load;
  app.set_help_flag("-h,--help", "Show this help and exit");
  app.set_version_flag("-V,--version", std::string("hidfw-cli ") + config::Version,
                       "Show the version and exit");
  // Exactly one command is required. The dispatch in runParsed, imagesGiven and recordsResults
  // rely on it: no two of the command pointers are parsed() in one run.
  app.require_subcommand(1);
  // The options of the whole program may also follow the command.
  app.fallthrough();

  // As a flag with the default value {1}, a bare --simulate stores "1" and --simulate=8 stores
  // "8". The number must follow an equals sign: in "--simulate 8" the 8 is a separate word. The
  // Throw policy refuses a second --simulate instead of choosing between two numbers.
  simulate =
      app.add_flag("--simulate{1}", simulateText,
                   "Work with simulated boards (one, or N with --simulate=N, on ports sim-1 to "
                   "sim-N) and their own sample images instead of real hardware")
          ->check(CLI::Validator(
              [](std::string& text) {
                // Uses the same function that runParsed later reads the text with, so what is
                // accepted here is what can be converted there.
                return simulatedBoards(text)
                           ? std::string{}
                           : "N is a number of boards from 1 to " +
                                 std::to_string(MaxSimulatedBoards) +
                                 ", written in decimal (as in --simulate=8)";
              },
              "N", "simulated boards"))
          ->type_name("N")
          ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CLI::Option* scenario =
      app.add_option("--simulate-scenario", common.scenarioFile,
                     "Work with the simulated boards that the scenario FILE (JSON) describes, and "
                     "what happens to them as the program runs: boards plugged in, pulled out or "
                     "swapped at given times, boards that refuse a report or never come back; "
                     "not with --simulate")
          ->type_name("FILE")
          ->excludes(simulate);
  CLI::Option* quiet = app.add_flag("-q,--quiet", common.quiet, "Write only errors");
  CLI::Option* verbose =
      app.add_flag("-v,--verbose", common.verbosity,
                   "Log every platform call and its result, timestamped, on standard error "
                   "(-v: all but the single reports of a transfer, -vv: every call)");
  // Declared once both options exist, since an exclusion needs the other option's pointer.
  quiet->excludes(verbose);
  CLI::Option* record =
      app.add_option("--record", common.record,
                     "Write every call to the boards, with what each answered, to FILE, a session "
                     "trace for a bug report (JSON Lines): it holds the boards' names and serial "
                     "numbers, and the image's bytes unless --record-without-data")
          ->type_name("FILE");
  // needs(record) makes the parser refuse this flag without --record, where it would have nothing
  // to act on.
  app.add_flag("--record-without-data", common.recordWithoutData,
               "With --record, keep each report's length and SHA-256 instead of its bytes, for an "
               "image that may not be shared")
      ->needs(record);
  app.add_option("--slots", common.slotsFile,
                 "Name each port by the JSON object in FILE (port: name, as in {\"1-3.1\": "
                 "\"A1\"}): a board is shown by its slot's name in list, the progress, the "
                 "summary, the events and the history; one on a port not in FILE, by its port")
      ->type_name("FILE");
  // Real boards, simulated ones and a trace are alternative sources of answers, so a replay
  // excludes both simulation options. It excludes --record as well, while --slots may still be
  // given to name the ports.
  app.add_option("--replay", replay,
                 "Answer every call to the boards from the session trace FILE instead of the "
                 "boards, on the trace's clock; the first call that differs from the trace ends "
                 "the run with exit code 1 and says where")
      ->type_name("FILE")
      ->excludes(simulate)
      ->excludes(scenario)
      ->excludes(record);

  list = app.add_subcommand(
      "list", "List the attached accepted boards, and those that cannot be opened and why");
  list->add_flag("--json", listOptions.json, "Write the listing as JSON to standard output");

  // The default names and the product ID come from the constants, so the help follows them when
  // they change. The three commands that take an image share this text and the next.
  const std::string imageHelp =
      std::string("The image to send (default: ") + PrimaryImageName + ", or " +
      AlternateImageName + " for product " + hex4(config::AlternateImageProductId) +
      ", from the first of the program's folder, $XDG_DATA_HOME/hidfw (~/.local/share/hidfw) and "
      "/usr/local/share/hidfw that holds it; with --simulate, the simulation's own)";
  const std::string boardHelp =
      "The board, by its path, its port or its serial number (see 'hidfw-cli list'); needed when "
      "several are attached, unless --all. Given several times, those boards at once, as --all "
      "takes every board attached";

  upgrade = app.add_subcommand(
      "upgrade",
      "Update a board: check the image, restart the board into its loader, wait for it to come "
      "back, send the image");
  load = app.add_subcommand(
      "load", "Send the image to a board that is already in its loader (the transfer alone)");
  check = app.add_subcommand(
      "check",
      "Check a set-up without sending anything: choose and open the boards as an upgrade would, "
      "read their capabilities, find, check and pin each board's image, then say what would be "
      "sent to each board; nothing is sent, not even the loader command, and the exit code is "
      "the one the update would have given up to there");
  help = app.add_subcommand(
      "help", "Show the help of COMMAND, as 'hidfw-cli COMMAND --help' does, or without COMMAND "
              "the help of the program, as 'hidfw-cli --help' does");
  help->add_option("COMMAND", helpTopic, "The command whose help is shown")->type_name("COMMAND");
  addImageOptions(*check, checkOptions, imageHelp);
  // Without allow_extra_args(false), an option that fills a list would also take the words after
  // its value. Here each --board takes one: "--board 0042 --board 0043" chooses two boards, while
  // in "--board 0042 0043" the second number is an argument the parser does not know.
  CLI::Option* checkBoard =
      check->add_option("--board", checkOptions.boards, boardHelp)
          ->type_name("PATH|PORT|SERIAL")
          ->allow_extra_args(false);
  check->add_flag("--all", checkOptions.all, "Check every accepted board attached")
      ->excludes(checkBoard);
  check->add_flag("--load", checkLoad,
                  "Check as load would (the transfer alone, to boards already in their loader) "
                  "instead of as upgrade would");
  check->add_flag("--json", checkOptions.json,
                  "Write the events as JSON Lines to standard output (one object per line)");

  // upgrade and load get the same options from this loop, each bound to its own UpdateOptions and
  // its own rearm text. The tuples hold pointers to members of CommandLine, so the references
  // given to the parser stay valid after the loop. check is left out: it offers no --watch,
  // --rearm, --log or --journal, and declares its few options above.
  for (auto [command, options, rearm] : {std::tuple{upgrade, &upgradeOptions, &upgradeRearm},
                                         std::tuple{load, &loadOptions, &loadRearm}}) {
    addImageOptions(*command, *options, imageHelp);
    CLI::Option* board =
        command->add_option("--board", options->boards, boardHelp)
            ->type_name("PATH|PORT|SERIAL")
            ->allow_extra_args(false);
    CLI::Option* all = command->add_flag(
        "--all", options->all,
        "Update every accepted board attached, all at once; each board is told apart by its port "
        "(where it is plugged in) across its restart");
    // --board is excluded because watching implies --all. The flag alone does not set
    // options->all; runUpdateCommand does that after the parse.
    CLI::Option* watch =
        command
            ->add_flag("--watch", options->watch,
                       "Station mode (implies --all): keep running and update every accepted "
                       "board that is plugged in, once per plugging, until Ctrl-C")
            ->excludes(board);
    // Bound to text that secondsOption checks later. capture_default_str puts the text's present
    // content in the help as the default, so it has to be set before this call, as the member
    // initialisers do. needs(watch) refuses the option without --watch.
    command
        ->add_option(
            "--rearm", *rearm,
            "With --watch, how long a board's port must stand empty after its job ended before "
            "a board there is taken for a new one; a board back sooner is said to be back and "
            "is sent nothing. The default is longer than a board's own restart after its load "
            "(about 1.5 s simulated, up to 4 s seen on USB); when swapping boards, leave the "
            "port empty this long. At most " +
                numberText(MaxTimeoutSeconds))
        ->type_name("SECONDS")
        ->capture_default_str()
        ->needs(watch);
    command
        ->add_flag("--stop-is-success", options->stopIsSuccess,
                   "With --watch, a stop (Ctrl-C, SIGTERM, SIGHUP) exits 0 whatever the boards' "
                   "results, which the summary, the history and the journal give, as a service's "
                   "ordinary end; a history line or an event that could not be written still "
                   "exits 1")
        ->needs(watch);
    // Placed here because --board and --all both exist by now. --all with --watch is allowed and
    // changes nothing, as watching implies it.
    all->excludes(board);
    command->add_flag("--json", options->json,
                      "Write the events as JSON Lines to standard output (one object per line)");
    command
        ->add_option("--log", options->log,
                     "Append one JSON line per board updated to FILE, a history of every board "
                     "touched")
        ->type_name("FILE");
    command->add_flag("--journal", options->journal,
                      "Also write each board's result to the system's journal, as one entry with "
                      "fields of its own (the manual page names them); the default when standard "
                      "error is the journal, as for a service");
  }
  // --timeout is declared apart from the loop because it means something else for each command:
  // here the wait for a board to return from its restart, for load the wait for a first board to
  // appear.
  upgrade
      ->add_option("--timeout", upgradeTimeout,
                   "How long to wait for the board to come back from its restart, at most " +
                       numberText(MaxTimeoutSeconds))
      ->type_name("SECONDS")
      ->capture_default_str();
  load->add_option("--timeout", loadTimeout,
                   "How long to wait for a board to appear when none is attached yet, at most " +
                       numberText(MaxTimeoutSeconds))
      ->type_name("SECONDS")
      ->capture_default_str();
}

// The seconds that the option `name` was given as `text`; nullopt, with the usage error said,
// unless they are a number from 0 to MaxTimeoutSeconds.
std::optional<double> secondsOption(CliEnvironment& env, const char* name,
                                    const std::string& text) {
  const std::optional<double> seconds = timeoutSeconds(text);
  // This tests whether there is a value, not whether it is zero: "0", load's default, gives an
  // optional that holds 0 and passes.
  if (!seconds)
    Console(env.err, false)
        .error(std::string(name) + " must be a number of seconds from 0 to " +
                   numberText(MaxTimeoutSeconds) + ".",
               UsageHint);
  return seconds;
}

// hidfw-cli help [COMMAND]: the help that COMMAND --help (or --help) shows.
int showHelp(const CommandLine& line, CliEnvironment& env) {
  Console console(env.err, false);
  const CLI::App* topic = &line.app;
  if (!line.helpTopic.empty()) {
    const std::vector<const CLI::App*> commands = subcommands(line.app);
    // check_name applies the parser's own matching, so the topic is found by the same names as the
    // command itself would be.
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const CLI::App* c) { return c->check_name(line.helpTopic); });
    // An unknown topic is a usage error and writes nothing to standard output. Without a topic the
    // search is skipped and `topic` stays the whole program.
    if (found == commands.end()) {
      console.error(unknownCommand(line.app, line.helpTopic), UsageHint);
      return static_cast<int>(ExitCode::Usage);
    }
    topic = *found;
  }
  // The program's formatter serves for a command too, since runCli gives the same one to all of
  // them. It is called directly because no --help was parsed here, and so no exception carries the
  // text.
  env.out << line.app.get_formatter()->make_help(topic, topic->get_name(),
                                                 CLI::AppFormatMode::Normal);
  return outputWritten(env.out, console, "help") ? static_cast<int>(ExitCode::Success)
                                                 : static_cast<int>(ExitCode::Failure);
}

// upgrade or load, once their --timeout and --rearm are understood.
ExitCode runUpdateCommand(CliEnvironment& env, const CommandLine& line, UpdateOptions& options,
                          const std::string& timeout, const std::string& rearm) {
  // Both texts are checked before either is stored, and the first bad one ends the command before
  // runUpdate is called. --rearm is checked without --watch as well; it then holds its default.
  const std::optional<double> seconds = secondsOption(env, "--timeout", timeout);
  if (!seconds) return ExitCode::Usage;
  const std::optional<double> rearmSeconds = secondsOption(env, "--rearm", rearm);
  if (!rearmSeconds) return ExitCode::Usage;
  options.timeoutSeconds = *seconds;
  options.rearmSeconds = *rearmSeconds;
  // From here on `all` covers both ways of asking for every board: the parser leaves it false when
  // just --watch is given.
  if (options.watch) options.all = true;
  return runUpdate(env, line.common, options);
}

// Whether the command was given its images (--image or --images) rather than the default ones.
bool imagesGiven(const CommandLine& line) {
  // The three commands have separate UpdateOptions, so the command that was parsed decides which
  // to look at. list takes no image and falls through to false.
  const auto given = [](const UpdateOptions& options) {
    return options.image.has_value() || options.images.has_value();
  };
  if (line.upgrade->parsed()) return given(line.upgradeOptions);
  if (line.load->parsed()) return given(line.loadOptions);
  if (line.check->parsed()) return given(line.checkOptions);
  return false;
}

// Whether the command writes its boards' results to a history (--log) or the journal.
bool recordsResults(const CommandLine& line) {
  const auto records = [](const UpdateOptions& options) {
    return options.log.has_value() || options.journal;
  };
  // check is not asked, as it has neither --log nor --journal.
  return (line.upgrade->parsed() && records(line.upgradeOptions)) ||
         (line.load->parsed() && records(line.loadOptions));
}

}  // namespace

// Declared ahead because runCli calls it in two places: with the caller's environment, or with the
// EventGuard's when JSON events are wanted.
int runParsed(CommandLine& line, int argc, char** argv, CliEnvironment& env);

CliEnvironment withClockAndStreams(const CliEnvironment& env, Clock& clock, std::ostream& out,
                                   std::ostream& err) {
  // The streams are references, which cannot be pointed elsewhere in a copy, so a new environment
  // is built member by member. A field added to CliEnvironment must be added here too, in its
  // declared order, or the result will not carry the caller's value. The result refers to `clock`,
  // `out` and `err` without owning them, so they must outlive it.
  return CliEnvironment{
      .realBackend = env.realBackend,
      .simulatedBackend = env.simulatedBackend,
      .scenarioBackend = env.scenarioBackend,
      .clock = clock,
      .out = out,
      .err = err,
      .errIsTerminal = env.errIsTerminal,
      .errTerminalSize = env.errTerminalSize,
      .interruptRequested = env.interruptRequested,
      .pollInterval = env.pollInterval,
      .outColumns = env.outColumns,
      .journal = env.journal,
      .errIsJournal = env.errIsJournal,
      .stationKept = env.stationKept,
      .startThread = env.startThread,
      .replayStarted = env.replayStarted,
  };
}

int runCli(int argc, char** argv, CliEnvironment& env) {
  CommandLine line;
  // One formatter is shared by the program and its commands, so that help looks the same at both
  // levels and uses the same examples and output width.
  const auto formatter = std::make_shared<HelpFormatter>(helpText(), env.outColumns);
  line.app.formatter(formatter);
  // With a filter, even an empty one, get_subcommands returns the commands that are defined;
  // without an argument it would return those parsed, and there are none yet. The commands were
  // created in CommandLine's constructor, before this formatter was set, so each has to be given
  // it here.
  for (CLI::App* command : line.app.get_subcommands({})) command->formatter(formatter);
  // This option and the next write to env.out, which CommandLine's constructor does not have, so
  // they are added here. It must happen before the parse, or the parser would not know them.
  addCompletionOption(line.app, env.out);
  addManualPageOption(line.app, helpText(), env.out);
  try {
    line.app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser's own errors: before the options are known, said as text only.
    return parseFailure(line.app, e, argc, argv, env);
  }
  if (line.help->parsed()) return showHelp(line, env);
  // Each json flag counts just for the command that was parsed. list --json is absent because it
  // writes one listing object rather than a stream of events.
  const bool events = (line.upgrade->parsed() && line.upgradeOptions.json) ||
                      (line.load->parsed() && line.loadOptions.json) ||
                      (line.check->parsed() && line.checkOptions.json);
  if (!events) return runParsed(line, argc, argv, env);
  // The run must use the guard's environment instead of `env`, and the guard is told the final
  // code after runParsed has returned, so that it learns of early failures such as a refused slots
  // file too.
  EventGuard guard(env);
  const int code = runParsed(line, argc, argv, guard.environment());
  guard.ended(static_cast<ExitCode>(code));
  return code;
}

// The command line understood by the parser: the command run.
int runParsed(CommandLine& line, int argc, char** argv, CliEnvironment& env) {
  // count() tells whether the flag was given at all; without it common.simulate is left as it was.
  if (line.simulate->count() > 0) {
    // Checked by the parser already; whatever the text, --simulate never means real boards.
    line.common.simulate = simulatedBoards(line.simulateText);
    if (!line.common.simulate) return static_cast<int>(ExitCode::Usage);
  }
  if (line.common.scenarioFile) {
    // A backend without a platform means failure, whether the environment cannot run scenarios or
    // the file did not work out. fileRefused then separates a file that was turned down, a usage
    // error with a hint about its format, from any other failure.
    Backend scenario;
    if (env.scenarioBackend)
      scenario = env.scenarioBackend(pathFromUtf8(*line.common.scenarioFile));
    else
      scenario.error = "This program cannot run a simulated scenario.";
    if (!scenario.platform) {
      Console(env.err, false)
          .error(scenario.error, scenario.fileRefused
                                     ? "The README describes the scenario file (\"schema\": 1)."
                                     : "");
      return static_cast<int>(scenario.fileRefused ? ExitCode::Usage : ExitCode::Failure);
    }
    // Shared and const from here on, so copies of the common options refer to one scenario.
    // `scenario` is moved from and must not be used afterwards.
    line.common.scenario = std::make_shared<const Backend>(std::move(scenario));
  }

  if (line.common.slotsFile) {
    std::string error;
    // Read before any board is looked for, so a bad slots file ends the run with nothing touched.
    // A null result is the sign of failure, and `error` then says why.
    line.common.slotNames = SlotNames::read(pathFromUtf8(*line.common.slotsFile), error);
    if (!line.common.slotNames) {
      Console(env.err, false)
          .error(error, "The file is one JSON object naming each port as 'hidfw-cli list' shows "
                        "it, each name once, as in {\"1-3.1\": \"A1\", \"1-3.2\": \"A2\"}.");
      return static_cast<int>(ExitCode::Usage);
    }
  }
  // Leaves out argv[0], the program's name, and so needs argc to be at least 1. Must come before
  // the replay starts, which is given these arguments.
  line.common.arguments.assign(argv + 1, argv + argc);
  // Declared at this level because runEnv below may refer to an environment that this object
  // holds; it has to live until finish() has been called.
  std::unique_ptr<ReplayRun> replay;
  if (line.replay && recordsResults(line)) {
    // A replayed board was never on this host: its result is no record of the station's.
    Console(env.err, false)
        .error("--log and --journal cannot be used with --replay: a replayed session touches no "
               "board, and its results are not to be kept with those of real ones.",
               "Replay the session without them; the replay says what the program did.");
    return static_cast<int>(ExitCode::Usage);
  }
  if (line.replay) {
    // Called before the trace is opened, so the notice is given even when the start then fails.
    if (env.replayStarted) env.replayStarted();
    // Told whether images were named on the command line, since a replay may have to treat default
    // images differently from given ones. A null result ends the run as Failure, with no command
    // started.
    replay = ReplayRun::start(env, *line.replay, imagesGiven(line), line.common.arguments);
    if (!replay) return static_cast<int>(ExitCode::Failure);
  }
  // The commands below must use runEnv, not `env`: under --replay, `env` would still lead to the
  // real boards.
  CliEnvironment& runEnv = replay ? replay->environment() : env;

  // Each branch below overwrites this. The help command has none, because runCli answers it before
  // coming here.
  ExitCode code = ExitCode::Failure;
  if (line.list->parsed())
    code = runList(runEnv, line.common, line.listOptions);
  else if (line.upgrade->parsed())
    code = runUpdateCommand(runEnv, line, line.upgradeOptions, line.upgradeTimeout,
                            line.upgradeRearm);
  else if (line.load->parsed())
    code = runUpdateCommand(runEnv, line, line.loadOptions, line.loadTimeout, line.loadRearm);
  else if (line.check->parsed()) {
    line.checkOptions.flow = line.checkLoad ? Flow::Load : Flow::Upgrade;
    code = runCheck(runEnv, line.common, line.checkOptions);
  }
  // The replay has the last word on the exit code: finish() takes the command's code and may
  // return another, as when the session differed from its trace.
  if (replay) code = replay->finish(code);
  return static_cast<int>(code);
}

}  // namespace hidfw::cli
