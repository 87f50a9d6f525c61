// hidfw-cli list: every accepted board, as a table or as JSON on standard output, and what fixes
// the ones that cannot be opened on standard error.

#include <set>

#include "cli/Advice.h"
#include "cli/BoardChoice.h"
#include "cli/Commands.h"
#include "cli/Session.h"
#include "cli/Slots.h"

namespace hidfw::cli {

ExitCode runList(CliEnvironment& env, const CommonOptions& common, const ListOptions& options) {
  Session session(env, common);
  if (!session.start()) return ExitCode::Failure;
  const std::optional<BoardListing> listing = session.listBoards(Handles::Close);
  if (!listing) return ExitCode::Failure;

  // Boards that could not be opened count as attached, so they still get the table and their
  // advice.
  const bool empty = listing->boards.empty() && listing->unopened.empty();
  // The pointer is borrowed from `common`, and is null when the run has no slot names; the listing
  // is then written without them.
  SlotNames* slotNames = common.slotNames.get();
  // JSON is written even when nothing is attached, so that its reader gets a document in either
  // case.
  if (options.json)
    writeListingJson(env.out, *listing, slotNames);
  else if (!empty)
    printBoardTable(env.out, *listing, slotNames);
  // The notes below are skipped when the listing itself could not be written.
  if (!outputWritten(env.out, session.console(), "listing")) return ExitCode::Failure;

  if (empty)
    session.console().info("No accepted board is attached (" + acceptedText(session.accepted()) +
                           ").");
  if (const std::string note = groupingNote(*listing); !note.empty())
    session.console().info(note);
  if (slotNames) {
    for (const ListedBoard& b : listing->boards)
      if (const std::string note = slotNames->unnamedNote(b.port()); !note.empty())
        session.console().info(note);
    for (const ListedInterface& i : listing->unopened)
      if (const std::string note = slotNames->unnamedNote(i.info.port); !note.empty())
        session.console().info(note);
  }
  std::set<std::string> advised;
  for (const ListedInterface& i : listing->unopened) {
    const std::string advice = openAdvice(i.failure, listing->access);
    // insert() reports true only for text not seen before, so three interfaces with the same
    // advice print it once.
    if (advised.insert(advice).second) session.console().info(advice);
  }
  session.summary(session.images(std::nullopt));
  // A trace that could not be written fails the command, although the listing is already out.
  return session.traceWritten() ? ExitCode::Success : ExitCode::Failure;
}

}  // namespace hidfw::cli
