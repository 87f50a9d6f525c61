#pragma once

// A settings file's JSON (the slots file, the image manifest, a simulated scenario), read so that
// a member given twice in one object is found: nlohmann-json keeps the last of the two, and a file
// that gives one twice cannot mean both.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace hidfw {

struct SettingsJson {
  nlohmann::json document;
  // The names of the members from the outermost object down to the first member given twice,
  // its own name last (an array on the way adds none); empty when no member is given twice.
  std::vector<std::string> twice;
};

// `text` parsed; nullopt, with the parser's words in `why` ("parse error at line 1, column 9:
// ..."), when it is not JSON.
std::optional<SettingsJson> parseSettingsJson(const std::string& text, std::string& why);

}  // namespace hidfw
