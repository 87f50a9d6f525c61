#pragma once

// Every accepted board that is attached, found by opening each accepted interface in turn (the
// window's discovery stops at the first one), and every one that cannot be opened, with why.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "device/AcceptedDevices.h"
#include "device/BoardConnection.h"
#include "device/HidPlatform.h"
#include "os/AccessProbe.h"

namespace hidfw::cli {

class SlotNames;

// One accepted HID interface as the listing found it.
struct ListedInterface {
  HidInterfaceInfo info;
  ApiResult failure;         // not ok: it could not be opened, or its attributes not read
  HidAttributes attributes;  // read through the opened interface
  // As the board gave them; nullopt when the read failed.
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serialNumber;
  // The interface as it was opened, for a listing that keeps it open (Handles::KeepOpen); it
  // holds nothing otherwise.
  BoardConnection board;

  bool opened() const { return failure.ok(); }
};

// What made the interfaces of a board one board.
enum class Grouping {
  Port,       // the port they are plugged in on
  Serial,     // no port is known: the same serial number (boards that share one are one here)
  Interface,  // neither is known: the interface is a board of its own
};

const char* toString(Grouping grouping);  // "port", "serial", "interface"

// One board: its accepted interfaces in listing order, those on one port with the same IDs. Where
// the system names no port, interfaces with the same IDs and serial number are one board, and
// without a serial number each interface counts as a board.
struct ListedBoard {
  std::vector<ListedInterface> interfaces;  // never empty, all opened

  const ListedInterface& first() const { return interfaces.front(); }
  const std::string& path() const { return first().info.path; }
  // Where it is plugged in; empty when the system does not say.
  const std::string& port() const { return first().info.port; }
  // The serial number, empty when the board has none or it could not be read.
  std::string serial() const { return first().serialNumber.value_or(std::string{}); }
  Grouping grouping() const;
  bool hasPath(const std::string& path) const;
  ListedInterface* find(const std::string& path);
};

struct BoardListing {
  ApiResult listResult;  // the system's listing; when it failed, nothing else is known
  std::vector<ListedBoard> boards;
  std::vector<ListedInterface> unopened;
  // Who may open the boards, as the system said when one of `unopened` was refused for its
  // permissions (Session::listBoards).
  AccessFacts access;
};

enum class Handles {
  Close,     // every handle the listing opens is closed before it returns
  KeepOpen,  // the boards' interfaces stay open until the listing is destroyed or takes one out
};

// Lists the interfaces, and opens every accepted one once: blocking for its attributes, then
// non-blocking for its strings.
BoardListing listBoards(HidPlatform& platform, const AcceptedDevices& accepted,
                        Handles handles = Handles::Close);

// "1209:0001"
std::string idText(std::uint16_t vendorId, std::uint16_t productId);

// The boards as a table with a header line, then the ones that cannot be opened; with `slots`, a
// first column names each board's slot.
void printBoardTable(std::ostream& out, const BoardListing& listing,
                     const SlotNames* slotNames = nullptr);

// A note on how boards were told apart where the system names no port for one; empty when every
// board has a port.
std::string groupingNote(const BoardListing& listing);

// The listing as one JSON object: {"schema": 1, "boards": [...], "unopened": [...]}, each board
// with its interfaces' paths, its slot's name (null without one), its port and what grouped them
// into one board.
void writeListingJson(std::ostream& out, const BoardListing& listing,
                      const SlotNames* slotNames = nullptr);

}  // namespace hidfw::cli
