#include "site/SiteSession.h"

#include "browser/HelpScheme.h"
#include "browser/WebPage.h"
#include "refresh/RefreshAction.h"
#include "site/KeepAlive.h"
#include "site/Relogin.h"
#include "site/Scheduler.h"
#include "site/Timer.h"
#include "site/Timestamp.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <algorithm>

namespace site {

SiteSession::SiteSession(
    QWebEngineProfile* profile, const SiteSettings& settings, refresh::Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_scheduler(new Scheduler(
          settings.seconds, settings.rules, m_clock, [this] { return refreshPending(); }, this))
    , m_settings(settings)
    , m_keepAlive(new KeepAlive(
          { [this] { return m_page ? m_page->profile() : nullptr; }, [this] { return keptPage(); },
              [this] { return m_settings.key; },
              [this] { return refreshPending() || reloggingIn() || !m_scheduler->allowedNow(); } },
          m_clock, this))
    , m_startPage(settings.address)
    , m_loadRetry(new QTimer(this))
{
    if (m_startPage.scheme() != QLatin1String("https")
        && m_startPage.scheme() != QLatin1String("http"))
        m_startPage.clear();
    connect(m_keepAlive, &KeepAlive::visited, this, &SiteSession::keepAliveVisited);
    m_settings.automatic = false; // switched by the caller once the page is there
    if (m_settings.id.isEmpty())
        m_settings.id = SiteSettings::newId();
    connect(m_scheduler, &Scheduler::due, this,
        [this](refresh::RunReason reason) { refresh(true, reason); });
    connect(m_scheduler, &Scheduler::missed, this,
        [this](const refresh::LocalDateTime& when, refresh::FailReason why) {
            refresh::HistoryEntry entry;
            entry.failReason = why;
            entry.when = when;
            entry.steady = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.steady());
            entry.automatic = true;
            entry.reason = refresh::RunReason::DailyTime;
            entry.skipped = true;
            entry.address = m_page->url().toString().toStdU16String();
            m_history.add(entry);
            emit missedRun(this);
        });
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
    setKeepLogin(m_settings.keepLogin, m_settings.keepLoginMinutes);
}

SiteSession::~SiteSession()
{
    delete std::exchange(m_keepAlive, nullptr); // its page is of the profile, as ours
    dropPage();
}

void SiteSession::makePage(QWebEngineProfile* profile)
{
    m_page = new browser::WebPage(profile, this);
    m_automation = new browser::WebPageAutomation(m_page, this);
    m_automation->setClickOptions(m_settings.click);
    m_relogin = new Relogin(m_page, m_automation, this);
    connect(
        m_relogin, &Relogin::finished, this, [this](Relogin::Result result, const QString& reason) {
            if (result == Relogin::Result::LoggedIn) {
                endWaiting();
                refresh(true, refresh::RunReason::Relogin);
                return;
            }
            // Not again until the person has had their turn.
            m_reloginBlocked = true;
            startWaiting(result == Relogin::Result::HumanCheck
                    ? QStringLiteral("需要你来登录：%1").arg(reason)
                    : QStringLiteral("自动登录没有成功：%1").arg(reason));
        });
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
        m_dialogTip
            = QStringLiteral("网页提示：%1（%2）").arg(message, timestamp(m_clock, m_clock.now()));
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
    connect(m_page, &browser::WebPage::personInput, m_keepAlive, &KeepAlive::personActed);
    // While the site waits for the person, each page they open in it may be the end of their
    // login: that page is looked at, a few times while its scripts may still draw the button.
    // Nothing else is opened meanwhile: a second page of the login could spoil theirs (a new
    // check code sent).
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok && m_waiting)
            lookForTheButton(m_pageGeneration, ++m_shownLook, 0);
    });
}

void SiteSession::dropPage()
{
    ++m_pageGeneration;
    // The refresh holds on to the automation, which holds on to the page.
    m_refresh.reset();
    delete std::exchange(m_relogin, nullptr);
    m_readingPassword = false;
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
    // A visit under way is of the old login; the new one starts its period anew.
    m_keepAlive->sleep();
    m_keepAlive->wake();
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
    m_scheduler->setSeconds(seconds);
    if (seconds == m_settings.seconds)
        return;
    m_settings.seconds = seconds;
    emit settingsChanged(this);
}

