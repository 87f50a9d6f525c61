/*
 * Reads a scenario from JSON, checks it strictly and hands it to the simulated platform.
 * readScenario loads the file and parseScenario turns its text into a Scenario, through
 * readDocument, readBoard and readEvent. These take their keys through a Fields object, which
 * notes each key asked for so that noOthers can refuse the rest. A mistake found in the content is
 * thrown as Bad from any depth and becomes an error text in parseScenario. Boards are read before
 * the timeline, because events find them by name and keep their index.
 */
#include "sim/Scenario.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "os/SettingsFile.h"
#include "os/SettingsJson.h"
#include "update/PathText.h"

namespace hidfw::sim {
namespace {

using nlohmann::json;

// The longest time a scenario names: one day.
constexpr std::int64_t MaxMilliseconds = 86'400'000;
// Bounds the memory and file size that a scenario can ask for: at 40 bytes a record, 4,000,000
// bytes an image.
constexpr std::size_t MaxImageRecords = 100'000;

// A mistake in the file, said as the end of "The scenario file X: ...".
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Quotes and escapes text from the file for a message. The replace handler matters: by default
// dump throws on invalid UTF-8, and that exception is not a Bad, so parseScenario would not catch
// it.
std::string jsonText(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

// `text` with its control characters escaped, for a file name in a message.
std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Without the cast, a byte of a UTF-8 sequence could be negative as a plain char, pass the
    // test for less than 0x20 and be escaped. A newline becomes \x0A.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The keys of one object of the file, each taken at most once; what is left unread is unknown.
class Fields {
 public:
  // Only a reference to the object is kept, so the parsed document must outlive this.
  Fields(const json& object, std::string where) : m_object(object), m_where(std::move(where)) {
    if (!object.is_object()) throw Bad(m_where + " is not a JSON object");
  }

  // Marks the key as known even when it is absent or of the wrong type. The pointer returned leads
  // into the document itself; null means the key is absent, which the typed readers below pass on
  // as nullopt, while a wrong type throws.
  const json* find(const char* key) {
    m_read.insert(key);
    const auto found = m_object.find(key);
    return found == m_object.end() ? nullptr : &*found;
  }
  const std::string& where() const { return m_where; }
  std::string at(const char* key) const { return m_where + "'s \"" + key + "\""; }

  std::optional<std::string> text(const char* key) {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw Bad(at(key) + " is not a string");
    return value->get<std::string>();
  }
  std::optional<std::int64_t> integer(const char* key, std::int64_t least, std::int64_t most) {
    const json* value = find(key);
    if (!value) return std::nullopt;
    // A number written with a fraction part, even 2.0, is a float to the parser and is refused
    // here.
    if (!value->is_number_integer()) throw Bad(at(key) + " is not a whole number");
    const auto n = value->get<std::int64_t>();
    if (n < least || n > most)
      throw Bad(at(key) + " is " + std::to_string(n) + ", not from " + std::to_string(least) +
                " to " + std::to_string(most));
    return n;
  }
  std::optional<Clock::Duration> milliseconds(const char* key) {
    const auto ms = integer(key, 0, MaxMilliseconds);
    if (!ms) return std::nullopt;
    return std::chrono::milliseconds(*ms);
  }
  std::optional<bool> flag(const char* key) {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw Bad(at(key) + " is not true or false");
    return value->get<bool>();
  }
  // Four hex digits, as "0001".
  std::optional<std::uint16_t> hex4(const char* key) {
    const std::optional<std::string> value = text(key);
    if (!value) return std::nullopt;
    // Checked before the conversion, so stoul meets neither a sign, a space nor a "0x" and cannot
    // throw. The largest value, "FFFF", is 65535 and just fits the 16 bits.
    if (value->size() != 4 || value->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw Bad(at(key) + " is not four hex digits, as \"0001\"");
    return static_cast<std::uint16_t>(std::stoul(*value, nullptr, 16));
  }

  // Call this last: a key not yet asked for counts as unknown, so a new key must be read before
  // this runs.
  void noOthers() const {
    for (const auto& [key, value] : m_object.items())
      if (!m_read.count(key)) throw Bad(m_where + " has the unknown key " + jsonText(key));
  }

 private:
  const json& m_object;
  std::string m_where;
  std::set<std::string> m_read;
};

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Tells a key given as "" (an error) from one left out, which comes back as an empty string. A
// caller for whom the key is required must therefore test the result, as readBoard does for
// "name".
std::string nonEmpty(Fields& fields, const char* key, std::optional<std::string> value) {
  if (value && value->empty()) throw Bad(fields.at(key) + " is empty");
  return value.value_or(std::string{});
}

// Builds one board from its object. Apart from the name, every key is optional: the serial number,
// the port and "plugged" get their defaults here, and the other settings keep what BoardConfig or
// ScenarioBoard starts with.
ScenarioBoard readBoard(const json& object, std::size_t index) {
  Fields f(object, "boards[" + std::to_string(index) + "]");
  ScenarioBoard board;
  board.name = nonEmpty(f, "name", f.text("name"));
  if (board.name.empty()) throw Bad(f.where() + " has no \"name\"");
  BoardConfig& c = board.config;
  char serial[16];
  // Counts from 1, so boards[0] gets "SIM-0001" and, below, the port "sim-1". Each board thus has
  // a port of its own unless the file says otherwise.
  std::snprintf(serial, sizeof serial, "SIM-%04zu", index + 1);
  c.identity.serialNumber = wide(f.text("serial").value_or(serial));
  // Only a serial given as "" gets here, since the default is never empty.
  if (c.identity.serialNumber.empty()) throw Bad(f.at("serial") + " is empty");
  c.port = f.text("port").value_or("sim-" + std::to_string(index + 1));
  if (c.port.empty()) throw Bad(f.at("port") + " is empty");
  if (const auto v = f.hex4("productId")) c.identity.productId = *v;
  if (const auto v = f.text("product")) c.identity.product = wide(*v);
  if (const auto v = f.hex4("version")) c.identity.versionNumber = *v;
  if (const auto v = f.milliseconds("reportLatencyMs")) c.reportLatency = *v;
  if (const auto v = f.milliseconds("restartMs")) c.returnDelay = *v;
  if (const auto v = f.text("loaderSerial")) c.loaderSerialNumber = wide(nonEmpty(f, "loaderSerial", v));
  if (const auto v = f.hex4("loaderProductId")) c.loaderProductId = *v;
  if (const auto v = f.text("loaderPort")) c.loaderPort = nonEmpty(f, "loaderPort", v);
  if (const auto v = f.text("loader")) {
    const std::map<std::string, LoaderBehaviour> behaviours = {
        {"restart", LoaderBehaviour::Restart},
        {"ignore", LoaderBehaviour::Ignore},
        {"neverReturn", LoaderBehaviour::NeverReturn}};
    const auto found = behaviours.find(*v);
    if (found == behaviours.end())
      throw Bad(f.at("loader") + " is " + jsonText(*v) + ", not \"restart\", \"ignore\" or \"neverReturn\"");
    c.loaderBehaviour = found->second;
  }
  const auto most = static_cast<std::int64_t>(MaxImageRecords);
  if (const auto v = f.integer("restartAfterRecords", 1, most))
    c.restartAfterRecords = static_cast<std::size_t>(*v);
  // The bound is one above that for records, so 100001 is still accepted here.
  if (const auto v = f.integer("refuseReport", 1, most + 1))
    board.refuseReport = static_cast<std::size_t>(*v);
  if (const auto v = f.milliseconds("openRefusedMs")) c.openRefusedFor = *v;
  if (const auto v = f.milliseconds("loaderOpenRefusedMs")) c.loaderOpenRefusedFor = *v;
  board.plugged = f.flag("plugged").value_or(true);
  f.noOthers();
  return board;
}

// The board a timeline names, by its place in `boards`.
std::size_t boardNamed(const std::vector<ScenarioBoard>& boards, Fields& f, const char* key,
                       const std::string& name) {
  // The first match is the only one, as readDocument has refused repeated names before any event
  // is read.
  for (std::size_t i = 0; i < boards.size(); ++i)
    if (boards[i].name == name) return i;
  throw Bad(f.at(key) + " names no board: " + jsonText(name));
}

// One event of the timeline: one or two changes (a swap is a pull and a plug).
std::vector<ScheduledChange> readEvent(const json& object, std::size_t index,
                                       const Scenario& scenario) {
  Fields f(object, "timeline[" + std::to_string(index) + "]");
  const char* actions[] = {"plug", "unplug", "swap"};
  const char* action = nullptr;
  std::string name;
  // Goes through all three keys even after a match, so that an event with two actions is refused
  // rather than read as the first of them.
  for (const char* key : actions)
    if (const auto v = f.text(key)) {
      if (action) throw Bad(f.where() + " has both \"" + action + "\" and \"" + key + "\"");
      action = key;
      name = *v;
    }
  if (!action) throw Bad(f.where() + " has none of \"plug\", \"unplug\" and \"swap\"");
  const std::size_t board = boardNamed(scenario.boards, f, action, name);

  // The moment is counted from the acted-on board's own progress unless "of" names another board.
  ChangeAnchor anchor;
  anchor.board = board;
  if (const auto of = f.text("of")) anchor.board = boardNamed(scenario.boards, f, "of", *of);
  const std::string after = f.text("after").value_or("start");
  const std::map<std::string, ChangeAnchor::Kind> anchors = {
      {"start", ChangeAnchor::Kind::Start},
      {"loaderCommand", ChangeAnchor::Kind::LoaderCommand},
      {"records", ChangeAnchor::Kind::Records},
      {"left", ChangeAnchor::Kind::Left}};
  const auto found = anchors.find(after);
  if (found == anchors.end())
    throw Bad(f.at("after") + " is " + jsonText(after) +
              ", not \"start\", \"loaderCommand\", \"records\" or \"left\"");
  anchor.kind = found->second;
  const auto records = f.integer("records", 1, static_cast<std::int64_t>(MaxImageRecords));
  if (records && anchor.kind != ChangeAnchor::Kind::Records)
    throw Bad(f.at("records") + " goes only with \"after\": \"records\"");
  // Without a count, "after": "records" means the whole image. This is why imageRecords must be
  // read before the timeline. The other kinds get the value too, though they may not give
  // "records" themselves.
  anchor.records = records ? static_cast<std::size_t>(*records) : scenario.imageRecords;

  // For a swap this is the pull, since only the action "plug" makes the last field true.
  ScheduledChange change{anchor, f.milliseconds("atMs").value_or(Clock::Duration{}), board,
                         std::string(action) == "plug"};
  // Holds a copy, so the changes made to `change` below shape the second half of a swap and leave
  // the first as it is.
  std::vector<ScheduledChange> changes{change};
  const auto with = f.text("with");
  const auto gap = f.milliseconds("gapMs");
  if (std::string(action) != "swap") {
    if (with || gap) throw Bad(f.where() + " has \"with\" or \"gapMs\", which go only with \"swap\"");
  } else {
    if (!with) throw Bad(f.where() + " swaps " + jsonText(name) + " with no board (\"with\")");
    change.board = boardNamed(scenario.boards, f, "with", *with);
    if (change.board == board) throw Bad(f.where() + " swaps " + jsonText(name) + " with itself");
    // A swap puts another board on the same port, so boards with different ports cannot be
    // swapped. Boards that were given no port have different defaults and need a common "port" in
    // the file.
    const BoardConfig& in = scenario.boards[change.board].config;
    if (in.port != scenario.boards[board].config.port)
      throw Bad(f.where() + " swaps boards on different ports, " +
                jsonText(scenario.boards[board].config.port) + " and " + jsonText(in.port));
    change.plug = true;
    // Both halves share one anchor, and the gap adds to the first delay: "atMs" 500 with "gapMs"
    // 200 pulls the board at 500 ms and plugs the other in at 700 ms. Without a gap both have the
    // same delay, and the pull stays first in the list.
    change.delay += gap.value_or(Clock::Duration{});
    changes.push_back(change);
  }
  f.noOthers();
  return changes;
}

// A member given twice in one object cannot mean both.
json parseWithoutDuplicates(const std::string& text) {
  std::string why;
  std::optional<SettingsJson> parsed = parseSettingsJson(text, why);
  if (!parsed) throw Bad("the file is not valid JSON: " + why);
  // Only the last repeated key found is named in the message.
  if (!parsed->twice.empty())
    throw Bad("the file gives the key " + jsonText(parsed->twice.back()) + " twice in one object");
  return std::move(parsed->document);
}

// Reads the whole document in a fixed order: the schema, then imageRecords and the boards, and the
// timeline after them, since its events use both.
Scenario readDocument(const json& document, const std::filesystem::path& folder) {
  Fields top(document, "the file");
  const json* schema = top.find("schema");
  if (!schema) throw Bad("the file has no \"schema\" (this program reads \"schema\": 1)");
  // Checked ahead of the other keys, so that a file of another schema is told so and not blamed
  // for an unknown key.
  if (*schema != 1) throw Bad("the file is of schema " + schema->dump() + "; this program reads schema 1");
  Scenario scenario;
  if (const auto v = top.integer("imageRecords", 1, static_cast<std::int64_t>(MaxImageRecords)))
    scenario.imageRecords = static_cast<std::size_t>(*v);
  if (const auto v = top.text("received")) {
    if (v->empty()) throw Bad(top.at("received") + " is empty");
    // An absolute path replaces the folder; a relative one is taken from it.
    scenario.receivedFile = folder / pathFromUtf8(*v);
    // Written at the end: a FIFO there would hold the program's end, a device or a folder takes
    // no file.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(*scenario.receivedFile, ec);
    // A name where nothing exists yet passes. status follows symbolic links, so a link to a
    // regular file passes too.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
      throw Bad(top.at("received") + " names " + scenario.receivedFile->string() +
                ", which is not a regular file");
  }
  const json* boards = top.find("boards");
  if (!boards || !boards->is_array() || boards->empty())
    throw Bad("the file has no \"boards\" (an array of at least one board)");
  std::set<std::string> names;
  std::set<std::u16string> serials;
  std::map<std::string, std::string> pluggedOn;  // port: the board on it at the start
  for (std::size_t i = 0; i < boards->size(); ++i) {
    ScenarioBoard board = readBoard((*boards)[i], i);
    const std::string where = "boards[" + std::to_string(i) + "]";
    if (!names.insert(board.name).second)
      throw Bad(where + " has the name " + jsonText(board.name) + " of another board");
    // Default serials count as well: if boards[0] gives "SIM-0002" and boards[1] gives none, the
    // second is refused.
    if (!serials.insert(board.config.identity.serialNumber).second)
      throw Bad(where + " has the serial number of another board");
    if (board.plugged) {
      // Boards may share a port as long as at most one is on it at the start, which is what a swap
      // needs. When the port is taken, emplace leaves the entry alone and returns it, so the
      // message can name the board already there.
      const auto [other, added] = pluggedOn.emplace(board.config.port, board.name);
      if (!added)
        throw Bad(where + " is plugged in at the start on " + jsonText(board.config.port) +
                  ", where " + jsonText(other->second) + " is (give one of them \"plugged\": false)");
    }
    scenario.boards.push_back(std::move(board));
  }
  if (const json* timeline = top.find("timeline")) {
    if (!timeline->is_array()) throw Bad(top.at("timeline") + " is not an array of events");
    for (std::size_t i = 0; i < timeline->size(); ++i)
      for (const ScheduledChange& change : readEvent((*timeline)[i], i, scenario))
        scenario.timeline.push_back(change);
  }
  top.noOthers();
  return scenario;
}

}  // namespace

// The boards are added in list order and before any change is scheduled, because the changes refer
// to boards by their place in that list.
void applyScenario(const Scenario& scenario, SimulatedPlatform& platform) {
  for (const ScenarioBoard& board : scenario.boards)
    platform.addBoard(board.config, board.plugged).failReport = board.refuseReport;
  for (const ScheduledChange& change : scenario.timeline) platform.schedule(change);
}

std::optional<Scenario> parseScenario(const std::string& text,
                                      const std::filesystem::path& folder, std::string& error) {
  try {
    // Only Bad is turned into an error text; other exceptions, such as a failed allocation, pass
    // to the caller. `error` is left untouched on success.
    return readDocument(parseWithoutDuplicates(text), folder);
  } catch (const Bad& bad) {
    error = bad.what();
    return std::nullopt;
  }
}

std::optional<Scenario> readScenario(const std::filesystem::path& file, std::string& error) {
  // Escaped so that a control character in the file's name cannot break up the message.
  const std::string named = "The scenario file " + shown(file.string());
  std::string why;
  const std::optional<std::string> text = readSettingsFile(file, why);
  if (!text) {
    error = named + " " + why + ".";
    return std::nullopt;
  }
  // The scenario's own folder is the base for "received", so a relative path does not depend on
  // where the program was started. The message comes back without a full stop, which is added
  // below.
  std::optional<Scenario> scenario = parseScenario(*text, file.parent_path(), why);
  if (!scenario) {
    error = named + ": " + why + ".";
  }
  return scenario;
}

}  // namespace hidfw::sim
