// hidfw-cli --manual-page: the manual page's synopsis, options, exit codes and examples written
// from the parser into the page's template, so that the page says what --help says.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/ManualPage.h"
#include "update/StatusTable.h"

namespace hidfw::cli::testing {
namespace {

// Writes a small template into the images folder, runs the program on it with --manual-page and
// looks for troff fragments in what comes out. A template line that marks a section is replaced by
// text made from the parser's own data, and the lines around it pass through. The tests go from
// whole sections to single entries, then to templates that are refused with exit code 2. The last
// test needs no run, as it calls the escaping function directly.
class CliManualPageTest : public CliTest {
 protected:
  CliRun page(const std::string& templateText) {
    const std::filesystem::path file = images.folder() / "page.1.in";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the run reads it. Opening truncates, so a later call in the same test leaves
    // nothing of the earlier template.
    std::ofstream(file, std::ios::binary) << templateText;
    return run({"--manual-page", file.string()});
  }
};

// The lines of `text` that follow a line equal to `after`.
std::vector<std::string> linesAfter(const std::string& text, const std::string& after) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool next = false;
  for (std::string line; std::getline(in, line);) {
    // Uses the flag set by the previous line, so this must come before the flag is updated. With
    // "a", "x", "a", "y" and `after` "a", the result is "x", "y".
    if (next) lines.push_back(line);
    next = line == after;
  }
  return lines;
}

TEST_F(CliManualPageTest, SectionsAreWrittenFromTheParserWhereTheTemplateMarksThem) {
  struct Case {
    const char* section;
    std::vector<std::string> shows;
  };
  // The fragments are troff source inside C++ literals, so each backslash is doubled: "\\-" here
  // is \- in the page.
  const Case cases[] = {
      {"synopsis",
       {".SH SYNOPSIS\n", "\\fBupgrade\\fR",
        "[\\fB\\-\\-board\\fR\\ \\fIPATH\\fR|\\fIPORT\\fR|\\fISERIAL\\fR...\\ |\\ \\fB\\-\\-all\\fR",
        "\\fBhelp\\fR [\\fICOMMAND\\fR]\n",
        "\\fBhidfw\\-cli\\fR \\fB\\-h\\fR | \\fB\\-\\-help\\fR | \\fB\\-V\\fR | "
        "\\fB\\-\\-version\\fR\n"}},
      {"commands",
       {".SH COMMANDS\n", ".TP\n\\fBload\\fR\nSend the image", ".TP\n\\fBhelp\\fR\nShow the help"}},
      {"options",
       {".SH OPTIONS\n", "\\fB\\-\\-simulate\\fR[=\\fIN\\fR]\n",
        ".SS \"Options of upgrade and load\"\n", "\\fB\\-\\-image\\fR \\fIFILE\\fR\n",
        ".SS \"Options of list\"\n", "(default: 30).\n", "(default: 0).\n"}},
      {"exit-status",
       {".SH \"EXIT STATUS\"\n", ".TP\n\\fB130\\fR\nStopped by Ctrl\\-C, SIGTERM or SIGHUP",
        ".TP\n\\fB8\\fR\n", ".PP\nWith \\fB\\-\\-all\\fR or \\fB\\-\\-watch\\fR"}},
      {"examples", {".SH EXAMPLES\n", ".TP\n\\fBhidfw\\-cli \\-\\-simulate upgrade\\fR\nTry"}},
      {"streams",
       {".PP\n",
        "only the listing and the \\fB\\-\\-json\\fR events go to standard "
        "output"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // The marker stands between two plain lines, so that the checks below also show the text on
    // either side kept and the marker line itself gone.
    const CliRun r = page("before\n.\\\" generated: " + std::string(c.section) + "\nafter\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("before\n", 0), 0u);
    EXPECT_TRUE(r.out.ends_with("\nafter\n"));
    EXPECT_FALSE(contains(r.out, "generated:"));
    for (const std::string& part : c.shows) EXPECT_TRUE(contains(r.out, part)) << part << r.out;
  }
}

// Every way a board's job can end has its exit code explained, as have a board that cannot be
// opened and one whose job cannot start.
TEST_F(CliManualPageTest, ExitStatusExplainsTheCodeOfEveryWayABoardEnds) {
  const CliRun r = page(".\\\" generated: exit-status\n");
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<ExitCode> codes = {CannotOpenNames.exitCode, CannotStartNames.exitCode,
                                 InUseNames.exitCode};
  // Walks the enumerators by value, relying on them being contiguous from 0 with Stopped the last;
  // a status placed after Stopped would not be visited. Codes that repeat only repeat a check.
  for (int s = 0; s <= static_cast<int>(UpdateStatus::Stopped); ++s)
    codes.push_back(namesOf(static_cast<UpdateStatus>(s)).exitCode);
  for (const ExitCode code : codes) {
    // The closing \fR is part of the match, so that code 1 is not found in the entry for 130.
    const std::string entry = ".TP\n\\fB" + std::to_string(static_cast<int>(code)) + "\\fR\n";
    EXPECT_TRUE(contains(r.out, entry)) << entry << r.out;
  }
}

// Each command's line of the synopsis gives the program's options, --simulate[=N] among them.
TEST_F(CliManualPageTest, EverySynopsisLineHasTheProgramsOptions) {
  const CliRun r = page(".\\\" generated: synopsis\n");
  const std::vector<std::string> lines = linesAfter(r.out, ".ti -4n");
  // Keeps the loop from passing with nothing to check, should the indent request that precedes
  // each entry change.
  ASSERT_GT(lines.size(), 2u);
  // The last entry is left out: with three lines, only 0 and 1 are checked.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(contains(lines[i],
                         "[\\fB\\-\\-simulate\\fR[=\\fIN\\fR]\\ |\\ "
                         "\\fB\\-\\-simulate\\-scenario\\fR\\ \\fIFILE\\fR\\ |\\ "
                         "\\fB\\-\\-replay\\fR\\ "
                         "\\fIFILE\\fR] [\\fB\\-q\\fR\\ |\\ \\fB\\-v\\fR...] "
                         "[\\fB\\-\\-record\\fR\\ \\fIFILE\\fR] "
                         "[\\fB\\-\\-record\\-without\\-data\\fR]"))
        << lines[i];
}

TEST_F(CliManualPageTest, AnUnknownSectionOrAMissingTemplateIsAUsageError) {
  const CliRun unknown = page(".\\\" generated: history\n");
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_TRUE(contains(unknown.err, "history")) << unknown.err;

  // What is not a template's file is refused at once: a folder aborted the program, a FIFO or a
  // device held it until a second signal.
  const std::filesystem::path fifo = images.folder() / "page.fifo";
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // All of these end with the same exit code, so the text of the error is what tells the reasons
  // apart.
  const struct {
    std::filesystem::path path;
    const char* why;
  } cases[] = {
      {images.folder() / "none.1.in", "cannot be read"},
      {images.folder(), "is a folder"},
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CliRun refused = run({"--manual-page", c.path.string()});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(contains(refused.err, c.why)) << refused.err;
  }
}

TEST(ManualText, EscapesForTroffAndSetsOptionNamesInBold) {
  struct Case {
    const char* text;
    const char* troff;
  };
  // A hyphen starts an option name only at the start of a word and before a letter, so sim-1, -1
  // and a lone hyphen are escaped but not bold. The bold ends before "=", a comma, a colon or a
  // bracket. A leading dot or quote gets \& in front, since troff would otherwise read the line as
  // a request.
  const Case cases[] = {
      {"see --board, -vv and (-v: all)",
       "see \\fB\\-\\-board\\fR, \\fB\\-vv\\fR and (\\fB\\-v\\fR: all)"},
      {"--simulate=8 on sim-1 to sim-N, 40-byte records",
       "\\fB\\-\\-simulate\\fR=8 on sim\\-1 to sim\\-N, 40\\-byte records"},
      {"a \\ backslash", "a \\e backslash"},
      {".starts with a dot", "\\&.starts with a dot"},
      {"'quoted' first", "\\&'quoted' first"},
      {"at most -1 or - alone", "at most \\-1 or \\- alone"},
  };
  for (const Case& c : cases) EXPECT_EQ(troffText(c.text), c.troff) << c.text;
}

}  // namespace
}  // namespace hidfw::cli::testing
