#include "site/SiteSession.h"

#include "browser/HelpScheme.h"
#include "browser/WebPage.h"
#include "refresh/RefreshAction.h"
#include "site/Timer.h"

#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QUuid>
#include <QWebEngineLoadingInfo>
#include <algorithm>
#include <chrono>
#include <random>

namespace site {

SiteSession::SiteSession(
    QWebEngineProfile* profile, const Settings& settings, refresh::Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_timer(new Timer(refresh::intervalForSeconds(settings.seconds), this))
    , m_settings(settings)
    , m_ruleTimer(new QTimer(this))
    , m_calendar(refresh::systemCalendar())
    , m_loadRetry(new QTimer(this))
{
    m_settings.automatic = false; // switched by the caller once the page is there
    if (m_settings.id.isEmpty())
        m_settings.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    // A tick while a refresh is still waiting for the page is dropped by the refresh itself.
    connect(m_timer, &Timer::timeout, this, [this] { refresh(true); });
    m_ruleTimer->setObjectName(QStringLiteral("ruleTimer"));
    m_ruleTimer->setSingleShot(true);
    m_ruleTimer->setTimerType(Qt::PreciseTimer);
    connect(m_ruleTimer, &QTimer::timeout, this, &SiteSession::ruleTimeout);
    m_draw = [engine = std::make_shared<std::mt19937>(std::random_device {}())] {
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
    m_loadRetry->setSingleShot(true);
    connect(m_loadRetry, &QTimer::timeout, this, [this] {
        if (m_failedLoad.isEmpty() || !m_settings.automatic)
            return;
        ++m_loadRetries;
        m_page->load(m_failedLoad);
    });
    m_loadWait = new QTimer(this);
    m_loadWait->setSingleShot(true);
    connect(m_loadWait, &QTimer::timeout, this, [this] {
        if (m_automaticOnceLoaded)
            setAutomatic(true);
    });
    makePage(profile);
}

SiteSession::~SiteSession() { dropPage(); }

void SiteSession::makePage(QWebEngineProfile* profile)
{
    m_page = new browser::WebPage(profile, this);
    m_automation = new browser::WebPageAutomation(m_page, this);
    m_automation->setClickOptions(m_settings.click);
    m_refresh = std::make_unique<refresh::RefreshAction>(
        *m_automation, [this] { return m_settings.key.toStdU16String(); },
        [this](const std::u16string& text) {
            m_reportText = QString::fromStdU16String(text);
            emit reported(this, m_reportText);
        },
        m_clock);
    m_refresh->onFinished([this](bool success) { refreshEnded(success); });

    // The page's answer to a click keeps its words where the refresh message stays untouched.
    connect(m_page, &browser::WebPage::dialogAnswered, this, [this](const QString& message) {
        m_dialogTip = QStringLiteral("网页提示：%1（%2）").arg(message, timestamp(m_clock.now()));
        const bool late = !m_refresh->pending();
        if (late)
            m_history.attachDialogMessage(message.toStdU16String());
        else
            m_dialogDuringRun = message;
        emit dialogTipChanged(this);
        if (late && m_history.size() > 0)
            emit lateDialogAttached(this);
    });
    connect(
        m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            m_loading = info.status() == QWebEngineLoadingInfo::LoadStartedStatus;
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                const QUrl ended = browser::endedPageOrigin(info.url());
                m_failedLoad = ended;
                if (ended.isEmpty())
                    m_loadRetries = 0;
            } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                m_failedLoad = info.url();
            } else if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus
                && info.url() != m_failedLoad) {
                m_failedLoad.clear(); // the person went elsewhere: no retry takes that back
            } else {
                return;
            }
            retryFailedLoad();
        });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& shown) {
        emit shownChanged(this);
        // The help page is the program's own start; the site's page is what is kept.
        if (shown.isEmpty() || shown.scheme() == QLatin1String(browser::kAppScheme))
            return;
        m_settings.address = shown.toString().left(int(refresh::kMaxAddressLength));
        emit settingsChanged(this);
    });
    connect(m_page, &QWebEnginePage::titleChanged, this, [this] { emit shownChanged(this); });
}

void SiteSession::dropPage()
{
    ++m_pageGeneration;
    // The refresh holds on to the automation, which holds on to the page.
    m_refresh.reset();
    delete std::exchange(m_automation, nullptr);
    delete std::exchange(m_page, nullptr);
    m_dialogDuringRun.clear();
    m_manualOwed = false;
    m_loading = false;
    m_failedLoad.clear();
    m_loadRetries = 0;
    m_loadRetry->stop();
}