void SiteSession::setAutomatic(bool on)
{
    // The person's choice, or the load that was waited for: nothing waits any more.
    disconnect(m_automaticOnceLoaded);
    m_loadWait->stop();
    m_scheduler->setAutomatic(on);
    if (on == m_settings.automatic)
        return;
    m_settings.automatic = on;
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
    m_scheduler->setRules(rules);
    emit settingsChanged(this);
}

void SiteSession::sleep()
{
    m_scheduler->sleep();
    m_keepAlive->sleep();
}

void SiteSession::sleep(std::int64_t sinceWallMs)
{
    m_scheduler->sleep(sinceWallMs);
    m_keepAlive->sleep();
}

void SiteSession::wake()
{
    m_scheduler->wake();
    m_keepAlive->wake();
}

void SiteSession::setKeepLogin(bool on, std::int32_t minutes)
{
    minutes = std::clamp(minutes, SiteSettings::kKeepLoginMin, SiteSettings::kKeepLoginMax);
    const bool changed = on != m_settings.keepLogin || minutes != m_settings.keepLoginMinutes;
    m_settings.keepLogin = on;
    m_settings.keepLoginMinutes = minutes;
    if (changed || on != m_keepAlive->on())
        m_keepAlive->setPeriod(on, std::chrono::minutes(minutes));
    if (changed)
        emit settingsChanged(this);
}

QUrl SiteSession::keptPage() const
{
    if (!m_lastSuccessAt.isEmpty())
        return m_lastSuccessAt;
    // Never refreshed with success since the start: the page it started with, else where the
    // last refresh found the login.
    return m_startPage.isEmpty() && m_waiting ? m_refreshFrom : m_startPage;
}

void SiteSession::clockChanged() { m_scheduler->clockChanged(); }

void SiteSession::addRunsToday(int runs) { m_scheduler->addRunsToday(runs); }

QString SiteSession::nextRefreshText() const { return m_scheduler->nextRefreshText(); }

Timer* SiteSession::timer() const { return m_scheduler->timer(); }

SiteSettings SiteSession::settings() const
{
    SiteSettings settings = m_settings;
    // Kept as it will be: a stop before the page has loaded loses no schedule.
    settings.automatic = settings.automatic || bool(m_automaticOnceLoaded);
    return settings;
}

void SiteSession::refresh(bool automatic, refresh::RunReason reason)
{
    // Logging in again: the refresh that follows it is the next one.
    if (automatic && reason != refresh::RunReason::Relogin && reloggingIn())
        return;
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

void SiteSession::setClickOptions(const refresh::ClickOptions& options)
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
    return QStringLiteral("%1（%2）").arg(reason, timestamp(m_clock, m_history.at(0).when));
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
    // A login form where the button was: the site waits for the person, who hears of it now
    // rather than from the failures to come.
    // A login form where the button was, as the page showed it (not only guessed from an
    // address): the site waits for the person.
    const bool loggedOut
        = m_refresh->lastReason() == refresh::FailReason::LoggedOut && !success && !m_waiting;
    // Unless the program logs in again by itself, which may need no word at all.
    if (loggedOut && !mayRelogin())
        m_history.failingTold();
    // The login the program made did not hold: the person's turn, not another attempt.
    if (!success && m_runReason == refresh::RunReason::Relogin
        && m_refresh->lastReason() == refresh::FailReason::LoggedOut)
        m_reloginBlocked = true;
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
    if (loggedOut)
        loginLostFound(QString::fromStdU16String(std::u16string(refresh::failReasonText(reason))),
            m_page->url());
    else if (success)
        endWaiting();
    if (std::exchange(m_manualOwed, false) && !success)
        QTimer::singleShot(0, this, [this, generation = m_pageGeneration] {
            if (generation == m_pageGeneration)
                refresh(false);
        });
}

void SiteSession::keepAliveVisited(browser::WebPageAutomation::Look seen, const QUrl& shown)
{
    using Look = browser::WebPageAutomation::Look;
    if (seen == Look::Button) {
        endWaiting();
        return;
    }
    // A login form where the button was. A page without either tells nothing for sure (the
    // site changed, or is down for a while): the refreshes tell of that as of any failure.
    if (seen == Look::Login)
        loginLostFound(QString::fromStdU16String(
                           std::u16string(refresh::failReasonText(refresh::FailReason::LoggedOut))),
            shown);
}

