// Who may open the boards: the probe that reads it from the system, and the advice it leads to
// for a board this user may not open.

#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "os/AccessProbe.h"
#include "update/Messages.h"

namespace hidfw::testing {
namespace {

namespace fs = std::filesystem;

// Covers the two steps behind the advice for a board that will not open: probeAccess reads the
// rule file and the user's group from the system, and openFailureAdvice turns such facts into
// text. The rule lookup runs on a temporary folder tree in place of udev's own folders, so it does
// not depend on what is installed, while the group test uses the real group of the process. The
// advice test writes its facts by hand and needs neither.
class AccessProbeTest : public ::testing::Test {
 protected:
  AccessProbeTest() {
    std::string pattern = (fs::temp_directory_path() / "hidfw-rules-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    // The order matters: the tests pick folders by index, from 0 for etc to 3 for lib, and an
    // earlier folder wins over a later one.
    for (const char* name : {"etc", "run", "usr-lib", "lib"}) {
      fs::create_directory(root / name);
      folders.push_back(root / name);
    }
  }
  ~AccessProbeTest() override { fs::remove_all(root); }
  void put(const fs::path& folder) { std::ofstream(folder / "70-hidfw.rules") << "# a rule\n"; }

  fs::path root;
  std::vector<fs::path> folders;
};

TEST_F(AccessProbeTest, FindsTheRuleInTheFirstFolderUdevReadsThatHoldsIt) {
  // With the rule in none of the folders, the path stays empty.
  EXPECT_EQ(probeAccess(folders, "70-hidfw.rules", "root").ruleFile, fs::path());
  put(folders[2]);
  EXPECT_EQ(probeAccess(folders, "70-hidfw.rules", "root").ruleFile, folders[2] / "70-hidfw.rules");
  // A file in folder 3 must not win over the one in folder 2, but one in folder 0 must, so the
  // answer goes from index 2 to index 0.
  put(folders[3]);
  put(folders[0]);  // /etc hides the package's own
  EXPECT_EQ(probeAccess(folders, "70-hidfw.rules", "root").ruleFile, folders[0] / "70-hidfw.rules");
  EXPECT_EQ(probeAccess(folders, "71-other.rules", "root").ruleFile, fs::path());
}

TEST_F(AccessProbeTest, TellsWhetherThisProcessHasTheGroup) {
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  // Copied because getgrgid returns storage that a later group lookup may overwrite.
  const std::string ownName = own->gr_name;
  const AccessFacts mine = probeAccess(folders, "70-hidfw.rules", ownName);
  EXPECT_TRUE(mine.inGroup);
  EXPECT_FALSE(mine.user.empty());
  const AccessFacts none = probeAccess(folders, "70-hidfw.rules", "hidfw-no-such-group");
  EXPECT_FALSE(none.inGroup);
  EXPECT_FALSE(none.listedInGroup);
}

// The match is case-sensitive: forbidding "Log in" still lets "log in" through.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each condition gets its own fix, and none is told to do what is done already.
TEST(AccessAdvice, TellsAMissingRuleFromAUserTheRuleDoesNotLetIn) {
  const std::string rule = "/usr/lib/udev/rules.d/70-hidfw.rules";
  struct Case {
    const char* name;
    AccessFacts facts;
    std::vector<std::string> said;
    std::vector<std::string> notSaid;
  };
  // The three flags in the facts are, in order: this session has the group, the user is listed in
  // it, and udev rules decide access on this system.
  const std::vector<Case> cases = {
      {"no rule",
       {{}, "", false, false, true},
       {"No udev rule of hidfw's is installed", config::UdevRuleName, "/etc/udev/rules.d",
        "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
        std::string("Install the ") + config::RulePackage + " package",
        "unplug the board and plug it in again"},
       {"plugdev", "log in"}},
      {"rule, not in the group",
       {rule, "alice", false, false, true},
       {"The udev rule " + rule, "user at this computer's seat", "group plugdev",
        "'sudo adduser alice plugdev'", "log in again", "unplug the board and plug it in again"},
       {"Install"}},
      {"rule, added to the group after logging in",
       {rule, "alice", false, true, true},
       {"The udev rule " + rule, "alice was made one after this session began", "Log in again"},
       {"Install", "adduser"}},
      {"rule, in the group",
       {rule, "alice", true, true, true},
       {"The udev rule " + rule, "this user is one", "Unplug the board and plug it in again"},
       {"Install", "adduser", "Log in"}},
      {"rule, user unknown", {rule, "", false, false, true}, {"'sudo adduser USER plugdev'"}, {}},
      {"a system where no udev rule decides",
       {{}, "alice", false, false, false},
       {"Give this user access to the board's device", "unplug the board and plug it in again"},
       {"udev", "adduser", "plugdev", "may not open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error is the same in each case, so only the facts can change the text.
    const std::string advice = openFailureAdvice({ApiError::PermissionDenied, 13, {}, {}}, c.facts);
    for (const std::string& part : c.said) EXPECT_TRUE(contains(advice, part)) << advice;
    for (const std::string& part : c.notSaid) EXPECT_FALSE(contains(advice, part)) << advice;
  }
}

}  // namespace
}  // namespace hidfw::testing
