#pragma once

#include "browser/WebPageAutomation.h"
#include "refresh/Timestamp.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QWebEngineProfile;

namespace browser {
class WebPage;
}

namespace site {

/// Keeps a site's login alive between refreshes: every period it opens the site's page again,
/// in a page of the same profile that no one sees, so that the site counts the visit and extends
/// the session; it clicks nothing. The page the person sees is never touched: what they typed
/// there, and where they went, stays. What the page shows then tells whether the login still
/// holds: the button, or a login form in its place.
///
/// It waits while the person used the site's page lately, while a refresh of the site is under
/// way, outside the site's hours, and while the computer sleeps.
class KeepAlive : public QObject {
    Q_OBJECT
public:
    /// What it asks of its site, each time it is due.
    struct Site {
        std::function<QWebEngineProfile*()> profile;
        /// The page the refresh uses; empty while there is none to open.
        std::function<QUrl()> page;
        std::function<QString()> key;
        /// A refresh is under way, or the site is outside its hours: not now.
        std::function<bool()> busy;
    };
    KeepAlive(Site site, refresh::Clock clock, QObject* parent = nullptr);
    ~KeepAlive() override;

    /// Switched on or off, or a new period: the next visit is one period from now.
    void setPeriod(bool on, std::chrono::milliseconds period);
    bool on() const { return m_on; }
    /// While the site waits for the person to log in, its page is looked at every `period`
    /// also with the option off, to learn when the login is back.
    void setLooking(bool on, std::chrono::milliseconds period);
    /// A visit a moment from now, whatever the period, when the person's input and the site
    /// allow it (else as soon as they do); after the visit under way, if there is one.
    void visitSoon();
    static constexpr std::chrono::milliseconds kSoon { 1000 };
    /// The person used the site's page: no visit within kQuiet of it.
    void personActed();
    /// Whether the person has not used the site's page within the quiet time.
    bool personQuiet() const;
    static constexpr std::chrono::milliseconds kQuiet { 120000 };
    /// For tests: a shorter quiet time.
    void setQuiet(std::chrono::milliseconds quiet) { m_quiet = quiet; }
    /// The computer sleeps: no visit until it wakes, one period later.
    void sleep();
    void wake();
    /// The longest a visit may take, from opening the page to its answer.
    static constexpr std::chrono::milliseconds kPatience { 60000 };
    /// When the next visit is due, on the clock's steady time; empty while none is.
    std::optional<std::chrono::microseconds> nextVisit() const;

signals:
    /// A visit ended: what the page showed in the place of the button (NoAnswer: the page did not
    /// load or did not answer; nothing can be told from it).
    void visited(browser::WebPageAutomation::Look seen, const QUrl& shown);

private:
    void due();
    void visit();
    void finish(browser::WebPageAutomation::Look seen);
    void schedule(std::chrono::milliseconds in);
    bool active() const { return m_on || m_looking; }
    std::chrono::milliseconds period() const { return m_on ? m_period : m_lookPeriod; }

    Site m_site;
    refresh::Clock m_clock;
    bool m_on = false;
    bool m_asleep = false;
    bool m_looking = false;
    std::chrono::milliseconds m_lookPeriod { 0 };
    bool m_soonAgain = false; // a look was asked for while a visit was under way
    bool m_soonAsked = false; // visitSoon() was called: due also with the option off
    QTimer m_soon;
    std::chrono::milliseconds m_period { 0 };
    std::chrono::milliseconds m_quiet = kQuiet;
    std::optional<std::chrono::microseconds> m_lastInput;
    std::optional<std::chrono::microseconds> m_next;
    QTimer m_timer;
    QTimer m_patience;
    // The unseen page of the visit under way; null between visits.
    QPointer<browser::WebPage> m_page;
    browser::WebPageAutomation* m_automation = nullptr;
    int m_visit = 0; // answers of an earlier visit are void
};

} // namespace site
