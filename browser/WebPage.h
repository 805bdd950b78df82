#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QUrl>
#include <QWebEnginePage>
#include <chrono>

namespace browser {

/// A page that announces every navigation before it starts (main frame, frames, redirects, form
/// submissions) and never refuses one, and that keeps going on its own when a site misbehaves:
/// - a page asking for a new window gets its address loaded here instead, in the one view;
/// - dialogs a page opens just after a click the program made are answered as the person who
///   asked for the click would answer them (alert closed, confirm accepted, prompt's default);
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

    /// Dialogs the page opens from now until `span` has passed are answered by the program.
    void answerDialogsFor(std::chrono::milliseconds span);
    /// The page is left by a navigation of the program's own: a `beforeunload` question asked in
    /// the next few seconds is answered "leave".
    void leaveWithoutAsking();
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

    QDeadlineTimer m_answerDialogs; // expired: no dialog is answered
    QDeadlineTimer m_leaveWithoutAsking;
    int m_dialogsShown = 0;
    QList<qint64> m_recoveries; // when each recovery began, ms on the steady clock
    QUrl m_nextAfterEnd;
    int m_loadsStarted = 0;
    int m_loadsFinished = 0;
};

} // namespace browser
