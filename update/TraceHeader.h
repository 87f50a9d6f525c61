#pragma once

// What every front end that records or replays a session trace needs from the system: the
// SHA-256 that stands in for a report's bytes, and the first line of a trace this build writes.

#include <string>
#include <vector>

#include "device/AcceptedDevices.h"
#include "device/SessionTrace.h"

namespace hidfw::trace {

// SHA-256 as the trace keeps it, from the system's hash.
Digest sha256Digest();

// The first line of a trace that `program` writes when run with `arguments`.
TraceHeader headerFor(const std::string& program, const std::vector<std::string>& arguments,
                      bool withoutData, const AcceptedDevices& accepted);

}  // namespace hidfw::trace
