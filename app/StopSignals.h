#pragma once

// SIGINT, SIGTERM and SIGHUP, delivered as a Qt signal on the window's thread. The handler only
// writes a byte to a pipe; a socket notifier reads it on the event loop. The handler is reset by
// the first signal, so that a second one ends the program at once, as it does for hidfw-cli.
// One object at a time installs the handler; destroying it restores what was there before.

#include <QObject>

#include <signal.h>

#include <array>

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
  bool installed() const { return m_notifier != nullptr; }

 signals:
  // One of the signals arrived (several that arrive together are reported once).
  void received();

 private:
  void drain();

  int m_readEnd = -1;
  int m_writeEnd = -1;
  QSocketNotifier* m_notifier = nullptr;
  std::array<struct sigaction, 3> m_previous{};
};

}  // namespace hidfw
