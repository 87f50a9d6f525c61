#pragma once

// How the update flows reach the window: the progress strip, event handling between reports, the
// responsive wait of an upgrade, and a stop asked for by closing the window.

#include "update/UpdateObserver.h"

namespace hidfw {

class frmMain;

class WindowUpdateObserver final : public UpdateObserver {
 public:
  explicit WindowUpdateObserver(frmMain& window) : m_window(window) {}

  void stageChanged(UpdateStage stage) override;
  void transferStarted(std::size_t totalRecords) override;
  void recordSent(std::size_t sent, std::size_t total) override;
  void pumpEvents() override;
  bool stopRequested() override;
  void pause(Clock& clock, Clock::Duration d) override;

 private:
  frmMain& m_window;
};

}  // namespace hidfw
