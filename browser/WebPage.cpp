#include "browser/WebPage.h"

#include "browser/HelpScheme.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace browser {

namespace {

    constexpr std::chrono::milliseconds kLeaveWithoutAskingFor { 5000 };
    // A page's answer to a person's gesture (a window, a download) comes within this, as in
    // Chromium's own user activation.
    constexpr std::chrono::milliseconds kGestureLasts { 5000 };
    // A page that asked for a window but never said for what address is dropped after this.
    constexpr std::chrono::milliseconds kNewWindowPatience { 30000 };

    QString leaveQuestion()
    {
        return QCoreApplication::translate("QWebEnginePage",
            "Are you sure you want to leave this page? Changes that you made may not be saved.");
    }

    qint64 steadyMs()
    {
        static QElapsedTimer clock = [] {
            QElapsedTimer c;
            c.start();
            return c;
        }();
        return clock.elapsed();
    }

    /// Stands in for the new window a page asks for: it takes the address of the window's first
    /// navigation, refuses to load it itself and hands it on, then goes away.
    class NewWindowCatcher : public QWebEnginePage {
    public:
        NewWindowCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> open,
            std::shared_ptr<int> onTheirWay, QObject* parent)
            : QWebEnginePage(profile, parent)
            , m_open(std::move(open))
            , m_onTheirWay(std::move(onTheirWay))
        {
            ++*m_onTheirWay;
            QTimer::singleShot(kNewWindowPatience, this, &QObject::deleteLater);
        }
        ~NewWindowCatcher() override { --*m_onTheirWay; }

    protected:
        bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
        {
            if (isMainFrame && !m_done && url != QUrl(QStringLiteral("about:blank"))) {
                m_done = true;
                // Not from inside the engine's call into this page.
                QTimer::singleShot(0, parent(), [open = m_open, url] { open(url); });
                deleteLater();
            }
            return false;
        }
        // A window opened from the stand-in goes the same way, and counts the same.
        QWebEnginePage* createWindow(WebWindowType) override
        {
            auto* page = qobject_cast<WebPage*>(parent());
            if (!page || !page->askedFor() || *m_onTheirWay >= WebPage::kWindowsAtOnce)
                return nullptr;
            return new NewWindowCatcher(profile(), m_open, m_onTheirWay, parent());
        }

    private:
        std::function<void(const QUrl&)> m_open;
        std::shared_ptr<int> m_onTheirWay; // the page's count of stand-ins
        bool m_done = false;
    };

    /// Counts a dialog shown to the person at the screen for as long as it is open; answering
    /// it is the person using the page.
    class ShownDialog {
    public:
        ShownDialog(int& shown, WebPage* page)
            : m_shown(shown)
            , m_page(page)
        {
            ++m_shown;
        }
        ~ShownDialog()
        {
            --m_shown;
            m_page->personActed();
        }
        ShownDialog(const ShownDialog&) = delete;
        ShownDialog& operator=(const ShownDialog&) = delete;

    private:
        int& m_shown;
        WebPage* m_page;
    };

} // namespace

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::renderProcessTerminated, this,
        [this](RenderProcessTerminationStatus status, int) {
            if (status == NormalTerminationStatus || m_unseen)
                return;
            // Loading from inside the engine's notification is not safe; do it right after.
            QTimer::singleShot(0, this, &WebPage::recover);
        });
    connect(this, &QWebEnginePage::loadStarted, this, [this] { ++m_loadsStarted; });
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            return;
        // A navigation the gesture or the click started may turn into a download: that one is
        // still theirs. Everything else the next document asks for, it asks on its own.
        if (askedFor())
            m_navigationAsked = info.url();
        ++m_document;
    });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        ++m_loadsFinished;
        if (ok) // a page came, not a download
            m_navigationAsked.clear();
    });
}

void WebPage::setUnseen()
{
    m_unseen = true;
    setAudioMuted(true);
}

void WebPage::programClickStarted() { m_clickUnderway = true; }

void WebPage::programClickEnded(bool clicked)
{
    if (std::exchange(m_clickUnderway, false) && clicked) {
        m_afterClick.setRemainingTime(kClickConsequences);
        m_clickDocument = m_document;
        m_downloadsLeft = kDownloadsPerAsk;
    }
}

void WebPage::leaveWithoutAsking()
{
    m_leaveWithoutAsking.setRemainingTime(kLeaveWithoutAskingFor);
}

void WebPage::personActed()
{
    // From now on the page's dialogs, windows and questions answer the person.
    m_clickUnderway = false;
    m_afterClick = QDeadlineTimer();
    m_leaveWithoutAsking = QDeadlineTimer();
    m_afterGesture.setRemainingTime(kGestureLasts);
    m_gestureDocument = m_document;
    m_downloadsLeft = kDownloadsPerAsk;
    emit personInput();
}

bool WebPage::answeringDialogs() const
{
    // A dialog the person has open now is theirs, and so is what follows from their answer.
    return m_dialogsShown == 0 && (m_clickUnderway || !m_afterClick.hasExpired());
}

