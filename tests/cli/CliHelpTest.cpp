// hidfw-cli --help as a person reads it: the names one types, no parser internals, examples
// first, every line within the terminal's width.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Columns as a terminal counts them.
std::size_t columns(const std::string& line) {
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

struct HelpCase {
  std::vector<std::string> args;
  std::vector<std::string> shows;
};

const HelpCase helpCases[] = {
    {{"--help"},
     {"Usage: hidfw-cli [--simulate[=N] | --simulate-scenario FILE | --replay FILE]\n"
      "    [-q | -v...] [--record FILE] [--record-without-data] [--slots FILE] COMMAND\n"
      "    [OPTIONS]\n",
      "Examples:\n  hidfw-cli --simulate upgrade\n", "\n  --simulate[=N]  ", "\n  -q, --quiet  ",
      "\n  upgrade  ", "\n  help     Show the help of COMMAND", "\n  130  stopped by Ctrl-C, SIGTERM or SIGHUP",
      "only the listing and the --json events go"}},
    {{"upgrade", "--help"},
     {"[--board PATH|PORT|SERIAL... | --all | --watch]", "\n  --image FILE  ",
      "\n  --timeout SECONDS  ", "(default: 30)", "\n  --simulate[=N]  ",
      "Examples:\n  hidfw-cli upgrade\n"}},
    {{"load", "--help"}, {"\n  --image FILE  ", "(default: 0)", "Examples:\n  hidfw-cli load"}},
    {{"list", "--help"}, {"\n  --json  ", "Examples:\n  hidfw-cli list\n"}},
    {{"help", "--help"}, {" help\n    [COMMAND]\n", "\n  --simulate[=N]  "}},
};

// What the parser would show of itself.
const char* const internals[] = {"{1}",
                                 ":N",
                                 "INT in",
                                 "Excludes",
                                 "Needs",
                                 "SUBCOMMAND",
                                 "TEXT",
                                 "=30",
                                 "Print this help message",
                                 "Display program version"};

TEST_F(CliTest, HelpGivesOptionsAsTypedExamplesFirstAndNoParserInternals) {
  for (const HelpCase& c : helpCases) {
    SCOPED_TRACE(c.args.front());
    const CliRun r = run(c.args);
    EXPECT_EQ(r.code, 0);
    for (const std::string& part : c.shows)
      EXPECT_TRUE(contains(r.out, part)) << part << '\n' << r.out;
    for (const char* part : internals) EXPECT_FALSE(contains(r.out, part)) << part << '\n' << r.out;
    // The examples come before the options and commands.
    const std::size_t examples = r.out.find("\nExamples:\n");
    EXPECT_LT(examples, r.out.find("\nOptions"));
    EXPECT_LT(examples, r.out.find("\nExit codes:"));
  }
}

// hidfw-cli help [COMMAND] says what COMMAND --help (or --help alone) says, word for word.
TEST_F(CliTest, HelpCommandShowsTheHelpOfTheCommandItNames) {
  struct Case {
    std::vector<std::string> help;
    std::vector<std::string> same;
  };
  const Case cases[] = {
      {{"help"}, {"--help"}},
      {{"--simulate", "help"}, {"--help"}},
      {{"help", "list"}, {"list", "--help"}},
      {{"help", "upgrade"}, {"upgrade", "--help"}},
      {{"help", "load"}, {"load", "--help"}},
      {{"help", "check"}, {"check", "--help"}},
      {{"help", "help"}, {"help", "--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.help.back());
    const CliRun help = run(c.help);
    const CliRun same = run(c.same);
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_TRUE(help.err.empty()) << help.err;
    EXPECT_EQ(help.out, same.out);
  }
  EXPECT_NE(run({"help", "load"}).out, run({"help"}).out);
  EXPECT_EQ(simulatedBackendsMade + realBackendsMade, 0);
}

TEST_F(CliTest, HelpIsWrappedToTheTerminalsWidth) {
  struct Width {
    std::size_t terminal;
    std::size_t wrapped;  // the narrowest help is 40 columns
  };
  for (const Width w : {Width{132, 132}, Width{80, 80}, Width{52, 52}, Width{10, 40}}) {
    outColumns = w.terminal;
    for (const HelpCase& c : helpCases) {
      SCOPED_TRACE(c.args.front() + " at " + std::to_string(w.terminal));
      const std::vector<std::string> lines = linesOf(run(c.args).out);
      std::size_t widest = 0;
      for (const std::string& line : lines) {
        EXPECT_LE(columns(line), w.wrapped) << line;
        widest = std::max(widest, columns(line));
        EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
      }
      // The width is used, not only respected.
      EXPECT_GT(widest, w.wrapped - 12);
    }
  }
}

}  // namespace
}  // namespace hidfw::cli::testing