void SiteSession::changeLogin(QWebEngineProfile* profile, const QString& login)
{
    const bool waitingForLoad = bool(m_automaticOnceLoaded);
    dropPage();
    m_settings.login = login;
    makePage(profile);
    if (waitingForLoad)
        setAutomaticOnceLoaded();
    emit shownChanged(this);
    emit settingsChanged(this);
}

QString SiteSession::title() const
{
    const QString title = m_page->title().simplified();
    if (!title.isEmpty() && title != m_page->url().toString())
        return title;
    const QUrl shown = m_page->url();
    if (!shown.host().isEmpty())
        return shown.host();
    return shown.isEmpty() ? QStringLiteral("新网站") : shown.toString();
}

void SiteSession::setKey(const QString& key)
{
    if (key == m_settings.key)
        return;
    m_settings.key = key;
    emit settingsChanged(this);
}

void SiteSession::setSeconds(std::int32_t seconds)
{
    m_timer->setInterval(refresh::intervalForSeconds(seconds));
    if (seconds == m_settings.seconds)
        return;
    m_settings.seconds = seconds;
    restartRules();
    emit settingsChanged(this);
}

void SiteSession::setAutomatic(bool on)
{
    // The person's choice, or the load that was waited for: nothing waits any more.
    disconnect(m_automaticOnceLoaded);
    m_loadWait->stop();
    m_timer->setEnabled(on && !ruled() && !m_asleep);
    if (on == m_settings.automatic)
        return;
    m_settings.automatic = on;
    restartRules();
    retryFailedLoad();
    emit automaticChanged(this, on);
    emit settingsChanged(this);
}

void SiteSession::setAutomaticOnceLoaded()
{
    // Its first refresh comes one full period after the page has loaded; a page that never
    // finishes (a picture or a script its server never sends) does not hold it up for good.
    disconnect(m_automaticOnceLoaded);
    m_automaticOnceLoaded
        = connect(m_page, &QWebEnginePage::loadFinished, this, [this] { setAutomatic(true); });
    m_loadWait->start(m_loadPatience);
}

void SiteSession::setRules(const refresh::ScheduleRules& rules)
{
    if (rules == m_settings.rules)
        return;
    m_settings.rules = rules;
    m_timer->setEnabled(m_settings.automatic && !ruled() && !m_asleep);
    restartRules();
    emit settingsChanged(this);
}

std::int64_t SiteSession::steadyMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.steady()).count();
}

// The period begins anew; the next refresh is drawn from the rules.
void SiteSession::restartRules()
{
    m_ruleTimer->stop();
    if (!m_settings.automatic || !ruled() || m_asleep)
        return;
    m_lastSteady = steadyMs();
    scheduleNext();
}

void SiteSession::sleep() { sleep(m_clock.utcMs()); }

void SiteSession::sleep(std::int64_t sinceWallMs)
{
    if (std::exchange(m_asleep, true))
        return;
    m_sleptWall = sinceWallMs;
    m_timer->setEnabled(false);
    m_ruleTimer->stop();
}

void SiteSession::wake()
{
    if (!std::exchange(m_asleep, false))
        return;
    m_timer->setEnabled(m_settings.automatic && !ruled()); // a full period from now
    if (!m_settings.automatic || !ruled())
        return;
    const std::int64_t woke = m_clock.utcMs();
    refresh::AfterSleep after
        = refresh::afterSleep(m_settings.rules, m_calendar, m_sleptWall, woke);
    // Over the day's cap a missed time is only recorded; one caught up counts like any other.
    const bool capped = m_settings.rules.maxPerDay > 0 && runsToday() >= m_settings.rules.maxPerDay;
    const auto note = [this](std::int64_t missed) {
        refresh::HistoryEntry entry;
        entry.when = m_calendar.toLocal(missed);
        entry.steady = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.steady());
        entry.automatic = true;
        entry.reason = refresh::RunReason::DailyTime;
        entry.skipped = true;
        entry.address = m_page->url().toString().toStdU16String();
        m_history.add(entry);
    };
    for (std::int64_t missed : after.skipped)
        note(missed);
    if (after.catchUp && capped)
        note(woke);
    // A catch-up that a sleep came before, too, is still owed.
    m_catchUpOwed = m_catchUpOwed || (after.catchUp && !capped);
    if (m_catchUpOwed)
        QTimer::singleShot(kCatchUpDelay, this, [this] {
            if (m_asleep || !std::exchange(m_catchUpOwed, false) || !m_settings.automatic)
                return;
            runAutomatic(refresh::RunReason::CatchUp);
        });
    restartRules();
}

