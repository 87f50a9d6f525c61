/*
 * Maps each way an update can end to its result word, exit code and message function through one
 * constant table, which is indexed directly by the status value and whose order is checked at
 * compile time.
 */
#include "update/StatusTable.h"

#include <array>
#include <cstddef>

#include "update/Messages.h"

namespace hidfw {
namespace {

// In the order of UpdateStatus.
constexpr std::array<StatusRow, 7> Table{{
    {UpdateStatus::Done, {"done", ExitCode::Success}, ended::nothing},
    {UpdateStatus::NoDevice, {"no-device", ExitCode::NoBoard}, ended::nothing},
    {UpdateStatus::ReportLengthInvalid,
     {"report-length-invalid", ExitCode::TransferFailed},
     ended::reportLengthInvalid},
    {UpdateStatus::ImageInvalid, {"image-invalid", ExitCode::ImageInvalid}, ended::imageInvalid},
    {UpdateStatus::ReportFailed, {"report-failed", ExitCode::TransferFailed}, ended::reportFailed},
    {UpdateStatus::BoardDidNotReturn,
     {"board-did-not-return", ExitCode::BoardDidNotReturn},
     ended::boardDidNotReturn},
    {UpdateStatus::Stopped, {"stopped", ExitCode::Interrupted}, ended::stopped},
}};

// Row i must hold the status whose value is i, and Stopped must be the last row; a status inserted
// before Stopped without a row of its own breaks the build.
constexpr bool inOrder() {
  for (std::size_t i = 0; i < Table.size(); ++i)
    if (static_cast<std::size_t>(Table[i].status) != i) return false;
  return static_cast<std::size_t>(UpdateStatus::Stopped) + 1 == Table.size();
}
static_assert(inOrder(), "one row per UpdateStatus, in its order");

}  // namespace

// No search and no range check: the status must be one of the table's.
const StatusRow& rowOf(UpdateStatus status) { return Table[static_cast<std::size_t>(status)]; }

const ResultNames& namesOf(UpdateStatus status) { return rowOf(status).names; }

}  // namespace hidfw
