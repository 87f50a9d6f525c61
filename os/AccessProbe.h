#pragma once

// Who may open the boards' device nodes, as this system tells it: whether the accepted boards'
// udev rule is where udev reads rules, and whether this user is in the group that the rule lets
// in. These are the facts behind the advice for a board that cannot be opened
// (openFailureAdvice()); the front ends read them through an AccessProbe, which tests replace.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hidfw/BuildConfig.h"

namespace hidfw {

// Whether this system lets a user open a device node by a udev rule (Linux).
#ifdef __linux__
inline constexpr bool AccessByUdevRule = true;
#else
inline constexpr bool AccessByUdevRule = false;
#endif

struct AccessFacts {
  // The rule as found, the first of udevRuleFolders() that holds it; empty when none does.
  std::filesystem::path ruleFile;
  std::string user;            // this user's name; empty when the system does not say
  bool inGroup = false;        // this process has the rule's group
  bool listedInGroup = false;  // the group database names the user a member (a new login has it)
  bool byUdevRule = AccessByUdevRule;  // the facts above decide; else the system says nothing
};

using AccessProbe = std::function<AccessFacts()>;

// Where udev reads rules, in its order: a file in an earlier folder hides one of the same name in
// a later folder.
inline std::vector<std::filesystem::path> udevRuleFolders() {
  return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

#ifndef _WIN32
// This process's facts: the first of `folders` that holds `ruleName`, and whether this user is in
// the group `groupName`.
AccessFacts probeAccess(const std::vector<std::filesystem::path>& folders = udevRuleFolders(),
                        const std::string& ruleName = config::UdevRuleName,
                        const std::string& groupName = config::UdevGroup);
#endif

}  // namespace hidfw