void SiteSession::clockChanged()
{
    if (m_settings.automatic && ruled() && !m_asleep && m_ruleTimer->isActive())
        scheduleNext();
}

void SiteSession::addRunsToday(int runs)
{
    m_runs = runsToday() + runs;
    m_runsDay = m_calendar.toLocal(m_clock.utcMs());
    if (m_settings.automatic && ruled() && !m_asleep)
        scheduleNext();
}

int SiteSession::runsToday() const
{
    const refresh::LocalDateTime today = m_calendar.toLocal(m_clock.utcMs());
    const bool sameDay = today.year == m_runsDay.year && today.month == m_runsDay.month
        && today.day == m_runsDay.day;
    return sameDay ? m_runs : 0;
}

void SiteSession::scheduleNext()
{
    const std::int64_t wall = m_clock.utcMs();
    const std::optional<refresh::NextRun> next = refresh::nextRun(m_settings.rules, m_calendar,
        { wall, steadyMs() }, refresh::intervalForSeconds(m_settings.seconds), m_lastSteady,
        m_lastDailyWall, runsToday(), m_draw);
    if (!next) {
        m_ruleTimer->stop();
        return;
    }
    m_nextReason = next->reason;
    m_nextDueWall = wall + next->inMs;
    m_nextDueSteady = steadyMs() + next->inMs;
    // At most an hour at a time, should a change of the clock go unheard.
    m_ruleTimer->start(int(std::min<std::int64_t>(next->inMs, kLongestWait)));
}

void SiteSession::ruleTimeout()
{
    // A period is measured on the steady clock, a time of the day on the wall clock, whichever
    // way the wall clock was set meanwhile: not yet due, the timer waits the rest.
    const bool daily = m_nextReason == refresh::RunReason::DailyTime;
    const std::int64_t left
        = daily ? m_nextDueWall - m_clock.utcMs() : m_nextDueSteady - steadyMs();
    if (left > 50) {
        m_ruleTimer->start(int(std::min<std::int64_t>(left, kLongestWait)));
        return;
    }
    if (daily)
        m_lastDailyWall = m_nextDueWall;
    else
        m_lastSteady = steadyMs();
    runAutomatic(m_nextReason);
    scheduleNext();
}

// An automatic refresh, counted for the day's cap; one that finds a refresh under way is dropped.
void SiteSession::runAutomatic(refresh::RunReason reason)
{
    if (m_refresh->pending())
        return;
    m_runs = runsToday() + 1;
    m_runsDay = m_calendar.toLocal(m_clock.utcMs());
    refresh(true, reason);
}

SiteSession::Settings SiteSession::settings() const
{
    Settings settings = m_settings;
    // Kept as it will be: a stop before the page has loaded loses no schedule.
    settings.automatic = settings.automatic || bool(m_automaticOnceLoaded);
    return settings;
}

void SiteSession::refresh(bool automatic, refresh::RunReason reason)
{
    if (m_refresh->pending()) {
        // The person's press while the page still answers the last click: theirs comes after,
        // once, if that one fails; a success is the refresh they asked for, and a second click
        // right after it may be refused by the site as too frequent.
        if (!automatic)
            m_manualOwed = true;
        return;
    }
    m_refreshFrom = m_page->url(); // where the button is, wherever its click leads
    m_refreshAsked = m_clock.steady();
    m_automaticRun = automatic;
    m_runReason = reason;
    m_refresh->run();
}

bool SiteSession::refreshPending() const { return m_refresh->pending(); }

QString SiteSession::timestamp(const refresh::LocalDateTime& when) const
{
    return QString::fromStdU16String(refresh::timestampText(m_clock, when));
}

void SiteSession::setClickOptions(const browser::WebPageAutomation::ClickOptions& options)
{
    if (options == m_settings.click)
        return;
    m_settings.click = options;
    m_automation->setClickOptions(options);
    emit settingsChanged(this);
}

QString SiteSession::failReasonText() const
{
    if (m_history.size() == 0 || m_history.at(0).skipped)
        return QString();
    return QString::fromStdU16String(
        std::u16string(refresh::failReasonText(m_history.at(0).failReason)));
}

