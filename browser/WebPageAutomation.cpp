#include "browser/WebPageAutomation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace browser {

using refresh::ClickOutcome;

namespace {

    constexpr char kClicked[] = "clicked";

    // The answer comes back first; the click follows as a task of its own, so that a dialog its
    // handlers open (alert) cannot hold the answer back. A message channel, unlike a timer, is not
    // throttled while the window is minimized. One channel serves every click on a document; it
    // lives in this script world's own global object, which the page cannot see.
    constexpr char kScript[] = R"JS((function (args) {
    var key = args[0], byId = args[1];
    var target = byId ? document.getElementById(key) : document.all.item(key);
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

    // The script of one attempt; the key goes in as JSON data, never as code.
    QString clickScript(const QString& key, bool byId)
    {
        const QByteArray args
            = QJsonDocument(QJsonArray { key, byId }).toJson(QJsonDocument::Compact);
        return QString::fromLatin1(kScript).arg(QString::fromUtf8(args));
    }

} // namespace

WebPageAutomation::WebPageAutomation(
    QWebEnginePage* page, QObject* parent, std::chrono::milliseconds timeLimit)
    : QObject(parent)
    , m_page(page)
    , m_timeLimit(timeLimit)
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(
        &m_deadline, &QTimer::timeout, this, [this] { answer(m_attempt, ClickOutcome::NoAnswer); });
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
    QPointer<WebPageAutomation> self(this);
    m_page->runJavaScript(clickScript(QString::fromStdU16String(key), byId),
        QWebEngineScript::ApplicationWorld, [self, attempt](const QVariant& result) {
            if (!self)
                return;
            if (!result.isValid()) // the script's run was lost (navigation, engine shutting down)
                self->answer(attempt, ClickOutcome::NoAnswer);
            else
                self->answer(attempt,
                    result.toString() == QLatin1String(kClicked) ? ClickOutcome::Clicked
                                                                 : ClickOutcome::NotClicked);
        });
}

void WebPageAutomation::answer(quint64 attempt, ClickOutcome outcome)
{
    if (attempt != m_attempt || !m_done)
        return;
    m_deadline.stop();
    Done done = std::move(m_done);
    m_done = nullptr;
    done(outcome);
}

} // namespace browser
