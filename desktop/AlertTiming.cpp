/*
 * Decides when a site's alerts reach the send callback. failed() counts failures in a row per site
 * and alerts once the count reaches failuresBefore (clamped to 1–10). succeeded() drops the site's
 * record and tells of the recovery only if a failure was told, and tell() goes straight to
 * deliver(). deliver() sends at once outside the quiet hours; inside them it queues the message in
 * m_held, where a later failure or recovery replaces a held failure of the same site. check(), run
 * each minute by the constructor's timer, sends the held queue as one message with an empty site
 * once the quiet hours end, then reminds of sites still told failing.
 */
#include "desktop/AlertTiming.h"

#include <QTimer>
#include <algorithm>

namespace desktop {

AlertTiming::AlertTiming(Now now, Send send, QObject* parent)
    : QObject(parent)
    , m_now(std::move(now))
    , m_send(std::move(send))
    , m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &AlertTiming::check);
    m_timer->start(60 * 1000);
}

bool AlertTiming::quietAt(const QDateTime& at) const
{
    if (!m_settings.quiet || m_settings.quiet->first == m_settings.quiet->second)
        return false;
    const QTime time = at.time();
    const auto [from, to] = *m_settings.quiet;
    // A window that passes midnight, such as 22:00–07:00, holds 23:30 (after from) and 06:00
    // (before to) but not 12:00; equal ends mean there are no quiet hours at all.
    return from < to ? (time >= from && time < to) : (time >= from || time < to);
}

void AlertTiming::failed(const QString& site, const AlertMessage& message)
{
    Failing& failing = m_sites[site];
    // The post-increment tests the old count, so since is set only on the first failure of a run.
    if (failing.inARow++ == 0)
        failing.since = m_now();
    failing.last = message;
    // With failuresBefore at 2, the first failure returns here and the second alerts; told then
    // keeps later failures silent until check() reminds.
    if (failing.told || failing.inARow < std::clamp(m_settings.failuresBefore, 1, 10))
        return;
    failing.told = true;
    failing.lastTold = m_now();
    deliver(site, message);
}

void AlertTiming::succeeded(const QString& site, const AlertMessage& message)
{
    const auto found = m_sites.find(site);
    if (found == m_sites.end())
        return;
    const bool told = found->second.told;
    m_sites.erase(found);
    if (told)
        deliver(site, message);
}

void AlertTiming::tell(const QString& site, const AlertMessage& message) { deliver(site, message); }

void AlertTiming::forget(const QString& site)
{
    m_sites.erase(site);
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(),
                     [&](const auto& held) { return held.first == site; }),
        m_held.end());
}

void AlertTiming::deliver(const QString& site, const AlertMessage& message)
{
    if (!quietAt(m_now())) {
        m_send(site, message);
        return;
    }
    // A recovery within the quiet hours takes the place of the failure they held back.
    const bool failure = message.outcome == QStringLiteral("刷新失败")
        || message.outcome == QStringLiteral("仍然刷新失败");
    const auto heldFailure = std::find_if(m_held.begin(), m_held.end(), [&](const auto& held) {
        return held.first == site
            && (held.second.outcome == QStringLiteral("刷新失败")
                || held.second.outcome == QStringLiteral("仍然刷新失败"));
    });
    if (heldFailure != m_held.end()
        && (failure || message.outcome == QStringLiteral("刷新已恢复"))) {
        heldFailure->second = message;
        return;
    }
    m_held.emplace_back(site, message);
}

void AlertTiming::check()
{
    const QDateTime now = m_now();
    if (!m_held.empty() && !quietAt(now)) {
        // One message for all the quiet hours held back.
        AlertMessage all;
        QStringList lines { QStringLiteral("安静时段里的 %1 条消息：").arg(m_held.size()) };
        for (const auto& [site, held] : m_held)
            lines << QStringLiteral("%1 · %2 · %3%4")
                         .arg(held.time, held.outcome, held.site,
                             held.reason.isEmpty() ? QString()
                                                   : QStringLiteral("（%1）").arg(held.reason));
        all.text = lines.join(QLatin1Char('\n'));
        m_held.clear();
        m_send(QString(), all);
    }
    if (m_settings.remindHours <= 0)
        return;
    for (auto& [site, failing] : m_sites) {
        // Only sites already told get a reminder, once remindHours have passed since they were
        // last told; with 3 hours, a site told at 01:00 is reminded at the first check from 04:00.
        if (!failing.told || failing.lastTold.secsTo(now) < qint64(m_settings.remindHours) * 3600)
            continue;
        failing.lastTold = now;
        AlertMessage reminder = failing.last;
        reminder.outcome = QStringLiteral("仍然刷新失败");
        reminder.reason = QStringLiteral("从 %1 起已连续失败 %2 次。%3")
                              .arg(failing.since.toString(QStringLiteral("MM-dd HH:mm")))
                              .arg(failing.inARow)
                              .arg(failing.last.reason);
        deliver(site, reminder);
    }
}

} // namespace desktop
