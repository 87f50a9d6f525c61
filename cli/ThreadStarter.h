#pragma once

// How hidfw-cli starts the threads it makes per run and per board: std::thread's own way unless a
// caller gives another, so that a system out of tasks or memory can be stood in for.

#include <functional>
#include <thread>

namespace hidfw::cli {

// Starts a thread that runs `work`. Like std::thread, it throws std::system_error when the system
// gives no thread (EAGAIN under a limit on tasks, `ulimit -u`, a unit's TasksMax=, or on memory,
// `ulimit -v`, for its stack) and std::bad_alloc when there is no memory for its state; then
// `work` never runs.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

inline std::thread startSystemThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

}  // namespace hidfw::cli
