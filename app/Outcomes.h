#pragma once

#include "desktop/Alerts.h"
#include "desktop/HistoryStore.h"
#include "refresh/History.h"
#include "refresh/Timestamp.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QImage;

namespace desktop {
class AlertTiming;
class Notifier;
class Options;
}

namespace site {
class SiteSession;
class Sites;
}

namespace app {

/// What follows every site's refresh, whether a window shows the sites or not: the lasting
/// record (with a picture of the page at a failure), the messages to the phone, and the
/// desktop's notifications when a site starts failing or works again. It also tells of the
/// downloads the pages saved.
class Outcomes : public QObject {
    Q_OBJECT
public:
    /// Takes a picture of the site's page and gives it to `taken`, now or once it can be drawn
    /// while `wanted` says so; an empty `taken` forgets a picture still waiting. Without one,
    /// failures get no picture.
    using PictureTaker = std::function<void(site::SiteSession*,
        std::function<void(const QImage&)> taken, std::function<bool()> wanted)>;

    /// `sites` must outlive it. Nothing is opened before start().
    Outcomes(site::Sites* sites, refresh::Clock clock, QObject* parent = nullptr);
    ~Outcomes() override;

    /// Opens the record if the person keeps one, and reads the alerts' settings.
    void start();
    /// The automatic refreshes the record holds of today, for each site's day's cap: after a
    /// restart, the sites restored count what they made before it.
    void countRunsToday();

    desktop::HistoryStore* record() const { return m_record.get(); }
    desktop::Alerts* alerts() const { return m_alerts; }
    void setPictureTaker(PictureTaker taker) { m_pictures = std::move(taker); }

    /// Keeps a record from now on, or no more; `removeOld` deletes the one kept so far.
    void keepRecord(bool on, bool removeOld = false);
    /// The alerts' new settings, kept in the options file and used from now on.
    void keepAlerts(const desktop::Alerts::Settings& settings);

    /// The text of a time as the program shows it.
    QString timestamp(const refresh::LocalDateTime& when) const;
    /// In the lasting record a site is its host, and a second login on it a site of its own.
    static QString recordSiteName(const site::SiteSession* site, const QUrl& address);

signals:
    /// The record was opened or closed (null).
    void recordChanged(desktop::HistoryStore* record);
    /// The record cannot be used: this run's history stays in memory only.
    void recordUnusable(const QString& path, const QString& reason);
    /// The person clicked one of the notifications: of `site`, or of none (the downloads', or a
    /// site's that has gone since).
    void noticeClicked(site::SiteSession* site);

private:
    struct Site;
    void follow(site::SiteSession* site);
    void refreshEnded(site::SiteSession* site, bool success, refresh::Notice notice);
    void waitingForLogin(site::SiteSession* site);
    desktop::HistoryStore::Row recordRow(
        const site::SiteSession* site, const refresh::HistoryEntry& entry) const;
    void openRecord();
    void closeRecord();
    void readAlerts();
    void storeAlerts(const desktop::Alerts::Settings& settings, bool fromFile);
    void noteAlertProblem(const QString& what);
    QString summary() const;
    void alert(const QString& site, const desktop::AlertMessage& message);
    void pictureTaken(const QString& site, const QImage& picture);
    /// Sends a failure's alert that waits for its picture, without it.
    void sendWaiting(const QString& site);
    static QByteArray alertPicture(const QImage& picture);
    /// How long a failure's alert waits for its picture; the largest picture sent.
    static constexpr int kPictureWait = 15000;
    static constexpr qsizetype kMaxPicture = 1024 * 1024;
    QString topicOf(const site::SiteSession* site) const;

    site::Sites* m_sites;
    refresh::Clock m_clock;
    std::unique_ptr<desktop::Options> m_options;
    desktop::Notifier* m_notifier;
    desktop::Alerts* m_alerts;
    desktop::AlertTiming* m_timing;
    /// By site id: whether a picture is being taken of its last failure, and the failure's alert
    /// waiting for it (and which wait it is).
    QHash<QString, bool> m_pictureComing;
    std::map<QString, std::pair<desktop::AlertMessage, int>> m_awaitingPicture;
    int m_picturesAsked = 0;
    int m_alertsSaved = 0;
    QDateTime m_startedAt = QDateTime::currentDateTime();
    std::unique_ptr<desktop::HistoryStore> m_record; // the lasting record, when kept
    PictureTaker m_pictures;
    std::map<const site::SiteSession*, std::unique_ptr<Site>> m_followed;
    int m_nextTopic = 0;
};

} // namespace app
