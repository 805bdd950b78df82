#pragma once

#include "browser/WebPageAutomation.h"
#include "refresh/History.h"
#include "refresh/ScheduleRules.h"
#include "refresh/Timestamp.h"
#include "site/Passwords.h"
#include "site/SiteSettings.h"

#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWebEngineProfile;

namespace browser {
class WebPage;
}

namespace refresh {
class RefreshAction;
}

namespace site {

class KeepAlive;
class Relogin;
class Scheduler;
class Timer;

/// One recruitment site: its page, the click on its update button on request or on its own
/// schedule, the record of how that went, and what is kept of it for the next start. It has no
/// widgets: the window shows the current site in its controls and passes the person's changes in.
/// Its signals carry the site they come from.
class SiteSession : public QObject {
    Q_OBJECT
public:
    /// The page belongs to `profile`, which must outlive the session; `settings` gives the key,
    /// the period and the login (the address is loaded, and the schedule switched, by the caller).
    SiteSession(QWebEngineProfile* profile, const SiteSettings& settings, refresh::Clock clock,
        QObject* parent = nullptr);
    ~SiteSession() override;

    /// The page, for the view that shows it. A view must go before its page.
    browser::WebPage* page() const { return m_page; }
    /// The page's title, or its host while it has none.
    QString title() const;

    QString key() const { return m_settings.key; }
    void setKey(const QString& key);
    std::int32_t seconds() const { return m_settings.seconds; }
    /// The period of the automatic refresh; changing it restarts a running schedule.
    void setSeconds(std::int32_t seconds);
    bool automatic() const { return m_settings.automatic; }
    void setAutomatic(bool on);
    refresh::ScheduleRules rules() const { return m_settings.rules; }
    /// New rules restart a running schedule; rules that are all off give the period alone.
    void setRules(const refresh::ScheduleRules& rules);
    refresh::ClickOptions clickOptions() const { return m_settings.click; }
    void setClickOptions(const refresh::ClickOptions& options);
    /// Why the last refresh failed, in words; empty after a success or when the page did not
    /// show why.
    QString failReasonText() const;
    /// Why the last refresh failed and when ("网页上没有找到要点击的按钮（…）"); empty after a
    /// success.
    QString failureLine() const;
    /// For panel 1's tooltip: why the last refresh failed and when, and the page's last dialog.
    QString reportTip() const;
    /// Switches the automatic refresh on when the page next finishes loading, or after
    /// loadPatience() if it never does (the button may be there already).
    void setAutomaticOnceLoaded();
    static constexpr int kLoadPatience = 30000; // ms
    /// Whether the site refreshes by itself, or will once its page has loaded.
    bool refreshesByItself() const { return m_settings.automatic || bool(m_automaticOnceLoaded); }
    int loadPatience() const { return m_loadPatience; }
    /// For tests.
    void setLoadPatience(int ms) { m_loadPatience = ms; }
    QString login() const { return m_settings.login; }
    /// Gives the site a page of `profile`, the profile of `login`, in place of the one it has;
    /// its schedule, record and reports stay. The view of the old page must be gone; the new
    /// page is empty.
    void changeLogin(QWebEngineProfile* profile, const QString& login);
    /// What is kept of the site now.
    SiteSettings settings() const;
    /// Opens the site's page again every `minutes` between refreshes (in a page no one sees), so
    /// that the site keeps the person logged in; a login found lost then makes the site wait for
    /// the person at once, rather than at the next refresh.
    void setKeepLogin(bool on, std::int32_t minutes);
    KeepAlive* keepAlive() const { return m_keepAlive; }
    /// The page the refresh uses: where the button was last clicked with success, else the page
    /// the site was restored with; empty when there is none yet.
    QUrl keptPage() const;
    /// The site's page asks for a login where the button was: the site waits for the person.
    /// No automatic refresh comes and no failed load is retried meanwhile; the person's own
    /// refresh still runs. The site's page is looked at after each page the person opens in it
    /// (and every kLookWhileWaiting, or as often as the login is kept): when it shows the button
    /// again, or a refresh succeeds, the site carries on by itself.
    bool waitingForLogin() const { return m_waiting; }
    /// Why the site waits, in words ("需要重新登录"); empty when it does not.
    QString waitingReason() const { return m_waitingReason; }
    static constexpr std::chrono::minutes kLookWhileWaiting { 20 };

    /// Logs in again by itself, where the person allows it, when the site has logged them out:
    /// at `address` as `user`, with the password kept for the site in `passwords`. At most one
    /// attempt every kReloginEvery; after one that failed, none until the person logs in
    /// themselves or teaches a new password (passwordChanged()). Otherwise the site waits.
    void setRelogin(bool on, const QString& address, const QString& user);
    void setPasswords(const Passwords& passwords) { m_passwords = passwords; }
    /// A new password was kept for the site: a failed attempt no longer holds the next back.
    void passwordChanged();
    static constexpr std::chrono::hours kReloginEvery { 1 };
    /// The last login page the site showed, where it asked for one; empty before.
    QUrl lastLoginPage() const { return m_lastLoginPage; }
    /// Whether the program is logging in again now.
    bool reloggingIn() const;

