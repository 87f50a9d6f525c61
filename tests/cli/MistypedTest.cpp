// The nearest names to a slip of the fingers: edits counted as a reader counts them (two letters
// swapped is one slip), and no name offered when the typed word is nowhere near.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Mistyped.h"

namespace hidfw::cli {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsChangesAndSwaps) {
  struct Case {
    const char* from;
    const char* to;
    std::size_t edits;
  };
  const Case cases[] = {
      {"upgrade", "upgrade", 0}, {"upgrad", "upgrade", 1}, {"upgradee", "upgrade", 1},
      {"upgrabe", "upgrade", 1}, {"uprgade", "upgrade", 1}, {"kitten", "sitting", 3},
      {"", "load", 4},           {"list", "", 4},           {"ab", "ba", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.from, c.to), c.edits) << c.from << " -> " << c.to;
    EXPECT_EQ(editDistance(c.to, c.from), c.edits) << c.to << " -> " << c.from;
  }
}

TEST(NearestNames, OffersTheNearestOnlyWhenItIsASlip) {
  const std::vector<std::string> commands{"list", "upgrade", "load", "check", "help"};
  struct Case {
    const char* typed;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {"upgrad", {"upgrade"}},
      {"lod", {"load"}},
      {"chekc", {"check"}},
      {"lasd", {}},  // two edits from list and load, in four letters
      {"flash", {}},
      {"x", {}},
      {"", {}},
      {"lst", {"list"}},
      {"loat", {"load"}},
      {"upgradeall", {}},  // three letters more than any name
  };
  for (const Case& c : cases) EXPECT_EQ(nearestNames(c.typed, commands), c.offered) << c.typed;
  // As near as each other: both are offered, in the order given.
  EXPECT_EQ(nearestNames("imagse", {"image", "images", "board"}),
            (std::vector<std::string>{"image", "images"}));
}

}  // namespace
}  // namespace hidfw::cli
