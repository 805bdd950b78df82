#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QUrl>
#include <QWebEnginePage>
#include <chrono>
#include <memory>

namespace browser {

/// A page that announces every navigation before it starts (main frame, frames, redirects, form
/// submissions) and never refuses one, and that keeps going on its own when a site misbehaves:
/// - a page asking for a new window gets its address loaded here instead, in the one view, when
///   the person's gesture or the program's click asked for it, a few at a time; others are
///   dropped;
/// - dialogs a page opens because of a click the program made are answered as the person who
///   asked for the click would answer them (alert closed, confirm accepted, prompt's default);
///   the person's own input to the page ends that at once, so their dialogs are always theirs;
/// - when its render process dies it loads the page's address again (a GET, never a resent
///   form), and stops after kRecoveryLimit recoveries within kRecoveryWindow, showing a page of
///   ours that offers to load it again;
/// - a render process that no longer runs scripts can be ended (endIfUnresponsive).
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    static constexpr int kRecoveryLimit = 3;
    static constexpr std::chrono::seconds kRecoveryWindow { 60 };
    static constexpr std::chrono::milliseconds kProbeLimit { 3000 };

    explicit WebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    /// A page that no one sees (the program's own look at a site): its dialogs are closed
    /// unseen (a confirm and a prompt answered "cancel"), its sound is off, and a render process
    /// that ends is not started again.
    void setUnseen();
    bool unseen() const { return m_unseen; }

    /// Dialogs that follow the program's click are answered by the program, from the moment the
    /// click is on its way until kClickConsequences after it was made, or until the person uses
    /// the page, whichever comes first.
    static constexpr std::chrono::milliseconds kClickConsequences { 5000 };
    void programClickStarted();
    void programClickEnded(bool clicked);
    /// The page is left by a navigation of the program's own: a `beforeunload` question asked in
    /// the next few seconds, before the person uses the page, is answered "leave".
    void leaveWithoutAsking();
    /// The person pressed a key, a mouse button or touched the page.
    void personActed();
    /// While set, the keys that reach the page's view are the program's own typing, not the
    /// person's.
    void setProgramTyping(bool on) { m_programTyping = on; }
    /// While set, a form may be sent only to `origin`: one sent anywhere else is refused (a
    /// login form whose password would go to another site). Empty: any.
    void setFormsOnlyTo(const QUrl& origin) { m_formsOnlyTo = origin; }
    bool programTyping() const { return m_programTyping; }
    /// Whether a new window or a download now comes from the person's gesture or the program's
    /// click rather than from the page on its own. A gesture or a click counts only for the
    /// document it happened on: a page that the click led to starts without it.
    bool askedFor() const;
    /// The person asked for a navigation to `url` (typed the address): the one download it may
    /// turn into is theirs, unless a page loads instead.
    void navigationAsked(const QUrl& url) { m_navigationAsked = url; }
    /// Whether a download of `url` now comes from what the person or the program asked for:
    /// the navigation asked for, or up to kDownloadsPerAsk after each click or gesture.
    bool mayDownload(const QUrl& url) const
    {
        return (!m_navigationAsked.isEmpty() && url == m_navigationAsked)
            || (askedFor() && m_downloadsLeft > 0);
    }
    void downloadStarted()
    {
        if (!m_navigationAsked.isEmpty())
            m_navigationAsked.clear();
        else
            --m_downloadsLeft;
    }
    static constexpr int kDownloadsPerAsk = 3;
    /// New windows a page may have on their way at once; more are dropped.
    static constexpr int kWindowsAtOnce = 3;
    /// Runs a trivial script; when the page does not answer it within kProbeLimit, ends the render
    /// process (unless a dialog waits for the person at the screen). The recovery that follows
    /// loads `next` if it is given, else the page's own address.
    void endIfUnresponsive(const QUrl& next = {});
    /// True while one of the page's dialogs is shown to the person at the screen.
    bool dialogShown() const { return m_dialogsShown > 0; }

signals:
    void beforeNavigate(const QUrl& url, bool isMainFrame);
    /// The program answered a dialog of the page; `message` is the page's text.
    void dialogAnswered(const QString& message);
    /// The person pressed a key, a mouse button or touched the page.
    void personInput();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg,
        const QString& defaultValue, QString* result) override;

private:
    bool answeringDialogs() const;
    void recover();
    void probe(const QUrl& next, qint64 pid, bool again);

    bool m_unseen = false;
    bool m_programTyping = false;
    QUrl m_formsOnlyTo;
    bool m_clickUnderway = false;
    QDeadlineTimer m_afterClick; // expired: the last click's consequences are over
    QDeadlineTimer m_afterGesture; // expired: the person's last input is too old to ask for windows
    QDeadlineTimer m_leaveWithoutAsking;
    // Shared with the stand-ins for new windows, which may go after the page.
    std::shared_ptr<int> m_windowsOnTheirWay = std::make_shared<int>(0);
    int m_dialogsShown = 0;
    QList<qint64> m_recoveries; // when each recovery began, ms on the steady clock
    QUrl m_nextAfterEnd;
    int m_loadsStarted = 0;
    int m_loadsFinished = 0;
    QUrl m_navigationAsked;
    int m_downloadsLeft = 0;
    // Each document the main frame starts loading gets the next number; a gesture or a click
    // asks for windows and downloads only while the document it happened on is the one shown.
    int m_document = 0;
    int m_gestureDocument = -1;
    int m_clickDocument = -1;
};

} // namespace browser
