#pragma once

#include <QObject>

namespace desktop {

/// The computer going to sleep and waking up, as logind tells it on the system bus
/// (org.freedesktop.login1.Manager.PrepareForSleep). Without logind nothing is told.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    explicit SleepWatcher(QObject* parent = nullptr);
    bool available() const { return m_available; }

signals:
    void sleeping();
    void woke();

private slots:
    void onPrepareForSleep(bool going);

private:
    bool m_available = false;
};

} // namespace desktop
