#include "cli/JobRunner.h"

namespace hidfw::cli {

const UpdateResult& runJob(UpdateJob& job, Session& session) {
  bool stopped = false;
  for (;;) {
    if (!stopped && session.interrupted()) {
      job.stop();
      stopped = true;
    }
    const Step step = job.step();
    if (step.next == Step::Next::Ended) return job.result();
    // A stopped job ends at its next step: there is nothing left to wait for.
    if (step.next == Step::Next::WaitUntil && !stopped) session.sleepUntil(step.at);
  }
}

}  // namespace hidfw::cli
