#pragma once

// Which board an update goes to, chosen from the listing, and opening it for the update.

#include <optional>
#include <set>
#include <string>

#include "cli/BoardListing.h"
#include "cli/Cli.h"
#include "cli/Console.h"
#include "device/AcceptedDevices.h"
#include "device/DeviceState.h"

namespace hidfw::cli {

struct Choice {
  ExitCode code = ExitCode::Success;
  ListedBoard* board = nullptr;  // the chosen board (in the listing), when code is Success
  std::string path;              // the interface to update
  std::string what;              // why nothing was chosen
  std::string next;              // what to do about it
};

// The board named by `wanted` (a path or a serial number), or the only one attached. The choice
// points into `listing`, which must outlive it.
Choice chooseBoard(BoardListing& listing, const std::optional<std::string>& wanted,
                   const AcceptedDevices& accepted);

// "vendor 1209, products 0001 0002 ..."
std::string acceptedText(const AcceptedDevices& accepted);

// The chosen board in one line: path, port and the name of its slot (when it has one), IDs,
// version, serial number and name.
std::string boardText(const ListedBoard& board, const std::string& path,
                      const std::string& slot = {});

// A wait's filter: the board that comes back from its restart must be the same one, as far as
// its serial number can tell; a board in its loader that gives no serial number is taken, with a
// note on `console`.
class SameSerial {
 public:
  SameSerial(Console& console, std::string serial)
      : m_console(console), m_serial(std::move(serial)) {}

  bool operator()(HidDevice& device, const HidInterfaceInfo& info);

  // " A board with serial number X was found meanwhile; ...", or empty.
  std::string othersText() const;

 private:
  Console& m_console;
  std::string m_serial;
  std::set<std::string> m_others;
};

// Hands the chosen interface, as the listing opened it (Handles::KeepOpen), to `state`, and
// reads its report lengths: the board is open as discovery leaves it, without a second open.
void openChosen(const Choice& choice, DeviceState& state);

}  // namespace hidfw::cli