void SiteSession::setRelogin(bool on, const QString& address, const QString& user)
{
    if (on == m_settings.relogin && address == m_settings.loginAddress
        && user == m_settings.loginUser)
        return;
    m_settings.relogin = on;
    m_settings.loginAddress = address;
    m_settings.loginUser = user;
    passwordChanged();
    emit settingsChanged(this);
}

void SiteSession::passwordChanged()
{
    m_reloginBlocked = false;
    m_lastRelogin.reset();
}

bool SiteSession::reloggingIn() const
{
    return m_readingPassword || (m_relogin && m_relogin->running());
}

bool SiteSession::mayRelogin() const
{
    return m_settings.relogin && m_passwords && !m_reloginBlocked && !reloggingIn()
        && (!m_lastRelogin || m_clock.steady() - *m_lastRelogin >= kReloginEvery)
        && m_keepAlive->personQuiet();
}

void SiteSession::loginLostFound(const QString& why, const QUrl& loginShown)
{
    if (loginShown.scheme() == QLatin1String("https")
        || loginShown.scheme() == QLatin1String("http"))
        m_lastLoginPage = loginShown;
    if (reloggingIn())
        return;
    if (mayRelogin())
        relogin(why);
    else
        startWaiting(why);
}

void SiteSession::relogin(const QString& why)
{
    m_lastRelogin = m_clock.steady();
    m_readingPassword = true;
    const int generation = m_pageGeneration;
    QPointer<SiteSession> self(this);
    m_passwords.read(m_settings.id,
        [self, generation, why](std::optional<QString> password, const QString& reason) {
            if (!self || generation != self->m_pageGeneration)
                return;
            self->m_readingPassword = false;
            // The keyring is locked or gone: the person's turn, nothing kept elsewhere instead.
            if (!password) {
                self->startWaiting(QStringLiteral("%1（%2）").arg(why, reason));
                return;
            }
            const QUrl site = self->keptPage();
            self->m_relogin->start(QUrl(self->m_settings.loginAddress), self->m_settings.loginUser,
                *password, site.isEmpty() ? self->m_page->url() : site, self->m_settings.key);
        });
}

void SiteSession::lookForTheButton(int generation, int look, int times)
{
    constexpr int kLooks = 10;
    constexpr int kEvery = 1000; // ms
    QTimer::singleShot(kEvery, this, [this, generation, look, times] {
        if (generation != m_pageGeneration || look != m_shownLook || !m_waiting || reloggingIn())
            return;
        m_automation->look(
            m_settings.key, [this, generation, look, times](browser::WebPageAutomation::Look seen) {
                if (generation != m_pageGeneration || look != m_shownLook)
                    return;
                if (seen == browser::WebPageAutomation::Look::Button)
                    endWaiting();
                else if (times + 1 < kLooks)
                    lookForTheButton(generation, look, times + 1);
            });
    });
}

void SiteSession::startWaiting(const QString& why)
{
    if (m_waiting)
        return;
    m_waiting = true;
    m_waitingReason = why;
    // The person hears of it now, once: the failures that follow are no news, the next
    // success is.
    m_history.failingTold();
    m_scheduler->setWaiting(true);
    m_loadRetry->stop();
    m_keepAlive->setLooking(true, kLookWhileWaiting);
    emit waitingChanged(this, true);
}

void SiteSession::endWaiting()
{
    if (!m_waiting)
        return;
    // The login is back: the person's doing, or ours; either way the next lost one may be
    // tried again. What the person was told was about the login: failures from now on are
    // news again.
    m_reloginBlocked = false;
    m_history.failingForgotten();
    m_waiting = false;
    m_waitingReason.clear();
    m_keepAlive->setLooking(false, kLookWhileWaiting);
    m_scheduler->setWaiting(false);
    retryFailedLoad();
    emit waitingChanged(this, false);
}

void SiteSession::retryFailedLoad()
{
    const std::uint32_t period = m_scheduler->timer()->interval();
    if (m_failedLoad.isEmpty() || !m_settings.automatic || period == 0 || m_waiting) {
        m_loadRetry->stop();
        return;
    }
    if (m_loadRetry->isActive())
        return;
    // 5 s, 10 s, 20 s ... up to the period, never more often than the refreshes come.
    const qint64 pause = std::min<qint64>(5000LL << std::min(m_loadRetries, 20), period);
    m_loadRetry->start(int(pause));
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
