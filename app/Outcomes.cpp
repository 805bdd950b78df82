#include "app/Outcomes.h"

#include "browser/WebPage.h"
#include "desktop/AlertTiming.h"
#include "desktop/Notifier.h"
#include "desktop/Options.h"
#include "refresh/TimeOfDay.h"
#include "site/Profiles.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "site/Timestamp.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTime>
#include <QTimer>
#include <cstdio>

namespace app {

namespace {

    // How refreshing goes is one notice a site on the screen, replaced as it changes.
    const QString kRefreshTopic = QStringLiteral("refresh");
    const QString kDownloadsTopic = QStringLiteral("downloads");

} // namespace

// What is followed of a site: its notices' topic, and its last row in the record (the record's
// site and time), for the page's dialog that comes after that row was written.
struct Outcomes::Site {
    QString topic;
    std::optional<std::pair<QString, qint64>> lastRecorded;
};

Outcomes::Outcomes(site::Sites* sites, refresh::Clock clock, QObject* parent)
    : QObject(parent)
    , m_sites(sites)
    , m_clock(std::move(clock))
    , m_options(std::make_unique<desktop::Options>())
    , m_notifier(new desktop::Notifier(this))
    , m_alerts(new desktop::Alerts(this))
    , m_timing(new desktop::AlertTiming([] { return QDateTime::currentDateTime(); },
          [this](
              const QString& site, const desktop::AlertMessage& message) { alert(site, message); },
          this))
{
    for (int i = 0; i < sites->count(); ++i)
        follow(sites->at(i));
    connect(sites, &site::Sites::added, this, [this](site::SiteSession* site) { follow(site); });
    connect(sites, &site::Sites::removing, this, [this](site::SiteSession* site) {
        disconnect(site, nullptr, this, nullptr);
        m_timing->forget(site->settings().id);
        m_awaitingPicture.erase(site->settings().id);
        m_followed.erase(site);
    });

    connect(m_notifier, &desktop::Notifier::activated, this, [this](const QString& topic) {
        site::SiteSession* shown = nullptr;
        for (int i = 0; i < m_sites->count(); ++i)
            if (topicOf(m_sites->at(i)) == topic)
                shown = m_sites->at(i);
        emit noticeClicked(shown);
    });
    // One notice for the files that came together.
    connect(&sites->profiles(), &site::Profiles::downloadsFinished, this,
        [this](const QStringList& saved, const QStringList& failed) {
            const auto names = [](const QStringList& paths) {
                QStringList list;
                for (const QString& path : paths)
                    list << QFileInfo(path).fileName();
                return list.join(QLatin1Char('\n'));
            };
            if (failed.isEmpty())
                m_notifier->notify(QStringLiteral("文件已下载"), names(saved), kDownloadsTopic);
            else if (saved.isEmpty())
                m_notifier->notify(QStringLiteral("下载失败"), names(failed), kDownloadsTopic);
            else
                m_notifier->notify(QStringLiteral("下载失败"),
                    QStringLiteral("%1\n已保存：\n%2").arg(names(failed), names(saved)),
                    kDownloadsTopic);
        });

    m_alerts->setSummary([this] { return summary(); });
    connect(m_alerts, &desktop::Alerts::undelivered, this, [this](const QString& what) {
        noteAlertProblem(QStringLiteral("没有发出去：%1").arg(what));
    });
}

// Today's refreshes: from the lasting record when it is kept (also those before a restart), else
// from what this run saw, which says so when the run began during the day.
QString Outcomes::summary() const
{
    const QDateTime midnight(QDate::currentDate(), QTime(0, 0));
    if (m_record && m_record->isReady()) {
        desktop::HistoryStore::Filter today;
        today.fromUtcMs = midnight.toMSecsSinceEpoch();
        const desktop::HistoryStore::Totals totals = m_record->totals(today);
        return QStringLiteral("今天：成功 %1 次，失败 %2 次")
            .arg(totals.successes)
            .arg(totals.failures);
    }
    const refresh::LocalDateTime now = m_clock.now();
    int successes = 0, failures = 0;
    for (int s = 0; s < m_sites->count(); ++s) {
        const refresh::History& history = m_sites->at(s)->history();
        for (std::size_t i = 0; i < history.size(); ++i) {
            const refresh::HistoryEntry& e = history.at(i);
            if (e.skipped || e.when.year != now.year || e.when.month != now.month
                || e.when.day != now.day)
                continue;
            (e.success ? successes : failures) += 1;
        }
    }
    QString text = QStringLiteral("今天：成功 %1 次，失败 %2 次").arg(successes).arg(failures);
    if (m_record)
        text += QStringLiteral("\n今天的记录不完整：刷新记录还没有打开好，只算了这次运行的");
    else if (m_startedAt > midnight)
        text += QStringLiteral("\n今天的记录不完整：程序 %1 才启动，没有保存刷新记录")
                    .arg(m_startedAt.toString(QStringLiteral("HH:mm")));
    return text;
}

// An alert as its timing lets it go; a failure that is to have its picture waits for it a while.
void Outcomes::alert(const QString& site, const desktop::AlertMessage& message)
{
    // What happened before it goes before it: a failure still waiting for its picture goes
    // without one.
    sendWaiting(site);
    if (message.outcome != QStringLiteral("刷新失败") || !m_pictureComing.value(site)) {
        m_alerts->send(message);
        return;
    }
    const int asked = ++m_picturesAsked;
    m_awaitingPicture[site] = { message, asked };
    QTimer::singleShot(kPictureWait, this, [this, site, asked] {
        const auto found = m_awaitingPicture.find(site);
        if (found != m_awaitingPicture.end() && found->second.second == asked)
            sendWaiting(site);
    });
}

void Outcomes::sendWaiting(const QString& site)
{
    const auto found = m_awaitingPicture.find(site);
    if (found == m_awaitingPicture.end())
        return;
    const desktop::AlertMessage waited = found->second.first;
    m_awaitingPicture.erase(found);
    m_alerts->send(waited);
}

void Outcomes::pictureTaken(const QString& site, const QImage& picture)
{
    const auto found = m_awaitingPicture.find(site);
    if (found == m_awaitingPicture.end())
        return;
    const desktop::AlertMessage waited = found->second.first;
    m_awaitingPicture.erase(found);
    m_alerts->send(waited, alertPicture(picture));
}

QByteArray Outcomes::alertPicture(const QImage& picture)
{
    // A JPEG of at most 1 MiB: smaller and smaller until it fits.
    QImage image = picture;
    for (int i = 0; i < 8 && !image.isNull(); ++i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 80);
        if (bytes.size() <= kMaxPicture)
            return bytes;
        image = image.scaled(image.size() * 0.7, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return QByteArray();
}

// Noted where the person looks later: the lasting record, and stderr (never a secret).
void Outcomes::noteAlertProblem(const QString& what)
{
    std::fprintf(stderr, "dravik-resume-refresher: messages to the phone: %s\n", qPrintable(what));
    if (!m_record)
        return;
    desktop::HistoryStore::Row row;
    row.utcMs = m_clock.utcMs();
    row.localText = timestamp(m_clock.now());
    row.site = QStringLiteral("通知到手机");
    row.outcome = refresh::Outcome::Undelivered;
    row.reasonWords = what;
    row.automatic = true;
    m_record->add(row);
}

Outcomes::~Outcomes() = default;

void Outcomes::start()
{
    readAlerts();
    if (m_options->get(desktop::options::kRecord))
        openRecord();
}

void Outcomes::follow(site::SiteSession* site)
{
    auto followed = std::make_unique<Site>();
    followed->topic = QStringLiteral("%1-%2").arg(kRefreshTopic).arg(++m_nextTopic);
    m_followed[site] = std::move(followed);
    connect(site, &site::SiteSession::refreshFinished, this, &Outcomes::refreshEnded);
    connect(site, &site::SiteSession::waitingChanged, this,
        [this](site::SiteSession* from, bool waiting) {
            if (waiting)
                waitingForLogin(from);
        });
    // A time of the day that passed with no refresh is kept as the history shows it.
    connect(site, &site::SiteSession::missedRun, this, [this](site::SiteSession* from) {
        if (m_record)
            m_record->add(recordRow(from, from->history().at(0)));
    });
    // What the history shows, the record keeps: a dialog the page answered late goes with its
    // row.
    connect(site, &site::SiteSession::lateDialogAttached, this, [this](site::SiteSession* from) {
        const auto found = m_followed.find(from);
        if (!m_record || found == m_followed.end() || !found->second->lastRecorded)
            return;
        const auto [name, utcMs] = *found->second->lastRecorded;
        // The record window hears of it from the store once it is written.
        m_record->setDialog(
            name, utcMs, QString::fromStdU16String(from->history().at(0).dialogMessage));
    });
}

QString Outcomes::topicOf(const site::SiteSession* site) const
{
    const auto found = m_followed.find(site);
    return found == m_followed.end() ? QString() : found->second->topic;
}

QString Outcomes::timestamp(const refresh::LocalDateTime& when) const
{
    return site::timestamp(m_clock, when);
}

QString Outcomes::recordSiteName(const site::SiteSession* site, const QUrl& address)
{
    QString name = address.host().isEmpty() ? address.toString() : address.host();
    if (!site->login().isEmpty())
        name += QStringLiteral("（单独登录 %1）").arg(site->login());
    return name;
}

desktop::HistoryStore::Row Outcomes::recordRow(
    const site::SiteSession* site, const refresh::HistoryEntry& entry) const
{
    desktop::HistoryStore::Row row;
    row.utcMs = m_clock.utcMs();
    row.localText = timestamp(entry.when);
    const QUrl address(QString::fromStdU16String(entry.address));
    row.site = recordSiteName(site, address);
    row.siteId = site->settings().id;
    row.siteName = site->title();
    row.outcome = refresh::outcomeOf(entry);
    row.reason = entry.failReason;
    row.automatic = entry.automatic;
    row.rule = entry.reason;
    row.address = address.toString();
    row.dialog = QString::fromStdU16String(entry.dialogMessage);
    row.latencyMs = entry.latencyMs;
    return row;
}

void Outcomes::refreshEnded(site::SiteSession* site, bool success, refresh::Notice notice)
{
    const refresh::History& history = site->history();
    const refresh::HistoryEntry& entry = history.at(0);
    const refresh::LocalDateTime when = entry.when;
    const QUrl shown = site->page()->url();
    // Why, where the page showed it; else what it most often is.
    const refresh::FailReason reason = entry.failReason;
    const QString why = reason == refresh::FailReason::LoggedOut
        ? QStringLiteral("网站要求重新登录，请打开窗口登录")
        : reason == refresh::FailReason::NoEffect || reason == refresh::FailReason::Covered
        ? site->failReasonText()
        : QStringLiteral("可能已退出登录，或网页已经改变。");
    // One notice a site, replaced as its refreshing changes; a click on it shows the site.
    if (notice == refresh::Notice::Failing) {
        const auto& last = history.lastSuccess();
        m_notifier->notify(QStringLiteral("简历刷新失败 · %1").arg(site->title()),
            QStringLiteral("刷新时间：%1\n上次成功：%2\n%3")
                .arg(
                    timestamp(when), last ? timestamp(*last) : QStringLiteral("还没有成功过"), why),
            topicOf(site));
    } else if (notice == refresh::Notice::Recovered) {
        m_notifier->notify(QStringLiteral("简历刷新已恢复 · %1").arg(site->title()),
            QStringLiteral("刷新时间：%1").arg(timestamp(when)), topicOf(site));
    }
    const QString id = site->settings().id;
    // The phone hears of it as its own settings say; a failure's picture goes with its alert.
    const bool picture = !success && m_pictures && !m_alerts->settings().channels.empty();
    m_pictureComing[id] = picture;
    if (!entry.skipped) {
        if (success)
            m_timing->succeeded(id,
                { recordSiteName(site, shown), QStringLiteral("刷新已恢复"), QString(),
                    timestamp(when), shown.toString() });
        else
            m_timing->failed(id,
                { recordSiteName(site, shown), QStringLiteral("刷新失败"), why, timestamp(when),
                    shown.toString() });
    }
    const auto found = m_followed.find(site);
    if (found != m_followed.end())
        found->second->lastRecorded.reset(); // a late dialog is of this refresh, not an earlier one
    std::optional<desktop::HistoryStore::Row> row;
    if (m_record) {
        row = recordRow(site, entry);
        m_record->add(*row);
        if (found != m_followed.end())
            found->second->lastRecorded = std::make_pair(row->site, row->utcMs);
    }
    if (!m_pictures)
        return;
    // What the page looked like at a failure; a success forgets a picture still waiting.
    if (success) {
        m_pictures(site, nullptr, nullptr);
        sendWaiting(id);
        return;
    }
    if (!row && !picture)
        return;
    // Taken while there is a record to keep it or an alert waiting for it; one switched off
    // meanwhile keeps it waiting.
    QPointer<Outcomes> self(this);
    const QString name = row ? row->site : QString();
    const qint64 utcMs = row ? row->utcMs : 0;
    m_pictures(
        site,
        [self, name, utcMs, id](const QImage& taken) {
            if (!self)
                return;
            if (self->m_record && !name.isEmpty())
                self->m_record->addPicture(name, utcMs, taken);
            self->pictureTaken(id, taken);
        },
        [self, id] { return self && (self->m_record || self->m_awaitingPicture.count(id) > 0); });
}

void Outcomes::waitingForLogin(site::SiteSession* site)
{
    // Found by a refresh or between refreshes; the words say what was found and when, and what
    // the person can do.
    const QString when = timestamp(m_clock.now());
    const QUrl shown = site->keptPage();
    const QString why = site->waitingReason();
    m_notifier->notify(QStringLiteral("需要你来登录 · %1").arg(site->title()),
        QStringLiteral("%1（%2）\n请打开窗口，在这个网站的标签页里登录；登录后自动刷新会自己继续。")
            .arg(why, when),
        topicOf(site));
    m_timing->tell(site->settings().id,
        { recordSiteName(site, shown), QStringLiteral("需要你来登录"), why, when,
            shown.toString() });
}

void Outcomes::countRunsToday()
{
    if (!m_record)
        return;
    // A site's rows by its id; rows of before the ids by the host only where no other site has
    // it.
    QMap<QString, int> sharing;
    for (int i = 0; i < m_sites->count(); ++i) {
        const site::SiteSession* site = m_sites->at(i);
        ++sharing[recordSiteName(site, QUrl(site->settings().address))];
    }
    const qint64 midnight = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
    // Counted on the record's thread; each site adds its count when it comes.
    for (int i = 0; i < m_sites->count(); ++i) {
        site::SiteSession* site = m_sites->at(i);
        const QString host = recordSiteName(site, QUrl(site->settings().address));
        m_record->automaticSince(site->settings().id, sharing.value(host) == 1 ? host : QString(),
            midnight, site, [site, day = QDate::currentDate()](int runs) {
                if (QDate::currentDate() == day)
                    site->addRunsToday(runs);
            });
    }
}

void Outcomes::keepRecord(bool on, bool removeOld)
{
    m_options->set(desktop::options::kRecord, on);
    if (on) {
        if (!m_record)
            openRecord();
        return;
    }
    if (m_record && removeOld)
        m_record->remove();
    closeRecord();
}

// The lasting record; one that cannot be used is said once, and the history stays in memory.
void Outcomes::openRecord()
{
    m_record = std::make_unique<desktop::HistoryStore>();
    if (!m_record->open()) {
        const QString path = m_record->path(), reason = m_record->error();
        m_record.reset();
        emit recordUnusable(path, reason);
        return;
    }
    connect(m_record.get(), &desktop::HistoryStore::failed, this, [this](const QString& reason) {
        emit recordUnusable(m_record->path(), reason);
        // Not from within the store's own signal.
        QMetaObject::invokeMethod(this, &Outcomes::closeRecord, Qt::QueuedConnection);
    });
    emit recordChanged(m_record.get());
}

void Outcomes::closeRecord()
{
    if (!m_record)
        return;
    // Whoever shows the record lets go of it first.
    emit recordChanged(nullptr);
    m_record.reset();
}

namespace {
    QString keyringId(const desktop::Channel& channel)
    {
        return QStringLiteral("alerts-%1").arg(channel.id);
    }

    /// A channel as the options file keeps it; its secrets only when `withSecrets`.
    QJsonObject keptChannel(const desktop::Channel& channel, bool withSecrets)
    {
        QJsonObject kept { { "id", channel.id },
            { "kind", desktop::Channel::kindKey(channel.kind) }, { "on", channel.on },
            { "keyring", !withSecrets } };
        for (const desktop::Channel::Field& field : desktop::Channel::fieldsOf(channel.kind))
            if (!channel.value(field.name).isEmpty() && (withSecrets || !field.secret))
                kept.insert(field.name, channel.value(field.name));
        return kept;
    }

    /// The channel's secrets as the keyring keeps them, with the kind they are of.
    QJsonObject secretsOf(const desktop::Channel& channel)
    {
        QJsonObject secrets;
        for (const desktop::Channel::Field& field : desktop::Channel::fieldsOf(channel.kind))
            if (field.secret && !channel.value(field.name).isEmpty())
                secrets.insert(field.name, channel.value(field.name));
        return secrets;
    }
}

// Where the messages go, kept in the options file, which only the user can read; the channels'
// secrets in the desktop's keyring when there is one, else there too.
void Outcomes::readAlerts()
{
    desktop::Alerts::Settings settings;
    if (const std::optional<int> summary = refresh::minutesFromText(
            m_options->get(desktop::options::kAlertsSummary).toStdU16String()))
        settings.summaryAt = QTime(*summary / 60, *summary % 60);
    settings.heartbeat = QUrl(m_options->get(desktop::options::kAlertsHeartbeat));
    settings.heartbeatMinutes
        = std::max(1, m_options->get(desktop::options::kAlertsHeartbeatMinutes));
    settings.timing.failuresBefore
        = std::clamp(m_options->get(desktop::options::kAlertsAfter), 1, 10);
    settings.timing.remindHours
        = std::clamp(m_options->get(desktop::options::kAlertsRemind), 0, 24);
    const QStringList quiet
        = m_options->get(desktop::options::kAlertsQuiet).split(QLatin1Char('-'));
    if (quiet.size() == 2) {
        const QTime from = QTime::fromString(quiet[0], QStringLiteral("HH:mm"));
        const QTime to = QTime::fromString(quiet[1], QStringLiteral("HH:mm"));
        if (from.isValid() && to.isValid())
            settings.timing.quiet = std::make_pair(from, to);
    }
    m_timing->setSettings(settings.timing);
    std::vector<QString> inKeyring;
    const QString kept = m_options->get(desktop::options::kAlertsChannels);
    bool oldForm = false;
    if (kept.isEmpty()) {
        // Kept before there were several: one robot's address and its format.
        const QUrl address(m_options->get(desktop::options::kAlertsAddress));
        const auto kind
            = desktop::Channel::kindOfKey(m_options->get(desktop::options::kAlertsFormat));
        if (!address.isEmpty()) {
            desktop::Channel channel
                = desktop::Channel::to(kind.value_or(desktop::Channel::Kind::WeCom), address);
            channel.id = QStringLiteral("1");
            settings.channels.push_back(channel);
            oldForm = true;
        }
    }
    for (const QJsonValue item : QJsonDocument::fromJson(kept.toUtf8()).array()) {
        const QJsonObject object = item.toObject();
        const auto kind
            = desktop::Channel::kindOfKey(object.value(QStringLiteral("kind")).toString());
        if (!kind)
            continue;
        desktop::Channel channel;
        channel.kind = *kind;
        channel.id = object.value(QStringLiteral("id")).toString();
        channel.on = object.value(QStringLiteral("on")).toBool(true);
        for (const desktop::Channel::Field& field : desktop::Channel::fieldsOf(channel.kind))
            if (object.contains(field.name))
                channel.fields.insert(field.name, object.value(field.name).toString());
        // Its secrets are in the keyring: it waits for them, and is kept so meanwhile.
        if (object.value(QStringLiteral("keyring")).toBool()) {
            channel.secretsAway = true;
            inKeyring.push_back(channel.id);
        }
        settings.channels.push_back(channel);
    }
    // The channels are there at once (the dialog shows them, a save keeps them); each takes its
    // secrets when the keyring gives them.
    m_alerts->setSettings(settings);
    const site::Passwords& keyring = m_sites->passwords();
    // Secrets in the file go to the keyring where there is one now (the old form's address too,
    // which takes the new form); they stay in the file without one.
    const bool inFile = std::any_of(
        settings.channels.begin(), settings.channels.end(), [](const desktop::Channel& channel) {
            return !channel.secretsAway && !secretsOf(channel).isEmpty();
        });
    if (oldForm || (keyring && inFile))
        storeAlerts(settings, true);
    if (!keyring)
        return;
    QPointer<Outcomes> self(this);
    for (const QString& id : inKeyring) {
        desktop::Channel named;
        named.id = id;
        keyring.read(
            keyringId(named), [self, id](std::optional<QString> secrets, const QString& reason) {
                if (!self)
                    return;
                desktop::Alerts::Settings now = self->m_alerts->settings();
                for (desktop::Channel& one : now.channels) {
                    if (one.id != id || !one.secretsAway)
                        continue;
                    if (!secrets) {
                        // It stays as it is, its secrets in the keyring, until a restart or the
                        // person gives them again.
                        self->noteAlertProblem(
                            QStringLiteral("%1：钥匙串里的密钥读不出来（%2），这个通道暂时不能发送")
                                .arg(one.label(), reason));
                        return;
                    }
                    const QJsonObject values = QJsonDocument::fromJson(secrets->toUtf8()).object();
                    // Only the secrets of its own kind, and only its kind's fields.
                    const QString kind = values.value(QStringLiteral("kind")).toString();
                    if (!kind.isEmpty() && kind != desktop::Channel::kindKey(one.kind)) {
                        self->noteAlertProblem(
                            QStringLiteral("%1：钥匙串里的密钥是另一种通道的，没有用")
                                .arg(one.label()));
                        return;
                    }
                    for (const desktop::Channel::Field& field :
                        desktop::Channel::fieldsOf(one.kind))
                        if (field.secret && values.contains(field.name))
                            one.fields.insert(field.name, values.value(field.name).toString());
                    one.secretsAway = false;
                    self->m_alerts->setSettings(now);
                }
            });
    }
}

void Outcomes::keepAlerts(const desktop::Alerts::Settings& edited) { storeAlerts(edited, false); }

// `fromFile`: the secrets are in the file already, and leave it only once the keyring has them
// (a keyring that hangs while the program quits loses none).
void Outcomes::storeAlerts(const desktop::Alerts::Settings& edited, bool fromFile)
{
    // A channel that waited for the keyring in what the person edited, and has had its secrets
    // from it since, keeps them.
    desktop::Alerts::Settings settings = edited;
    for (desktop::Channel& channel : settings.channels)
        if (channel.secretsAway)
            for (const desktop::Channel& now : m_alerts->settings().channels)
                if (now.id == channel.id && now.kind == channel.kind && !now.secretsAway) {
                    for (const desktop::Channel::Field& field :
                        desktop::Channel::fieldsOf(channel.kind))
                        if (field.secret && !now.value(field.name).isEmpty())
                            channel.fields.insert(field.name, now.value(field.name));
                    channel.secretsAway = false;
                }
    m_options->set(desktop::options::kAlertsSummary,
        settings.summaryAt ? settings.summaryAt->toString(QStringLiteral("HH:mm")) : QString());
    m_options->set(desktop::options::kAlertsHeartbeat, settings.heartbeat.toString());
    m_options->set(desktop::options::kAlertsHeartbeatMinutes, settings.heartbeatMinutes);
    m_options->set(desktop::options::kAlertsAfter, settings.timing.failuresBefore);
    m_options->set(desktop::options::kAlertsRemind, settings.timing.remindHours);
    m_options->set(desktop::options::kAlertsQuiet,
        settings.timing.quiet ? QStringLiteral("%1-%2").arg(
            settings.timing.quiet->first.toString(QStringLiteral("HH:mm")),
            settings.timing.quiet->second.toString(QStringLiteral("HH:mm")))
                              : QString());
    m_timing->setSettings(settings.timing);
    m_options->set(desktop::options::kAlertsAddress, QString());
    m_options->set(desktop::options::kAlertsFormat, QString());
    const desktop::Alerts::Settings before = m_alerts->settings();
    m_alerts->setSettings(settings);
    const site::Passwords& keyring = m_sites->passwords();
    // The channels gone take their secrets with them.
    if (keyring)
        for (const desktop::Channel& old : before.channels)
            if (std::none_of(settings.channels.begin(), settings.channels.end(),
                    [&](const desktop::Channel& now) { return now.id == old.id; }))
                keyring.remove(keyringId(old), [](bool, const QString&) {});
    // Kept at once without their secrets; each secret goes to the keyring, or to the file where
    // the keyring cannot take it.
    auto channels = std::make_shared<QJsonArray>();
    for (const desktop::Channel& channel : settings.channels)
        channels->append(keptChannel(channel,
            !channel.secretsAway && (!keyring || fromFile || secretsOf(channel).isEmpty())));
    const int saved = ++m_alertsSaved;
    // Written now, and again where the keyring could not take a channel's secrets, unless a later
    // save has been written since.
    const auto write = [this, channels, saved] {
        if (saved != m_alertsSaved)
            return;
        m_options->set(desktop::options::kAlertsChannels,
            QString::fromUtf8(QJsonDocument(*channels).toJson(QJsonDocument::Compact)));
    };
    write();
    if (!keyring)
        return;
    QPointer<Outcomes> self(this);
    for (qsizetype i = 0; i < qsizetype(settings.channels.size()); ++i) {
        const desktop::Channel& channel = settings.channels[std::size_t(i)];
        const QJsonObject secrets = secretsOf(channel);
        if (secrets.isEmpty() || channel.secretsAway)
            continue;
        QJsonObject kept = secrets;
        kept.insert(QStringLiteral("kind"), desktop::Channel::kindKey(channel.kind));
        keyring.store(keyringId(channel),
            QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)),
            [self, channels, channel, i, write, fromFile](bool ok, const QString& reason) {
                if (!self)
                    return;
                if (ok) {
                    if (fromFile) {
                        (*channels)[i] = keptChannel(channel, false);
                        write();
                    }
                    return;
                }
                std::fprintf(stderr,
                    "dravik-resume-refresher: the keyring did not keep a channel's secrets (%s); "
                    "they are kept in the options file\n",
                    qPrintable(reason));
                (*channels)[i] = keptChannel(channel, true);
                write();
            });
    }
}

} // namespace app