bool WebPage::askedFor() const
{
    // The click under way has not reached the page yet, so it is on this document.
    const bool clicked = m_dialogsShown == 0
        && (m_clickUnderway || (!m_afterClick.hasExpired() && m_clickDocument == m_document));
    return clicked || (!m_afterGesture.hasExpired() && m_gestureDocument == m_document);
}

void WebPage::recover()
{
    const QUrl wanted = std::exchange(m_nextAfterEnd, QUrl());
    if (wanted.isValid()) {
        load(wanted);
        return;
    }
    const QUrl current = url();
    if (current.isEmpty())
        return;
    const qint64 now = steadyMs();
    const qint64 window = std::chrono::milliseconds(kRecoveryWindow).count();
    m_recoveries.removeIf([&](qint64 at) { return now - at >= window; });
    if (m_recoveries.size() >= kRecoveryLimit) {
        // The page ends its process at every load: stop, and let the person decide.
        m_recoveries.clear();
        load(endedPageUrl(current));
        return;
    }
    m_recoveries.append(now);
    // The address again, as a GET: reloading a form's answer would send the form once more.
    load(current);
}

void WebPage::endIfUnresponsive(const QUrl& next) { probe(next, renderProcessPid(), false); }

void WebPage::probe(const QUrl& next, qint64 pid, bool again)
{
    if (pid <= 0)
        return;
    auto answered = std::make_shared<bool>(false);
    const int startedBefore = m_loadsStarted, finishedBefore = m_loadsFinished;
    runJavaScript(QStringLiteral("1"), QWebEngineScript::ApplicationWorld,
        [answered](const QVariant&) { *answered = true; });
    QTimer::singleShot(kProbeLimit, this, [=, this] {
        if (*answered || m_loadsFinished != finishedBefore || renderProcessPid() != pid)
            return; // it answered, or a page has loaded, or another process took over
        if (m_dialogsShown > 0)
            return; // the page waits for the person at the screen, not hung
        if (m_loadsStarted != startedBefore && !again) {
            // A navigation that started meanwhile may have dropped the script; ask once more.
            probe(next, pid, true);
            return;
        }
        qWarning("The page's render process (%lld) answers nothing: ending it%s%s", pid,
            next.isValid() ? ", then loading " : "", qPrintable(next.toString()));
        m_nextAfterEnd = next;
#ifdef Q_OS_UNIX
        ::kill(pid_t(pid), SIGKILL); // renderProcessTerminated follows, and with it the recovery
#endif
    });
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeFormSubmitted && !m_formsOnlyTo.isEmpty()
        && (url.scheme() != m_formsOnlyTo.scheme() || url.host() != m_formsOnlyTo.host()
            || url.port() != m_formsOnlyTo.port())) {
        qWarning("A form that would send to another site was stopped: %s",
            qPrintable(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString()));
        return false;
    }
    if (isMainFrame && type == NavigationTypeLinkClicked && isEndedPage(this->url())) {
        // The engine does not let a page of ours link to the web; the program loads it instead.
        QTimer::singleShot(0, this, [this, url] { load(url); });
        return false;
    }
    // A redirect of the navigation that was asked for is still that navigation.
    if (isMainFrame && type == NavigationTypeRedirect && !m_navigationAsked.isEmpty())
        m_navigationAsked = url;
    else if (isMainFrame && askedFor())
        m_navigationAsked = url;
    emit beforeNavigate(url, isMainFrame);
    return true;
}

QWebEnginePage* WebPage::createWindow(WebWindowType)
{
    // A page that opens windows on its own (from a timer, in a loop) gets none: it would replace
    // the page the person chose, or pile up pages.
    if (!askedFor() || *m_windowsOnTheirWay >= kWindowsAtOnce)
        return nullptr;
    // One window, one page: what a page wants in a new window opens here.
    return new NewWindowCatcher(
        profile(), [this](const QUrl& url) { load(url); }, m_windowsOnTheirWay, this);
}

void WebPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg)
{
    if (m_unseen)
        return;
    if (answeringDialogs()) {
        emit dialogAnswered(msg);
        return;
    }
    ShownDialog shown(m_dialogsShown, this);
    QWebEnginePage::javaScriptAlert(securityOrigin, msg);
}

bool WebPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg)
{
    // The engine asks this, in these words, when a page with a `beforeunload` handler is left.
    if (!m_leaveWithoutAsking.hasExpired() && msg == leaveQuestion())
        return true;
    if (m_unseen)
        return false;
    if (answeringDialogs()) {
        emit dialogAnswered(msg);
        return true;
    }
    ShownDialog shown(m_dialogsShown, this);
    return QWebEnginePage::javaScriptConfirm(securityOrigin, msg);
}

bool WebPage::javaScriptPrompt(
    const QUrl& securityOrigin, const QString& msg, const QString& defaultValue, QString* result)
{
    if (m_unseen)
        return false;
    if (answeringDialogs()) {
        *result = defaultValue;
        emit dialogAnswered(msg);
        return true;
    }
    ShownDialog shown(m_dialogsShown, this);
    return QWebEnginePage::javaScriptPrompt(securityOrigin, msg, defaultValue, result);
}

} // namespace browser
