#include "cli/Slots.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "os/SettingsFile.h"
#include "cli/Text.h"

namespace hidfw::cli {
namespace {

// The parser's own words, without the library's "[json.exception.parse_error.101] ".
std::string parseErrorText(const nlohmann::json::exception& e) {
  const std::string what = e.what();
  const std::size_t end = what.find("] ");
  return end == std::string::npos ? what : what.substr(end + 2);
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

std::unique_ptr<SlotNames> SlotNames::read(const std::filesystem::path& path, std::string& error) {
  const std::string file = "The slots file " + printable(path.string());
  std::string why;
  const std::optional<std::string> read = readSettingsFile(path, why);
  if (!read) {
    error = file + " " + why + ".";
    return nullptr;
  }
  const std::string& contents = *read;

  // The library keeps the last of two members with the same name: a port given twice is caught
  // while parsing.
  std::set<std::string> ports;
  std::string twice;
  const nlohmann::json::parser_callback_t sameKey = [&](int depth,
                                                        nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        !ports.insert(parsed.get<std::string>()).second && twice.empty())
      twice = parsed.get<std::string>();
    return true;
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(contents, sameKey);
  } catch (const nlohmann::json::exception& e) {
    error = file + " is not valid JSON: " + parseErrorText(e) + ".";
    return nullptr;
  }
  if (!document.is_object()) {
    error = file + " is not a JSON object of ports and their names.";
    return nullptr;
  }
  if (!twice.empty()) {
    error = file + " gives the port " + printable(twice) + " twice.";
    return nullptr;
  }

  std::map<std::string, std::string> names;
  std::map<std::string, std::string> portOfName;
  for (const auto& [port, name] : document.items()) {
    const std::string where = file + ": the port " + printable(port);
    if (port.empty()) {
      error = file + " names an empty port.";
      return nullptr;
    }
    if (!name.is_string()) {
      error = where + " has a name that is not a string (" + std::string(name.type_name()) + ").";
      return nullptr;
    }
    const std::string& text = name.get_ref<const std::string&>();
    if (blank(text)) {
      error = where + " has a blank name.";
      return nullptr;
    }
    if (printable(text) != text) {
      error = where + " has a name with a control character: " + printable(text) + ".";
      return nullptr;
    }
    if (const auto [other, added] = portOfName.emplace(text, port); !added) {
      error = file + ": the ports " + printable(other->second) + " and " + printable(port) +
              " have the same name, " + text + ".";
      return nullptr;
    }
    names.emplace(port, text);
  }
  return std::unique_ptr<SlotNames>(new SlotNames(path, std::move(names)));
}

std::string SlotNames::nameOf(const std::string& port) const {
  const auto found = m_names.find(port);
  return found == m_names.end() ? std::string{} : found->second;
}

std::string SlotNames::unnamedNote(const std::string& port) {
  if (port.empty() || m_names.count(port)) return {};
  const std::lock_guard lock(m_mutex);
  if (!m_noted.insert(port).second) return {};
  return "Note: the port " + printable(port) + " is not in the slots file " +
         printable(m_path.string()) + "; its board is shown by its port.";
}

}  // namespace hidfw::cli
