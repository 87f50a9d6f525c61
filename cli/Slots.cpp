#include "cli/Slots.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "os/SettingsFile.h"
#include "os/SettingsJson.h"
#include "cli/Text.h"

namespace hidfw::cli {
namespace {

// The character at the start of `text`, whose valid UTF-8 sequence is `length` bytes long.
char32_t codePoint(std::string_view text, std::size_t length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
  };
  if (length == 1) return byte(0);
  char32_t c = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

// Each character of `text` in turn, `text` valid UTF-8 (or cut at the first byte that is not).
template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t length = utf8Length(text);
    if (length == 0) return;
    visit(codePoint(text, length));
    text.remove_prefix(length);
  }
}

bool within(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Space that shows as nothing, and the joiners and variation selectors that only shape the
// characters beside them: a name of these alone is blank.
bool blankCharacter(char32_t c) {
  return c == U' ' || c == 0xA0 || c == 0x1680 || within(c, 0x2000, 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000 || c == 0x2800 || c == 0x200C || c == 0x200D ||
         within(c, 0xFE00, 0xFE0F) || within(c, 0xE0100, 0xE01EF);
}

// What a character of a name would do on the bench's screen and in the journal, when it must not
// be in a name at all; null for one that may be.
const char* unfitCharacter(char32_t c) {
  if (c == 0x2028 || c == 0x2029) return "a line break";
  if (c == 0x061C || c == 0x200E || c == 0x200F || within(c, 0x202A, 0x202E) ||
      within(c, 0x2066, 0x2069))
    return "a character that reorders the text around it";
  // The format characters and the others that show as nothing (Unicode's default ignorable code
  // points), but the joiners and variation selectors above.
  if (c == 0xAD || c == 0x34F || within(c, 0x600, 0x605) || c == 0x6DD || c == 0x70F ||
      within(c, 0x890, 0x891) || c == 0x8E2 || within(c, 0x115F, 0x1160) ||
      within(c, 0x17B4, 0x17B5) || within(c, 0x180B, 0x180F) || c == 0x200B ||
      within(c, 0x2060, 0x2065) || within(c, 0x206A, 0x206F) || c == 0x3164 || c == 0xFEFF ||
      c == 0xFFA0 || within(c, 0xFFF0, 0xFFFB) || c == 0x110BD || c == 0x110CD ||
      within(c, 0x13430, 0x1343F) || within(c, 0x1BCA0, 0x1BCA3) || within(c, 0x1D173, 0x1D17A) ||
      (within(c, 0xE0000, 0xE0FFF) && !within(c, 0xE0100, 0xE01EF)))
    return "an invisible character";
  return nullptr;
}

// "U+202E".
std::string codePointText(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// `name` (valid UTF-8) with each character that must not be in it escaped, as \u202e or
// \U000e0041, so that the message neither hides nor reorders it.
std::string escapedName(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const std::size_t length = std::max<std::size_t>(utf8Length(name), 1);
    const char32_t c = codePoint(name, length);
    if (unfitCharacter(c)) {
      char text[16];
      std::snprintf(text, sizeof text, c > 0xFFFF ? "\\U%08x" : "\\u%04x",
                    static_cast<unsigned>(c));
      out += text;
    } else {
      out.append(name.substr(0, length));
    }
    name.remove_prefix(length);
  }
  return out;
}

// Why `name` cannot name a slot, or empty.
std::string nameFault(const std::string& name) {
  if (printable(name) != name) return "a name with a control character: " + printable(name);
  bool blank = true;
  std::size_t characters = 0;
  char32_t unfit = 0;
  forEachCharacter(name, [&](char32_t c) {
    blank = blank && blankCharacter(c);
    ++characters;
    if (!unfit && unfitCharacter(c)) unfit = c;
  });
  if (unfit)
    return "a name with " + std::string(unfitCharacter(unfit)) + " (" + codePointText(unfit) +
           "): " + escapedName(name);
  if (blank) return "a blank name";
  if (characters > SlotNameMaxCharacters)
    return "a name of " + std::to_string(characters) + " characters; a slot name has at most " +
           std::to_string(SlotNameMaxCharacters);
  return {};
}

}  // namespace

std::unique_ptr<SlotNames> SlotNames::read(const std::filesystem::path& path, std::string& error) {
  const std::string file = "The slots file " + printable(path.string());
  std::string why;
  const std::optional<std::string> read = readSettingsFile(path, why);
  if (!read) {
    error = file + " " + why + ".";
    return nullptr;
  }
  std::optional<SettingsJson> parsed = parseSettingsJson(*read, why);
  if (!parsed) {
    error = file + " is not valid JSON: " + why + ".";
    return nullptr;
  }
  const nlohmann::json& document = parsed->document;
  if (!document.is_object()) {
    error = file + " is not a JSON object of ports and their names.";
    return nullptr;
  }
  // One deeper, the name is not a string, which is said below.
  if (parsed->twice.size() == 1) {
    error = file + " gives the port " + printable(parsed->twice.front()) + " twice.";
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
    if (const std::string fault = nameFault(text); !fault.empty()) {
      error = where + " has " + fault + ".";
      return nullptr;
    }
    if (text != port && document.contains(text)) {
      error = where + " has the name " + text + ", which is another port of the file: a board on " +
              printable(port) + " would read as one on " + text + ".";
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
