#include "app/StopSignals.h"

#include <QSocketNotifier>

namespace hidfw {

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  if (!m_pipe.installed()) return;
  m_notifier = new QSocketNotifier(m_pipe.readEnd(), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    m_pipe.drain();
    emit received();
  });
}

// The notifier goes before the pipe it watches is closed.
StopSignals::~StopSignals() { delete m_notifier; }

}  // namespace hidfw
