#include "cli/BoardListing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/Advice.h"
#include "cli/Outcome.h"
#include "cli/Slots.h"
#include "cli/Text.h"
#include "device/DeviceStrings.h"

namespace hidfw::cli {
namespace {

// A null device is allowed and gives nullopt, which covers the case where the non-blocking open
// failed.
std::optional<std::string> readString(HidDevice* device, DeviceString which) {
  if (device == nullptr) return std::nullopt;
  std::string text;
  if (!readDeviceString(*device, which, text).ok()) return std::nullopt;
  return text;
}

// The version as the window shows it, without its leading space.
std::string shownVersion(std::uint16_t versionNumber) {
  std::string text = versionText(versionNumber);
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// Opens one accepted interface and reads what it tells about itself; the connection stays in
// `entry` for the caller to keep or let go. False when its attributes name IDs that are not
// accepted: then it is no candidate at all.
bool examine(HidPlatform& platform, const AcceptedDevices& accepted, ListedInterface& entry) {
  std::unique_ptr<HidDevice> device;
  entry.failure = platform.open(entry.info.path, OpenMode::Blocking, device);
  if (!entry.failure.ok()) return true;
  entry.failure = device->getAttributes(entry.attributes);
  if (!entry.failure.ok()) return true;
  if (!accepted.matches(entry.attributes.vendorId, entry.attributes.productId)) return false;

  entry.board = BoardConnection(entry.info, std::move(device), entry.attributes);
  entry.board.openStringDevice(platform);
  HidDevice* const strings = entry.board.stringDevice();
  entry.manufacturer = readString(strings, DeviceString::Manufacturer);
  entry.product = readString(strings, DeviceString::Product);
  entry.serialNumber = readString(strings, DeviceString::SerialNumber);
  return true;
}

// A board is where it is plugged in: the interfaces on one port (with the same IDs) are one board,
// and boards on different ports are different boards even when they share a serial number (boards
// in their loader often do). Two serial numbers that differ are two boards even on one port (a
// system may name one port for several devices, as Bluetooth names the adapter); one that could
// not be read tells nothing. Only where the system names no port does the serial number group the
// interfaces, and without one each interface is a board of its own.
bool sameBoard(const ListedBoard& board, const ListedInterface& entry) {
  const ListedInterface& first = board.first();
  if (first.attributes.vendorId != entry.attributes.vendorId ||
      first.attributes.productId != entry.attributes.productId)
    return false;
  const std::string serial = entry.serialNumber.value_or(std::string{});
  if (!board.port().empty() || !entry.info.port.empty())
    return board.port() == entry.info.port &&
           (serial.empty() || board.serial().empty() || serial == board.serial());
  return !serial.empty() && serial == board.serial();
}

// Keeps a failed read, "(unreadable)", apart from a string the board left empty, "-".
std::string shownString(const std::optional<std::string>& value) {
  if (!value) return "(unreadable)";
  return value->empty() ? "-" : printable(*value);
}

// Turns empty text into no value, so that an unknown port becomes null in the JSON rather than "".
std::optional<std::string> optionalText(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional(text);
}

nlohmann::ordered_json optionalJson(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

const char* toString(Grouping grouping) {
  switch (grouping) {
    case Grouping::Port: return "port";
    case Grouping::Serial: return "serial";
    case Grouping::Interface: return "interface";
  }
  return "interface";
}

Grouping ListedBoard::grouping() const {
  if (!port().empty()) return Grouping::Port;
  return serial().empty() ? Grouping::Interface : Grouping::Serial;
}

bool ListedBoard::hasPath(const std::string& path) const {
  return std::any_of(interfaces.begin(), interfaces.end(),
                     [&](const ListedInterface& i) { return i.info.path == path; });
}

// The pointer leads into the board's own vector, so it holds only until interfaces are added or
// the board is moved or destroyed.
ListedInterface* ListedBoard::find(const std::string& path) {
  const auto it = std::find_if(interfaces.begin(), interfaces.end(),
                               [&](const ListedInterface& i) { return i.info.path == path; });
  return it == interfaces.end() ? nullptr : &*it;
}

BoardListing listBoards(HidPlatform& platform, const AcceptedDevices& accepted, Handles handles) {
  BoardListing listing;
  std::vector<HidInterfaceInfo> interfaces;
  listing.listResult = platform.listInterfaces(interfaces);
  if (!listing.listResult.ok()) return listing;

  for (const HidInterfaceInfo& info : interfaces) {
    if (!accepted.matches(info.vendorId, info.productId)) continue;
    ListedInterface entry;
    entry.info = info;
    const bool candidate = examine(platform, accepted, entry);
    if (!candidate || !entry.opened() || handles == Handles::Close) entry.board = {};
    if (!candidate) continue;
    if (!entry.opened()) {
      listing.unopened.push_back(std::move(entry));
      continue;
    }
    const auto board = std::find_if(listing.boards.begin(), listing.boards.end(),
                                    [&](const ListedBoard& b) { return sameBoard(b, entry); });
    if (board != listing.boards.end())
      board->interfaces.push_back(std::move(entry));
    else
      listing.boards.emplace_back().interfaces.push_back(std::move(entry));
  }
  return listing;
}

std::string idText(std::uint16_t vendorId, std::uint16_t productId) {
  return hex4(vendorId) + ":" + hex4(productId);
}

namespace {

// The SLOT column: the name of the port's slot, "-" for a port the file does not name.
std::string slotCell(const SlotNames& names, const std::string& port) {
  const std::string name = names.nameOf(port);
  return name.empty() ? "-" : printable(name);
}

}  // namespace

void printBoardTable(std::ostream& out, const BoardListing& listing, const SlotNames* slotNames) {
  std::vector<std::vector<std::string>> rows = {
      {"SLOT", "PATH", "ID", "VERSION", "SERIAL", "MANUFACTURER", "PRODUCT", "PORT"}};
  for (const ListedBoard& board : listing.boards) {
    const ListedInterface& first = board.first();
    std::string paths;
    for (const ListedInterface& i : board.interfaces)
      paths += (paths.empty() ? "" : ",") + i.info.path;
    rows.push_back({slotNames ? slotCell(*slotNames, board.port()) : std::string{}, paths,
                    idText(first.attributes.vendorId, first.attributes.productId),
                    shownVersion(first.attributes.versionNumber), shownString(first.serialNumber),
                    shownString(first.manufacturer), shownString(first.product),
                    board.port().empty() ? "-" : printable(board.port())});
  }
  if (!slotNames)
    for (std::vector<std::string>& cells : rows) cells.erase(cells.begin());
  if (!listing.boards.empty()) out << columnsText(rows);
  if (!listing.unopened.empty()) {
    if (!listing.boards.empty()) out << '\n';
    out << "Cannot be opened:\n";
    for (const ListedInterface& i : listing.unopened)
      out << (slotNames ? slotCell(*slotNames, i.info.port) + "  " : std::string{})
          << i.info.path << "  " << idText(i.info.vendorId, i.info.productId) << "  "
          << i.failure.describe() << '\n';
  }
  out << std::flush;
}

std::string groupingNote(const BoardListing& listing) {
  const bool portless = std::any_of(listing.boards.begin(), listing.boards.end(),
                                    [](const ListedBoard& b) { return b.port().empty(); });
  if (!portless) return {};
  return "Note: the system does not say which port the boards with no PORT are on: their "
         "interfaces with the same IDs and serial number are listed as one board, so boards that "
         "share a serial number are not told apart there.";
}

void writeListingJson(std::ostream& out, const BoardListing& listing, const SlotNames* slotNames) {
  using Json = nlohmann::ordered_json;  // the fields in the order a person reads them
  const auto slotJson = [&](const std::string& port) {
    return optionalJson(optionalText(slotNames ? slotNames->nameOf(port) : std::string{}));
  };
  Json boards = Json::array();
  for (const ListedBoard& board : listing.boards) {
    const ListedInterface& first = board.first();
    Json paths = Json::array();
    for (const ListedInterface& i : board.interfaces) paths.push_back(i.info.path);
    boards.push_back({{"path", first.info.path},
                      {"interfaces", std::move(paths)},
                      {"slot", slotJson(board.port())},
                      {"port", optionalJson(optionalText(board.port()))},
                      {"groupedBy", toString(board.grouping())},
                      {"vendorId", hex4(first.attributes.vendorId)},
                      {"productId", hex4(first.attributes.productId)},
                      {"version", shownVersion(first.attributes.versionNumber)},
                      {"manufacturer", optionalJson(first.manufacturer)},
                      {"product", optionalJson(first.product)},
                      {"serial", optionalJson(first.serialNumber)}});
  }
  Json unopened = Json::array();
  for (const ListedInterface& i : listing.unopened)
    unopened.push_back({{"path", i.info.path},
                        {"slot", slotJson(i.info.port)},
                        {"port", optionalJson(optionalText(i.info.port))},
                        {"vendorId", hex4(i.info.vendorId)},
                        {"productId", hex4(i.info.productId)},
                        {"error", toString(i.failure.error)},
                        {"reason", i.failure.describe()},
                        {"fix", openAdvice(i.failure, listing.access)}});
  const Json document = {
      {"schema", JsonSchemaVersion}, {"boards", std::move(boards)}, {"unopened", std::move(unopened)}};
  // A path may hold bytes that are not UTF-8: they are written as U+FFFD.
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
      << std::flush;
}

}  // namespace hidfw::cli
