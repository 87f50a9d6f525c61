/*
 * Forwards the update's progress callbacks to the window, and answers its stop query from the
 * window's own state, keeping none here.
 */
#include "app/WindowUpdateObserver.h"

#include <QCoreApplication>

#include "app/frmMain.h"

namespace hidfw {

void WindowUpdateObserver::stageChanged(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::LoaderCommandSent:
    case UpdateStage::WaitingForBoard:
      m_window.setStage(frmMain::Stage::Waiting);
      break;
    case UpdateStage::Transferring:
      m_window.setStage(frmMain::Stage::Transferring);
      break;
  }
}

void WindowUpdateObserver::transferStarted(std::size_t /*totalRecords*/) { m_window.showStrip(); }

void WindowUpdateObserver::recordSent(std::size_t sent, std::size_t total) {
  m_window.setStripProgress(sent, total);
}

// Handlers of pending events run inside this call, while the update is still under way, so a
// handler may change what stopRequested() returns next.
void WindowUpdateObserver::pumpEvents() { QCoreApplication::processEvents(); }

bool WindowUpdateObserver::stopRequested() { return m_window.stopping(); }

void WindowUpdateObserver::pause(Clock& clock, Clock::Duration d) {
  m_window.pauseResponsive(clock, d);
}

}  // namespace hidfw
