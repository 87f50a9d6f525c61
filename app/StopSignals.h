#pragma once

// SIGINT, SIGTERM and SIGHUP, delivered as a Qt signal on the window's thread: a socket notifier
// watches the pipe that the handler writes to (os/StopSignalPipe.h). A second signal ends the
// program at once, as it does for hidfw-cli.

#include <QObject>

#include "os/StopSignalPipe.h"

class QSocketNotifier;

namespace hidfw {

class StopSignals final : public QObject {
  Q_OBJECT

 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when no pipe could be made: the signals then keep their default action.
  bool installed() const { return m_pipe.installed(); }

 signals:
  // One of the signals arrived (several that arrive together are reported once).
  void received();

 private:
  StopSignalPipe m_pipe;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace hidfw
