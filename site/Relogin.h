#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

namespace browser {
class WebPage;
class WebPageAutomation;
}

namespace site {

/// Logs a site in again on its own page, as the person taught it: opens the login address, types
/// the name and the password into the visible fields of the login form as key input (which the
/// page's scripts take for a person's), sends the form, waits for the page to leave it, and opens
/// the site's page again.
///
/// Only where it is safe to: the login address is https, or http to this computer; the form's
/// page has the login address's origin, after any redirect; the fields are those of the page's
/// own document, never of a frame; the page has not moved on while the fields are filled. A page
/// that asks for a check meant for a human gets nothing typed. Whatever goes wrong, it stops and
/// says why; it never tries twice on its own.
class Relogin : public QObject {
    Q_OBJECT
public:
    enum class Result {
        LoggedIn,
        HumanCheck, ///< the page asks for a code, a picture or a slider check
        Refused, ///< the site did not take the name and password (the form again)
        Unsafe, ///< the address or the page is not one to type a password into
        NoForm, ///< no login form on the login page
        Failed, ///< the page did not load, did not answer, or went elsewhere meanwhile
    };

    Relogin(
        browser::WebPage* page, browser::WebPageAutomation* automation, QObject* parent = nullptr);
    ~Relogin() override;

    /// Starts an attempt; `finished` follows, once.
    void start(const QUrl& loginAddress, const QString& user, const QString& password,
        const QUrl& sitePage, const QString& key);
    bool running() const { return m_step != Step::Idle; }
    /// Stops the attempt under way without a word.
    void cancel();

    /// Why a password may not be typed at `address`, in words; empty when it may: https, or http
    /// to this computer.
    static QString problemOf(const QUrl& address);
    static constexpr std::chrono::milliseconds kTimeLimit { 60000 };

signals:
    void finished(site::Relogin::Result result, const QString& reason);

private:
    enum class Step { Idle, OpeningLogin, Filling, Sent, OpeningSite };
    void loaded(bool ok);
    void fill();
    void typeInto(bool password, const QString& text, std::function<void()> next);
    void typeStep(bool first);
    void lookAfterSending();
    void lookAtSite();
    void finish(Result result, const QString& reason);
    bool stillOnLoginPage() const;

    browser::WebPage* m_page;
    browser::WebPageAutomation* m_automation;
    Step m_step = Step::Idle;
    int m_attempt = 0; // answers of an earlier attempt are void
    QUrl m_loginAddress;
    QString m_user;
    QString m_password;
    QUrl m_sitePage;
    QString m_key; // of the site's button
    int m_loadsStarted = 0; // of the page, while the fields are filled
    bool m_submitTried = false;
    bool m_keysSafe = true; // no frame of another origin on the login page
    // The field being typed into.
    struct Typing {
        bool password = false;
        QString text;
        int typed = 0; // characters sent
        int waits = 0; // looks at the field since the last one was sent
        std::function<void()> next;
    };
    std::optional<Typing> m_typing;
    QTimer m_limit;
    QTimer m_settle;
    QTimer m_afterSending;
};

} // namespace site
