/*
 * Carries out the list command, and the upgrade or load of one board, turning what the device and
 * update layers report into text and an exit code. Both begin with a Session, whose start() must
 * succeed before its platform is used. runList() prints the listing and advice on boards that
 * cannot be opened. runUpdate() lists the boards (a load may poll for one), lets choose() pick,
 * opens just that interface and hands it to UpgradeFirmware() or LoadFirmware() with an observer
 * that shows progress. Report then words the command that finishes the job from the condition the
 * board was left in.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "cli/BoardListing.h"
#include "cli/Console.h"
#include "cli/Progress.h"
#include "cli/Text.h"
#include "device/AcceptedDevices.h"
#include "device/DeviceStrings.h"
#include "device/Discovery.h"
#include "device/LoggingPlatform.h"
#include "hidfw/BuildConfig.h"
#include "update/FirmwareImage.h"
#include "update/FirmwareUpdate.h"
#include "update/Messages.h"
#include "update/PathText.h"

namespace hidfw::cli {
namespace {

// The platform of one run: the backend, behind the -v log when it is on.
struct Session {
  // Keeps references to the environment and the options, which must outlive the session. The
  // logger made in start() calls back through `this`, so a started session must stay where it is
  // in memory.
  Session(CliEnvironment& e, const CommonOptions& c) : env(e), common(c), console(e.err, c.quiet) {}

  // False (with the error written) when the backend could not be set up.
  bool start() {
    // Just one of the two factories is called, so a run with --simulate does not set up access to
    // the real boards.
    backend = common.simulate ? env.simulatedBackend() : env.realBackend();
    if (!backend.platform) {
      console.error(backend.error.empty() ? "The board access could not be set up."
                                          : backend.error);
      return false;
    }
    platform = backend.platform.get();
    // With -v the calls go through a wrapper around the same platform: one -v logs at the detail
    // Calls, two or more at EveryCall. Callers use `platform` either way and need not know whether
    // the log is on.
    if (common.verbosity > 0) {
      logger = std::make_unique<LoggingPlatform>(
          *backend.platform, env.clock,
          common.verbosity > 1 ? LoggingPlatform::Detail::EveryCall
                               : LoggingPlatform::Detail::Calls,
          [this](const std::string& line) { console.log(line); });
      platform = logger.get();
    }
    return true;
  }

  // An environment without the callback counts as not interrupted; calling an empty std::function
  // would throw.
  bool interrupted() const { return env.interruptRequested && env.interruptRequested(); }

  // Waits `d`, in short slices; false when a stop was asked for meanwhile.
  bool pause(Clock::Duration d) {
    // The slice bounds how long a stop goes unnoticed, however long the wait is. A pause of 120 ms
    // sleeps 50, 50 and 20 ms, asking before each slice and once more at the end; a pause of zero
    // does not sleep but still asks.
    constexpr Clock::Duration slice = std::chrono::milliseconds(50);
    while (d > Clock::Duration::zero()) {
      if (interrupted()) return false;
      const Clock::Duration step = std::min(d, slice);
      env.clock.sleepFor(step);
      d -= step;
    }
    return !interrupted();
  }

  // The closing line of the simulation, if there is one, on what the board got from `images`.
  void summary(const ImageChoice& images) {
    if (backend.summary) console.info(printable(backend.summary(images)));
  }

  CliEnvironment& env;
  const CommonOptions& common;
  Console console;
  Backend backend;
  // Declared after `backend` so that it is destroyed first: it refers to the platform that the
  // backend holds.
  std::unique_ptr<LoggingPlatform> logger;
  // Not owned: it points at the backend's platform or at the logger in front of it, and stays null
  // until start() succeeds.
  HidPlatform* platform = nullptr;
  AcceptedDevices accepted;
};

std::string acceptedText(const AcceptedDevices& accepted) {
  std::string text = "vendor " + hex4(accepted.AcceptedVendorId) + ", products ";
  for (std::size_t i = 0; i < accepted.AcceptedProductIds.size(); ++i) {
    if (i) text += ' ';
    text += hex4(accepted.AcceptedProductIds[i]);
  }
  return text;
}

// The table as a part of a message. Its last line break is dropped because the callers put their
// own text or line break after it.
std::string tableText(const BoardListing& listing) {
  std::ostringstream table;
  printBoardTable(table, listing);
  std::string text = table.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Keeps one decimal, even for whole seconds: 1500 ms gives "1.5 s" and 30 s gives "30.0 s".
std::string seconds(Clock::Duration d) {
  std::ostringstream text;
  text.precision(1);
  text << std::fixed << std::chrono::duration<double>(d).count() << " s";
  return text.str();
}

// A word as a POSIX shell reads it back, on one line: a word with control characters is written
// $'...' (POSIX.1-2024, bash, zsh, ksh), with the escapes of printable().
std::string shellWord(const std::string& word) {
  // all_of() holds for an empty word too, hence the extra test: written bare, an empty word would
  // vanish from the command, so it goes on to be quoted.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:@%+=,-").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  if (printable(word) == word) {
    // Between single quotes a shell takes everything literally except the quote itself. Each quote
    // therefore closes the string, adds an escaped quote and opens the string again: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  // The word's own quotes and backslashes are escaped before printable() runs. Done afterwards,
  // this would double the backslashes of the escapes printable() adds, and the shell would read
  // those back as plain text.
  std::string quotable;
  for (char c : word) quotable += c == '\'' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
  return "$'" + printable(quotable) + "'";
}

// ---------------------------------------------------------------------------------------------
// Picking the board

struct Choice {
  // Success is the default, so each path of choose() that picks nothing has to set another code.
  ExitCode code = ExitCode::Success;
  ListedBoard board;  // the chosen board, when code is Success
  std::string path;   // the interface to open
  std::string what;   // why nothing was chosen
  std::string next;   // what to do about it
};

// With --board, looks for an opened board with that path or serial number, then for an unopened
// interface with that path, then allows that some unopened board may be the one meant, and only
// then says there is none. Without --board, it picks a board only if it is the single one attached
// and could be opened. The code steers runUpdate() too: a load keeps waiting after NoBoard and
// CannotOpen, but not after SeveralBoards.
Choice choose(const BoardListing& listing, const std::optional<std::string>& wanted,
              const AcceptedDevices& accepted) {
  Choice choice;
  const auto unopenedReasons = [&] {
    std::string text;
    for (const ListedInterface& i : listing.unopened) text += "\n  " + i.failure.describe();
    return text;
  };
  const auto pickHint = "Say which one with --board PATH or --board SERIAL.";

  if (wanted) {
    // A board that gives no serial number is never matched by one. The pointers lead into
    // `listing`, which outlives them.
    std::vector<const ListedBoard*> matches;
    for (const ListedBoard& b : listing.boards)
      if (b.hasPath(*wanted) || (!b.serial().empty() && b.serial() == *wanted))
        matches.push_back(&b);
    if (matches.size() == 1) {
      choice.board = *matches.front();
      // A path is kept as given, so that very interface is opened even if the board has others. A
      // serial number names only the board, and its path() then decides.
      choice.path = choice.board.hasPath(*wanted) ? *wanted : choice.board.path();
      return choice;
    }
    if (matches.size() > 1) {
      choice.code = ExitCode::SeveralBoards;
      choice.what = std::to_string(matches.size()) + " attached boards have the serial number " +
                    printable(*wanted) + ":\n" + tableText(listing);
      choice.next = "Say which one with --board PATH.";
      return choice;
    }
    // Unopened interfaces are compared by path alone. Their serial numbers play no part, which is
    // why the case after this one cannot rule them out.
    const auto unopened =
        std::find_if(listing.unopened.begin(), listing.unopened.end(),
                     [&](const ListedInterface& i) { return i.info.path == *wanted; });
    if (unopened != listing.unopened.end()) {
      choice.code = ExitCode::CannotOpen;
      choice.what = "The board " + printable(*wanted) +
                    " cannot be opened: " + unopened->failure.describe() + ".";
      choice.next = openAdvice(unopened->failure);
      return choice;
    }
    // Nothing matched, but an unopened board may still carry the wanted serial number, so the
    // answer is CannotOpen and not NoBoard. The message lists every failure; the advice goes by
    // the first.
    if (!listing.unopened.empty()) {
      choice.code = ExitCode::CannotOpen;
      choice.what = "No board that could be opened has the path or serial number " +
                    printable(*wanted) +
                    "; these accepted boards cannot be opened, and it may be one of them:" +
                    unopenedReasons();
      choice.next = openAdvice(listing.unopened.front().failure);
      return choice;
    }
    choice.code = ExitCode::NoBoard;
    choice.what = "No attached board has the path or serial number " + printable(*wanted) + ".";
    choice.next =
        listing.boards.empty()
            ? "No accepted board is attached at all; check the cable and the board's power."
            : "These are attached:\n" + tableText(listing) + "\n" + pickHint;
    return choice;
  }

  // An unopened board also stands in the way of an automatic pick, since it may be the one the
  // user means. With one board opened and one not, the code runs on to SeveralBoards and reports 1
  // + 1 = 2 attached boards.
  if (listing.boards.size() == 1 && listing.unopened.empty()) {
    choice.board = listing.boards.front();
    choice.path = choice.board.path();
    return choice;
  }
  if (listing.boards.empty() && listing.unopened.empty()) {
    choice.code = ExitCode::NoBoard;
    choice.what = "No accepted board is attached (" + acceptedText(accepted) + ").";
    choice.next = "Check the cable and the board's power; 'hidfw-cli list' shows what is attached.";
    return choice;
  }
  if (listing.boards.empty()) {
    choice.code = ExitCode::CannotOpen;
    choice.what =
        listing.unopened.size() == 1
            ? "The board cannot be opened: " + listing.unopened.front().failure.describe() + "."
            : "No accepted board can be opened:" + unopenedReasons();
    choice.next = openAdvice(listing.unopened.front().failure);
    return choice;
  }
  choice.code = ExitCode::SeveralBoards;
  choice.what = std::to_string(listing.boards.size() + listing.unopened.size()) +
                " accepted boards are attached; hidfw-cli will not guess which one to update:\n" +
                tableText(listing);
  choice.next = pickHint;
  return choice;
}

// IDs, version and names come from the board's first interface, while `path` is the interface
// being opened; the two may differ when --board named another interface of the board.
std::string boardText(const ListedBoard& board, const std::string& path) {
  const ListedInterface& first = board.first();
  std::string text = printable(path) + ", " +
                     idText(first.attributes.VendorID, first.attributes.ProductID) + ", version" +
                     versionText(first.attributes.VersionNumber);
  if (!board.serial().empty()) text += ", serial " + printable(board.serial());
  // With no manufacturer the joined name starts with a space, which is cut off below. With neither
  // name only the space is left, and no parentheses are written.
  const std::string name = (first.manufacturer.value_or("") + " " + first.product.value_or(""));
  if (name.find_first_not_of(' ') != std::string::npos)
    text += " (" + printable(name.substr(name.find_first_not_of(' '))) + ")";
  return text;
}

// ---------------------------------------------------------------------------------------------
// Saying how it ended

ExitCode exitCodeFor(UpdateStatus status) {
  // There is no default case, so a compiler that checks enum switches can point out a status
  // without an exit code. A value outside the cases ends as Failure.
  switch (status) {
    case UpdateStatus::Done:
      return ExitCode::Success;
    case UpdateStatus::NoDevice:
      return ExitCode::NoBoard;
    case UpdateStatus::ImageInvalid:
      return ExitCode::ImageInvalid;
    case UpdateStatus::ReportLengthInvalid:
    case UpdateStatus::ImageReadFailed:
    case UpdateStatus::ReportFailed:
      return ExitCode::TransferFailed;
    case UpdateStatus::BoardDidNotReturn:
      return ExitCode::BoardDidNotReturn;
    case UpdateStatus::Stopped:
      return ExitCode::Interrupted;
  }
  return ExitCode::Failure;
}

// How the board was left, on a line of its own; empty when there is nothing to add.
std::string conditionText(BoardCondition board) {
  switch (board) {
    case BoardCondition::Untouched:
      return "The board was left as it was.";
    case BoardCondition::LoaderRequested:
      return "The board was told to restart into its loader; its firmware is unchanged.";
    case BoardCondition::PartlyWritten:
      return "The board is partly written and needs a whole image before it can run.";
    case BoardCondition::Complete:
      return {};
  }
  return {};
}

// Refers to the two sets of options, so it must not outlive them; the serial number is its own
// copy.
class Report {
 public:
  Report(const CommonOptions& common, const UpdateOptions& options, std::string serial)
      : m_common(common), m_options(options), m_serial(std::move(serial)) {}

  // The command that finishes the job from the board's condition.
  std::string finishingCommand(BoardCondition board) const {
    // Once the board has been sent to its loader only the transfer is left, so the command is load
    // even after an upgrade. An upgrade with --board AB12 (a serial number) and --image fw.bin
    // that ends PartlyWritten gives "hidfw-cli load --board AB12 --image fw.bin".
    const bool inLoader =
        board == BoardCondition::LoaderRequested || board == BoardCondition::PartlyWritten;
    const bool load = inLoader || m_options.flow == Flow::Load;
    std::string command = "hidfw-cli";
    if (m_common.simulate) command += " --simulate";
    command += load ? " load" : " upgrade";
    // The serial number is preferred even if the user gave a path. If there is none and the board
    // is in its loader, --board is left out altogether.
    if (m_options.board) {
      // A path does not survive a restart; the serial number does.
      if (!m_serial.empty())
        command += " --board " + shellWord(m_serial);
      else if (!inLoader)
        command += " --board " + shellWord(*m_options.board);
    }
    if (m_options.image) command += " --image " + shellWord(*m_options.image);
    // A load with a timeout of zero looks once and would miss a board that is still restarting.
    // The command therefore asks for at least one second: 0 becomes 1, while 30 stays 30.
    if (board == BoardCondition::LoaderRequested)
      command += " --timeout " + numberText(std::max(m_options.timeoutSeconds, 1.0));
    return command;
  }

  std::string runToFinish(BoardCondition board) const {
    return (board == BoardCondition::Untouched ? "To update it, run: "
                                               : "To finish the job, run: ") +
           finishingCommand(board);
  }

 private:
  const CommonOptions& m_common;
  const UpdateOptions& m_options;
  std::string m_serial;
};

// Without --image the file depends on the product ID and the folders searched, so the hint names
// both possible files and the folders.
std::string defaultImageHint(const UpdateOptions& options, const ImageChoice& images) {
  if (options.image) return "Check the file given with --image.";
  return std::string("By default hidfw-cli sends ") + PrimaryImageName + " (" + AlternateImageName +
         " to product " + hex4(config::AlternateImageProductId) + ") from " +
         printable(folderListText(images.folders)) + "; name another file with --image FILE.";
}

}  // namespace

// -----------------------------------------------------------------------------------------------

ExitCode runList(CliEnvironment& env, const CommonOptions& common, const ListOptions& options) {
  Session session(env, common);
  if (!session.start()) return ExitCode::Failure;
  const BoardListing listing = listBoards(*session.platform, session.accepted);
  if (!listing.listResult.ok()) {
    session.console.error(
        "The HID interfaces cannot be listed: " + listing.listResult.describe() + ".",
        "Run with -v to see every call and its result.");
    return ExitCode::Failure;
  }
  // JSON is written even when no board is attached, so its reader still gets a document. The table
  // is left out then, and the message below takes its place on the error stream.
  if (options.json)
    writeListingJson(env.out, listing);
  else if (!listing.boards.empty() || !listing.unopened.empty())
    printBoardTable(env.out, listing);
  if (!outputWritten(env.out, session.console, "listing")) return ExitCode::Failure;

  // Finding no board is a valid answer to list, so the run still ends with Success; NoBoard comes
  // only from an update.
  if (listing.boards.empty() && listing.unopened.empty())
    session.console.info("No accepted board is attached (" + acceptedText(session.accepted) + ").");
  // Boards that fail for the same reason lead to the same advice; the set lets each text through
  // once.
  std::set<std::string> advised;
  for (const ListedInterface& i : listing.unopened) {
    const std::string advice = openAdvice(i.failure);
    if (advised.insert(advice).second) session.console.info(advice);
  }
  session.summary(ImageChoice{session.backend.imageFolder, std::nullopt});
  return ExitCode::Success;
}

ExitCode runUpdate(CliEnvironment& env, const CommonOptions& common, const UpdateOptions& options) {
  Session session(env, common);
  if (!session.start()) return ExitCode::Failure;
  Console& console = session.console;
  HidPlatform& platform = *session.platform;
  const AcceptedDevices& accepted = session.accepted;
  const Clock::Duration timeout = std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double>(options.timeoutSeconds));

  Choice choice;
  // Reads `choice` as it is at the time of the call. While no board has been chosen, its board has
  // no interfaces, and serial() is not asked of it.
  const auto stoppedBeforeStart = [&] {
    if (env.errIsTerminal) console.newLine();  // past the ^C the terminal showed
    console.error(
        "Stopped before anything was sent; the board was left as it was.",
        Report(common, options, choice.board.interfaces.empty() ? "" : choice.board.serial())
            .runToFinish(BoardCondition::Untouched));
    return ExitCode::Interrupted;
  };

  // Find the board; a load may wait for one to appear.
  const Clock::Duration lookingSince = env.clock.now();
  // Looks at least once. An upgrade leaves after the first look, and so does a load that found its
  // board or several; otherwise a load goes on until `timeout` has passed. With a timeout of 1 s
  // and a poll every 500 ms it looks at about 0, 0.5 and 1 s, and the third look is the last.
  // `announced` keeps the notice to the first round.
  for (bool announced = false;; announced = true) {
    const BoardListing listing = listBoards(platform, accepted);
    if (!listing.listResult.ok()) {
      console.error("The HID interfaces cannot be listed: " + listing.listResult.describe() + ".",
                    "Run with -v to see every call and its result.");
      return ExitCode::Failure;
    }
    choice = choose(listing, options.board, accepted);
    // Asked after the choice is made, so that the suggested command can name the board by the
    // serial number just found.
    if (session.interrupted()) return stoppedBeforeStart();
    // A board just back from a restart may show up before it may be opened (the system applies
    // its permissions a moment later), so that is waited out too.
    const bool notYet = choice.code == ExitCode::NoBoard || choice.code == ExitCode::CannotOpen;
    if (!notYet || options.flow != Flow::Load || env.clock.now() - lookingSince >= timeout) break;
    if (!announced)
      console.info("Waiting up to " + seconds(timeout) + " for the board to appear...");
    if (!session.pause(env.pollInterval)) return stoppedBeforeStart();
  }
  if (choice.code != ExitCode::Success) {
    // A load that looked only once may simply have come too early, so the hint about --timeout is
    // added in that case; after a wait it would tell the user nothing new.
    std::string next = choice.next;
    if (choice.code == ExitCode::NoBoard && options.flow == Flow::Load &&
        timeout == Clock::Duration::zero())
      next +=
          "\nIf the board is still restarting into its loader, wait for it with --timeout SECONDS.";
    console.error(choice.what, next);
    return choice.code;
  }

  // Open it as the window does, but only the chosen interface.
  DeviceState state;
  const std::string chosenPath = choice.path;
  const CandidateFilter onlyChosen = [&](HidDevice&, const HidInterfaceInfo& info) {
    return info.path == chosenPath;
  };
  // The board may have changed since it was listed. If its path is among the unopened candidates,
  // it is still there but refused to open (CannotOpen); if not, it is gone (NoBoard).
  if (!FindTheHid(platform, state, accepted, onlyChosen)) {
    for (const DeviceState::Unopened& u : state.unopenedCandidates) {
      if (u.info.path != chosenPath) continue;
      console.error(
          "The board " + printable(chosenPath) + " cannot be opened: " + u.reason.describe() + ".",
          openAdvice(u.reason));
      return ExitCode::CannotOpen;
    }
    console.error("The board " + printable(chosenPath) + " left the bus before it could be opened.",
                  "Check the cable and the board's power, then try again.");
    return ExitCode::NoBoard;
  }
  console.info("Board: " + boardText(choice.board, chosenPath));

  ImageChoice images{session.backend.imageFolder, std::nullopt};
  if (options.image) images.fixedImage = pathFromUtf8(*options.image);
  // Goes by the product ID the board has now. The choice is made again when the transfer starts,
  // and the file is named then only if it differs from this one.
  const auto firstImage = images.pathFor(state.DeviceAttributes.ProductID, accepted);
  // A failed check merely leaves this line out. The run goes on, and the status of the update
  // decides whether the image was at fault.
  if (const ImageCheck check = checkImage(firstImage); check.ok)
    console.info("Image: " + printable(firstImage.string()) + " (" + recordsText(check.records) +
                 ")");

  // With --board, the board that comes back from its restart must be the same one, as far as its
  // serial number can tell.
  const std::string serial = choice.board.serial();
  // Serial numbers the filter below turned down. It is a set because the same board can turn up at
  // every poll but should be named once.
  std::set<std::string> otherSerials;
  UpgradeOptions upgrade;
  upgrade.pollInterval = env.pollInterval;
  upgrade.waitTimeout = timeout;
  if (options.board && !serial.empty()) {
    // Returning true takes the board. If AB12 was chosen, a board answering AB12 is taken and one
    // answering CD34 is noted and passed over. One that gives no number is taken with a note,
    // since it may be the chosen board in its loader. The lambda refers to locals, so it must not
    // be called after this function returns.
    upgrade.waitFilter = [&](HidDevice& device, const HidInterfaceInfo& info) {
      std::string found;  // empty when the board gives none
      readDeviceString(device, DeviceString::SerialNumber, found);
      if (found == serial) return true;
      if (found.empty()) {
        console.info(
            "Note: the board reports no serial number in its loader; taking the first "
            "accepted board (" +
            info.path + ").");
        return true;
      }
      otherSerials.insert(found);
      return false;
    };
  }

  // With -vv a log line for every call would keep breaking up a progress line redrawn in place, so
  // plain lines are used there, as they are when the output is not a terminal.
  const ProgressStyle style =
      env.errIsTerminal && common.verbosity < 2 ? ProgressStyle::InPlace : ProgressStyle::Lines;
  // The stages are reported while the update below runs, and the lambda refers to `state`, so at
  // Transferring it shows the path and product ID of the board as it is then, not as it was first
  // opened.
  CliObserver observer(console, env.clock, style, env.interruptRequested, [&](UpdateStage stage) {
    switch (stage) {
      case UpdateStage::LoaderCommandSent:
        console.info("Told the board to restart into its loader; waiting up to " +
                     seconds(timeout) + " for it to come back...");
        break;
      case UpdateStage::WaitingForBoard:
        break;
      case UpdateStage::Transferring: {
        // In its loader the board may have another product ID, and so get the other image.
        const auto image = images.pathFor(state.DeviceAttributes.ProductID, accepted);
        const std::string sending = image == firstImage
                                        ? "sending the image..."
                                        : "sending " + printable(image.string()) + "...";
        // In a load the board has not been away, so the text stands alone and its first letter is
        // raised: "sending the image..." becomes "Sending the image...".
        if (options.flow == Flow::Upgrade)
          console.info("The board is back as " + state.InterfacePath + " (" +
                       idText(state.DeviceAttributes.VendorID, state.DeviceAttributes.ProductID) +
                       "); " + sending);
        else
          console.info("S" + sending.substr(1));
        break;
      }
    }
  });

  // Ctrl-C while the board was being found: the upgrade would send its loader command before it
  // first asks.
  if (session.interrupted()) {
    // FindTheHid() has opened the board by now, so this early way out has to close it as the
    // normal end does.
    closeBothHandles(state);
    return stoppedBeforeStart();
  }
  // A load gets neither the clock nor the wait options, because its waiting was done in the loop
  // that looked for the board.
  const UpdateResult result =
      options.flow == Flow::Upgrade
          ? UpgradeFirmware(platform, state, accepted, images, observer, env.clock, upgrade)
          : LoadFirmware(platform, state, accepted, images, observer);
  observer.finish();
  // The core leaves a board open after a failure, for another try; this run ends here.
  closeBothHandles(state);

  const ExitCode code = exitCodeFor(result.status);
  const Report report(common, options, serial);
  // The board's condition, then what to do: after the core's word on what happened.
  const auto next = [&](const std::string& advice) {
    // For PartlyWritten this gives two parts, the condition and then the advice on a new line. For
    // an untouched board the advice stands alone, unless the run was stopped.
    const std::string condition =
        result.board == BoardCondition::Untouched && result.status != UpdateStatus::Stopped
            ? std::string{}
            : conditionText(result.board);
    return condition.empty() ? advice : condition + "\n" + advice;
  };
  const std::string thenRun = "then run: " + report.finishingCommand(result.board);
  // The core's message names the image as it was given.
  const std::string message = printable(result.message);
  switch (result.status) {
    case UpdateStatus::Done:
      console.info("Done: the board took " + std::string(result.total == 1 ? "the " : "all ") +
                   recordsText(result.total) + " of " + printable(result.image.string()) + " in " +
                   seconds(observer.transferTime()) + ".");
      break;
    case UpdateStatus::Stopped:
      if (env.errIsTerminal) console.newLine();  // past the ^C the terminal showed
      console.error(message, next(report.runToFinish(result.board)));
      break;
    case UpdateStatus::ImageInvalid:
      // The image can prove invalid after the restart too, as the loader's product ID may call for
      // the other file. The board then waits in its loader, so the command that finishes the job
      // is added to the hint.
      console.error(message, next(defaultImageHint(options, images) +
                                  (result.board == BoardCondition::Untouched
                                       ? std::string{}
                                       : "\nThen run: " + report.finishingCommand(result.board))));
      break;
    case UpdateStatus::ReportLengthInvalid:
      console.error(message,
                    next("This interface cannot take firmware. Check with 'hidfw-cli list' that it "
                         "is the board's update interface, and pick another with --board PATH."));
      break;
    case UpdateStatus::ImageReadFailed:
      console.error(message, next("Check the image file, " + thenRun));
      break;
    case UpdateStatus::ReportFailed:
      console.error(message, next("Check the cable and the board's power, " + thenRun +
                                  (result.board == BoardCondition::Untouched
                                       ? ""
                                       : " (it sends the whole image again)")));
      break;
    case UpdateStatus::BoardDidNotReturn: {
      std::string what = message;
      // Filled only by the wait filter, so this part needs --board and a known serial number. It
      // tells the user that a board did appear, but another one.
      if (!otherSerials.empty()) {
        std::string list;
        for (const std::string& s : otherSerials) list += (list.empty() ? "" : ", ") + printable(s);
        what += " A board with serial number " + list +
                " was found meanwhile; it was not taken, "
                "because it is not " +
                printable(serial) + ".";
      }
      console.error(what, next("It may still be restarting, or sit in its loader under IDs hidfw "
                               "does not accept; 'hidfw-cli list' shows what is attached. Once it "
                               "is there, finish with: " +
                               report.finishingCommand(result.board)));
      break;
    }
    case UpdateStatus::NoDevice:
      console.error("The board was not open when the update began; nothing was sent.",
                    "Try again; 'hidfw-cli list' shows what is attached.");
      break;
  }
  // Runs after a failure as well and has no effect on the exit code.
  session.summary(images);
  return code;
}

}  // namespace hidfw::cli
