#include <fcntl.h>

#include "os/OpenFile.h"

namespace hidfw {

// Non-blocking, so that opening a FIFO does not wait for a writer.
int openForReading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace hidfw
