/*
 * Gathers the access facts in one pass: first the rule file, then the user's account, then the
 * rule's group, which is compared with the process's own groups and with the group database. A
 * failed lookup is not reported; the facts that depend on it keep their defaults.
 */
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/AccessProbe.h"

namespace hidfw {
namespace {

// The process's supplementary groups and its effective group.
std::vector<gid_t> processGroups() {
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
  const int got = groups.empty() ? 0 : ::getgroups(count, groups.data());
  groups.resize(static_cast<std::size_t>(std::max(got, 0)));
  // getgroups may leave out the effective group, so it is added here; a duplicate does not disturb
  // the search.
  groups.push_back(::getegid());
  return groups;
}

}  // namespace

AccessFacts probeAccess(const std::vector<std::filesystem::path>& folders,
                        const std::string& ruleName, const std::string& groupName) {
  AccessFacts facts;
  for (const std::filesystem::path& folder : folders) {
    std::error_code ignored;
    if (std::filesystem::exists(folder / ruleName, ignored)) {
      facts.ruleFile = folder / ruleName;
      break;
    }
  }

  // getpwuid and getgrnam keep their answer in static storage: each is copied before the next.
  gid_t primary = 0;
  bool userKnown = false;
  if (const passwd* user = ::getpwuid(::getuid())) {
    facts.user = user->pw_name;
    primary = user->pw_gid;
    userKnown = true;
  }
  const struct group* entry = ::getgrnam(groupName.c_str());
  if (entry == nullptr) return facts;
  const std::vector<gid_t> groups = processGroups();
  facts.inGroup = std::find(groups.begin(), groups.end(), entry->gr_gid) != groups.end();
  // Membership through the primary group is usually missing from gr_mem, so it is compared
  // separately; userKnown keeps the initial 0 from matching group 0.
  facts.listedInGroup = userKnown && primary == entry->gr_gid;
  for (char* const* member = entry->gr_mem; member && *member && !facts.listedInGroup; ++member)
    facts.listedInGroup = !facts.user.empty() && facts.user == *member;
  return facts;
}

}  // namespace hidfw