    /// The automatic refreshes made today before the start, as the lasting record tells after
    /// a restart: the day's cap counts them, added to those made since (the record's answer
    /// may come after a refresh).
    void addRunsToday(int runs);
    /// The computer goes to sleep: no automatic refresh until it wakes.
    void sleep();
    /// The computer has slept since `sinceWallMs` on the wall clock (a sleep told late).
    void sleep(std::int64_t sinceWallMs);
    /// It woke: the period begins anew; of the daily times the sleep passed over, the last one
    /// within the hour gives one refresh Scheduler::kCatchUpDelay later, the others are recorded
    /// as missed.
    void wake();
    /// The wall clock was set or the time zone changed: the wait for a time of the day is
    /// measured anew; a period keeps to the steady clock.
    void clockChanged();

    /// Clicks the update button now; `automatic` tells the schedule's refresh from the person's.
    /// The person's request while a refresh waits for the page runs once that one has ended
    /// in a failure (a success is the refresh they asked for); the schedule's is dropped.
    void refresh(bool automatic, refresh::RunReason reason = refresh::RunReason::Period);
    bool refreshPending() const;
    /// The last refresh's report, as status panel 1 shows it; empty before the first.
    QString reportText() const { return m_reportText; }
    /// The page's last answered dialog and when, for panel 1's tooltip; empty if none.
    QString dialogTip() const { return m_dialogTip; }
    const refresh::History& history() const { return m_history; }
    /// "下次自动刷新：HH:mm:ss", or that automatic refresh is off.
    QString nextRefreshText() const;
    Timer* timer() const;
    /// When the automatic refreshes come.
    Scheduler* scheduler() const { return m_scheduler; }

    /// Outlines the element of `key` on the page; `found` says whether there is one.
    void showElement(const QString& key, std::function<void(bool found)> found);
    /// The key of the element at `at` (page coordinates).
    void pick(QPointF at, std::function<void(const browser::WebPageAutomation::Picked&)> picked);

signals:
    /// A refresh wrote its report (reportText()).
    void reported(site::SiteSession* site, const QString& text);
    /// A refresh ended and was recorded; `notice` says whether the person should hear of it.
    void refreshFinished(site::SiteSession* site, bool success, refresh::Notice notice);
    void dialogTipChanged(site::SiteSession* site);
    /// The page's dialog came after its refresh had ended: the last history entry has it now.
    void lateDialogAttached(site::SiteSession* site);
    /// The automatic refresh was switched, by the person or by the session itself.
    void automaticChanged(site::SiteSession* site, bool on);
    /// Something kept of the site changed.
    void settingsChanged(site::SiteSession* site);
    /// The page's title or address changed.
    void shownChanged(site::SiteSession* site);
    /// The site waits for the person to log in, or no more (waitingReason()).
    void waitingChanged(site::SiteSession* site, bool waiting);
    /// A time of the day passed with no refresh: the history has it as its newest entry.
    void missedRun(site::SiteSession* site);

private:
    void makePage(QWebEngineProfile* profile);
    void dropPage();
    void refreshEnded(bool success);
    void retryFailedLoad();
    void keepAliveVisited(browser::WebPageAutomation::Look seen, const QUrl& shown);
    void loginLostFound(const QString& why, const QUrl& loginShown);
    bool mayRelogin() const;
    void relogin(const QString& why);
    void startWaiting(const QString& why);
    /// Looks at the page shown for the site's button, again every second a few times.
    void lookForTheButton(int generation, int look, int times);
    void endWaiting();

    refresh::Clock m_clock;
    browser::WebPage* m_page = nullptr;
    browser::WebPageAutomation* m_automation = nullptr;
    std::unique_ptr<refresh::RefreshAction> m_refresh;
    Scheduler* m_scheduler;
    SiteSettings m_settings;
    KeepAlive* m_keepAlive;
    QUrl m_startPage; // the site's page it was made with
    bool m_waiting = false;
    int m_shownLook = 0; // a new look at the page shown makes the last one void
    QString m_waitingReason;
    Relogin* m_relogin = nullptr; // of the page
    Passwords m_passwords;
    bool m_reloginBlocked = false; // an attempt failed: the person's turn
    bool m_readingPassword = false;
    std::optional<std::chrono::microseconds> m_lastRelogin;
    QUrl m_lastLoginPage;
    QString m_reportText;
    refresh::History m_history;
    bool m_automaticRun = false; // the refresh under way was started by the timer
    refresh::RunReason m_runReason = refresh::RunReason::Period;
    bool m_manualOwed = false; // the person pressed while a refresh was under way
    QString m_dialogDuringRun; // the page's dialog while a refresh was still under way
    QString m_dialogTip;
    // A page that did not load (the site down, no network yet) while automatic refresh is on is
    // loaded again, with growing pauses up to the period.
    QUrl m_failedLoad; // what the page shows an error for; empty while it shows a page
    int m_loadRetries = 0;
    QTimer* m_loadRetry;
    QMetaObject::Connection m_automaticOnceLoaded;
    QTimer* m_loadWait; // the longest wait for that load
    int m_loadPatience = kLoadPatience;
    bool m_loading = false; // the page is loading a document
    QUrl m_lastSuccessAt; // where the button was last clicked with success
    QUrl m_refreshFrom; // where the refresh under way clicks
    // When the refresh under way was asked for, on the steady clock.
    std::optional<std::chrono::microseconds> m_refreshAsked;
    int m_pageGeneration = 0; // a new page for every login: answers of an old one are void
};

} // namespace site