QString SiteSession::failureLine() const
{
    if (m_history.size() == 0 || m_history.at(0).skipped || m_history.at(0).success)
        return QString();
    QString reason = failReasonText();
    if (reason.isEmpty())
        reason = QStringLiteral("简历刷新失败");
    return QStringLiteral("%1（%2）").arg(reason, timestamp(m_history.at(0).when));
}

QString SiteSession::reportTip() const
{
    QStringList lines;
    for (const QString& line : { failureLine(), m_dialogTip })
        if (!line.isEmpty())
            lines << line;
    return lines.join(QLatin1Char('\n'));
}

namespace {
    // The page as the site's own address names it, without what changes at every visit.
    QUrl placeOf(const QUrl& url)
    {
        return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    }
}

void SiteSession::refreshEnded(bool success)
{
    refresh::FailReason reason = success ? refresh::FailReason::None : m_refresh->lastReason();
    // Nothing to click, on another page than the last success's: the site sent the person to
    // its login.
    if (reason == refresh::FailReason::NotFound && !m_lastSuccessAt.isEmpty()
        && placeOf(m_page->url()) != placeOf(m_lastSuccessAt))
        reason = refresh::FailReason::LoggedOut;
    // Nothing to click on a page still loading: it may never finish.
    if (reason == refresh::FailReason::NotFound && m_loading)
        reason = refresh::FailReason::StillLoading;
    if (success)
        m_lastSuccessAt = m_refreshFrom;
    refresh::HistoryEntry entry;
    entry.failReason = reason;
    const std::chrono::microseconds now = m_clock.steady();
    entry.latencyMs = m_refreshAsked ? double((now - *m_refreshAsked).count()) / 1e3 : -1;
    entry.when = m_clock.now();
    entry.steady = std::chrono::duration_cast<std::chrono::milliseconds>(now);
    entry.success = success;
    entry.automatic = m_automaticRun;
    entry.reason = m_runReason;
    entry.address = m_page->url().toString().toStdU16String();
    entry.dialogMessage = std::exchange(m_dialogDuringRun, QString()).toStdU16String();
    const refresh::Notice notice = m_history.add(entry);
    emit refreshFinished(this, success, notice);
    if (std::exchange(m_manualOwed, false) && !success)
        QTimer::singleShot(0, this, [this, generation = m_pageGeneration] {
            if (generation == m_pageGeneration)
                refresh(false);
        });
}

void SiteSession::retryFailedLoad()
{
    const std::uint32_t period = m_timer->interval();
    if (m_failedLoad.isEmpty() || !m_settings.automatic || period == 0) {
        m_loadRetry->stop();
        return;
    }
    if (m_loadRetry->isActive())
        return;
    // 5 s, 10 s, 20 s ... up to the period, never more often than the refreshes come.
    const qint64 pause = std::min<qint64>(5000LL << std::min(m_loadRetries, 20), period);
    m_loadRetry->start(int(pause));
}

QString SiteSession::nextRefreshText() const
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.utcMs());
    if (m_settings.automatic && ruled()) {
        if (!m_ruleTimer->isActive())
            return QStringLiteral("自动更新未开启");
        const QDateTime due = QDateTime::fromMSecsSinceEpoch(m_nextDueWall);
        const bool today = due.date() == now.date();
        return QStringLiteral("下次自动刷新：%1")
            .arg(due.toString(
                today ? QStringLiteral("HH:mm:ss") : QStringLiteral("M月d日 HH:mm:ss")));
    }
    const int remaining = m_timer->remainingTime();
    if (!m_timer->isActive() || remaining < 0)
        return QStringLiteral("自动更新未开启");
    return QStringLiteral("下次自动刷新：%1")
        .arg(now.time().addMSecs(remaining).toString(QStringLiteral("HH:mm:ss")));
}

void SiteSession::showElement(const QString& key, std::function<void(bool found)> found)
{
    m_automation->show(key, [this, generation = m_pageGeneration, found](bool answer) {
        if (generation == m_pageGeneration)
            found(answer);
    });
}

void SiteSession::pick(
    QPointF at, std::function<void(const browser::WebPageAutomation::Picked&)> picked)
{
    m_automation->pick(at,
        [this, generation = m_pageGeneration, picked](
            const browser::WebPageAutomation::Picked& answer) {
            if (generation == m_pageGeneration)
                picked(answer);
        });
}

} // namespace site
