#include "update/StatusTable.h"

#include <array>
#include <cstddef>

namespace hidfw {
namespace {

struct Row {
  UpdateStatus status;
  ResultNames names;
};

// In the order of UpdateStatus.
constexpr std::array<Row, 8> Table{{
    {UpdateStatus::Done, {"done", ExitCode::Success}},
    {UpdateStatus::NoDevice, {"no-device", ExitCode::NoBoard}},
    {UpdateStatus::ReportLengthInvalid, {"report-length-invalid", ExitCode::TransferFailed}},
    {UpdateStatus::ImageInvalid, {"image-invalid", ExitCode::ImageInvalid}},
    {UpdateStatus::ImageReadFailed, {"image-read-failed", ExitCode::TransferFailed}},
    {UpdateStatus::ReportFailed, {"report-failed", ExitCode::TransferFailed}},
    {UpdateStatus::BoardDidNotReturn, {"board-did-not-return", ExitCode::BoardDidNotReturn}},
    {UpdateStatus::Stopped, {"stopped", ExitCode::Interrupted}},
}};

constexpr bool inOrder() {
  for (std::size_t i = 0; i < Table.size(); ++i)
    if (static_cast<std::size_t>(Table[i].status) != i) return false;
  return static_cast<std::size_t>(UpdateStatus::Stopped) + 1 == Table.size();
}
static_assert(inOrder(), "one row per UpdateStatus, in its order");

}  // namespace

const ResultNames& namesOf(UpdateStatus status) {
  return Table[static_cast<std::size_t>(status)].names;
}

}  // namespace hidfw
