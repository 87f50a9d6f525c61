/*
 * Turns the outcome of one board into the ordered fields of a journal entry, and sends nothing
 * itself. journalEntry() puts each field through add(), which drops empty values, so a fact that
 * is unknown needs no test of its own where its text is simply empty. The readable sentence and
 * the priority are worked out from the same outcome by messageOf() and priorityOf().
 */
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/Journal.h"
#include "cli/Text.h"

namespace hidfw::cli {
namespace {

// The journal's priorities (syslog's): informational, notice, error.
constexpr int PriorityInfo = 6;
constexpr int PriorityNotice = 5;
// A smaller number is more severe, so journalctl -p err shows failed boards but not interrupted
// ones.
constexpr int PriorityError = 3;

void add(JournalEntry& entry, std::string name, std::string value) {
  // Only empty text is dropped: a count of zero arrives as "0" and is kept.
  if (!value.empty()) entry.push_back({std::move(name), std::move(value)});
}

void addIds(JournalEntry& entry, const std::optional<HidAttributes>& ids, const char* when) {
  if (!ids) return;
  // The document is const, so [] does not add a missing key: idsJson() has to give all three
  // members as strings whenever there are IDs.
  const nlohmann::json json = idsJson(ids);
  add(entry, std::string("HIDFW_VENDOR_ID_") + when, json["vendorId"].get<std::string>());
  add(entry, std::string("HIDFW_PRODUCT_ID_") + when, json["productId"].get<std::string>());
  add(entry, std::string("HIDFW_VERSION_") + when, json["version"].get<std::string>());
}

int priorityOf(const BoardOutcome& outcome) {
  if (outcome.code == ExitCode::Success) return PriorityInfo;
  if (outcome.code == ExitCode::Interrupted) return PriorityNotice;
  return PriorityError;
}

// "A1 (usb-0000:00:14.0-1.2, 0042): done, 1209:0001 1.00 -> 1209:0001 1.14, 2000 of 2000 records";
// without a slot, "usb-0000:00:14.0-1.2 (0042): ..."
std::string messageOf(const BoardOutcome& outcome) {
  std::vector<std::string> names;
  for (const std::string* name : {&outcome.slot, &outcome.port, &outcome.serial})
    if (!name->empty()) names.push_back(*name);
  std::string text = names.empty() ? std::string("a board") : names.front();
  // The first known name leads and the others follow in brackets. With A1, a port and 0042, i = 1
  // adds " (" and the port, and i = 2 adds ", 0042"; a single name gets no brackets.
  for (std::size_t i = 1; i < names.size(); ++i) text += (i == 1 ? " (" : ", ") + names[i];
  if (names.size() > 1) text += ")";
  text += ": " + outcome.resultWord + ", " + idsText(outcome.before) + " -> " +
          idsText(outcome.after) + ", " + std::to_string(outcome.result.sent) + " of " +
          std::to_string(outcome.result.total) + " records";
  if (!outcome.message.empty()) text += ": " + outcome.message;
  return text;
}

}  // namespace

JournalEntry journalEntry(const BoardOutcome& outcome, Flow flow) {
  const UpdateResult& r = outcome.result;
  JournalEntry entry;
  add(entry, "MESSAGE", messageOf(outcome));
  add(entry, "MESSAGE_ID", BoardResultMessageId);
  add(entry, "PRIORITY", std::to_string(priorityOf(outcome)));
  add(entry, "SYSLOG_IDENTIFIER", "hidfw-cli");
  add(entry, "HIDFW_COMMAND", flow == Flow::Upgrade ? "upgrade" : "load");
  add(entry, "HIDFW_SLOT", outcome.slot);
  add(entry, "HIDFW_PORT", outcome.port);
  add(entry, "HIDFW_SERIAL", outcome.serial);
  addIds(entry, outcome.before, "BEFORE");
  addIds(entry, outcome.after, "AFTER");
  add(entry, "HIDFW_IMAGE", r.image.string());
  // No transfer may have begun, and then the entry can name an image while its size and digest are
  // left out.
  if (outcome.sentImage) {
    add(entry, "HIDFW_IMAGE_SIZE", std::to_string(outcome.sentImage->size));
    add(entry, "HIDFW_IMAGE_SHA256", outcome.sentImage->sha256);
  }
  add(entry, "HIDFW_RECORDS", std::to_string(r.sent));
  add(entry, "HIDFW_TOTAL_RECORDS", std::to_string(r.total));
  add(entry, "HIDFW_SECONDS", secondsJson(outcome.duration).dump());
  add(entry, "HIDFW_RESULT", outcome.resultWord);
  add(entry, "HIDFW_EXIT_CODE", std::to_string(static_cast<int>(outcome.code)));
  add(entry, "HIDFW_NEXT", outcome.next);
  return entry;
}

}  // namespace hidfw::cli
