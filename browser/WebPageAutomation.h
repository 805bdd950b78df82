#pragma once

#include "refresh/ClickOptions.h"
#include "refresh/PageAutomation.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QJsonArray;
class QJsonObject;

namespace browser {

class WebPage;
class RequestWatcher;

/// Finds and clicks elements on a page of the embedded browser. The lookup runs in a script world
/// of its own, which the page's scripts cannot see or tamper with and which works even where the
/// page has scripts switched off. The key reaches the script as a JSON string, never as code.
///
/// The engine answers asynchronously and may never answer (a hung page, an open dialog, a dead
/// render process, a navigation that swallows the answer). So each attempt gets exactly one
/// answer: the page's, or NoAnswer when the time limit passes or the render process dies first.
/// A late answer to an earlier attempt is ignored, and a script that starts after its attempt's
/// time limit clicks nothing. An attempt left without an answer has the page checked: a page that
/// answers nothing at all has its render process ended, and the page recovers.
///
/// Dialogs the page opens while an attempt is under way and after its click are answered by the
/// page (WebPage::programClickStarted), until the person uses the page.
class WebPageAutomation : public QObject, public refresh::PageAutomation {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit { 10000 };
    /// A script that has not started by this long before the limit clicks nothing.
    static constexpr std::chrono::milliseconds kAnswerMargin { 1000 };

    explicit WebPageAutomation(WebPage* page, QObject* parent = nullptr,
        std::chrono::milliseconds timeLimit = kDefaultTimeLimit);
    ~WebPageAutomation() override;

    void clickThroughAll(const std::u16string& key, Done done) override;
    void clickById(const std::u16string& key, Done done) override;
    /// Both attempts in one run of the lookup.
    void clickByRules(const std::u16string& key, AnswerDone done) override;

    /// How the click is made and when it counts (refresh::ClickOptions::confirm: within
    /// kConfirmTime).
    void setClickOptions(const refresh::ClickOptions& options);
    static constexpr std::chrono::milliseconds kConfirmTime { 5000 };
    /// A request the click made that is still on its way at kConfirmTime is waited for up to
    /// this long after the click (a slow server); no answer by then is none.
    static constexpr std::chrono::milliseconds kAnswerPatience { 15000 };
    /// A request to an address the page asked for this shortly before the click is the page's
    /// own doing, not an answer to it.
    static constexpr std::chrono::milliseconds kBusy { 10000 };

