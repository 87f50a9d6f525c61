/*
 * Builds a lock's name from the board's key byte by byte, so a multi-byte UTF-8 character becomes
 * several escapes.
 */
#include "os/BoardLock.h"

#include <cstdio>

namespace hidfw {

std::string boardLockName(std::string_view key) {
  std::string name = "hidfw-board-";
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '.' ||
        c == '-') {
      name += c;
    } else {
      // '_' is escaped too: "a_b" ends as "a_5fb", "a:b" as "a_3ab".
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02x", u);
      name += hex;
    }
  }
  return name;
}

}  // namespace hidfw
