/*
 * Picks the one board an update goes to and hands its open connection to the device state.
 * chooseBoard() looks through the listing and returns either a pointer into it or a refusal with
 * an exit code, a reason and a next step; it does not guess between several boards. openChosen()
 * then moves the connection out of the listing, so the listing must still be alive and must have
 * kept its handles. SameSerial serves later, when a restarted board has to be recognised among
 * those that appear.
 */
#include "cli/BoardChoice.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "cli/Advice.h"
#include "cli/Text.h"
#include "device/DeviceStrings.h"
#include "update/Messages.h"

namespace hidfw::cli {
namespace {

constexpr const char* PickHint =
    "Say which one with --board PATH, --board PORT or --board SERIAL, or update them all with "
    "--all.";

// The table's last line break is dropped because the callers place the text inside a message and
// add their own.
std::string tableText(const BoardListing& listing) {
  std::ostringstream table;
  printBoardTable(table, listing);
  std::string text = table.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string unopenedReasons(const BoardListing& listing) {
  std::string text;
  for (const ListedInterface& i : listing.unopened) text += "\n  " + i.failure.describe();
  return text;
}

// The board pointer stays null, so openChosen() finds nothing to open if it is given a refusal.
Choice refusal(ExitCode code, std::string what, std::string next) {
  Choice choice;
  choice.code = code;
  choice.what = std::move(what);
  choice.next = std::move(next);
  return choice;
}

// Nothing that could be opened matches `wanted`.
Choice noMatch(const BoardListing& listing, const std::string& wanted) {
  // Unopened interfaces are compared by path alone. A port or serial number falls through to the
  // next case, which lists them all as possible matches and takes its advice from the first
  // failure.
  const auto unopened =
      std::find_if(listing.unopened.begin(), listing.unopened.end(),
                   [&](const ListedInterface& i) { return i.info.path == wanted; });
  if (unopened != listing.unopened.end())
    return refusal(ExitCode::CannotOpen,
                   cannotOpenText(printable(wanted), unopened->failure),
                   openAdvice(unopened->failure, listing.access));
  if (!listing.unopened.empty())
    return refusal(ExitCode::CannotOpen,
                   "No board that could be opened is on the port or has the path or serial "
                   "number " +
                       printable(wanted) +
                       "; these accepted boards cannot be opened, and it may be one of them:" +
                       unopenedReasons(listing),
                   openAdvice(listing.unopened.front().failure, listing.access));
  return refusal(ExitCode::NoBoard,
                 "No attached board is on the port or has the path or serial number " +
                     printable(wanted) + ".",
                 listing.boards.empty()
                     ? "No accepted board is attached at all; check the cable and the board's power."
                     : "These are attached:\n" + tableText(listing) + "\n" + PickHint);
}

Choice chooseWanted(BoardListing& listing, const std::string& wanted) {
  std::vector<ListedBoard*> matches;
  // The empty tests keep an empty `wanted` from matching boards that have no port or serial
  // number. Each board is added at most once, even when several of its names match, so more than
  // one match means different boards.
  for (ListedBoard& b : listing.boards)
    if (b.hasPath(wanted) || (!b.port().empty() && b.port() == wanted) ||
        (!b.serial().empty() && b.serial() == wanted))
      matches.push_back(&b);
  if (matches.empty()) return noMatch(listing, wanted);
  if (matches.size() > 1)
    return refusal(ExitCode::SeveralBoards,
                   std::to_string(matches.size()) +
                       " attached boards are on the port or have the serial number " +
                       printable(wanted) + ":\n" + tableText(listing),
                   "Say which one with --board PORT, or --board PATH.");
  Choice choice;
  choice.board = matches.front();
  // A board can have several interfaces: a path given by the user selects exactly that one, while
  // a port or serial number leaves the choice to path().
  choice.path = choice.board->hasPath(wanted) ? wanted : choice.board->path();
  return choice;
}

Choice chooseOnly(BoardListing& listing, const AcceptedDevices& accepted) {
  // An unopened interface also blocks the automatic choice, since it may be the board the user
  // meant.
  if (listing.boards.size() == 1 && listing.unopened.empty()) {
    Choice choice;
    choice.board = &listing.boards.front();
    choice.path = choice.board->path();
    return choice;
  }
  if (listing.boards.empty() && listing.unopened.empty())
    return refusal(ExitCode::NoBoard,
                   "No accepted board is attached (" + acceptedText(accepted) + ").",
                   "Check the cable and the board's power; 'hidfw-cli list' shows what is "
                   "attached.");
  if (listing.boards.empty())
    return refusal(
        ExitCode::CannotOpen,
        listing.unopened.size() == 1
            ? cannotOpenText({}, listing.unopened.front().failure)
            : "No accepted board can be opened:" + unopenedReasons(listing),
        openAdvice(listing.unopened.front().failure, listing.access));
  // Reached with one opened board as well, if others could not be opened: 1 opened and 1 unopened
  // are reported as 2.
  return refusal(ExitCode::SeveralBoards,
                 std::to_string(listing.boards.size() + listing.unopened.size()) +
                     " accepted boards are attached; hidfw-cli will not guess which one to "
                     "update:\n" +
                     tableText(listing),
                 PickHint);
}

}  // namespace

Choice chooseBoard(BoardListing& listing, const std::optional<std::string>& wanted,
                   const AcceptedDevices& accepted) {
  return wanted ? chooseWanted(listing, *wanted) : chooseOnly(listing, accepted);
}

std::string acceptedText(const AcceptedDevices& accepted) {
  std::string text = "vendor " + hex4(accepted.AcceptedVendorId) + ", products ";
  for (std::size_t i = 0; i < accepted.AcceptedProductIds.size(); ++i) {
    if (i) text += ' ';
    text += hex4(accepted.AcceptedProductIds[i]);
  }
  return text;
}

std::string boardText(const ListedBoard& board, const std::string& path, const std::string& slot) {
  const ListedInterface& first = board.first();
  // IDs and version come from the board's first interface, which need not be the one at `path`. No
  // space follows "version" because versionText() brings its own.
  std::string text = printable(path) + (board.port().empty() ? "" : " on " + printable(board.port())) +
                     (slot.empty() ? "" : " (slot " + printable(slot) + ")") + ", " +
                     idText(first.attributes.vendorId, first.attributes.productId) + ", version" +
                     versionText(first.attributes.versionNumber);
  if (!board.serial().empty()) text += ", serial " + printable(board.serial());
  // A missing manufacturer leaves a leading space, which is cut below: " Pad" is shown as "(Pad)".
  // With both names missing only the space remains, and no parentheses are written.
  const std::string name = (first.manufacturer.value_or("") + " " + first.product.value_or(""));
  if (name.find_first_not_of(' ') != std::string::npos)
    text += " (" + printable(name.substr(name.find_first_not_of(' '))) + ")";
  return text;
}

bool SameSerial::operator()(HidDevice& device, const HidInterfaceInfo& info) {
  std::string found;  // empty when the board gives none
  const ApiResult read = readDeviceString(device, DeviceString::SerialNumber, found);
  // An interface that is going away as it is read (another board's, leaving for its own restart)
  // is no board back, with or without a serial number.
  if (read.error == ApiError::Disconnected || read.error == ApiError::NotFound) return false;
  // With an empty m_serial, a board that gives no serial number matches here, without the note
  // below.
  if (found == m_serial) return true;
  if (found.empty()) {
    m_console.info(
        "Note: the board reports no serial number in its loader; taking the first accepted "
        "board (" +
        printable(info.path) + ").");
    return true;
  }
  // Kept for othersText(); being a set, it names a board once however often it is seen.
  m_others.insert(found);
  return false;
}

std::string SameSerial::othersText() const {
  if (m_others.empty()) return {};
  std::string list;
  for (const std::string& s : m_others) list += (list.empty() ? "" : ", ") + printable(s);
  return " A board with serial number " + list +
         " was found meanwhile; it was not taken, because it is not " + printable(m_serial) + ".";
}

// Clears the old board first, so a failed choice leaves none behind. On the early return
// interfacePath keeps its former value; deviceFound is what tells whether a board is open.
void openChosen(const Choice& choice, DeviceState& state) {
  state.board = {};
  ListedInterface* chosen = choice.board ? choice.board->find(choice.path) : nullptr;
  state.deviceFound = chosen != nullptr && chosen->board.isOpen();
  if (!state.deviceFound) return;
  state.board = std::move(chosen->board);
  // Read from state.board, because the listing's connection has just been moved from.
  state.interfacePath = state.board.interfacePath();
  state.board.readReportCaps();
}

}  // namespace hidfw::cli