    /// Outlines for a moment the element the next refresh would click with `key`, without
    /// clicking it; `found` tells whether there is one.
    void show(const QString& key, std::function<void(bool found)> found);
    /// What the page shows in the place of the button, without touching it: the element the next
    /// refresh would click with `key`, a login form instead, neither, or no answer (a page that
    /// did not answer, or went while it was looked at).
    enum class Look { Button, Login, Neither, NoAnswer };
    void look(const QString& key, std::function<void(Look)> seen);
    /// The login form on the page's own document (never in a frame), found and kept for
    /// focusField() and submitLogin(); or, with `after`, what the page shows once the login was
    /// sent. A check meant for a human (a field for a code, a picture or slider check) comes
    /// first, named by its word in humanCheckWords().
    struct LoginLook {
        enum Kind {
            Form,
            FormWithoutUser,
            None,
            Check,
            Left,
            SentElsewhere, ///< the form, or its button, sends to another origin
            NoAnswer,
        };
        Kind kind = NoAnswer;
        QString word; ///< of a Check
        /// The page holds a frame of another origin, which could take the focus between a look
        /// at the field and a key: insertText() then, not keys.
        bool foreignFrames = false;
    };
    /// `seen` is not called when this object goes first.
    void lookForLogin(bool after, std::function<void(const LoginLook&)> seen);
    /// The words that name a check meant for a human, in a field's name, label or placeholder,
    /// and the addresses of the frames of check services.
    static const QStringList& humanCheckWords();
    static const QStringList& humanCheckFrames();
    /// Focuses the kept form's field for the name, or for the password, and selects what it
    /// holds; with `onlyCheck`, only looks whether it has the focus. `focused` gets the length
    /// of the field's value, or nothing when the field is gone or does not have the focus.
    void focusField(
        bool password, bool onlyCheck, std::function<void(std::optional<int> length)> focused);
    /// Types `text` into the element that has the page's focus, as key input the page's own
    /// scripts take for a person's (characters beyond ASCII as an input method's); false when the
    /// page has no view to take input.
    bool typeText(const QString& text);
    /// Presses and releases `key` in the page's view.
    bool pressKey(Qt::Key key);
    /// Whether keys sent to the page's view reach the page: the view is shown, in a window that
    /// is not minimized. Otherwise insertText() stands in for typing.
    bool keysReachPage() const;
    /// Inserts `text` into the kept field while it has the focus, as typing does (the page gets
    /// trusted input events, though no keys); `done` as for focusField().
    void insertText(
        bool password, const QString& text, std::function<void(std::optional<int> length)> done);
    /// Clicks the kept form's submit button; `done` false when it has none.
    void submitLogin(std::function<void(bool done)> done);
    /// The key of the element at `at` (page coordinates), or of the nearest element around it
    /// that takes clicks: the most stable key that finds exactly it. The element is outlined for
    /// a moment. `picked` is not called when there is nothing there.
    struct Picked {
        QString key;
        bool inForeignFrame = false; ///< the point is in a frame of another site: no key
    };
    void pick(QPointF at, std::function<void(const Picked&)> picked);

private:
    void start(const std::u16string& key, const char* attempt, AnswerDone done);
    void answer(quint64 attempt, const refresh::ClickAnswer& answer);
    void answered(quint64 attempt, const QString& code);
    /// Presses and releases the left button at `at` (in the page's view, CSS pixels).
    bool pressMouse(QPointF at);
    void watchEffect(quint64 attempt, refresh::Attempt found);
    void checkEffect();
    void confirmed(bool took);
    void takeAnswers(const QJsonArray& notes);
    bool clicksRequest(const QString& place) const;
    /// Runs the lookup with `args`; a click's deadline (on steadyMs()) goes in as the page's clock
    /// reads it. `done` gets the lookup's answer, or an empty one when the run was lost.
    void runLookup(const QJsonObject& args, std::optional<double> steadyDeadline,
        std::function<void(QString)> done);

    QPointer<WebPage> m_page;
    std::chrono::milliseconds m_timeLimit;
    QTimer m_deadline;
    quint64 m_attempt = 0;
    AnswerDone m_done; // of the attempt under way; empty when none is
    refresh::ClickOptions m_options;
    QString m_successText; // the options' text, trimmed: empty when none is given
    // After a click that must be confirmed: what the page did since.
    struct Watch {
        quint64 attempt = 0;
        double startedMs = 0; // when the click was on its way
        QUrl from; // the page's address at the click
        bool clicked = false; // the click is made: the time to confirm it runs
        double clickedMs = 0;
        refresh::Attempt found = refresh::Attempt::A;
        bool requested = false; // a request of the page's own, not a navigation
        QSet<QString> requestPlaces; // their addresses, without query and fragment
        // What came back to them, as the page's world noted it: an HTTP answer below 400 to one
        // of them; or none yet, or only failures, to one that the page's world saw go out.
        bool answered = false;
        bool awaited = false;
        bool onItsWay = false; // one of them has no answer yet
        bool failedRequest = false; // one of them failed: no answer, 400 and above, a web page
        bool personActed = false; // the person used the page since the click
        bool navigating = false; // a navigation of the page, until it loads
        bool formSent = false; // the page asked for a page of the site's
        bool loaded = false; // a navigation that loaded without an HTTP error
        bool changed = false;
        bool text = false;
        bool asking = false; // a look at the document under way
        int requests = 0; // the page's requests since the click
        int requestsLookedAt = -1; // of those, how many the last look at the document knew of
    };
    std::optional<Watch> m_watch;
    QTimer m_confirmLimit;
    QTimer m_effectLook;
    RequestWatcher* m_requests = nullptr;
    struct RequestTimes {
        double previous = -1e18;
        double last = -1e18;
    };
    QHash<QString, RequestTimes> m_recentRequests; // when the page last asked for each address

    // The page's clock minus ours, for the document shown; empty until the page has answered.
    std::optional<double> m_pageClockOffset;
};

} // namespace browser
