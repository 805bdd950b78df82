#include "browser/WebPageAutomation.h"

#include "browser/WebPage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineScript>

namespace browser {

using refresh::ClickOutcome;

namespace {

    constexpr char kClicked[] = "clicked";
    constexpr char kLate[] = "late";

    // The answer comes back first; the click follows as a task of its own, so that a dialog its
    // handlers open (alert) cannot hold the answer back. A message channel, unlike a timer, is not
    // throttled while the window is minimized. One channel serves every click on a document; it
    // lives in this script world's own global object, which the page cannot see.
    //
    // The script carries its attempt's deadline: run after it (the page was busy, or a dialog held
    // it), it clicks nothing, since by then the attempt has been reported as a failure. The
    // collection of all elements is asked by name or id only: item() would take a key of digits
    // as a position ("2" is the third element of the document).
    constexpr char kScript[] = R"JS((function (args) {
    var key = args[0], byId = args[1], deadline = args[2];
    if (Date.now() > deadline)
        return 'late';
    var target = byId ? document.getElementById(key) : document.all.namedItem(key);
    if (!target || typeof target.click !== 'function')
        return 'none';
    var clicker = window.__dravikClicker;
    if (!clicker) {
        var channel = new MessageChannel(), queue = [];
        channel.port1.onmessage = function () {
            var next = queue.shift();
            if (next)
                next.click();
        };
        clicker = window.__dravikClicker = function (element) {
            queue.push(element);
            channel.port2.postMessage(null);
        };
    }
    clicker(target);
    return 'clicked';
})(%1))JS";

    // The script of one attempt; the key goes in as JSON data, never as code. `deadline` is in
    // milliseconds since the epoch, the clock the page's Date.now() reads.
    QString clickScript(const QString& key, bool byId, qint64 deadline)
    {
        const QByteArray args = QJsonDocument(QJsonArray { key, byId, double(deadline) })
                                    .toJson(QJsonDocument::Compact);
        return QString::fromLatin1(kScript).arg(QString::fromUtf8(args));
    }

} // namespace

WebPageAutomation::WebPageAutomation(
    WebPage* page, QObject* parent, std::chrono::milliseconds timeLimit)
    : QObject(parent)
    , m_page(page)
    , m_timeLimit(timeLimit)
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        answer(m_attempt, ClickOutcome::NoAnswer);
        // No answer in all that time: a page that answers nothing at all is ended and reloaded.
        if (m_page)
            m_page->endIfUnresponsive();
    });
    // A dead render process answers nothing more: fail the attempt now rather than at the limit.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
        [this] { answer(m_attempt, ClickOutcome::NoAnswer); });
}

WebPageAutomation::~WebPageAutomation() = default;

void WebPageAutomation::clickThroughAll(const std::u16string& key, Done done)
{
    start(key, false, std::move(done));
}

void WebPageAutomation::clickById(const std::u16string& key, Done done)
{
    start(key, true, std::move(done));
}

void WebPageAutomation::start(const std::u16string& key, bool byId, Done done)
{
    if (m_done) // a new attempt replaces one still under way, which then fails
        answer(m_attempt, ClickOutcome::NoAnswer);
    if (!m_page) {
        done(ClickOutcome::NoAnswer);
        return;
    }
    const quint64 attempt = ++m_attempt;
    m_done = std::move(done);
    m_deadline.start(m_timeLimit);
    // The script must have started this much before the limit, so its answer can reach us in time.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch()
        + (m_timeLimit - std::min(kAnswerMargin, m_timeLimit / 2)).count();
    // Dialogs from the click are answered; they may come before the script's answer does.
    m_page->answerDialogsFor(m_timeLimit + kDialogsAfterClick);
    QPointer<WebPageAutomation> self(this);
    m_page->runJavaScript(clickScript(QString::fromStdU16String(key), byId, deadline),
        QWebEngineScript::ApplicationWorld, [self, attempt](const QVariant& result) {
            if (!self)
                return;
            // An invalid result: the script's run was lost (navigation, engine shutting down).
            const QString code = result.toString();
            if (!result.isValid() || code == QLatin1String(kLate))
                self->answer(attempt, ClickOutcome::NoAnswer);
            else
                self->answer(attempt,
                    code == QLatin1String(kClicked) ? ClickOutcome::Clicked
                                                    : ClickOutcome::NotClicked);
        });
}

void WebPageAutomation::answer(quint64 attempt, ClickOutcome outcome)
{
    if (attempt != m_attempt || !m_done)
        return;
    m_deadline.stop();
    if (outcome == ClickOutcome::Clicked)
        m_clickDialogs.setRemainingTime(kDialogsAfterClick);
    if (m_page) // only a click's dialogs are answered, for a few seconds after it
        m_page->answerDialogsFor(std::chrono::milliseconds(m_clickDialogs.remainingTime()));
    Done done = std::move(m_done);
    m_done = nullptr;
    done(outcome);
}

} // namespace browser
