#include "browser/WebPageAutomation.h"

#include "browser/WebPage.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineScript>
#include <cstring>

namespace browser {

using refresh::ClickOutcome;

namespace {

    constexpr char kClicked[] = "clicked";
    constexpr char kLate[] = "late";
    constexpr char kKeyPrefix[] = "key:";

    // The lookup (resources/scripts/lookup.js): one script for both attempts, for showing what a
    // key finds and for picking the key of an element. The script carries its attempt's deadline:
    // run after it (the page was busy, or a dialog held it), it clicks nothing, since by then the
    // attempt has been reported as a failure.
    const QString& lookupScript()
    {
        static const QString script = [] {
            QFile file(QStringLiteral(":/scripts/lookup.js"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }();
        return script;
    }

    constexpr char kInstall[] = "install";

    // The arguments go in as JSON data, never as code. The lookup itself is defined once per
    // document in this script world; each call is then a short script. (Thousands of distinct
    // copies of the whole lookup would each be compiled and kept by the engine.)
    QString shortCall(const QString& args)
    {
        return QStringLiteral("typeof __dravikLookup === 'function' ? __dravikLookup(%1) : '%2'")
            .arg(args, QLatin1String(kInstall));
    }
    QString installingCall(const QString& args)
    {
        return QStringLiteral("var __dravikLookup = %1;\n__dravikLookup(%2)")
            .arg(lookupScript(), args);
    }

    // Runs the lookup with `args` on `page`; `done` gets its answer (an invalid one when the
    // run was lost).
    void runLookup(
        QWebEnginePage* page, const QJsonObject& args, std::function<void(const QVariant&)> done)
    {
        const QString json = QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
        QPointer<QWebEnginePage> guard(page);
        page->runJavaScript(shortCall(json), QWebEngineScript::ApplicationWorld,
            [guard, json, done = std::move(done)](const QVariant& result) {
                if (result.toString() != QLatin1String(kInstall) || !guard) {
                    done(result);
                    return;
                }
                // A new document: define the lookup there, and call it.
                guard->runJavaScript(
                    installingCall(json), QWebEngineScript::ApplicationWorld, done);
            });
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
    const QJsonObject args { { "key", QString::fromStdU16String(key) },
        { "attempt", byId ? "B" : "A" }, { "deadline", double(deadline) }, { "mode", "click" } };
    runLookup(m_page, args, [self, attempt](const QVariant& result) {
        if (!self)
            return;
        // An invalid result: the script's run was lost (navigation, engine shutting down).
        const QString code = result.toString();
        if (!result.isValid() || code == QLatin1String(kLate))
            self->answer(attempt, ClickOutcome::NoAnswer);
        else
            self->answer(attempt,
                code == QLatin1String(kClicked) ? ClickOutcome::Clicked : ClickOutcome::NotClicked);
    });
}

void WebPageAutomation::show(const QString& key, std::function<void(bool)> found)
{
    if (!m_page) {
        found(false);
        return;
    }
    const QJsonObject args { { "key", key }, { "attempt", "AB" }, { "mode", "show" } };
    runLookup(m_page, args, [found = std::move(found)](const QVariant& result) {
        found(result.toString() == QLatin1String("shown"));
    });
}

void WebPageAutomation::pick(QPointF at, std::function<void(const QString&)> picked)
{
    if (!m_page)
        return;
    const QJsonObject args { { "mode", "pick" }, { "x", at.x() }, { "y", at.y() } };
    QPointer<WebPageAutomation> self(this);
    runLookup(m_page, args, [self, picked = std::move(picked)](const QVariant& result) {
        const QString answer = result.toString();
        if (self && answer.startsWith(QLatin1String(kKeyPrefix)))
            picked(answer.mid(int(std::strlen(kKeyPrefix))));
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
